/*
 * Decides from its arguments alone; the caller supplies clock readings and state.
 */
#include "account/refresh_gate.h"

namespace RefreshGate {

double cooldown(std::optional<qint64> remote, qint64 baked) {
  // 0 and 3600 are accepted; -5 or 7200 falls back to the baked value.
  if (remote && *remote >= 0 && *remote <= 3600) return static_cast<double>(*remote);
  return static_cast<double>(baked);
}

Decision decide(std::chrono::milliseconds now, std::optional<std::chrono::milliseconds> lastSuccess,
                std::optional<std::chrono::milliseconds> lastFailure, bool inFlight, double successCooldown,
                double failureCooldown) {
  // Strict: a cooldown of 0 never holds for a past moment.
  auto secondsSince = [now](std::chrono::milliseconds then) { return static_cast<double>((now - then).count()) / 1000.0; };
  if (lastSuccess && secondsSince(*lastSuccess) < successCooldown) return Decision::throttled;
  // Tested before the failure cooldown, so a caller can join a running refresh even shortly after
  // a failed one.
  if (inFlight) return Decision::joinInFlight;
  // With a cooldown of 10, a failure 4 s ago refuses; at exactly 10 s a refresh may start.
  if (lastFailure && secondsSince(*lastFailure) < failureCooldown) return Decision::failureCooldown;
  return Decision::start;
}

}  // namespace RefreshGate
