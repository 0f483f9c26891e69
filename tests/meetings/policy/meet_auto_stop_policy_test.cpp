/*
 * Checks when a meeting recording stops by itself and when silence is next worth checking. Moments
 * are built as seconds after one fixed start reading, so the tables read in plain seconds and no
 * clock is involved. The first test runs rows through the verdict; the second asks for the next
 * silence check and feeds that moment back into the verdict, so the two calculations can't drift
 * apart.
 */
#include "meetings/policy/meet_auto_stop_policy.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using Reading = MeetAutoStopPolicy::Reading;

// A monotonic reading some days into the machine's uptime.
const Reading kStart{400'000'000};

// Multiplies before the cast, so fractions survive down to a millisecond: at(0.5) is 500 ms after
// kStart.
Reading at(double secondsAfterStart) { return kStart + Reading(static_cast<int64_t>(secondsAfterStart * 1000)); }

// Gives a failing row readable verdicts instead of bare enum numbers.
const char* verdictText(MeetAutoStopVerdict verdict) {
  switch (verdict) {
    case MeetAutoStopVerdict::keepGoing: return "keepGoing";
    case MeetAutoStopVerdict::callEnded: return "callEnded";
    case MeetAutoStopVerdict::silence: return "silence";
  }
  return "?";
}

}  // namespace

TEST(MeetAutoStopPolicyTest, TheCallTestComesBeforeTheSilenceTest) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const MeetAutoStopRules rules{.afterCallSeconds = 30, .silenceMinutes = 10};
  struct Case {
    const char* name;
    // Empty means no release of the microphone is known, so the call test can't hold.
    std::optional<Reading> holdersEmptySince;
    std::optional<Reading> lastSoundAt;
    double now;
    MeetAutoStopRules rules;
    const char* verdict;
  };
  // Both limits are inclusive: 130 - 100 is exactly 30 s and 660 - 60 exactly ten minutes. Bad
  // numbers act differently in the two fields: a negative or NaN wait counts as no wait, while
  // zero, negative or NaN minutes disable the silence stop.
  const Case cases[] = {
      {"the call released 30 s ago", at(100), at(120), 130, rules, "callEnded"},
      {"the call released 29.9 s ago", at(100.1), at(120), 130, rules, "keepGoing"},
      {"a negative wait ends the call at once", at(130), at(120), 130, {-1, 10}, "callEnded"},
      {"a NaN wait ends the call at once", at(130), at(120), 130, {kNaN, 10}, "callEnded"},
      {"silent for ten minutes since the last sound", std::nullopt, at(60), 660, rules, "silence"},
      {"a second short of ten minutes", std::nullopt, at(60), 659, rules, "keepGoing"},
      {"never a sound: silence counts from the start", std::nullopt, std::nullopt, 600, rules, "silence"},
      {"a call not over yet still lets silence stop", at(650), at(0), 660, rules, "silence"},
      {"both hold: the call ended", at(0), std::nullopt, 3600, rules, "callEnded"},
      {"silence minutes 0 switch the silence stop off", std::nullopt, std::nullopt, 1e6, {30, 0}, "keepGoing"},
      {"negative silence minutes too", std::nullopt, std::nullopt, 1e6, {30, -1}, "keepGoing"},
      {"NaN silence minutes too", std::nullopt, std::nullopt, 1e6, {30, kNaN}, "keepGoing"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(verdictText(MeetAutoStopPolicy::verdict(c.holdersEmptySince, c.lastSoundAt, kStart, at(c.now), c.rules)),
                 c.verdict)
        << c.name;
  }
}

TEST(MeetAutoStopPolicyTest, TheNextSilenceCheckIsTheEarliestMomentSilenceCouldHold) {
  const MeetAutoStopRules rules{.afterCallSeconds = 30, .silenceMinutes = 2.5};
  // 2.5 minutes are 150 s, counted from the start without a sound, or from the sound at 40, giving
  // 190.
  EXPECT_EQ(MeetAutoStopPolicy::nextSilenceCheck(std::nullopt, kStart, rules), at(150));
  EXPECT_EQ(MeetAutoStopPolicy::nextSilenceCheck(at(40), kStart, rules), at(190));
  // At that moment the verdict turns.
  EXPECT_EQ(MeetAutoStopPolicy::verdict(std::nullopt, at(40), kStart, at(190), rules), MeetAutoStopVerdict::silence);
  // Far ahead, without overflowing.
  const auto forever = MeetAutoStopPolicy::nextSilenceCheck(at(40), kStart, {30, std::numeric_limits<double>::infinity()});
  ASSERT_TRUE(forever);
  EXPECT_GT(*forever, at(1e9));
  // With the silence stop off there is no moment to wait for, so the result is empty rather than
  // far ahead.
  for (const double off : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_FALSE(MeetAutoStopPolicy::nextSilenceCheck(at(40), kStart, {30, off}).has_value()) << off;
  }
}
