/*
 * Lays remote values over the built-in limits key by key, so one unusable value leaves the rest in
 * force.
 */
#include "dictation/dictation_queue_config.h"

#include <limits>

const DictationQueueConfig& DictationQueueConfig::baked() {
  static const DictationQueueConfig config;
  return config;
}

DictationQueueConfig DictationQueueConfig::resolve(std::optional<bool> flag, const IntReader& intValue,
                                                   const StringReader& stringValue) {
  DictationQueueConfig config;
  // No flag at all means off.
  config.enabled = flag.value_or(false);
  if (auto note = stringValue(busyNoteKey); note && !note->isEmpty()) config.busyNote = *note;
  // 0 is a value of its own (it switches the wait, gap or watchdog off).
  const auto read = [&](const QString& key, int& field) {
    const auto value = intValue(key);
    // A missing or negative value leaves the field as it was: -5 for the wait limit keeps 30.
    if (!value || *value < 0) return;
    // Clamping comes before narrowing, so 3000000000 becomes 2147483647 and does not wrap.
    field = static_cast<int>(std::min<qint64>(*value, std::numeric_limits<int>::max()));
  };
  read(waitLimitKey, config.waitLimitSeconds);
  read(maxWaitingKey, config.maxWaiting);
  read(maxQueuedAudioKey, config.maxQueuedAudioSeconds);
  read(keyReleaseWaitKey, config.keyReleaseWaitMs);
  read(pasteGapKey, config.pasteGapMs);
  read(stuckKey, config.stuckSeconds);
  read(busyNoteSecondsKey, config.busyNoteSeconds);
  return config;
}
