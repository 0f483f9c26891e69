#pragma once

#include "audio/signal_level.h"

#include <optional>

// Timings and voice-activity figures of one on-device decode.
struct DecodeDiagnostics {
  double decodeMs = 0;
  int passes = 0;
  double resetMs = 0;
  double warmupMs = 0;
  int vadSegments = -1;
  double vadKeptMs = 0;
  std::optional<VadLevels> vadLevels;

  // Reads the native module's figures of the call that just ran; takes
  // (and so clears) its voice-activity levels. Transcription queue only.
  static DecodeDiagnostics captureNow();
  // As captureNow(), with the decode figures zero: after a voice-activity
  // run that decoded nothing.
  static DecodeDiagnostics captureVADOnly();
};
