#include "tests/support/manual_clock.h"

#include "platform/shared_instances.h"

#include <algorithm>

class ManualClock::ManualTimer : public Timer {
 public:
  ManualTimer(ManualClock* clock, std::shared_ptr<std::vector<ManualTimer*>> registry)
      : clock_(clock), registry_(std::move(registry)) {
    registry_->push_back(this);
  }
  ~ManualTimer() override { std::erase(*registry_, this); }

  void start(std::chrono::milliseconds interval, bool repeats) override {
    interval_ = interval;
    repeats_ = repeats;
    due_ = clock_->now_.addMSecs(interval.count());
    active_ = true;
  }
  void stop() override { active_ = false; }
  bool isActive() const override { return active_; }
  std::chrono::milliseconds interval() const override { return interval_; }
  bool repeats() const override { return repeats_; }

  ManualClock* clock_;
  std::shared_ptr<std::vector<ManualTimer*>> registry_;
  std::chrono::milliseconds interval_{0};
  bool repeats_ = false;
  bool active_ = false;
  QDateTime due_;
};

ManualClock::ManualClock(QDateTime start)
    : now_(std::move(start)), timers_(std::make_shared<std::vector<ManualTimer*>>()) {}

ManualClock::~ManualClock() {
  for (ManualTimer* t : *timers_) t->active_ = false;
}

std::unique_ptr<Timer> ManualClock::makeTimer() { return std::make_unique<ManualTimer>(this, timers_); }

void ManualClock::advance(std::chrono::milliseconds by) {
  const QDateTime end = now_.addMSecs(by.count());
  for (;;) {
    // The earliest due timer; a handler may create, stop or destroy timers.
    ManualTimer* next = nullptr;
    for (ManualTimer* t : *timers_) {
      if (t->active_ && t->due_ <= end && (!next || t->due_ < next->due_)) next = t;
    }
    if (!next) break;
    now_ = std::max(now_, next->due_);
    if (next->repeats_ && next->interval_.count() > 0) {
      next->due_ = next->due_.addMSecs(next->interval_.count());
    } else {
      next->active_ = false;
    }
    if (next->onTimeout) {
      auto handler = next->onTimeout;  // the timer may die inside
      handler();
    }
  }
  now_ = end;
}

std::size_t ManualClock::activeTimerCount() const {
  return std::count_if(timers_->begin(), timers_->end(), [](ManualTimer* t) { return t->active_; });
}

std::size_t ManualClock::activeTimerCount(std::chrono::milliseconds interval, bool repeats) const {
  return std::count_if(timers_->begin(), timers_->end(), [&](ManualTimer* t) {
    return t->active_ && t->interval_ == interval && t->repeats_ == repeats;
  });
}

ManualClock& installManualClock() {
  auto clock = std::make_unique<ManualClock>();
  ManualClock& ref = *clock;
  SharedInstances::install<Clock>(std::move(clock));
  return ref;
}
