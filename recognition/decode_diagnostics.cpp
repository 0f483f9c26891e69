/*
 * Collects the native module's figures about its latest run into one struct.
 */
#include "recognition/decode_diagnostics.h"

#include "recognition/whisper_native.h"

DecodeDiagnostics DecodeDiagnostics::captureNow() {
  DecodeDiagnostics d;
  d.decodeMs = zoved_whisper_get_last_decode_ms();
  d.passes = zoved_whisper_get_last_decode_passes();
  d.resetMs = zoved_whisper_get_last_reset_ms();
  d.warmupMs = zoved_whisper_get_last_warmup_ms();
  d.vadSegments = zoved_whisper_get_last_vad_segments();
  d.vadKeptMs = zoved_whisper_get_last_vad_kept_ms();
  // The starting values reach VadLevels::make() as they are if the call leaves them alone.
  float peak = -1;
  float rms = -1;
  float maxProb = -1;
  zoved_whisper_take_vad_levels(&peak, &rms, &maxProb);
  d.vadLevels = VadLevels::make(peak, rms, maxProb);
  return d;
}

DecodeDiagnostics DecodeDiagnostics::captureVADOnly() {
  // Takes the voice-activity levels as well, so a second capture won't find them again.
  DecodeDiagnostics d = captureNow();
  d.decodeMs = 0;
  d.passes = 0;
  d.resetMs = 0;
  d.warmupMs = 0;
  return d;
}
