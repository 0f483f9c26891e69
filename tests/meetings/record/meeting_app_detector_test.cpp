/*
 * Runs the detector against a real PulseAudio server, with child processes recording under chosen
 * application ids, and checks which events come out. The fixture shares one process list, one
 * manual clock and one event vector, which the callback set by makeDetector fills. Server news
 * travels through the Qt event loop, while the rescan after a burst waits on the manual clock. A
 * test therefore waits for the events it expects and then calls settle() to show that no more
 * follow. The static query is checked on the same streams, and the last test feeds the events to
 * the auto-stop monitor.
 */
#include "meetings/record/meeting_app_detector.h"

#include "core/notification_names.h"
#include "meetings/record/meet_auto_stop_monitor.h"

#include "zoved_test_paths.h"
#include "platform/pulse/audio_processes.h"
#include "platform/base/bundle.h"
#include "tests/meetings/record/own_recording_stream.h"
#include "tests/support/manual_clock.h"
#include "tests/support/pulse_test_support.h"
#include "tests/support/qt_printers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_environment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>


#include <signal.h>

#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The first field is also what CallApp hands to the player as application id, so a stream matches
// its entry by this text.
const DetectionApp kCall{QStringLiteral("com.example.Call"), QStringLiteral("Call")};
const DetectionApp kOther{QStringLiteral("com.example.Other"), QStringLiteral("Other")};

// Another process taking the microphone, its client named by an application
// id; it corks and uncorks when told (tests/audio/stream_player).
class CallApp {
 public:
  // Blocks until the player reports its stream. A player that fails to start or stays silent
  // throws nothing; it only leaves ready_ false, which is why each test asserts isReady() first.
  explicit CallApp(const QString& applicationID, bool corked = false) {
    QStringList arguments{QStringLiteral("--record=%1").arg(applicationID)};
    if (corked) arguments << QStringLiteral("--corked");
    process_.start(QStringLiteral(ZOVED_TEST_STREAM_PLAYER_PATH), arguments);
    process_.waitForStarted(5000);
    ready_ = waitForLine(corked ? "ready corked" : "ready");
  }
  ~CallApp() { crash(); }
  CallApp(const CallApp&) = delete;
  CallApp& operator=(const CallApp&) = delete;

  bool isReady() const { return ready_; }
  // True means that the player has confirmed the change. The detector may not have heard of it
  // yet, so an expected event still has to be waited for.
  bool cork(bool corked) {
    process_.write(corked ? "cork\n" : "uncork\n");
    return waitForLine(corked ? "corked" : "uncorked");
  }
  void crash() {
    // Without this return a second crash(), such as the destructor's, would use process id 0, and
    // kill() with 0 signals the test's own process group.
    if (process_.state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(process_.processId()), SIGKILL);
    process_.waitForFinished(5000);
  }

 private:
  // Reads whole lines and drops those that differ, so earlier output cannot be mistaken for the
  // answer. Lines after the match stay buffered for the next call.
  bool waitForLine(const QByteArray& line) {
    return TestEnvironment::waitUntil([&] {
      while (process_.canReadLine()) {
        if (process_.readLine().trimmed() == line) return true;
      }
      // Lets up to 10 ms of the player's output arrive per round; canReadLine() sees only what has
      // been read into the buffer.
      process_.waitForReadyRead(10);
      return false;
    });
  }

  QProcess process_;
  bool ready_ = false;
};

class MeetingAppDetectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PulseTest::serverAvailable()) GTEST_SKIP() << "no PulseAudio server (PULSE_SERVER)";
  }

  // Returns a detector that is not started yet. Its callback writes into the fixture, and each
  // detector of a test appends to the same vector, so events of a restart or a second detector add
  // up.
  std::unique_ptr<MeetingAppDetector> makeDetector(QList<DetectionApp> watching) {
    auto detector = std::make_unique<MeetingAppDetector>(std::move(watching), processes_);
    detector->onChange = [this](const MeetAppMicEvent& event) { events_.push_back(event); };
    return detector;
  }

  bool waitForEvents(std::size_t count) {
    // At least this many events are enough here. A surplus one is caught only by the exact
    // comparison that a test makes afterwards.
    return TestEnvironment::waitUntil([&] { return events_.size() >= count; });
  }
  // Lets queued server news and the trailing scan run, so that a missing
  // event is really missing and not just late.
  void settle() {
    // Two clocks matter here. Server news needs 300 ms of real time in the event loop; the
    // trailing scan waits 1000 ms on the manual clock, which 1100 ms passes.
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    clock_.advance(1100ms);
    QCoreApplication::processEvents();
  }

  // Declared before processes_, so the manual clock is installed before the process list is built.
  ManualClock& clock_ = installManualClock();
  AudioProcesses processes_;
  std::vector<MeetAppMicEvent> events_;
};

