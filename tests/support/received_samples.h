#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <span>
#include <vector>

// What a capture callback delivers on its own thread, for the test to read.
class ReceivedSamples {
 public:
  void append(std::span<const float> block) {
    std::lock_guard lock(mutex_);
    samples_.insert(samples_.end(), block.begin(), block.end());
  }
  void append(const float* data, std::size_t count) { append(std::span<const float>(data, count)); }

  // A callback for either capture interface (a span, or pointer and count),
  // with or without the blocks' capture time (which it drops).
  auto sink() {
    return [this](const auto&... block) { take(block...); };
  }

  std::size_t size() {
    std::lock_guard lock(mutex_);
    return samples_.size();
  }
  std::vector<float> copy() {
    std::lock_guard lock(mutex_);
    return samples_;
  }

 private:
  void take(std::span<const float> block, std::chrono::steady_clock::time_point = {}) { append(block); }
  void take(const float* data, std::size_t count, std::chrono::steady_clock::time_point = {}) { append(data, count); }

  std::mutex mutex_;
  std::vector<float> samples_;
};
