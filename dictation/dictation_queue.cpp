/*
 * Routes dictations through one strategy object per queue run, or straight to the paste door when
 * no run takes the text. The first enqueue reads the configuration and creates the ordered or the
 * single-session strategy; calls then go to it until it reports itself drained, and the next
 * enqueue opens a new run. A changed switch therefore picks the other strategy only from the next
 * run on.
 */
#include "dictation/dictation_queue.h"

#include "core/diagnostics_log.h"
#include "dictation/dictation_job.h"
#include "dictation/dictation_queue_stats.h"
#include "dictation/ordered_queue.h"
#include "dictation/paste_door.h"
#include "dictation/single_session_queue.h"
#include "platform/base/main_queue.h"

DictationQueue::DictationQueue(PasteDoor& door, Presenter presenter, Environment environment)
    : door(door), presenter(std::move(presenter)), env(std::move(environment)) {}

DictationQueue::~DictationQueue() { *alive_ = false; }

DictationQueue::StartCheck DictationQueue::canStart(bool isLive, bool activityIdle, bool liveFinalizing) {
  if (active_) return active_->canStart(isLive, activityIdle, liveFinalizing);
  if (activityIdle) return StartCheck::allowed();
  // Reached with no run active but other work going on. This refusal needs both a live dictation
  // being finalized and the switch on; otherwise the caller gets refusedAsToday.
  if (liveFinalizing && env.config().enabled) return StartCheck::refused(QueueStartRefusal::busy, 0);
  return StartCheck::refusedAsToday();
}

bool DictationQueue::allowsSilentStart(bool activityIdle, bool liveFinalizing) {
  return canStart(false, activityIdle, liveFinalizing).kind == StartCheck::Kind::allowed;
}

void DictationQueue::enqueue(const std::shared_ptr<DictationJob>& job) {
  if (!active_) {
    const DictationQueueConfig config = env.config();
    // The strategy tells which run drained, so a late call from an old run
    // cannot end a newer one.
    std::shared_ptr<QueueStrategy> strategy;
    // The callback is made before the strategy it must name, so it reads the address from this
    // shared holder, filled in after construction.
    auto holder = std::make_shared<const QueueStrategy*>(nullptr);
    // The weak pointer stops a late drain from touching a destroyed queue. Members go in reverse
    // order, alive_ before active_, so it has expired even when the strategy itself is being
    // destroyed.
    auto drainedCallback = [this, alive = std::weak_ptr<bool>(alive_), holder] {
      if (alive.lock()) drained(*holder);
    };
    if (config.enabled) {
      strategy = std::make_shared<OrderedQueue>(door, presenter, env, drainedCallback, config);
    } else {
      strategy = std::make_shared<SingleSessionQueue>(door, drainedCallback);
    }
    *holder = strategy.get();
    active_ = std::move(strategy);
  }
  active_->enqueue(job);
}

// Once a matching call returns, active_ is empty, so the next enqueue opens a new run even while
// the old strategy awaits its release.
void DictationQueue::drained(const QueueStrategy* strategy) {
  if (!active_ || active_.get() != strategy) return;
  // The strategy may still be on the stack (draining from inside its own
  // turn or timer): let it finish before it goes.
  MainQueue::async([finished = std::move(active_)] {});
}

void DictationQueue::stopped(const std::shared_ptr<DictationJob>& job) {
  if (active_) active_->stopped(job);
}

void DictationQueue::speechToTextFinished(const std::shared_ptr<DictationJob>& job) {
  if (active_) active_->speechToTextFinished(job);
}

void DictationQueue::submit(const std::shared_ptr<DictationJob>& job, const QString& text, AfterPaste afterPaste) {
  if (active_ && active_->contains(job)) {
    active_->submit(job, text, std::move(afterPaste));
    return;
  }
  // Never lose a text for want of a queue entry: paste it at once.
  door.pasteThen(text, [afterPaste = std::move(afterPaste)](const PasteDoor::Result& pasted) {
    // The text never waited in a queue, hence 0.
    if (afterPaste) afterPaste(receiptFor(pasted, 0));
  });
}

void DictationQueue::settle(const std::shared_ptr<DictationJob>& job, const QString& outcome) {
  if (!active_) return;
  // This copy keeps the strategy alive until the call returns, should settling end the run and
  // empty active_.
  const std::shared_ptr<QueueStrategy> strategy = active_;
  strategy->settle(job, outcome);
}

void DictationQueue::pasteLast(const QString& fallback, std::function<std::optional<QString>()> latest,
                               PasteLastDone done) {
  if (active_) {
    const std::shared_ptr<QueueStrategy> strategy = active_;
    // The arguments are not moved, because done is still needed below when the strategy declines.
    if (strategy->queuePasteLast(fallback, latest, done)) return;
  }
  door.pasteThen(fallback, std::move(done));
}

void DictationQueue::triggerReleased() {
  if (!active_) return;
  const std::shared_ptr<QueueStrategy> strategy = active_;
  strategy->triggerReleased();
}

void DictationQueue::persistUnsettledForNextLaunch() {
  if (!active_) return;
  const QStringList stages = active_->unsettledStages();
  if (stages.isEmpty()) return;
  DictationQueueStats::saveLost(stages);
  DiagnosticsLog::event(QStringLiteral("QUEUE lost_on_quit lost=%1 stages=%2").arg(stages.size()).arg(stages.join(u',')));
}
