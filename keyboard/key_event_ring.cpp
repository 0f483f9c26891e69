#include "keyboard/key_event_ring.h"

KeyEventRing::KeyEventRing(std::ptrdiff_t capacity)
    : storage_(static_cast<std::size_t>(capacity < 1 ? 1 : capacity)) {}

void KeyEventRing::push(const KeyEventRecord& record) {
  std::lock_guard guard(lock_);
  if (count_ < storage_.size()) {
    storage_[(head_ + count_) % storage_.size()] = record;
    ++count_;
  } else {
    ++dropped_;
  }
}

void KeyEventRing::noteTapReenabled() {
  std::lock_guard guard(lock_);
  ++reenabled_;
}

std::pair<std::uint64_t, std::uint64_t> KeyEventRing::drain(std::vector<KeyEventRecord>& into) {
  std::lock_guard guard(lock_);
  for (std::size_t i = 0; i < count_; ++i) into.push_back(storage_[(head_ + i) % storage_.size()]);
  head_ = 0;
  count_ = 0;
  const auto counts = std::make_pair(dropped_, reenabled_);
  dropped_ = 0;
  reenabled_ = 0;
  return counts;
}
