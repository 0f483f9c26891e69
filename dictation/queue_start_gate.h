#pragma once

#include "dictation/dictation_queue_config.h"
#include "dictation/queue_start_refusal.h"

#include <optional>

// The admission test of an ordered queue run: the first reason that holds.
namespace QueueStartGate {

std::optional<QueueStartRefusal> refusal(bool isLive, bool liveFinalizing, int waiting, double queuedAudioSeconds,
                                         const DictationQueueConfig& config);

}  // namespace QueueStartGate
