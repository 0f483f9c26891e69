/*
 * A mutex-guarded latch that an eligible cloud failure sets and reset() clears.
 */
#include "dictation/continuous_cloud_circuit_breaker.h"

#include "recognition/transcription_failure_policy.h"

bool ContinuousCloudCircuitBreaker::isTripped() const {
  const std::lock_guard guard(lock_);
  return tripped_;
}

bool ContinuousCloudCircuitBreaker::tripIfEligible(const CloudWhisperError& error) {
  if (!TranscriptionFailurePolicy::shouldFallBackToLocal(error)) return false;
  const std::lock_guard guard(lock_);
  // Read and set under one lock, so of two threads failing together just one gets true.
  const bool wasTripped = tripped_;
  tripped_ = true;
  return !wasTripped;
}

void ContinuousCloudCircuitBreaker::reset() {
  const std::lock_guard guard(lock_);
  tripped_ = false;
}
