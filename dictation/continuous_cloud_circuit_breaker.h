#pragma once

#include <mutex>

struct CloudWhisperError;

// Moves the rest of a continuous session to the device after its first
// cloud failure that the failure policy would fall back on. Read when a
// chunk is cut, written from the failing cloud call; any thread.
class ContinuousCloudCircuitBreaker {
 public:
  bool isTripped() const;
  // True only for the first eligible failure since the last reset.
  bool tripIfEligible(const CloudWhisperError& error);
  void reset();

 private:
  mutable std::mutex lock_;
  bool tripped_ = false;
};
