#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

// Which capture a track takes its blocks from while one capture replaces
// another, make-before-break: the running capture's go on the track, those
// of the incoming one (built to replace it) wait until it takes over, and
// any other capture's are dropped. Captures are told apart by a generation
// their owner numbers them with; 0 is none. Not locked: its owner keeps it
// on one thread or under its own lock.
class CaptureHandOver {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // What the incoming capture delivered while it waited, from the capture
  // time of its first block.
  struct Waiting {
    std::vector<float> samples;
    TimePoint capturedAt;
  };

  enum class Route {
    write,       // the running capture's: it goes on the track
    waitsFirst,  // the incoming capture's first: it waits, the hand-over is due
    waits,       // a later one of the incoming capture's: it waits behind the first
    drop,        // an earlier or unknown capture's
  };

  uint64_t running() const { return running_; }
  uint64_t incoming() const { return incoming_; }

  // `generation` is built to replace the running capture.
  void expect(uint64_t generation) { incoming_ = generation; }

  // A block of `generation`: where it goes. One of the incoming capture's is
  // kept here until takeOver().
  Route route(uint64_t generation, std::span<const float> samples, TimePoint capturedAt) {
    if (generation == running_) return Route::write;
    if (generation != incoming_) return Route::drop;
    const bool first = waiting_.samples.empty();
    if (first) waiting_.capturedAt = capturedAt;
    waiting_.samples.insert(waiting_.samples.end(), samples.begin(), samples.end());
    return first ? Route::waitsFirst : Route::waits;
  }

  // Whether the incoming capture has delivered anything yet.
  bool incomingDelivered() const { return !waiting_.samples.empty(); }

  // The incoming capture, if it is `generation`, will not take over: what it
  // delivered is dropped.
  void giveWay(uint64_t generation) {
    if (generation != incoming_) return;
    incoming_ = 0;
    waiting_.samples.clear();
  }

  // `generation` runs from now on (0: none does), with no capture incoming;
  // answers what the incoming capture delivered meanwhile, none when nothing.
  std::optional<Waiting> takeOver(uint64_t generation) {
    running_ = generation;
    incoming_ = 0;
    if (waiting_.samples.empty()) return std::nullopt;
    return std::exchange(waiting_, Waiting{});
  }

 private:
  uint64_t running_ = 0;
  uint64_t incoming_ = 0;
  Waiting waiting_;
};
