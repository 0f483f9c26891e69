/*
 * Measures tones directly on the samples, one frequency at a time. The functions for spans and
 * lengths share the threshold in loud(), so changing it shifts all their results.
 */
#include "tests/support/tone_analysis.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ToneAnalysis {

double powerAt(const std::vector<float>& samples, double frequency, double rate) {
  const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
  double s1 = 0, s2 = 0;
  for (float x : samples) {
    const double s0 = x + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // Not divided by the number of samples, so compare powers only between buffers of equal length.
  return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

double dominantFrequency(const std::vector<float>& samples, double rate) {
  // Starting below zero, silence or an empty buffer gives 100; equal powers keep the lower
  // frequency.
  double best = 0, bestPower = -1;
  for (double f = 100; f < 8000; f += 100) {
    if (double p = powerAt(samples, f, rate); p > bestPower) {
      bestPower = p;
      best = f;
    }
  }
  return best;
}

bool loud(float x) { return std::fabs(x) > 0.05f; }

std::vector<float> loudSpan(const std::vector<float>& samples) {
  auto first = std::find_if(samples.begin(), samples.end(), loud);
  if (first == samples.end()) return {};
  // base() points one past the last loud sample, so the copied range includes it.
  auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
  return {first, last};
}

std::size_t soundingLength(const std::vector<float>& samples, double rate) {
  const std::vector<float> span = loudSpan(samples);
  const auto gap = static_cast<std::size_t>(rate / 1000);
  std::size_t length = span.size();
  std::size_t quiet = 0;
  for (const float x : span) {
    if (!loud(x)) {
      ++quiet;
      continue;
    }
    // At 16 kHz the gap is 16 samples: a run of 16 still counts as sound, one of 17 is taken out
    // whole.
    if (quiet > gap) length -= quiet;
    quiet = 0;
  }
  return length;
}

std::size_t quietAfterLoud(const std::vector<float>& samples) {
  auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
  return last == samples.rend() ? 0 : static_cast<std::size_t>(last - samples.rbegin());
}

}  // namespace ToneAnalysis
