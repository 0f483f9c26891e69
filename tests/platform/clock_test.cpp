/*
 * Exercises timers through two implementations of Clock. ManualClock keeps simulated time that
 * moves only in advance(), which runs the handlers that come due, so order and timestamps can be
 * checked exactly. SystemClock runs on real time, so its tests poll with waitUntil() until the
 * handler has run. Handlers capture the tests' locals by reference and record into them.
 */
#include "platform/base/clock.h"

#include "tests/support/manual_clock.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Counts the live copies of the closure that holds it.
struct LiveCopies {
  // Construction and copying both add one. The declared copy constructor leaves the type without
  // an implicit move, so moving a closure copies this member too and the count still matches the
  // live objects.
  explicit LiveCopies(std::shared_ptr<int> count) : count_(std::move(count)) { ++*count_; }
  LiveCopies(const LiveCopies& other) : count_(other.count_) { ++*count_; }
  LiveCopies& operator=(const LiveCopies&) = delete;
  ~LiveCopies() { --*count_; }
  std::shared_ptr<int> count_;
};

}  // namespace

TEST(ManualClock, FiresTimersInDueOrderAsTimeAdvances) {
  ManualClock clock;
  const QDateTime start = clock.now();
  std::vector<std::string> fired;
  std::vector<qint64> firedAt;
  // Stores the clock's reading during the handler, which shows whether time stands at the timer's
  // due moment or already at the end of the advance.
  auto note = [&](std::string name) {
    fired.push_back(std::move(name));
    firedAt.push_back(start.msecsTo(clock.now()));
  };
  auto late = clock.after(300ms, [&] { note("late"); });
  auto early = clock.after(100ms, [&] { note("early"); });
  auto tieFirst = clock.after(200ms, [&] { note("tie-1"); });
  auto tieSecond = clock.after(200ms, [&] { note("tie-2"); });
  // Restarted later, so it is due after the other two at the same instant.
  tieFirst->start(200ms, false);

  // Stops 1 ms short of the first timer. The next step runs from 99 to 349 ms and crosses all the
  // due times, yet the handlers must read 100, 200, 200 and 300, not 349.
  clock.advance(99ms);
  EXPECT_TRUE(fired.empty());
  clock.advance(250ms);

  EXPECT_EQ(fired, (std::vector<std::string>{"early", "tie-2", "tie-1", "late"}));
  EXPECT_EQ(firedAt, (std::vector<qint64>{100, 200, 200, 300}));
  EXPECT_EQ(start.msecsTo(clock.now()), 349);
  EXPECT_EQ(clock.activeTimerCount(), 0u);
}

TEST(ManualClock, RepeatingTimerFiresOncePerInterval) {
  ManualClock clock;
  auto timer = clock.makeTimer();
  int ticks = 0;
  timer->onTimeout = [&] { ++ticks; };
  timer->start(1s, true);
  EXPECT_EQ(clock.activeTimerCount(1s, true), 1u);

  // Whole seconds 1, 2 and 3 are crossed and half a second is left over. The next 500 ms completes
  // the fourth interval, so the remainder must survive between calls.
  clock.advance(3500ms);
  EXPECT_EQ(ticks, 3);
  clock.advance(500ms);
  EXPECT_EQ(ticks, 4);

  timer->stop();
  clock.advance(10s);
  EXPECT_EQ(ticks, 4);
  EXPECT_EQ(clock.activeTimerCount(), 0u);
}

TEST(ManualClock, HandlersMayStopOrDestroyTimers) {
  ManualClock clock;
  std::unique_ptr<Timer> other;
  std::unique_ptr<Timer> self;
  std::vector<std::string> fired;
  other = clock.after(200ms, [&] { fired.push_back("other"); });
  auto stopper = clock.after(100ms, [&] {
    fired.push_back("stopper");
    other.reset();  // a timer due later in this advance
  });
  self = clock.after(150ms, [&] {
    fired.push_back("self");
    self.reset();  // the timer whose handler this is
  });
  auto repeating = clock.makeTimer();
  repeating->onTimeout = [&] {
    fired.push_back("repeating");
    repeating->stop();
  };
  repeating->start(120ms, true);

  // Due order is stopper at 100 ms, repeating at 120, self at 150 and other at 200. The first
  // handler destroys the last timer before its turn, and the repeating one stops itself before a
  // second round at 240.
  clock.advance(1s);

  EXPECT_EQ(fired, (std::vector<std::string>{"stopper", "repeating", "self"}));
  EXPECT_EQ(clock.activeTimerCount(), 0u);
}

