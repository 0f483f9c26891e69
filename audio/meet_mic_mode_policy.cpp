/*
 * Chooses between raw and voice-processed capture from device facts and rules, and converts the
 * modes to and from their names.
 */
#include "audio/meet_mic_mode_policy.h"

QString meetMicModeName(MeetMicMode mode) {
  return mode == MeetMicMode::voiceProcessed ? QStringLiteral("voiceProcessed") : QStringLiteral("raw");
}

std::optional<MeetMicMode> meetMicModeFromName(const QString& name) {
  if (name == u"raw") return MeetMicMode::raw;
  if (name == u"voiceProcessed") return MeetMicMode::voiceProcessed;
  return std::nullopt;
}

namespace MeetMicModePolicy {

// The threshold itself is still raw: with a threshold of 2, two channels give raw and three can
// give voice-processed.
MeetMicMode mode(int64_t channels, bool isBuiltIn, const MeetMicModeRules& rules) {
  const bool allowed = !rules.builtInOnly || isBuiltIn;
  return rules.voiceProcessedCaptureEnabled && channels > rules.callModeChannelThreshold && allowed
             ? MeetMicMode::voiceProcessed
             : MeetMicMode::raw;
}

MeetMicRebind rebindDecision(MeetMicMode current, MeetMicMode observed, bool vpFailedThisSession) {
  if (current == observed || current == MeetMicMode::voiceProcessed) return MeetMicRebind::none();
  if (observed == MeetMicMode::voiceProcessed && vpFailedThisSession) return MeetMicRebind::none();
  // Reached with a raw capture and a voice-processed observation, so the one possible rebuild is
  // from raw to voice-processed.
  return MeetMicRebind::rebuildAs(observed);
}

}  // namespace MeetMicModePolicy
