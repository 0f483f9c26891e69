#pragma once

#include <cstddef>
#include <vector>

// Checks on captured 16 kHz mono audio: what frequency a tone has and where
// it starts and ends.
namespace ToneAnalysis {

// Power of `frequency` in `samples` at `rate` (Goertzel).
double powerAt(const std::vector<float>& samples, double frequency, double rate = 16000);
// The strongest of 100, 200, … 7900 Hz.
double dominantFrequency(const std::vector<float>& samples, double rate = 16000);
bool loud(float x);
// The part of `samples` between the first and the last loud sample.
std::vector<float> loudSpan(const std::vector<float>& samples);
// How long the tone in `samples` sounds: its loud span without the quiet
// gaps of over a millisecond inside it, which a player that stalls on a busy
// machine inserts (a 1 kHz sine is quiet only for a sample or two around
// each zero crossing).
std::size_t soundingLength(const std::vector<float>& samples, double rate = 16000);
// How many samples follow the last loud one; 0 before anything loud came.
std::size_t quietAfterLoud(const std::vector<float>& samples);

}  // namespace ToneAnalysis
