#include "audio/signal_level.h"

#include <cmath>

namespace {

// Half away from zero, like the rest of the figures we report.
double roundTo(double value, double scale) { return std::round(value * scale) / scale; }

}  // namespace

namespace SignalLevel {

double dbfs(double value) {
  if (!std::isfinite(value) || value <= 0) return silenceFloorDbfs;
  return std::max(roundTo(20.0 * std::log10(value), 10.0), silenceFloorDbfs);
}

double peakDbfs(const std::vector<float>& samples) {
  float peak = 0;
  for (float s : samples) {
    if (std::isfinite(s)) peak = std::max(peak, std::fabs(s));
  }
  return dbfs(peak);
}

}  // namespace SignalLevel

std::optional<VadLevels> VadLevels::make(float peak, float rms, float maxProb) {
  for (float v : {peak, rms, maxProb}) {
    if (std::isnan(v) || v < 0) return std::nullopt;
  }
  return VadLevels{SignalLevel::dbfs(peak), SignalLevel::dbfs(rms), roundTo(maxProb, 100.0)};
}
