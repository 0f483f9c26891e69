#pragma once

#include "core/event_type.h"
#include "dictation/dictation_queue_config.h"
#include "dictation/paste_door.h"
#include "dictation/queue_start_refusal.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class DictationJob;
class QueueStrategy;

// Admits new dictations and delivers their texts: one at a time with an
// immediate paste (the built-in way), or, while the remote switch is on,
// several overlapping ones whose texts go in in start order. Each queue run
// reads the configuration afresh. Main thread only.
class DictationQueue {
 public:
  struct StartCheck {
    enum class Kind { allowed, refused, refusedAsToday };
    Kind kind = Kind::allowed;
    std::optional<QueueStartRefusal> refusal;  // only when refused
    int waiting = 0;                           // dictations still coming, when refused

    static StartCheck allowed() { return {}; }
    static StartCheck refused(QueueStartRefusal reason, int waiting) { return {Kind::refused, reason, waiting}; }
    static StartCheck refusedAsToday() { return {Kind::refusedAsToday, std::nullopt, 0}; }
    bool operator==(const StartCheck&) const = default;
  };

  // How a submitted text left the queue.
  enum class Delivery { pasted, pasteFailed, dropped };
  struct Receipt {
    qint64 injectionMs = 0;
    qint64 waitedMs = 0;  // time in the queue plus time held for the key release
    Delivery delivery = Delivery::pasted;
    // Why the text stayed on the clipboard for the user to paste (an error
    // catalogue key), when it did.
    std::optional<QString> leftOnClipboard;
    bool operator==(const Receipt&) const = default;
  };
  // Called once for a submitted text: after its paste, or when the queue
  // gives it up (settled before its turn). A text still waiting when the
  // queue goes away gets no call.
  using AfterPaste = std::function<void(const Receipt&)>;
  // Called once a paste-last request's paste has ended, with its outcome.
  using PasteLastDone = std::function<void(const PasteDoor::Result&)>;
  static Receipt receiptFor(const PasteDoor::Result& paste, qint64 waitedMs) {
    return {paste.ms, waitedMs, paste.wentIn ? Delivery::pasted : Delivery::pasteFailed, paste.leftOnClipboard};
  }

  // What the controller supplies.
  struct Environment {
    std::function<DictationQueueConfig()> config;
    // The push-to-talk key is held for a new dictation.
    std::function<bool()> isPushToTalkHeld;
    // Monotonic seconds.
    std::function<double()> now;
    std::function<void(EventType, const QVariantMap&)> track;
    // The watchdog gave up on this job (release its audio hold).
    std::function<void(const std::shared_ptr<DictationJob>&)> onStuck;
  };

  // The parts of the status capsule the queue drives.
  struct Presenter {
    std::function<void(bool)> setChipEnabled;
    std::function<int()> errorsHeldCount;
  };

  DictationQueue(PasteDoor& door, Presenter presenter, Environment environment);
  ~DictationQueue();
  DictationQueue(const DictationQueue&) = delete;
  DictationQueue& operator=(const DictationQueue&) = delete;

  StartCheck canStart(bool isLive, bool activityIdle, bool liveFinalizing);
  bool allowsSilentStart(bool activityIdle, bool liveFinalizing);

  void enqueue(const std::shared_ptr<DictationJob>& job);
  void stopped(const std::shared_ptr<DictationJob>& job);
  void speechToTextFinished(const std::shared_ptr<DictationJob>& job);
  void submit(const std::shared_ptr<DictationJob>& job, const QString& text, AfterPaste afterPaste);
  // "failed", "empty", "dropped" or "cancelled".
  void settle(const std::shared_ptr<DictationJob>& job, const QString& outcome);
  void pasteLast(const QString& fallback, std::function<std::optional<QString>()> latest, PasteLastDone done);
  void triggerReleased();
  void persistUnsettledForNextLaunch();

  // A queue run is going on.
  bool hasActiveRun() const { return active_ != nullptr; }

  PasteDoor& door;
  const Presenter presenter;
  const Environment env;

 private:
  void drained(const QueueStrategy* strategy);

  std::shared_ptr<QueueStrategy> active_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
