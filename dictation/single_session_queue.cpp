/*
 * Keeps a set of admitted ids and passes each submitted text straight to the door, with no
 * ordering or gap. An id leaves when its paste ends or it is settled, and onDrained_ runs if the
 * set is then empty.
 */
#include "dictation/single_session_queue.h"

#include "dictation/dictation_job.h"
#include "dictation/paste_door.h"

SingleSessionQueue::SingleSessionQueue(PasteDoor& door, std::function<void()> onDrained)
    : door_(door), onDrained_(std::move(onDrained)) {}

DictationQueue::StartCheck SingleSessionQueue::canStart(bool, bool activityIdle, bool) {
  return activityIdle ? DictationQueue::StartCheck::allowed() : DictationQueue::StartCheck::refusedAsToday();
}

bool SingleSessionQueue::contains(const std::shared_ptr<DictationJob>& job) const {
  return ids_.contains(job->localId);
}

void SingleSessionQueue::enqueue(const std::shared_ptr<DictationJob>& job) { ids_.insert(job->localId); }

void SingleSessionQueue::submit(const std::shared_ptr<DictationJob>& job, const QString& text,
                                DictationQueue::AfterPaste afterPaste) {
  // Weak, so a paste under way does not keep the queue alive. The object must be owned by a
  // shared_ptr, or the lock below fails and afterPaste is not called.
  const std::weak_ptr<QueueStrategy> weak = weak_from_this();
  const QUuid id = job->localId;
  door_.pasteThen(text, [weak, id, afterPaste = std::move(afterPaste)](const PasteDoor::Result& pasted) {
    // The queue went away meanwhile: its texts get no call.
    const std::shared_ptr<QueueStrategy> strong = weak.lock();
    if (!strong) return;
    auto* self = static_cast<SingleSessionQueue*>(strong.get());
    // Removed before afterPaste runs, so contains() is already false for this dictation inside
    // that callback.
    self->ids_.remove(id);
    if (afterPaste) afterPaste(DictationQueue::receiptFor(pasted, 0));
    if (self->ids_.isEmpty()) self->onDrained_();
  });
}

void SingleSessionQueue::settle(const std::shared_ptr<DictationJob>& job, const QString&) {
  ids_.remove(job->localId);
  if (ids_.isEmpty()) onDrained_();
}
