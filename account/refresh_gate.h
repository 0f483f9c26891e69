#pragma once

#include <QString>

#include <chrono>
#include <optional>

// Whether a reactive token refresh may start, join the one in flight, or is
// refused by a cooldown. Times are monotonic readings, so a wall clock that
// is set back cannot hold refreshes off.
namespace RefreshGate {

enum class Decision { throttled, joinInFlight, failureCooldown, start };

namespace Key {
inline const QString successCooldownSeconds = QStringLiteral("auth.refresh_success_cooldown_seconds");
inline const QString failureCooldownSeconds = QStringLiteral("auth.refresh_failure_cooldown_seconds");
}  // namespace Key

namespace Baked {
inline constexpr qint64 successCooldownSeconds = 30;
inline constexpr qint64 failureCooldownSeconds = 10;
}  // namespace Baked

// The remote value when it lies in 0...3600, else the built-in one.
double cooldown(std::optional<qint64> remote, qint64 baked);

Decision decide(std::chrono::milliseconds now, std::optional<std::chrono::milliseconds> lastSuccess,
                std::optional<std::chrono::milliseconds> lastFailure, bool inFlight, double successCooldown,
                double failureCooldown);

}  // namespace RefreshGate
