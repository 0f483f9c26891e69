/*
 * Drives the monitor that ends a meeting recording by itself, either some seconds after the last
 * application using the microphone lets it go or after some minutes without sound. The fixture
 * feeds it from three sides: notifications posted to the shared center, a sound time read through
 * a callback, and a manual clock that moves only when a test advances it. Stop reasons collect in
 * a vector, so a test can check which rule fired, when, and that it fired once. The last test runs
 * on the system's clocks with a real track writer instead, because it steps the wall clock.
 */
#include "meetings/record/meet_auto_stop_monitor.h"

#include "core/notification_names.h"
#include "meetings/record/track_file_writer.h"
#include "tests/meetings/record/stepped_wall_clock.h"
#include "tests/support/coro.h"
#include "tests/support/manual_clock.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;

namespace {

const QString kStopCall = QStringLiteral("com.example.Call");
const QString kStopOther = QStringLiteral("com.example.Other");

class MeetAutoStopMonitorTest : public ::testing::Test {
 protected:
  // The rules are the seconds to wait after a call, then the minutes of silence; zero minutes
  // turns the silence rule off. The callbacks read fixture members through this, so a test can
  // change lastSound_ between two advances and the running monitor sees it. The recording's start
  // is taken here, not in start().
  std::unique_ptr<MeetAutoStopMonitor> makeMonitor(MeetAutoStopRules rules, std::optional<QString> callApp,
                                                   double pollSeconds = 5) {
    return std::make_unique<MeetAutoStopMonitor>(
        rules, clock_.monotonicNow(), std::move(callApp), [this] { return lastSound_; }, [this] { ++polls_; },
        pollSeconds, [this](MeetStopReason reason) { stops_.push_back(reason); });
  }

  // What the offer's owner posts for each detector event; delivered on the
  // main queue.
  static void postUse(const QString& app, bool using_) {
    NotificationCenter::defaultCenter().post(NotificationName::meetAppMicUsageChanged, nullptr,
                                             {{QStringLiteral("bundleID"), app}, {QStringLiteral("using"), using_}});
    // The monitor gets the post from the main queue, so the queue is run here. Without it the next
    // clock advance would come before the monitor knew of the event.
    QCoreApplication::processEvents();
  }

