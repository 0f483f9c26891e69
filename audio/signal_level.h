#pragma once

#include <optional>
#include <vector>

// Linear sample levels as rounded dBFS figures for diagnostics.
namespace SignalLevel {

inline constexpr double silenceFloorDbfs = -120.0;

// 20·log10(value) to one decimal, never below the floor; the floor for
// zero, negatives and non-finite values.
double dbfs(double value);
// The loudest finite sample, through dbfs().
double peakDbfs(const std::vector<float>& samples);

}  // namespace SignalLevel

struct VadLevels {
  double peakDbfs = SignalLevel::silenceFloorDbfs;
  double rmsDbfs = SignalLevel::silenceFloorDbfs;
  double maxSpeechProb = 0;

  // None when any level is negative or NaN.
  static std::optional<VadLevels> make(float peak, float rms, float maxProb);
};
