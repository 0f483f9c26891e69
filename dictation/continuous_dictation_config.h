#pragma once

// The fixed numbers of continuous dictation: the audio rate, the poll, the
// voice threshold and its noise profile, and the pause rule.
namespace ContinuousDictationConfig {
inline constexpr double sampleRate = 16000;
inline constexpr double chunkPollInterval = 0.25;
inline constexpr int minChunkSamples = 8000;
inline constexpr float defaultVoiceThreshold = 0.03F;
inline constexpr float earlySpeechFallbackThreshold = 0.04F;
inline constexpr float earlySpeechRMSTrigger = 0.05F;
inline constexpr int noiseProfileChunkCount = 30;
inline constexpr float postProfileMinThreshold = 0.018F;
inline constexpr float postProfileAvgMultiplier = 3.5F;
inline constexpr float postProfilePeakMultiplier = 1.3F;
inline constexpr double fastPauseThreshold = 0.8;
inline constexpr double slowPauseThreshold = 1.5;
inline constexpr double slowBurstRateThreshold = 2.5;
inline constexpr double slowWPSThreshold = 2.2;
inline constexpr int minWordsForWPSClassification = 3;
inline constexpr double minBufferForBurstRateClassification = 0.5;
}  // namespace ContinuousDictationConfig
