/*
 * Runs the live checks before the limits, so a live start against a full queue with dictations
 * waiting reports liveBlocked, not queueFull.
 */
#include "dictation/queue_start_gate.h"

namespace QueueStartGate {

std::optional<QueueStartRefusal> refusal(bool isLive, bool liveFinalizing, int waiting, double queuedAudioSeconds,
                                         const DictationQueueConfig& config) {
  if (liveFinalizing) return QueueStartRefusal::busy;
  if (isLive && waiting > 0) return QueueStartRefusal::liveBlocked;
  // Reaching this limit already refuses, unlike the audio limit below.
  if (waiting >= config.maxWaiting) return QueueStartRefusal::queueFull;
  // Exactly the limit is still allowed.
  if (queuedAudioSeconds > static_cast<double>(config.maxQueuedAudioSeconds)) return QueueStartRefusal::audioFull;
  return std::nullopt;
}

}  // namespace QueueStartGate
