/*
 * Writes a job's identifiers as text and keeps its total of voice seconds, with one lock around
 * every read, addition and reset of that total.
 */
#include "dictation/dictation_job.h"

QString DictationJob::sessionId() const { return uuidText(record ? record->id : localId); }

QString DictationJob::uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

double DictationJob::voiceDuration() const {
  std::lock_guard lock(voiceLock_);
  return voiceDuration_;
}

void DictationJob::addVoice(double seconds) {
  std::lock_guard lock(voiceLock_);
  voiceDuration_ += seconds;
}

void DictationJob::resetVoice() {
  std::lock_guard lock(voiceLock_);
  voiceDuration_ = 0;
}
