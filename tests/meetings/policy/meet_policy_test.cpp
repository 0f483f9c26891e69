/*
 * Fixes the results of the small meeting rules: joining addresses, who may play back, duration
 * texts, the progress estimate for a summary, disk room, and when the separate tracks may go after
 * mixing. The tests are independent of each other and share just the two constants below. Their
 * tables put rows exactly on a limit beside rows just off it, and add negative, NaN and infinite
 * input so that those have a settled answer too.
 */
#include "meetings/policy/meet_policy.h"

#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Ordered comparisons with NaN are false, so "not below the floor" and "at or above the floor"
// part ways here. The NaN rows settle which answer each rule gives.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

TEST(MeetURLTest, JoinsWithExactlyTheSlashesItWasGiven) {
  struct Case {
    const char* base;
    const char* path;
    const char* joined;
  };
  const Case cases[] = {
      {"https://a.test/", "/p", "https://a.test/p"},
      {"https://a.test", "p", "https://a.test/p"},
      {"https://a.test", "/p", "https://a.test/p"},
      {"https://a.test/", "p", "https://a.test/p"},
      // Only one trailing slash of the base goes; a doubled path keeps both.
      {"https://a.test//", "/p", "https://a.test//p"},
      {"https://a.test", "//p", "https://a.test//p"},
      {"https://a.test/v1/", "/x?y=1", "https://a.test/v1/x?y=1"},
      {"", "", "/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MeetURL::joined(c.base, c.path), c.joined) << c.base << " + " << c.path;
  }
}

TEST(MeetPlaybackPolicyTest, AnAdministratorAlwaysAndOthersOnlyInADebugBuildWithAFlag) {
  for (const bool debugBuild : {false, true}) {
    for (const bool flag : {false, true}) {
      for (const bool admin : {false, true}) {
        EXPECT_EQ(MeetPlaybackPolicy::mayPlayBack(debugBuild, flag, admin), admin || (debugBuild && flag))
            << "debug build " << debugBuild << ", flag " << flag << ", admin " << admin;
      }
    }
  }
  // Two answers written out, independent of the formula in the loop: the flag alone does nothing
  // outside a debug build, and an administrator needs neither.
  EXPECT_FALSE(MeetPlaybackPolicy::mayPlayBack(false, true, false));
  EXPECT_TRUE(MeetPlaybackPolicy::mayPlayBack(false, false, true));
}

TEST(MeetDurationTest, ClockCutsToWholeSecondsAndAddsHoursFromOneHourOn) {
  struct Case {
    double seconds;
    const char* text;
  };
  // 3725.9 is cut to 3725, which is one hour, two minutes and five seconds. Hours are neither
  // padded nor wrapped at a day. Negative and NaN input shows zero, and huge values are held at
  // 10^15 s, which is the 277777777777:46:40 in the last rows.
  for (const Case& c : {Case{0, "00:00"}, Case{59.9, "00:59"}, Case{61, "01:01"}, Case{65, "01:05"},
                        Case{3599, "59:59"}, Case{3599.99, "59:59"}, Case{3600, "1:00:00"}, Case{3725.9, "1:02:05"},
                        Case{36000, "10:00:00"}, Case{360000, "100:00:00"}, Case{-5, "00:00"}, Case{-kInf, "00:00"},
                        Case{kNaN, "00:00"}, Case{kInf, "277777777777:46:40"}, Case{1e300, "277777777777:46:40"}}) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(MeetDuration::clock(c.seconds), QString::fromUtf8(c.text));
  }
}

TEST(MeetDurationTest, CompactRoundsHalvesAwayFromZeroAndHasNoHourUnit) {
  struct Case {
    double seconds;
    const char* text;
  };
  // Rounding comes before the split into minutes: 59.5 becomes 60 and reads "1m 0s", not "60s".
  // Below zero there is no minutes part and the remainder keeps its sign, so -65 leaves -5 and the
  // lower limit of -10^15 leaves -40.
  for (const Case& c : {Case{0, "0s"}, Case{45, "45s"}, Case{59.4, "59s"}, Case{59.5, "1m 0s"}, Case{185, "3m 5s"},
                        Case{3600, "60m 0s"}, Case{0.5, "1s"}, Case{-0.4, "0s"},
                        // A negative value keeps its sign below a minute.
                        Case{-5, "-5s"}, Case{-65, "-5s"},
                        // Not finite or beyond 10^15 s: held there, never a crash.
                        Case{kNaN, "0s"}, Case{kInf, "16666666666666m 40s"}, Case{1e300, "16666666666666m 40s"},
                        Case{-kInf, "-40s"}}) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(MeetDuration::compact(c.seconds), QString::fromUtf8(c.text));
  }
}

