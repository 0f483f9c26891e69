#include "meetings/policy/meet_policy.h"

#include <algorithm>
#include <cmath>

namespace {

// Beyond any real duration, well inside qint64.
constexpr double kLongestDurationSeconds = 1e15;

}  // namespace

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
  const double whole = std::isnan(seconds) ? 0.0 : std::clamp(std::trunc(seconds), 0.0, kLongestDurationSeconds);
  const auto total = static_cast<qint64>(whole);
  const qint64 hours = total / 3600;
  const qint64 minutes = total % 3600 / 60;
  const qint64 rest = total % 60;
  // Written out by hand: a transcript page formats thousands of these.
  const auto twoDigits = [](qint64 value, QChar* out) {
    out[0] = QChar(u'0' + char16_t(value / 10));
    out[1] = QChar(u'0' + char16_t(value % 10));
  };
  QString text;
  if (total >= 3600) text = QString::number(hours) + QLatin1Char(':');
  const qsizetype at = text.size();
  text.resize(at + 5);
  twoDigits(minutes, text.data() + at);
  text[at + 2] = QLatin1Char(':');
  twoDigits(rest, text.data() + at + 3);
  return text;
}

QString MeetDuration::compact(double seconds) {
  const double rounded =
      std::isnan(seconds) ? 0.0 : std::clamp(std::round(seconds), -kLongestDurationSeconds, kLongestDurationSeconds);
  const auto n = static_cast<qint64>(rounded);
  if (n < 60) return QString::number(n % 60) + QLatin1Char('s');
  return QStringLiteral("%1m %2s").arg(n / 60).arg(n % 60);
}

double MeetSummaryProgress::fraction(double elapsed, double expected) {
  const double x = expected >= 1 ? expected : 1.0;
  // An endless expected time never moves the bar (and inf / inf is NaN).
  if (std::isnan(elapsed) || elapsed < 0 || std::isinf(x)) return 0;
  if (elapsed <= x) return elapsed * evenShare / x;
  return evenShare + (ceiling - evenShare) * (1 - std::exp(-(elapsed - x) / x));
}

bool MeetSummaryProgress::isSlow(double elapsed, double expected) {
  const double x = expected >= 1 ? expected : 1.0;
  return elapsed >= slowAfter * x;
}

bool MeetDiskPolicy::canStart(qint64 freeMegabytes, double floorMegabytes) {
  return static_cast<double>(freeMegabytes) >= floorMegabytes;
}

bool MeetDiskPolicy::mustStop(qint64 freeMegabytes, double floorMegabytes) {
  return static_cast<double>(freeMegabytes) < floorMegabytes;
}

bool MeetDiskPolicy::hasRoomToFinish(qint64 freeBytes, double floorMegabytes, qint64 neededBytes) {
  const double floorBytes = floorMegabytes > 0 ? floorMegabytes * 1'000'000.0 : 0.0;
  return static_cast<double>(freeBytes) >= floorBytes + static_cast<double>(std::max<qint64>(neededBytes, 0));
}

bool MeetMixPolicy::mayDeleteTracks(double mergedSeconds, double micSeconds, double systemSeconds, double minRatio) {
  // A NaN length fails the comparison too.
  if (!(mergedSeconds > 0 && micSeconds > 0 && systemSeconds > 0)) return false;
  const double ratio = std::isnan(minRatio) ? 0.0 : std::clamp(minRatio, 0.0, 1.0);
  return mergedSeconds >= micSeconds * ratio && mergedSeconds >= systemSeconds * ratio;
}
