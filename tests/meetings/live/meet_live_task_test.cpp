/*
 * Runs small coroutines as live tasks on a manual clock and checks when their waiters resume, so
 * the ten seconds and the hour they sleep cost no real time. The work hands its cancellation
 * object to its sleep, so either a clock step or a cancel can end it. The tests then poll until
 * the outcome shows.
 */
#include "meetings/live/meet_live_task.h"

#include "tests/support/coro.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Takes the task by value, so the suspended coroutine shares its ownership; done is a raw pointer
// and must outlive the wait.
QCoro::Task<> liveTaskWaitFor(std::shared_ptr<MeetLiveTask> task, bool* done) {
  auto waiting = task->finished();
  co_await waiting;
  *done = true;
}

}  // namespace

TEST(MeetLiveTaskTest, WaitersResumeWhenTheWorkEndsAndLaterWaitsReturnAtOnce) {
  ManualClock& clock = installManualClock();
  auto task = MeetLiveTask::start([](std::shared_ptr<MeetWorkCancellation> cancellation) -> QCoro::Task<> {
    auto sleeping = MeetWorkWait::sleep(10s, cancellation);
    co_await sleeping;
  });
  EXPECT_FALSE(task->isFinished());
  bool first = false;
  bool second = false;
  liveTaskWaitFor(task, &first);
  liveTaskWaitFor(task, &second);
  TestEnvironment::processEvents();
  EXPECT_FALSE(first);

  clock.advance(10s);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return first && second; }));
  EXPECT_TRUE(task->isFinished());

  bool late = false;
  liveTaskWaitFor(task, &late);
  // No event processing or clock step comes before this check, so waiting on a finished task has
  // to run through without suspending.
  EXPECT_TRUE(late);
}

TEST(MeetLiveTaskTest, CancellingCutsTheWorksWaitShortAndWorkWithoutAwaitsEndsAtStart) {
  installManualClock();
  auto sleeper = MeetLiveTask::start([](std::shared_ptr<MeetWorkCancellation> cancellation) -> QCoro::Task<> {
    auto sleeping = MeetWorkWait::sleep(1h, cancellation);
    co_await sleeping;
  });
  sleeper->cancel();
  EXPECT_TRUE(sleeper->isCancelled());
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return sleeper->isFinished(); }));

  int runs = 0;
  auto instant = MeetLiveTask::start([&runs](std::shared_ptr<MeetWorkCancellation>) -> QCoro::Task<> {
    ++runs;
    co_return;
  });
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(instant->isFinished());
}
