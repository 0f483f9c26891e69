#include "meetings/policy/meet_auto_stop_policy.h"

#include "meetings/policy/meet_time_arithmetic.h"

#include <cmath>

namespace {

// NaN is not above 0 either.
bool silenceStopIsOn(const MeetAutoStopRules& rules) { return rules.silenceMinutes > 0; }

}  // namespace

MeetAutoStopVerdict MeetAutoStopPolicy::verdict(const std::optional<QDateTime>& holdersEmptySince,
                                                const std::optional<QDateTime>& lastSoundAt,
                                                const QDateTime& startedAt, const QDateTime& now,
                                                const MeetAutoStopRules& rules) {
  if (holdersEmptySince) {
    const double threshold =
        std::isnan(rules.afterCallSeconds) || rules.afterCallSeconds < 0 ? 0.0 : rules.afterCallSeconds;
    if (MeetTime::secondsBetween(*holdersEmptySince, now) >= threshold) return MeetAutoStopVerdict::callEnded;
  }
  if (!silenceStopIsOn(rules)) return MeetAutoStopVerdict::keepGoing;
  const QDateTime reference = lastSoundAt.value_or(startedAt);
  return MeetTime::secondsBetween(reference, now) >= rules.silenceMinutes * 60.0 ? MeetAutoStopVerdict::silence
                                                                                 : MeetAutoStopVerdict::keepGoing;
}

std::optional<QDateTime> MeetAutoStopPolicy::nextSilenceCheck(const std::optional<QDateTime>& lastSoundAt,
                                                              const QDateTime& startedAt,
                                                              const MeetAutoStopRules& rules) {
  if (!silenceStopIsOn(rules)) return std::nullopt;
  return MeetTime::plusSeconds(lastSoundAt.value_or(startedAt), rules.silenceMinutes * 60.0);
}