TEST(ManualClock, AdvanceFromAHandlerNeverMovesTimeBackwards) {
  ManualClock clock;
  const QDateTime start = clock.now();
  bool innerFired = false;
  auto inner = clock.after(1500ms, [&] { innerFired = true; });
  auto outer = clock.after(500ms, [&] { clock.advance(2s); });

  // This call aims for 1000 ms, but the handler at 500 advances by 2 s to 2500, firing the inner
  // timer at 1500 on the way. On return, the outer call must not set time back to 1000.
  clock.advance(1s);

  EXPECT_TRUE(innerFired);
  EXPECT_EQ(start.msecsTo(clock.now()), 2500);
}

TEST(ManualClock, TimersMayOutliveTheirClock) {
  auto clock = std::make_unique<ManualClock>();
  auto timer = clock->makeTimer();
  int ticks = 0;
  timer->onTimeout = [&] { ++ticks; };
  timer->start(1s, false);
  clock.reset();

  timer->start(1s, true);  // reaches no dead clock
  timer->stop();
  EXPECT_EQ(ticks, 0);
}

TEST(ManualClock, InstalledAsTheProcessClock) {
  ManualClock& clock = installManualClock();
  EXPECT_EQ(&Clock::shared(), &clock);
  bool fired = false;
  auto timer = Clock::shared().after(5min, [&] { fired = true; });
  clock.advance(5min);
  EXPECT_TRUE(fired);
}

// A handler that destroys its own timer (a one-shot kept in a member and
// cleared when it fires) must keep its captures until it returns.
TEST(Clock, HandlerOutlivesItsTimerBeingDestroyedInside) {
  for (bool manual : {false, true}) {
    SCOPED_TRACE(manual ? "manual clock" : "system clock");
    std::unique_ptr<ManualClock> manualClock;
    SystemClock systemClock;
    // The assignment inside the cast creates the manual clock only in the manual pass. Both
    // branches are Clock lvalues, so the reference binds to the clock itself, not to a copy.
    Clock& clock = manual ? static_cast<Clock&>(*(manualClock = std::make_unique<ManualClock>())) : systemClock;

    auto copies = std::make_shared<int>(0);
    std::unique_ptr<Timer> timer;
    // No live count can be -1, so this value remains only if the handler never got past the reset.
    int copiesAfterReset = -1;
    bool fired = false;
    timer = clock.after(1ms, [&, held = LiveCopies(copies)] {
      timer.reset();
      copiesAfterReset = *held.count_;  // reads the capture after the reset
      fired = true;
    });

    if (manual) {
      manualClock->advance(1ms);
    } else {
      ASSERT_TRUE(TestEnvironment::waitUntil([&] { return fired; }));
    }
    EXPECT_TRUE(fired);
    // The running closure holds at least one copy. More are allowed, since how often the closure
    // is copied is left open.
    EXPECT_GE(copiesAfterReset, 1);
  }
}

TEST(Clock, SystemTimerReportsItsSettings) {
  SystemClock clock;
  const QDateTime before = QDateTime::currentDateTimeUtc();
  EXPECT_LE(qAbs(before.msecsTo(clock.now())), 1000);
  EXPECT_EQ(clock.now().timeSpec(), Qt::UTC);

  auto timer = clock.makeTimer();
  timer->start(10min, true);
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 10min);
  EXPECT_TRUE(timer->repeats());
  timer->stop();
  EXPECT_FALSE(timer->isActive());
}

TEST(Clock, AfterFiresOnceOnTheSystemClock) {
  SystemClock clock;
  int fired = 0;
  auto timer = clock.after(1ms, [&] { ++fired; });
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return fired > 0; }));
  EXPECT_FALSE(timer->isActive());
  EXPECT_FALSE(timer->repeats());
  // Gives a wrongly repeating timer another chance to fire before the count is compared.
  TestEnvironment::processEvents();
  EXPECT_EQ(fired, 1);
}
