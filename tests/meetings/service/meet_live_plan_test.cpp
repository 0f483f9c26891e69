/*
 * Pins down the arithmetic that splits a live recording into overlapping pieces, and the choice
 * made for its record when it stops. The first three tests feed plain numbers to static functions:
 * where a piece starts and ends, when it is due to be cut, and what remains after the last cut.
 * The last test drives hand-made records through the phases, with and without a meeting ID. No
 * clock, audio or service takes part.
 */
#include "meetings/service/meet_live_plan.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

MeetLiveRecord liveRecordIn(MeetLiveRecord::Phase phase, bool withMeeting) {
  MeetLiveRecord r;
  r.phase = phase;
  if (withMeeting) r.meetingID = QStringLiteral("m-1");
  return r;
}

}  // namespace

TEST(MeetLiveChunkPlanTest, Windows) {
  using Window = MeetLiveChunkPlan::Window;
  struct Case {
    qint64 number;
    double chunk;
    double overlap;
    Window expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {0, 30, 2, {0, 30}},
      {1, 30, 2, {28, 60}},
      {3, 30, 2, {88, 120}},
      {0, 30, 40, {0, 30}},
      {1, 30, 40, {0, 60}},  // an overlap longer than what came before starts at 0
      {1, 30, 30, {0, 60}},
      {2, 30, 0, {60, 90}},
      {1, 30, nan, {0, 60}},  // no number: from the start
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "n=" << c.number << " C=" << c.chunk << " O=" << c.overlap);
    // The end is (n + 1) * C and the start n * C - O, held at 0 or above: n=3, C=30, O=2 gives 90
    // - 2 = 88 to 120.
    const Window w = MeetLiveChunkPlan::window(c.number, c.chunk, c.overlap);
    EXPECT_EQ(w, c.expected);
  }
  EXPECT_EQ(MeetLiveChunkPlan::window(1, 30, 2).duration(), 32);
}

TEST(MeetLiveChunkPlanTest, CutDue) {
  // A piece is due one overlap after its own end, (n + 1) * C + O: here 30 + 2 = 32, and in the
  // last check 2 * 12.5 + 0.5 = 25.5.
  EXPECT_EQ(MeetLiveChunkPlan::cutDue(0, 30, 2), 32);
  EXPECT_EQ(MeetLiveChunkPlan::cutDue(4, 30, 0), 150);
  EXPECT_EQ(MeetLiveChunkPlan::cutDue(1, 12.5, 0.5), 25.5);
}

TEST(MeetLiveChunkPlanTest, Leftover) {
  using Window = MeetLiveChunkPlan::Window;
  struct Case {
    qint64 cut;
    double end;
    std::optional<Window> expected;
  };
  const Case cases[] = {
      {2, 60.00005, std::nullopt},  // within one sample of the last full piece
      {2, 60.0001, Window{58, 60.0001}},
      {2, 75, Window{58, 75}},
      {2, 60, std::nullopt},
      {2, 45, std::nullopt},  // ended inside the last full piece
      {0, 10, Window{0, 10}},
      {0, 0, std::nullopt},
      {0, 0.00006, std::nullopt},
      {1, 31, Window{28, 31}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "k=" << c.cut << " E=" << c.end);
    // Two pieces of 30 end at 60, so a recording of 75 leaves 58 to 75, reaching one overlap back.
    // An end at or before 60 leaves nothing.
    EXPECT_EQ(MeetLiveChunkPlan::leftover(c.cut, c.end, 30, 2), c.expected);
  }
  // An overlap longer than the pieces before: from the start.
  EXPECT_EQ(MeetLiveChunkPlan::leftover(1, 40, 30, 45), (Window{0, 40}));
  EXPECT_EQ(MeetLiveChunkPlan::leftover(1, std::numeric_limits<double>::quiet_NaN(), 30, 2), std::nullopt);
}

// Each phase with and without a meeting on the service.
TEST(MeetLiveEndPlanTest, AtStopAndOwnershipPerPhase) {
  using S = MeetLiveEndStep;
  using Phase = MeetLiveRecord::Phase;
  struct Case {
    Phase phase;
    S withMeeting;
    S withoutMeeting;
    // Ownership without a meeting ID has no column because it is false in every phase.
    bool ownedWithMeeting;
  };
  const Case cases[] = {
      {Phase::opening, S::classic, S::classic, false},
      {Phase::open, S::finishLive, S::classic, true},
      {Phase::ending, S::finishLive, S::classic, true},
      {Phase::closing, S::finishLive, S::finishLive, true},
      {Phase::done, S::finishLive, S::finishLive, false},
      {Phase::fellBack, S::classic, S::classic, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rawValue(c.phase).toStdString());
    EXPECT_EQ(MeetLiveEndPlan::atStop(liveRecordIn(c.phase, true)), c.withMeeting);
    EXPECT_EQ(MeetLiveEndPlan::atStop(liveRecordIn(c.phase, false)), c.withoutMeeting);
    EXPECT_EQ(MeetLiveOwnership::isLiveOwned(liveRecordIn(c.phase, true)), c.ownedWithMeeting);
    EXPECT_FALSE(MeetLiveOwnership::isLiveOwned(liveRecordIn(c.phase, false)));
  }
  EXPECT_EQ(MeetLiveEndPlan::atStop(std::nullopt), S::classic);
  EXPECT_FALSE(MeetLiveOwnership::isLiveOwned(std::nullopt));
}