  ManualClock& clock_ = installManualClock();
  // Empty means nothing has been heard yet, and silence then counts from the recording's start.
  std::optional<std::chrono::milliseconds> lastSound_;
  int polls_ = 0;
  std::vector<MeetStopReason> stops_;
};

TEST_F(MeetAutoStopMonitorTest, CallApplicationReleasingTheMicrophoneStopsAfterTheWait) {
  LogCapture log;
  // Naming the call application makes it a holder from the outset, which is why the first log line
  // says holders=1 though nothing was posted.
  auto monitor = makeMonitor({30, 0}, kStopCall);
  monitor->start();
  EXPECT_TRUE(log.contains(QStringLiteral("MEET_AUTO_STOP_WATCH after_call_s=30 silence_min=0 poll_s=5 holders=1")));

  postUse(kStopCall, false);
  EXPECT_TRUE(log.contains(QStringLiteral("MEET_AUTO_STOP_RELEASE holders=0")));
  clock_.advance(29s);
  EXPECT_TRUE(stops_.empty());
  clock_.advance(1s);
  EXPECT_EQ(stops_, std::vector<MeetStopReason>{MeetStopReason::callEnded});
  EXPECT_TRUE(log.contains(QStringLiteral("MEET_AUTO_STOP reason=meet_call_ended dur_s=30")));

  // Firing ends the watch: no more polls, and events and time do nothing.
  const int polls = polls_;
  // On a live monitor this pair would begin a new 30 s wait, and ten minutes would bring 120 polls
  // at 5 s each.
  postUse(kStopCall, true);
  postUse(kStopCall, false);
  clock_.advance(10min);
  EXPECT_EQ(stops_.size(), 1u);
  EXPECT_EQ(polls_, polls);
}

TEST_F(MeetAutoStopMonitorTest, OnlyTheLastHolderLettingGoStartsTheWaitAndRetakingCancelsIt) {
  LogCapture log;
  auto monitor = makeMonitor({10, 0}, std::nullopt);
  monitor->start();
  EXPECT_TRUE(log.contains(QStringLiteral("holders=0")));

  postUse(kStopCall, true);
  // Holders are told apart by application: with two of them, one release leaves holders=1 and no
  // wait begins, so the minute below passes quietly though the wait is only 10 s.
  postUse(kStopOther, true);
  postUse(kStopOther, false);
  EXPECT_TRUE(log.contains(QStringLiteral("MEET_AUTO_STOP_RELEASE holders=1")));
  clock_.advance(1min);
  EXPECT_TRUE(stops_.empty());

  postUse(kStopCall, false);
  // Half of the 10 s wait is used up. Were it not cancelled by the retake, it would fire 5 s into
  // the following minute.
  clock_.advance(5s);
  postUse(kStopCall, true);  // back on the call before the wait ran out
  clock_.advance(1min);
  EXPECT_TRUE(stops_.empty());

  // A release by an application that never held it changes nothing.
  postUse(QStringLiteral("com.example.Stranger"), false);
  clock_.advance(1min);
  EXPECT_TRUE(stops_.empty());

  // The wait starts afresh: the full 10 s are needed, not the 5 s left over from the cancelled
  // one.
  postUse(kStopCall, false);
  clock_.advance(10s);
  EXPECT_EQ(stops_, std::vector<MeetStopReason>{MeetStopReason::callEnded});
}

TEST_F(MeetAutoStopMonitorTest, MalformedNotificationsAreIgnored) {
  // With a wait of zero, any release that got through would stop the recording well within the
  // minute at the end.
  auto monitor = makeMonitor({0, 0}, kStopCall);
  monitor->start();
  auto& center = NotificationCenter::defaultCenter();
  // A missing flag must not count as a release, although an empty QVariant converts to false.
  center.post(NotificationName::meetAppMicUsageChanged, nullptr, {{QStringLiteral("bundleID"), kStopCall}});
  // The text "false" also converts to a false bool, so the value's type has to be checked and not
  // just its conversion.
  center.post(NotificationName::meetAppMicUsageChanged, nullptr,
              {{QStringLiteral("bundleID"), kStopCall}, {QStringLiteral("using"), QStringLiteral("false")}});
  center.post(NotificationName::meetAppMicUsageChanged, nullptr,
              {{QStringLiteral("bundleID"), 7}, {QStringLiteral("using"), false}});
  QCoreApplication::processEvents();
  clock_.advance(1min);
  EXPECT_TRUE(stops_.empty());
}

TEST_F(MeetAutoStopMonitorTest, CallWaitNeverShorterThanHalfASecond) {
  // NaN compares false with everything, so a plain maximum can let it through, depending on the
  // order of its arguments.
  for (double afterCall : {0.0, -5.0, std::nan("")}) {
    SCOPED_TRACE(afterCall);
    stops_.clear();
    auto monitor = makeMonitor({afterCall, 0}, kStopCall);
    monitor->start();
    postUse(kStopCall, false);
    // Polls are 5 s apart here, so a stop at exactly 500 ms cannot come from a poll: the call wait
    // is timed on its own.
    clock_.advance(499ms);
    EXPECT_TRUE(stops_.empty());
    clock_.advance(1ms);
    EXPECT_EQ(stops_, std::vector<MeetStopReason>{MeetStopReason::callEnded});
  }
}

TEST_F(MeetAutoStopMonitorTest, SilenceCountsFromTheLastSoundElseFromTheStart) {
  {
    // No sound is ever reported in this block, so the five minutes run from the start and end at
    // 300 s.
    auto monitor = makeMonitor({30, 5}, std::nullopt);
    monitor->start();
    clock_.advance(4min + 59s);
    EXPECT_TRUE(stops_.empty());
    clock_.advance(1s);
    EXPECT_EQ(stops_, std::vector<MeetStopReason>{MeetStopReason::silence});
  }
  stops_.clear();
  auto monitor = makeMonitor({30, 5}, std::nullopt);
  monitor->start();
  // Sound keeps arriving for a while: the stop waits a full quiet stretch
  // after the last of it.
  for (int minute = 0; minute < 8; ++minute) {
    clock_.advance(1min);
    // Set after the advance, so during each minute the monitor sees a sound at most 60 s old, far
    // from the 300 s limit, although the eight minutes together exceed it.
    lastSound_ = clock_.monotonicNow();
  }
  const auto quietFrom = clock_.monotonicNow();
  clock_.advance(4min + 59s);
  EXPECT_TRUE(stops_.empty());
  clock_.advance(1s);
  EXPECT_EQ(stops_, std::vector<MeetStopReason>{MeetStopReason::silence});
  // The 5 s polls land exactly on 300 s, so the stop is neither early nor late.
  EXPECT_EQ(clock_.monotonicNow() - quietFrom, 300s);
}

TEST_F(MeetAutoStopMonitorTest, SilenceStopOffWhenMinutesNotPositive) {
  auto monitor = makeMonitor({30, 0}, std::nullopt);
  monitor->start();
  clock_.advance(3h);
  EXPECT_TRUE(stops_.empty());
}

TEST_F(MeetAutoStopMonitorTest, CallEndedWinsWhenBothHold) {
  LogCapture log;
  // Both limits are one minute and both count from the same moment, 30 s in, so they fall due
  // together at 90 s and only one reason may be given. The logged duration counts from the
  // recording's start, not from the release.
  auto monitor = makeMonitor({60, 1}, kStopCall);
  monitor->start();
  clock_.advance(30s);
  lastSound_ = clock_.monotonicNow();
  postUse(kStopCall, false);
  // At 90 s the call has been over for a minute and the room quiet for one.
  clock_.advance(60s);
  EXPECT_EQ(stops_, std::vector<MeetStopReason>{MeetStopReason::callEnded});
  EXPECT_TRUE(log.contains(QStringLiteral("MEET_AUTO_STOP reason=meet_call_ended dur_s=90")));
}

TEST_F(MeetAutoStopMonitorTest, PollsAtLeastEverySecondAndLogsStateAtMostOncePerMinute) {
  for (double pollSeconds : {0.2, std::nan("")}) {
    polls_ = 0;
    auto monitor = makeMonitor({30, 0}, std::nullopt, pollSeconds);
    // Anything below a second, and NaN, becomes one second. Ten seconds then give ten polls, so
    // start() itself does not poll.
    EXPECT_EQ(monitor->pollSeconds(), 1.0);
    monitor->start();
    clock_.advance(10s);
    EXPECT_EQ(polls_, 10);
  }

  LogCapture log;
  polls_ = 0;
  lastSound_ = clock_.monotonicNow();
  // Polls come at 20, 40, 60 s and so on. The state is logged at 60 s, skipped at 80 and 100 s,
  // and logged again at 120 s.
  auto monitor = makeMonitor({30, 0}, std::nullopt, 20);
  monitor->start();
  clock_.advance(40s);
  EXPECT_EQ(polls_, 2);
  EXPECT_FALSE(log.contains(QStringLiteral("MEET_AUTO_STOP_STATE")));
  clock_.advance(20s);
  EXPECT_TRUE(log.contains(QStringLiteral("MEET_AUTO_STOP_STATE holders=0 quiet_s=60")));
  clock_.advance(40s);
  EXPECT_EQ(log.allText().count(QStringLiteral("MEET_AUTO_STOP_STATE")), 1);
  clock_.advance(20s);
  EXPECT_EQ(log.allText().count(QStringLiteral("MEET_AUTO_STOP_STATE")), 2);
}

TEST_F(MeetAutoStopMonitorTest, StopEndsWatchingWithoutStoppingTheRecording) {
  // Both rules are on and short, so within the hour either one would fire if the watch were still
  // running.
  auto monitor = makeMonitor({1, 1}, kStopCall);
  monitor->start();
  monitor->stop();
  postUse(kStopCall, false);
  clock_.advance(1h);
  EXPECT_TRUE(stops_.empty());
  EXPECT_EQ(polls_, 0);
}

// The system's clocks, the wall clock stepped as a time service or the user
// sets it while the room is quiet. The quiet stretch was measured on the
// wall clock: a step forward stopped the meeting at the next check, and a
// step back kept it recording for as long as the step.
TEST(MeetAutoStopMonitorClockTest, AWallClockStepNeitherHastensNorHoldsOffTheSilenceStop) {
  // Kept short because this test waits in real time; the rule takes minutes, so it is passed as
  // 2/60, about 0.033.
  constexpr auto quiet = 2s;
  for (const std::chrono::minutes step : {60min, -60min}) {
    SCOPED_TRACE(step.count());
    // Declared before the writer and the monitor, so it is destroyed after both of them in each
    // round.
    const SteppedWallClock::Reset resetClock;
    TrackFileWriter::Parameters p;
    p.path = QDir(TestEnvironment::homeDir()).filePath(QStringLiteral("quiet-mic.m4a"));
    p.label = QStringLiteral("mic");
    p.sessionStart = Clock::shared().monotonicNow();
    auto writer = TrackFileWriter::open(p);
    ASSERT_TRUE(writer);
    std::optional<std::chrono::milliseconds> stoppedAt;
    std::optional<MeetStopReason> reason;
    MeetAutoStopMonitor monitor(
        {30, std::chrono::duration<double, std::ratio<60>>(quiet).count()}, p.sessionStart, std::nullopt,
        [&] { return (*writer)->lastSoundAt(); }, {}, 5,
        [&](MeetStopReason why) {
          // Taken inside the callback, because the waiting loop below notices the stop only some
          // time later.
          stoppedAt = Clock::shared().monotonicNow();
          reason = why;
        });
    monitor.start();
    (*writer)->append(std::vector<float>(1600, 0.5f));
    const std::optional<std::chrono::milliseconds> heardAt = (*writer)->lastSoundAt();
    // Without a sound time the monitor would count from the start, and the step would not be
    // tested against a heard sound.
    ASSERT_TRUE(heardAt);
    // The step comes after the sound, so the sound and the later checks lie on either side of it,
    // and a wall clock difference would be an hour off.
    SteppedWallClock::step(step);

    // Far less than the hour's step, so a stop held off by the backward step fails here.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return stoppedAt.has_value(); }, 20s));
    EXPECT_EQ(reason, MeetStopReason::silence);
    EXPECT_GE(*stoppedAt - *heardAt, quiet);
    runTask((*writer)->finish());
  }
}

}  // namespace
