#include "meetings/store/meet_write_turn.h"

#include <QSemaphore>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// Waits no bounded time: only the turn decides.
constexpr std::chrono::hours never(24);

}  // namespace

TEST(MeetWriteTurn, AWriteWaitingForTheLockGoesBeforeTheNextStep) {
  for (const bool committed : {true, false}) {
    SCOPED_TRACE(committed ? "committed" : "rolled back");
    MeetWriteTurn turn(never, never);
    // A step holds the lock; the write finds it busy, waits for the step a
    // while and tries again.
    turn.beginStep();
    EXPECT_EQ(MeetWriteTurn::busy(&turn, 0), 1);
    QSemaphore begun;
    std::thread erasing([&] {
      turn.endStep();
      turn.beginStep();
      begun.release();
      turn.endStep();
    });
    // The step has ended; the next one waits for the write's transaction.
    const bool early = begun.tryAcquire(1, 50);
    EXPECT_FALSE(early);
    if (committed) {
      EXPECT_EQ(MeetWriteTurn::committed(&turn), 0);
    } else {
      MeetWriteTurn::rolledBack(&turn);
    }
    if (!early) begun.acquire();
    erasing.join();
  }
}

TEST(MeetWriteTurn, AWriteGivesUpAfterItsTimeOutAndStepsGoOnWithoutIt) {
  MeetWriteTurn turn(never, std::chrono::milliseconds(0));
  // Another connection holds the lock: no step is under way.
  EXPECT_EQ(MeetWriteTurn::busy(&turn, 0), 0);
  // The write that gave up asks for no turn: the next step begins at once.
  turn.beginStep();
  turn.endStep();
}
