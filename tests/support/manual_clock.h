#pragma once

#include "platform/base/clock.h"

#include <QTimeZone>

#include <memory>
#include <vector>

// A clock that moves only when a test advances it. Timers fire during
// advance(), in due order (timers due at the same instant in the order they
// were started), on the calling thread. Handlers may start, stop or destroy
// timers and advance the clock further; its timers may outlive it.
class ManualClock : public Clock {
 public:
  explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 1, 5), QTime(10, 0), Qt::UTC));
  ~ManualClock() override;

  QDateTime now() const override;
  // Time advanced since the clock was made.
  std::chrono::milliseconds monotonicNow() const override;
  std::unique_ptr<Timer> makeTimer() override;
  // Steps the wall clock alone, as a user or time service would.
  void setWallClock(QDateTime now);

  void advance(std::chrono::milliseconds by);

  // Timers that are running now.
  std::size_t activeTimerCount() const;
  // Running timers with this interval and repetition.
  std::size_t activeTimerCount(std::chrono::milliseconds interval, bool repeats) const;
  // Running one-shot timers due later than `fromNow` from now: the long
  // waits of a schedule, apart from the short timers other services start
  // and end while a test runs.
  std::size_t activeOneShotTimerCountDueAfter(std::chrono::milliseconds fromNow) const;

 private:
  class ManualTimer;
  struct State;

  std::shared_ptr<State> state_;  // shared with the timers
};

// Installs a ManualClock as the process clock for the current test.
ManualClock& installManualClock();
