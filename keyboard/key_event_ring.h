#pragma once

#include "keyboard/key_kind.h"

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

// A bounded FIFO between the tap thread (producer) and the engine's counter
// queue (consumer). When full, new records are dropped and counted; held
// ones are never overwritten.
class KeyEventRing {
 public:
  static constexpr std::ptrdiff_t defaultCapacity = 1024;

  explicit KeyEventRing(std::ptrdiff_t capacity = defaultCapacity);

  std::size_t capacity() const { return storage_.size(); }
  void push(const KeyEventRecord& record);
  void noteTapReenabled();
  // Appends every held record, oldest first; returns (dropped, reenabled)
  // since the last drain and resets both.
  std::pair<std::uint64_t, std::uint64_t> drain(std::vector<KeyEventRecord>& into);

 private:
  std::vector<KeyEventRecord> storage_;
  std::mutex lock_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t reenabled_ = 0;
};