// The application that records stands second in the watch list, so the event has to come from the
// stream's id and not from the list's first entry.
TEST_F(MeetingAppDetectorTest, CallApplicationTakingTheMicrophoneThenCrashingGivesUsingThenNotUsing) {
  LogCapture log;
  auto detector = makeDetector({kOther, kCall});
  detector->start();
  ASSERT_TRUE(detector->isRunning());
  EXPECT_TRUE(log.contains(QStringLiteral("MEET_DETECT_START apps=2 ")));
  EXPECT_TRUE(events_.empty());

  CallApp call(kCall.bundleID);
  ASSERT_TRUE(call.isReady());
  ASSERT_TRUE(waitForEvents(1));
  settle();
  EXPECT_EQ(events_, (std::vector<MeetAppMicEvent>{{kCall.bundleID, true}}));

  // A crash leaves no corked stream behind, only a vanished one: it still
  // ends the use.
  call.crash();
  ASSERT_TRUE(waitForEvents(2));
  settle();
  EXPECT_EQ(events_, (std::vector<MeetAppMicEvent>{{kCall.bundleID, true}, {kCall.bundleID, false}}));

  // The application comes back: its use is news again.
  CallApp again(kCall.bundleID);
  ASSERT_TRUE(again.isReady());
  ASSERT_TRUE(waitForEvents(3));
  EXPECT_EQ(events_.back(), (MeetAppMicEvent{kCall.bundleID, true}));
}

// Use belongs to the application, not to a stream: the events mark the change from no running
// stream to at least one, and back.
TEST_F(MeetingAppDetectorTest, CorkedStreamIsNotUseAndOneOfSeveralStreamsIsEnough) {
  CallApp first(kCall.bundleID, /*corked=*/true);
  ASSERT_TRUE(first.isReady());
  auto detector = makeDetector({kCall});
  detector->start();
  settle();
  EXPECT_TRUE(events_.empty()) << "a stream that takes no input is stored silently";

  ASSERT_TRUE(first.cork(false));
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(events_.back(), (MeetAppMicEvent{kCall.bundleID, true}));

  // A helper process of the application takes input too, then lets go
  // while the first still records: no news.
  CallApp helper(kCall.bundleID + QStringLiteral(".helper"));
  ASSERT_TRUE(helper.isReady());
  ASSERT_TRUE(first.cork(true));
  settle();
  EXPECT_EQ(events_.size(), 1u);

  // A burst of changes leaves one trailing scan pending, not one each.
  ASSERT_TRUE(first.cork(false));
  ASSERT_TRUE(first.cork(true));
  // The result is not checked here because the count below does it: one timer is right, none means
  // that the burst was missed, two that the scans pile up.
  TestEnvironment::waitUntil([&] { return clock_.activeTimerCount(1000ms, false) > 0; });
  QCoreApplication::processEvents();
  EXPECT_EQ(clock_.activeTimerCount(1000ms, false), 1u);

  // The first stream is corked by now, so the helper's was the last one taking input and its end
  // must give the second event.
  helper.crash();
  ASSERT_TRUE(waitForEvents(2));
  settle();
  EXPECT_EQ(events_, (std::vector<MeetAppMicEvent>{{kCall.bundleID, true}, {kCall.bundleID, false}}));
}

// The events are compared straight after start(), without waiting, so start() has to report a use
// under way before it returns. The count of 2 after the restart also shows that stop() sends no
// "not using" event.
TEST_F(MeetingAppDetectorTest, UseUnderWayAtStartIsReportedAgainAfterRestart) {
  CallApp call(kCall.bundleID);
  ASSERT_TRUE(call.isReady());
  auto detector = makeDetector({kCall});
  detector->start();
  EXPECT_EQ(events_, (std::vector<MeetAppMicEvent>{{kCall.bundleID, true}}));

  detector->stop();
  EXPECT_FALSE(detector->isRunning());
  detector->start();
  EXPECT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_.back(), (MeetAppMicEvent{kCall.bundleID, true}));
}

// An id matches when it equals the watched one or continues it after a dot:
// "com.example.Call.helper" counts as "com.example.Call", "com.example.Callx" does not.
TEST_F(MeetingAppDetectorTest, HelperCountsAsItsApplicationButANameThatOnlyBeginsAlikeDoesNot) {
  const QString own = Bundle::main().bundleIdentifier().value_or(QStringLiteral("com.zoved.test"));
  const DetectionApp ownApp{own, QStringLiteral("Zoved")};
  struct Case {
    QString applicationID;
    std::optional<DetectionApp> expected;
  };
  const std::vector<Case> cases{
      {kCall.bundleID, kCall},
      {kCall.bundleID + QStringLiteral(".helper"), kCall},
      {kCall.bundleID + QStringLiteral("x"), std::nullopt},
      {QStringLiteral("com.example.Unwatched"), std::nullopt},
      {own, std::nullopt},  // our own identifier, even when watched
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.applicationID.toStdString());
    // Events of the previous round would otherwise be compared with this case. The detector is
    // destroyed before the player it watched, so killing the player adds none.
    events_.clear();
    CallApp call(c.applicationID);
    ASSERT_TRUE(call.isReady());
    const QList<DetectionApp> watching{ownApp, kCall};
    // The query is told the own identifier as an argument. The detector below gets no such
    // argument, so the last case shows that it leaves its own application out by itself.
    EXPECT_EQ(MeetingAppDetector::currentMeetingApp(watching, own, processes_), c.expected);

    auto detector = makeDetector(watching);
    detector->start();
    const std::vector<MeetAppMicEvent> expectedEvents =
        c.expected ? std::vector<MeetAppMicEvent>{{c.expected->bundleID, true}} : std::vector<MeetAppMicEvent>{};
    EXPECT_EQ(events_, expectedEvents);
  }
}