TEST(MeetSummaryProgressTest, FillsEvenlyToTheExpectedTimeThenCreepsBelowTheCeiling) {
  struct Case {
    double elapsed, expected, fraction;
  };
  // At 60 s of an expected 30 the overrun is one whole expected time, hence the exponent -1: 0.85
  // + 0.1 * (1 - 0.3679) is about 0.9132.
  const double afterDouble = 0.85 + (0.95 - 0.85) * (1 - std::exp(-1.0));
  // Up to the expected time the growth is linear to 0.85, so 15 of 30 gives 0.425. An endless
  // expected time keeps the bar at 0.
  for (const Case& c : {Case{0, 0, 0}, Case{30, 30, 0.85}, Case{15, 30, 0.425}, Case{60, 30, afterDouble},
                        // An expected time below 1 s counts as 1 s.
                        Case{0.5, 0.2, 0.425}, Case{0.5, kNaN, 0.425}, Case{0.5, -3, 0.425},
                        Case{-1, 30, 0}, Case{kNaN, 30, 0}, Case{5, kInf, 0}}) {
    SCOPED_TRACE(testing::Message() << c.elapsed << " of " << c.expected);
    EXPECT_NEAR(MeetSummaryProgress::fraction(c.elapsed, c.expected), c.fraction, 1e-12);
  }
  EXPECT_NEAR(MeetSummaryProgress::fraction(60, 30), 0.9132, 5e-5);
  // Nine expected times past the estimate the gap to the ceiling is only about 0.00001, yet the
  // bar must still be below it and still moving.
  EXPECT_LT(MeetSummaryProgress::fraction(300, 30), MeetSummaryProgress::ceiling);
  EXPECT_GT(MeetSummaryProgress::fraction(300, 30), MeetSummaryProgress::fraction(299, 30));
}

TEST(MeetSummaryProgressTest, SlowFromOneAndAHalfTimesTheExpectedTime) {
  struct Case {
    double elapsed, expected;
    bool slow;
  };
  // The one-second minimum for the expected time applies here as well: 0.5 counts as 1, so the
  // limit is 1.5 s and not 0.75. The limit itself is already slow; a NaN elapsed time is not.
  for (const Case& c : {Case{1.5, 0.5, true}, Case{1.49, 0.5, false}, Case{44.9, 30, false}, Case{45, 30, true},
                        Case{1.5, kNaN, true}, Case{kNaN, 30, false}}) {
    EXPECT_EQ(MeetSummaryProgress::isSlow(c.elapsed, c.expected), c.slow) << c.elapsed << " of " << c.expected;
  }
}

TEST(MeetDiskPolicyTest, AtTheFloorARecordingMayStartAndDoesNotStop) {
  struct Case {
    qint64 free;
    double floor;
    bool canStart, mustStop;
  };
  // The floor is not cut to whole megabytes: 500 free is below 500.5. The two answers are not
  // simply opposites, because with a NaN floor both are false: no recording starts, but a running
  // one goes on.
  for (const Case& c : {Case{500, 500, true, false}, Case{499, 500, false, true}, Case{501, 500, true, false},
                        Case{500, 500.5, false, true}, Case{0, 0, true, false}, Case{-1, 0, false, true},
                        Case{1'000'000, kNaN, false, false}, Case{1'000'000, kInf, false, true}}) {
    SCOPED_TRACE(testing::Message() << c.free << " MB free, floor " << c.floor);
    EXPECT_EQ(MeetDiskPolicy::canStart(c.free, c.floor), c.canStart);
    EXPECT_EQ(MeetDiskPolicy::mustStop(c.free, c.floor), c.mustStop);
  }
}

TEST(MeetDiskPolicyTest, AMixFitsWhenItsTracksFitAboveTheStopFloor) {
  struct Case {
    qint64 freeBytes;
    double floorMegabytes;
    qint64 trackBytes;
    bool fits;
  };
  // A megabyte is 10^6 bytes here: 200 MB plus 50,000 bytes of tracks needs 200,050,000 bytes, and
  // one byte less is refused. A negative or NaN floor counts as 0, unlike in canStart, where NaN
  // refuses. An infinite floor refuses even when the tracks are empty.
  for (const Case& c : {Case{200'050'000, 200, 50'000, true}, Case{200'049'999, 200, 50'000, false},
                        Case{50'000, 0, 50'000, true}, Case{49'999, 0, 50'000, false}, Case{0, 0, 0, true},
                        Case{50'000, -5, 50'000, true}, Case{50'000, kNaN, 50'000, true},
                        Case{1'000'000'000'000, kInf, 0, false}, Case{-1, 0, 0, false}}) {
    SCOPED_TRACE(testing::Message() << c.freeBytes << " B free, floor " << c.floorMegabytes << " MB, tracks "
                                    << c.trackBytes << " B");
    EXPECT_EQ(MeetDiskPolicy::hasRoomToFinish(c.freeBytes, c.floorMegabytes, c.trackBytes), c.fits);
  }
}

TEST(MeetMixPolicyTest, TheMixMustCoverTheRatioOfBothTracks) {
  struct Case {
    double merged, mic, system, ratio;
    bool mayDelete;
  };
  // The longer track sets the measure: against 80 and 101 at 0.9 the mix needs 90.9, so 90 is too
  // short. A ratio of 0 lets any mix with some length through, but a missing track still refuses.
  for (const Case& c : {Case{90, 100, 100, 0.9, true}, Case{89.9, 100, 100, 0.9, false},
                        Case{90, 100, 80, 0.9, true}, Case{90, 80, 101, 0.9, false},
                        // Above 1 acts as 1, below 0 or NaN as 0.
                        Case{100, 100, 100, 1.5, true}, Case{99.9, 100, 100, 1.5, false},
                        Case{1, 100, 100, -2, true}, Case{1, 100, 100, kNaN, true},
                        // Any length that is not above 0 refuses.
                        Case{0, 100, 100, 0.5, false}, Case{90, 0, 100, 0.5, false}, Case{90, 100, 0, 0, false},
                        Case{kNaN, 100, 100, 0, false}, Case{90, -1, 100, 0, false}}) {
    EXPECT_EQ(MeetMixPolicy::mayDeleteTracks(c.merged, c.mic, c.system, c.ratio), c.mayDelete)
        << c.merged << " of " << c.mic << "/" << c.system << " at " << c.ratio;
  }
}
