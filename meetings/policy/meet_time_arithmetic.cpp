#include "meetings/policy/meet_time_arithmetic.h"

#include <algorithm>
#include <cmath>

namespace {

// About 31,700 years: far past any real limit, far inside qint64.
constexpr double kLongestSpanMs = 1e15;

}  // namespace

QDateTime MeetTime::plusSeconds(const QDateTime& from, double seconds) {
  const double ms = std::isnan(seconds) || seconds < 0 ? 0.0 : std::min(seconds * 1000.0, kLongestSpanMs);
  return from.addMSecs(std::llround(ms));
}

double MeetTime::secondsBetween(const QDateTime& from, const QDateTime& to) {
  return static_cast<double>(from.msecsTo(to)) / 1000.0;
}