// The stream carries a watched id and the query is given no own identifier, so neither can be the
// ground for leaving it out.
TEST_F(MeetingAppDetectorTest, OwnRecordingStreamsNeverCount) {
  OwnRecordingStream own(kCall.bundleID);
  ASSERT_TRUE(own.isReady());
  auto detector = makeDetector({kCall});
  detector->start();
  settle();
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(MeetingAppDetector::currentMeetingApp({kCall}, std::nullopt, processes_), std::nullopt);
}

// The list order decides, not the order in which the streams began: the call started first, yet
// the other application wins when it is listed first.
TEST_F(MeetingAppDetectorTest, FirstWatchedApplicationInListOrderHoldsTheMicrophone) {
  CallApp call(kCall.bundleID);
  CallApp other(kOther.bundleID);
  ASSERT_TRUE(call.isReady() && other.isReady());
  EXPECT_EQ(MeetingAppDetector::currentMeetingApp({kOther, kCall}, std::nullopt, processes_), kOther);
  EXPECT_EQ(MeetingAppDetector::currentMeetingApp({kCall, kOther}, std::nullopt, processes_), kCall);
  // Ends with the other stream corked. The query must then pass over its entry, although it is
  // listed first, and go on to the next.
  ASSERT_TRUE(other.cork(false) && other.cork(true));
  EXPECT_EQ(MeetingAppDetector::currentMeetingApp({kOther, kCall}, std::nullopt, processes_), kCall);
  EXPECT_EQ(MeetingAppDetector::currentMeetingApp({}, std::nullopt, processes_), std::nullopt);
}

TEST_F(MeetingAppDetectorTest, EmptyWatchListNeverStarts) {
  auto detector = makeDetector({});
  detector->start();
  EXPECT_FALSE(detector->isRunning());
  // An empty list must not leave the process list watching the server for nobody.
  EXPECT_FALSE(processes_.isWatchingRecording());
}

TEST_F(MeetingAppDetectorTest, UnreachableServerLeavesTheDetectorStoppedAndSilent) {
  LogCapture log;
  ScopedEnv server("PULSE_SERVER", QByteArray("unix:/nonexistent/zoved-no-pulse"));
  // Built after the variable is changed, unlike the fixture's own process list, so this one meets
  // the unreachable server.
  AudioProcesses unreachable;
  MeetingAppDetector detector({kCall}, unreachable);
  detector.start();
  EXPECT_FALSE(detector.isRunning());
  EXPECT_TRUE(log.contains(QStringLiteral("MEET_DETECT_UNAVAILABLE reason=device_list")));
  EXPECT_EQ(MeetingAppDetector::currentMeetingApp({kCall}, std::nullopt, unreachable), std::nullopt);
}

TEST_F(MeetingAppDetectorTest, CallApplicationLettingGoOfTheMicrophoneStopsTheRecordingAfterTheWait) {
  LogCapture log;
  CallApp call(kCall.bundleID);
  ASSERT_TRUE(call.isReady());
  auto detector = makeDetector({kCall});
  // What the offer's owner does with each event.
  detector->onChange = [](const MeetAppMicEvent& event) {
    NotificationCenter::defaultCenter().post(
        NotificationName::meetAppMicUsageChanged, nullptr,
        {{QStringLiteral("bundleID"), event.bundleID}, {QStringLiteral("using"), event.isUsingMicrophone}});
  };
  // Posts the first "using" event before the monitor exists, so the holder counted below cannot
  // come from that post.
  detector->start();

  std::vector<MeetStopReason> stops;
  MeetAutoStopMonitor monitor(
      {20, 0}, clock_.monotonicNow(), kCall.bundleID, [] { return std::optional<std::chrono::milliseconds>(); },
      [&detector] { detector->poll(); }, 5, [&](MeetStopReason reason) { stops.push_back(reason); });
  monitor.start();
  ASSERT_EQ(monitor.holderCount(), 1u);

  ASSERT_TRUE(call.cork(true));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return monitor.holderCount() == 0; }));
  // The manual clock stood still during the wait above, so the wait of 20 s runs from here: 19 s
  // give no stop, one more second does.
  clock_.advance(19s);
  EXPECT_TRUE(stops.empty());
  clock_.advance(1s);
  EXPECT_EQ(stops, std::vector<MeetStopReason>{MeetStopReason::callEnded});
  EXPECT_TRUE(log.contains(QStringLiteral("MEET_AUTO_STOP reason=meet_call_ended")));
}

}  // namespace
