#pragma once

#include "platform/log.h"
#include "platform/serial_queue.h"

#include <chrono>
#include <functional>
#include <memory>

// Tells whether any other process is audible right now, by listening for a
// moment to the peaks of every playback stream that is not ours.
class SystemAudioActivityDetector {
 public:
  explicit SystemAudioActivityDetector(std::chrono::milliseconds sampleDuration = std::chrono::milliseconds(120),
                                       float peakThreshold = 0.0005f);
  ~SystemAudioActivityDetector();
  SystemAudioActivityDetector(const SystemAudioActivityDetector&) = delete;
  SystemAudioActivityDetector& operator=(const SystemAudioActivityDetector&) = delete;

  // True when other audio is (or may be) playing: a peak strictly above the
  // threshold, or no way to tell. Without permission the answer comes at
  // once on the caller's thread; otherwise on the detector's own queue.
  void isOtherAudioPlaying(std::function<void(bool)> completion);

  struct Settings;

 private:
  std::unique_ptr<SerialQueue> queue_;
  std::shared_ptr<const Settings> settings_;
};
