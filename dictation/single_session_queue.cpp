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
  const PasteDoor::Result pasted = door_.paste(text, false);
  ids_.remove(job->localId);
  if (afterPaste) afterPaste(DictationQueue::receiptFor(pasted, 0));
  if (ids_.isEmpty()) onDrained_();
}

void SingleSessionQueue::settle(const std::shared_ptr<DictationJob>& job, const QString&) {
  ids_.remove(job->localId);
  if (ids_.isEmpty()) onDrained_();
}
