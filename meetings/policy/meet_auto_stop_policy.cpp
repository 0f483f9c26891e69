#include "meetings/policy/meet_auto_stop_policy.h"

#include <algorithm>
#include <cmath>

namespace {

// NaN is not above 0 either.
bool silenceStopIsOn(const MeetAutoStopRules& rules) { return rules.silenceMinutes > 0; }

double secondsBetween(MeetAutoStopPolicy::Reading from, MeetAutoStopPolicy::Reading to) {
  return double(to.count() - from.count()) / 1000.0;
}

}  // namespace

MeetAutoStopVerdict MeetAutoStopPolicy::verdict(const std::optional<Reading>& holdersEmptySince,
                                                const std::optional<Reading>& lastSoundAt, Reading startedAt,
                                                Reading now, const MeetAutoStopRules& rules) {
  if (holdersEmptySince) {
    const double threshold =
        std::isnan(rules.afterCallSeconds) || rules.afterCallSeconds < 0 ? 0.0 : rules.afterCallSeconds;
    if (secondsBetween(*holdersEmptySince, now) >= threshold) return MeetAutoStopVerdict::callEnded;
  }
  if (!silenceStopIsOn(rules)) return MeetAutoStopVerdict::keepGoing;
  const Reading reference = lastSoundAt.value_or(startedAt);
  return secondsBetween(reference, now) >= rules.silenceMinutes * 60.0 ? MeetAutoStopVerdict::silence
                                                                       : MeetAutoStopVerdict::keepGoing;
}

std::optional<MeetAutoStopPolicy::Reading> MeetAutoStopPolicy::nextSilenceCheck(
    const std::optional<Reading>& lastSoundAt, Reading startedAt, const MeetAutoStopRules& rules) {
  if (!silenceStopIsOn(rules)) return std::nullopt;
  // A huge or infinite span stops far ahead (about 30,000 years) instead of
  // overflowing.
  constexpr double farestMs = 1e15;
  const auto span = Reading(int64_t(std::min(rules.silenceMinutes * 60'000.0, farestMs)));
  return lastSoundAt.value_or(startedAt) + span;
}
