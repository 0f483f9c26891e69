#include "onboarding/activation_link_inbox.h"

#include "core/notification_names.h"
#include "platform/base/shared_instances.h"

ActivationLinkInbox& ActivationLinkInbox::shared() { return SharedInstances::get<ActivationLinkInbox>(); }

ActivationLinkInbox::ActivationLinkInbox() {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  // On the posting thread: a receiver set later in the same turn of the
  // event loop must still find the token waiting.
  observer_ = ObserverToken(
      center, center.addObserver(NotificationName::accountActivationRequested, NotificationCenter::Delivery::PostingThread,
                                 [this](const Notification& notification) {
                                   const QVariant token = notification.userInfo.value(QStringLiteral("token"));
                                   if (token.typeId() != QMetaType::QString) return;
                                   receive(token.toString());
                                 }));
}

void ActivationLinkInbox::receive(QString token) {
  if (receiver_) {
    // A copy: the receiver may replace itself while it runs.
    const Receiver receiver = receiver_;
    receiver(std::move(token));
    return;
  }
  waiting_.push_back(std::move(token));
}

void ActivationLinkInbox::setReceiver(const void* owner, Receiver receiver) {
  owner_ = owner;
  receiver_ = std::move(receiver);
  while (receiver_ && owner_ == owner && !waiting_.empty()) {
    QString token = std::move(waiting_.front());
    waiting_.pop_front();
    const Receiver current = receiver_;
    current(std::move(token));
  }
}

void ActivationLinkInbox::clearReceiver(const void* owner) {
  if (owner_ == owner) clearReceiver();
}

void ActivationLinkInbox::clearReceiver() {
  owner_ = nullptr;
  receiver_ = nullptr;
}
