#include "dictation/dictation_overlap_tracker.h"
#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

TEST(DictationOverlapTracker, ReportsAStartBeforeThePreviousDictationWasPasted) {
  DictationOverlapTracker tracker;
  EXPECT_EQ(tracker.overlapOnStart("A", 1.0), std::nullopt);
  tracker.noteStopped("A", 10.0);
  const auto overlap = tracker.overlapOnStart("B", 10.35);
  ASSERT_TRUE(overlap);
  EXPECT_EQ(overlap->previousSessionId, "A");
  EXPECT_EQ(overlap->gapMs, 350);
  // Asking changes nothing.
  EXPECT_EQ(tracker.pending, (DictationOverlapTracker::Pending{"A", 10.0}));
  // Its own start is no overlap; a clock set back gives a gap of 0.
  EXPECT_EQ(tracker.overlapOnStart("A", 11.0), std::nullopt);
  EXPECT_EQ(tracker.overlapOnStart("B", 9.0)->gapMs, 0);
}

TEST(DictationOverlapTracker, RemembersOnlyTheLastStoppedUnsettledDictation) {
  DictationOverlapTracker tracker;
  tracker.noteStopped("A", 1.0);
  tracker.noteSettled("A");
  EXPECT_EQ(tracker.overlapOnStart("B", 2.0), std::nullopt);

  tracker.noteStopped("A", 1.0);
  tracker.noteStopped("B", 2.0);
  EXPECT_EQ(tracker.overlapOnStart("C", 2.5)->previousSessionId, "B");
  tracker.noteSettled("A");  // not pending: B stays
  tracker.noteSettled("b");  // exact comparison
  EXPECT_EQ(tracker.overlapOnStart("C", 2.5)->previousSessionId, "B");
  tracker.noteSettled("B");
  EXPECT_EQ(tracker.pending, std::nullopt);
}
