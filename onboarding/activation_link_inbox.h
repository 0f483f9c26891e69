#pragma once

#include "platform/base/notification_center.h"

#include <QString>

#include <deque>
#include <functional>

// Sign-in links on their way to the onboarding window. The link handler's
// `accountActivationRequested` notices land here and wait until a receiver
// takes them: a link that starts the application arrives before any window
// exists, and one that arrives while the window's flow is loading has no
// screen to move yet. The window becomes the receiver once its flow is on
// screen. Main thread only.
class ActivationLinkInbox {
 public:
  static ActivationLinkInbox& shared();

  // Observes the notices from now on; one posted before is not seen.
  ActivationLinkInbox();
  ActivationLinkInbox(const ActivationLinkInbox&) = delete;
  ActivationLinkInbox& operator=(const ActivationLinkInbox&) = delete;

  using Receiver = std::function<void(QString token)>;
  // Makes `receiver` the one receiver, for `owner`: it gets the waiting
  // tokens at once, oldest first, then each new one as it arrives.
  void setReceiver(const void* owner, Receiver receiver);
  // Later tokens wait again. Only the current owner's call counts, so a
  // receiver that has been replaced cannot end its successor's reception.
  void clearReceiver(const void* owner);
  // Whoever receives: links wait until the next receiver is set.
  void clearReceiver();

  bool hasReceiver() const { return receiver_ != nullptr; }
  std::size_t waitingCount() const { return waiting_.size(); }

 private:
  void receive(QString token);

  std::deque<QString> waiting_;
  const void* owner_ = nullptr;
  Receiver receiver_;
  ObserverToken observer_;
};
