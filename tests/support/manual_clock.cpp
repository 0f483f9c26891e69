/*
 * Runs timers on a simulated time line that moves only inside advance(). The clock and its timers
 * share one State with the current instant, the registered timers and a counter that breaks ties.
 * Starting a timer merely records when it is due; advance() picks the earliest due one, moves time
 * to it and calls its handler, until none is left before the end. The wall clock is the same time
 * line plus an offset, so setting it moves no timer.
 */
#include "tests/support/manual_clock.h"

#include "platform/base/shared_instances.h"

#include <algorithm>
#include <cstdint>

struct ManualClock::State {
  QDateTime now;
  qint64 wallOffsetMs = 0;  // wall clock set away from the timers' time line
  QDateTime start;  // the monotonic reading counts from here
  std::vector<ManualTimer*> timers;
  std::uint64_t nextSequence = 0;  // orders timers that are due at the same instant
};

// Registered in the shared list for exactly its own lifetime: the list holds raw pointers, so the
// destructor must take this one out. Sharing ownership of the state keeps that list alive for a
// timer that outlives its clock.
class ManualClock::ManualTimer : public Timer {
 public:
  explicit ManualTimer(std::shared_ptr<State> state) : state_(std::move(state)) { state_->timers.push_back(this); }
  ~ManualTimer() override { std::erase(state_->timers, this); }

  void start(std::chrono::milliseconds interval, bool repeats) override {
    interval_ = interval;
    repeats_ = repeats;
    schedule(state_->now.addMSecs(interval.count()));
    active_ = true;
  }
  void stop() override { active_ = false; }
  bool isActive() const override { return active_; }
  std::chrono::milliseconds interval() const override { return interval_; }
  bool repeats() const override { return repeats_; }

  void schedule(QDateTime due) {
    due_ = std::move(due);
    sequence_ = state_->nextSequence++;
  }
  // Two timers started for 100 ms at the same instant share a due time; the one started first has
  // the lower sequence number and fires first.
  bool dueBefore(const ManualTimer& other) const {
    return due_ < other.due_ || (due_ == other.due_ && sequence_ < other.sequence_);
  }

  std::shared_ptr<State> state_;
  std::chrono::milliseconds interval_{0};
  bool repeats_ = false;
  bool active_ = false;
  QDateTime due_;
  std::uint64_t sequence_ = 0;
};

ManualClock::ManualClock(QDateTime start) : state_(std::make_shared<State>()) {
  state_->now = start;
  state_->start = std::move(start);
}

ManualClock::~ManualClock() {
  // Surviving timers stay registered but no longer count as running, so an advance() still under
  // way does not fire them.
  for (ManualTimer* t : state_->timers) t->active_ = false;
}

QDateTime ManualClock::now() const { return state_->now.addMSecs(state_->wallOffsetMs); }

std::chrono::milliseconds ManualClock::monotonicNow() const {
  return std::chrono::milliseconds(state_->start.msecsTo(state_->now));
}

// With the time line at 10:00, setting 12:00 stores an offset of 7,200,000 ms. After advance() by
// a minute now() gives 12:01, while monotonicNow() has grown by 60 s alone.
void ManualClock::setWallClock(QDateTime now) { state_->wallOffsetMs = state_->now.msecsTo(now); }

std::unique_ptr<Timer> ManualClock::makeTimer() { return std::make_unique<ManualTimer>(state_); }

void ManualClock::advance(std::chrono::milliseconds by) {
  // Keep the state: a handler may destroy this clock.
  std::shared_ptr<State> state = state_;
  const QDateTime end = state->now.addMSecs(by.count());
  for (;;) {
    // The earliest due timer, chosen afresh each time: a handler may create,
    // stop or destroy timers, or advance the clock itself.
    ManualTimer* next = nullptr;
    for (ManualTimer* t : state->timers) {
      if (t->active_ && t->due_ <= end && (!next || t->dueBefore(*next))) next = t;
    }
    if (!next) break;
    // A handler's nested advance() may have passed this due time already; time must not run
    // backwards.
    state->now = std::max(state->now, next->due_);
    // The next due time counts from the last one, not from the current time, so repeats do not
    // drift: a 100 ms timer under advance(250) fires at 100 and 200 and is then due at 300. This
    // happens before the handler runs, so a stop() or start() inside it has the last word. A
    // repeating timer with interval 0 would be due forever and hang the loop, so it fires once and
    // goes inactive.
    if (next->repeats_ && next->interval_.count() > 0) {
      next->schedule(next->due_.addMSecs(next->interval_.count()));
    } else {
      next->active_ = false;
    }
    if (next->onTimeout) {
      auto handler = next->onTimeout;  // the timer may die inside
      handler();
    }
  }
  // A nested advance may already have gone further.
  state->now = std::max(state->now, end);
}

std::size_t ManualClock::activeTimerCount() const {
  return std::count_if(state_->timers.begin(), state_->timers.end(), [](ManualTimer* t) { return t->active_; });
}

std::size_t ManualClock::activeTimerCount(std::chrono::milliseconds interval, bool repeats) const {
  return std::count_if(state_->timers.begin(), state_->timers.end(), [&](ManualTimer* t) {
    return t->active_ && t->interval_ == interval && t->repeats_ == repeats;
  });
}

std::size_t ManualClock::activeOneShotTimerCountDueAfter(std::chrono::milliseconds fromNow) const {
  const QDateTime limit = now().addMSecs(fromNow.count());
  return std::count_if(state_->timers.begin(), state_->timers.end(),
                       [&](ManualTimer* t) { return t->active_ && !t->repeats_ && t->due_ > limit; });
}

ManualClock& installManualClock() {
  auto clock = std::make_unique<ManualClock>();
  ManualClock& ref = *clock;
  SharedInstances::install<Clock>(std::move(clock));
  return ref;
}
