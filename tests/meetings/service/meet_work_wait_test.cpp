/*
 * Runs a cancellable wait against a manually advanced clock, so delays of seconds or hours take
 * almost no real time. Each wait reports its end through a shared flag set by a continuation. The
 * tests process events between moving the clock and reading that flag, because the end is
 * delivered through the event loop.
 */
#include "meetings/service/meet_work_wait.h"

#include "platform/net/http_client.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>

using namespace std::chrono_literals;

namespace {

// Starts the wait and reports when it has ended.
std::shared_ptr<bool> startWait(std::chrono::milliseconds delay,
                                std::shared_ptr<MeetWorkCancellation> cancellation = {}) {
  // Shared with the continuation, so the flag stays valid even if the wait ends after the calling
  // test has returned.
  auto ended = std::make_shared<bool>(false);
  MeetWorkWait::sleep(delay, std::move(cancellation)).then([ended] { *ended = true; });
  return ended;
}

}  // namespace

TEST(MeetWorkWaitTest, EndsWhenTheClockReachesItsDelayAndNotBefore) {
  ManualClock& clock = installManualClock();
  auto ended = startWait(5s);
  TestEnvironment::processEvents();
  clock.advance(4999ms);
  TestEnvironment::processEvents();
  EXPECT_FALSE(*ended);
  // 4999 + 1 = 5000 ms lands exactly on the deadline: reaching it is enough, passing it is not
  // needed.
  clock.advance(1ms);
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return *ended; }));
  EXPECT_EQ(clock.activeTimerCount(), 0u);
}

TEST(MeetWorkWaitTest, ACancellationCutsItShortAndStopsTheRequestsOfTheWork) {
  ManualClock& clock = installManualClock();
  auto cancellation = std::make_shared<MeetWorkCancellation>();
  auto ended = startWait(1h, cancellation);
  TestEnvironment::processEvents();
  EXPECT_FALSE(*ended);

  // The clock is not advanced in this test, so only the cancellation can end the one-hour wait.
  cancellation->cancel();

  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return *ended; }));
  EXPECT_TRUE(cancellation->http()->isCancelled());
  // The timer went with the wait.
  EXPECT_EQ(clock.activeTimerCount(), 0u);
  // Once cancelled, later waits of the same work do not wait at all.
  auto later = startWait(1h, cancellation);
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return *later; }));
}

TEST(MeetWorkWaitTest, ANothingDelayDoesNotWait) {
  installManualClock();
  // With the clock standing still, a timer set for either delay would leave the flag false and
  // fail the check.
  for (const auto delay : {0ms, -5ms}) {
    auto ended = startWait(delay);
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return *ended; })) << delay.count();
  }
}

TEST(MeetWorkWaitTest, SecondsBecomeWholeMilliseconds) {
  EXPECT_EQ(MeetWorkWait::fromSeconds(1.5), 1500ms);
  // 0.0004 s is 0.4 ms, which becomes 0 and is not raised to 1.
  EXPECT_EQ(MeetWorkWait::fromSeconds(0.0004), 0ms);
  EXPECT_EQ(MeetWorkWait::fromSeconds(-1), 0ms);
  // NaN compares false with every bound, so a plain range check does not catch it.
  EXPECT_EQ(MeetWorkWait::fromSeconds(std::numeric_limits<double>::quiet_NaN()), 0ms);
  // Beyond the range of the milliseconds: the longest wait, never a negative one.
  EXPECT_EQ(MeetWorkWait::fromSeconds(1e300), 86400000ms);
  EXPECT_EQ(MeetWorkWait::fromSeconds(std::numeric_limits<double>::max()), 86400000ms);
}
