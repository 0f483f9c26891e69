#include "meetings/policy/meet_policy.h"

#include <algorithm>
#include <cmath>

QString MeetURL::joined(const QString& base, const QString& path) {
  QString result = base;
  if (result.endsWith(QLatin1Char('/'))) result.chop(1);
  if (!path.startsWith(QLatin1Char('/'))) result += QLatin1Char('/');
  return result + path;
}

bool MeetPlaybackPolicy::mayPlayBack(bool isDebugBuild, bool debugFlagSet, bool isAdmin) {
  return isAdmin || (isDebugBuild && debugFlagSet);
}

QString MeetDuration::clock(double seconds) {
  // NaN and negatives read as 0; the cap keeps the cast defined.
  const double whole = std::isfinite(seconds) || seconds > 0 ? std::clamp(std::trunc(seconds), 0.0, 1e15) : 0.0;
  const auto total = static_cast<qint64>(whole);
  const qint64 hours = total / 3600;
  const qint64 minutes = total % 3600 / 60;
  const qint64 rest = total % 60;
  if (total < 3600) return QString::asprintf("%02lld:%02lld", minutes, rest);
  return QString::asprintf("%lld:%02lld:%02lld", hours, minutes, rest);
}
