#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// Raw or voice-processed microphone capture: one rule for the meeting
// recorder and the dictation input.
enum class MeetMicMode { raw, voiceProcessed };

QString meetMicModeName(MeetMicMode mode);  // "raw", "voiceProcessed"
std::optional<MeetMicMode> meetMicModeFromName(const QString& name);

struct MeetMicModeRules {
  bool voiceProcessedCaptureEnabled = false;
  int64_t callModeChannelThreshold = 0;
  bool builtInOnly = false;
  bool operator==(const MeetMicModeRules&) const = default;
};

struct MeetMicRebind {
  // Empty: keep the capture as it is.
  std::optional<MeetMicMode> rebuild;
  static MeetMicRebind none() { return {}; }
  static MeetMicRebind rebuildAs(MeetMicMode mode) { return {mode}; }
  bool operator==(const MeetMicRebind&) const = default;
};

namespace MeetMicModePolicy {

// Voice-processed when it is enabled, the device has more channels than the
// threshold, and it is built in or the rules allow any device.
MeetMicMode mode(int64_t channels, bool isBuiltIn, const MeetMicModeRules& rules);

// A running voice-processed capture is never switched back to raw, and a
// failed one is not tried again in the same session.
MeetMicRebind rebindDecision(MeetMicMode current, MeetMicMode observed, bool vpFailedThisSession);

}  // namespace MeetMicModePolicy
