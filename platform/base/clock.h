#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>

// A timer made by a Clock. Fires on the thread that owns the clock's event
// loop (the main thread for the system clock).
class Timer {
 public:
  virtual ~Timer() = default;

  // Starts (or restarts) the timer; the first tick comes one interval later.
  virtual void start(std::chrono::milliseconds interval, bool repeats) = 0;
  virtual void stop() = 0;
  virtual bool isActive() const = 0;
  virtual std::chrono::milliseconds interval() const = 0;
  virtual bool repeats() const = 0;

  // How late a tick may come; the system may coalesce ticks within it.
  void setTolerance(std::chrono::milliseconds tolerance) { tolerance_ = tolerance; }
  std::chrono::milliseconds tolerance() const { return tolerance_; }

  std::function<void()> onTimeout;

 private:
  std::chrono::milliseconds tolerance_{0};
};

// Wall time and timers. Durations in the application come from here so that
// tests can drive time instead of sleeping.
class Clock {
 public:
  virtual ~Clock() = default;

  virtual QDateTime now() const = 0;
  // A reading that only moves forward, for measuring intervals: unlike
  // now(), it does not jump when the wall clock is set.
  virtual std::chrono::milliseconds monotonicNow() const = 0;
  virtual std::unique_ptr<Timer> makeTimer() = 0;

  // Runs `fn` once after `delay`; the returned timer cancels it when destroyed.
  [[nodiscard]] std::unique_ptr<Timer> after(std::chrono::milliseconds delay, std::function<void()> fn);

  // The process clock (the system clock unless a test installed another).
  static Clock& shared();
  static std::unique_ptr<Clock> makeShared();
};

// Real time and QTimer.
class SystemClock : public Clock {
 public:
  QDateTime now() const override;
  std::chrono::milliseconds monotonicNow() const override;
  std::unique_ptr<Timer> makeTimer() override;
};
