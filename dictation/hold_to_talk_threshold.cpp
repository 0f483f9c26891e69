/*
 * Limits a remote threshold: 0.1 becomes 0.4, 5 becomes 1.2, and NaN, which clamping would pass
 * through, becomes 0.6.
 */
#include "dictation/hold_to_talk_threshold.h"

#include <algorithm>
#include <cmath>

double HoldToTalkThreshold::seconds(std::optional<double> remote) {
  if (!remote || !std::isfinite(*remote)) return defaultSeconds;
  return std::clamp(*remote, minimumSeconds, maximumSeconds);
}
