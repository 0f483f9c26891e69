#include "meetings/record/meet_disk_monitor.h"

#include "meetings/policy/meet_policy.h"
#include "meetings/store/meet_free_space.h"
#include "platform/base/log.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const Log& meetDiskLog() {
  static const Log log(QStringLiteral("meet.disk"));
  return log;
}

}  // namespace

MeetDiskMonitor::MeetDiskMonitor(double floorMegabytes, double intervalSeconds, LowHandler onLow)
    : floorMegabytes_(floorMegabytes), intervalSeconds_(intervalSeconds), onLow_(std::move(onLow)) {}

MeetDiskMonitor::~MeetDiskMonitor() = default;

void MeetDiskMonitor::start() {
  timer_ = Clock::shared().makeTimer();
  timer_->setTolerance(std::chrono::seconds(5));
  timer_->onTimeout = [this] { check(); };
  timer_->start(checkInterval(intervalSeconds_), true);
}

void MeetDiskMonitor::stop() { timer_.reset(); }

std::optional<qint64> MeetDiskMonitor::freeMegabytes() { return MeetFreeSpace::megabytes(); }

// The configuration keeps the interval at 1 s or more; this only keeps a
// stray value from spinning the timer or overflowing it.
std::chrono::milliseconds MeetDiskMonitor::checkInterval(double seconds) {
  constexpr double kMaxMs = std::numeric_limits<int>::max();
  const double ms = std::isnan(seconds) ? 1000.0 : std::clamp(seconds * 1000.0, 1000.0, kMaxMs);
  return std::chrono::milliseconds(static_cast<qint64>(ms));
}

void MeetDiskMonitor::check() {
  if (didReport_) return;
  const std::optional<qint64> free = freeMegabytes();
  if (!free || !MeetDiskPolicy::mustStop(*free, floorMegabytes_)) return;
  didReport_ = true;
  if (timer_) timer_->stop();
  meetDiskLog().error(QStringLiteral("meet disk floor reached: %1 MB free").arg(*free));
  // The handler may end the recording and destroy this monitor: copy it and
  // touch nothing of ours afterwards.
  const LowHandler onLow = onLow_;
  if (onLow) onLow(*free);
}
