#pragma once

#include "platform/base/clock.h"

#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

// Watches the free space of the meeting volume while a recording runs: the
// first check comes one interval after start(), and the first one that
// finds less than the floor reports the free megabytes once and stops the
// monitor for good. An unreadable volume is checked again next time. Main
// thread only; one monitor per recording.
class MeetDiskMonitor {
 public:
  using LowHandler = std::function<void(qint64 freeMegabytes)>;

  MeetDiskMonitor(double floorMegabytes, double intervalSeconds, LowHandler onLow);
  MeetDiskMonitor(const MeetDiskMonitor&) = delete;
  MeetDiskMonitor& operator=(const MeetDiskMonitor&) = delete;
  ~MeetDiskMonitor();

  // Restarts the checks on the process clock (tolerance 5 s).
  void start();
  void stop();

  bool isRunning() const { return timer_ && timer_->isActive(); }

  // The free megabytes of the meeting volume; none when unknown. What the
  // recording's start check compares with its own floor.
  static std::optional<qint64> freeMegabytes();
  // `disk.checkIntervalSeconds` as a timer's interval: at least a second.
  static std::chrono::milliseconds checkInterval(double seconds);

 private:
  void check();

  double floorMegabytes_;
  double intervalSeconds_;
  LowHandler onLow_;
  std::unique_ptr<Timer> timer_;
  bool didReport_ = false;
};
