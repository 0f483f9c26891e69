#pragma once

#include <QDateTime>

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

namespace MeetAutoStopPolicy {

// The call test comes first: when both hold the call ended. Silence counts
// from the last sound, else from the start.
MeetAutoStopVerdict verdict(const std::optional<QDateTime>& holdersEmptySince,
                            const std::optional<QDateTime>& lastSoundAt, const QDateTime& startedAt,
                            const QDateTime& now, const MeetAutoStopRules& rules);

// The earliest moment the silence stop could hold; none while it is off.
std::optional<QDateTime> nextSilenceCheck(const std::optional<QDateTime>& lastSoundAt, const QDateTime& startedAt,
                                          const MeetAutoStopRules& rules);

}  // namespace MeetAutoStopPolicy
