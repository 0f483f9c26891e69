#include "meetings/service/meet_service_request.h"

#include <algorithm>
#include <cmath>

namespace MeetServiceRequest {

std::chrono::milliseconds timeout(double seconds) {
  constexpr double oneDay = 24.0 * 60 * 60;
  // The configuration bounds its values; a value it could not have given
  // falls back to the client's usual time-out rather than failing at once.
  if (!std::isfinite(seconds) || seconds <= 0) return std::chrono::milliseconds(60000);
  const double ms = std::min(seconds, oneDay) * 1000.0;
  return std::chrono::milliseconds(std::max<qint64>(1, static_cast<qint64>(std::llround(ms))));
}

QByteArray bearer(const QString& credential) { return QByteArrayLiteral("Bearer ") + credential.toUtf8(); }

QDateTime addSecondsClamped(const QDateTime& from, double seconds) {
  constexpr double hundredYears = 100.0 * 365.25 * 24 * 60 * 60;
  const double bounded = std::isnan(seconds) ? 0.0 : std::clamp(seconds, -hundredYears, hundredYears);
  return from.addMSecs(static_cast<qint64>(std::llround(bounded * 1000.0)));
}

}  // namespace MeetServiceRequest
