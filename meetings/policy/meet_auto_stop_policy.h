#pragma once

#include <chrono>
#include <optional>

// Filled from the recording section unchanged.
struct MeetAutoStopRules {
  // After the last watched call application let the microphone go; a
  // negative or NaN value stops at once.
  double afterCallSeconds = 0;
  // Without sound; 0 or less switches the silence stop off.
  double silenceMinutes = 0;
};

enum class MeetAutoStopVerdict { keepGoing, callEnded, silence };

// Every moment is a Clock::monotonicNow() reading: a wall clock set
// forward or back meanwhile would stop a meeting early or never.
namespace MeetAutoStopPolicy {

using Reading = std::chrono::milliseconds;

// The call test comes first: when both hold the call ended. Silence counts
// from the last sound, else from the start.
MeetAutoStopVerdict verdict(const std::optional<Reading>& holdersEmptySince, const std::optional<Reading>& lastSoundAt,
                            Reading startedAt, Reading now, const MeetAutoStopRules& rules);

// The earliest moment the silence stop could hold; none while it is off.
std::optional<Reading> nextSilenceCheck(const std::optional<Reading>& lastSoundAt, Reading startedAt,
                                        const MeetAutoStopRules& rules);

}  // namespace MeetAutoStopPolicy
