#pragma once

#include "platform/clock.h"

#include <QTimeZone>

#include <memory>
#include <vector>

// A clock that moves only when a test advances it. Timers fire during
// advance(), in due order, on the calling thread.
class ManualClock : public Clock {
 public:
  explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 1, 5), QTime(10, 0), Qt::UTC));
  ~ManualClock() override;

  QDateTime now() const override { return now_; }
  std::unique_ptr<Timer> makeTimer() override;

  void advance(std::chrono::milliseconds by);

  // Timers that are running now.
  std::size_t activeTimerCount() const;
  // Running timers with this interval and repetition.
  std::size_t activeTimerCount(std::chrono::milliseconds interval, bool repeats) const;

 private:
  class ManualTimer;
  friend class ManualTimer;

  QDateTime now_;
  std::shared_ptr<std::vector<ManualTimer*>> timers_;
};

// Installs a ManualClock as the process clock for the current test.
ManualClock& installManualClock();
