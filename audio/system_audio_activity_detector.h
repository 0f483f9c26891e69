#pragma once

#include "platform/base/log.h"
#include "platform/base/serial_queue.h"

#include <chrono>
#include <functional>
#include <memory>

// Tells whether any other process is audible right now: from the sound
// server's stream states at once, and, only while another process's stream
// plays, from that stream's peak levels over a short listening time.
class SystemAudioActivityDetector {
 public:
  explicit SystemAudioActivityDetector(std::chrono::milliseconds sampleDuration = std::chrono::milliseconds(120),
                                       float peakThreshold = 0.0005f);
  ~SystemAudioActivityDetector();
  SystemAudioActivityDetector(const SystemAudioActivityDetector&) = delete;
  SystemAudioActivityDetector& operator=(const SystemAudioActivityDetector&) = delete;

  // True when other audio is (or may be) playing: a playing stream whose
  // peak is strictly above the threshold or gave no level in time, or no
  // way to tell. Without permission the answer comes at
  // once on the caller's thread; otherwise on the detector's own queue.
  void isOtherAudioPlaying(std::function<void(bool)> completion);

  struct Settings;

 private:
  std::unique_ptr<SerialQueue> queue_;
  std::shared_ptr<const Settings> settings_;
};
