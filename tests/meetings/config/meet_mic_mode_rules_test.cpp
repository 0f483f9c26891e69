/*
 * Checks that meetMicModeRules carries the two recording flags over and turns the fractional
 * channel threshold into a whole number.
 */
#include "meetings/config/meet_mic_mode_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(MeetMicModeRulesTest, TakesTheRecordingFieldsAndDropsTheThresholdsFractionTowardZero) {
  struct Case {
    double threshold;
    int64_t whole;
  };
  // NaN becomes 0 and values beyond the int64_t range stop at its ends; in C++ a plain cast of
  // such doubles is undefined.
  const Case cases[] = {
      {2.0, 2},
      {2.9, 2},
      {-1.5, -1},
      {-0.5, 0},
      {std::nan(""), 0},
      {1e300, std::numeric_limits<int64_t>::max()},
      {-std::numeric_limits<double>::infinity(), std::numeric_limits<int64_t>::min()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threshold);
    MeetConfigSnapshot::Recording recording;
    recording.voiceProcessedCaptureEnabled = true;
    recording.callModeChannelThreshold = c.threshold;
    recording.callModeBuiltinOnly = true;
    EXPECT_EQ(meetMicModeRules(recording), (MeetMicModeRules{true, c.whole, true}));
  }

  // The flags keep their defaults here, which must come out as false.
  MeetConfigSnapshot::Recording off;
  off.callModeChannelThreshold = 1;
  EXPECT_EQ(meetMicModeRules(off), (MeetMicModeRules{false, 1, false}));
}

}  // namespace
