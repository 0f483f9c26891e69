/*
 * Each test puts real parecord processes on a PulseAudio server and checks what a
 * MeetingSuggestionCoordinator makes of them: the offer it shows, the notifications it posts, its
 * log lines and its telemetry. Two kinds of time run side by side: server news arrives in real
 * time and has to be waited for, while offer timeouts, cooldowns and call durations follow a
 * manual clock that moves when a test advances it. The fixture writes the detection configuration
 * and gathers microphone events in uses_, and a test waits for the next event before it looks at
 * the coordinator. Configuration has to be in place before the coordinator is created, and an
 * event has to have arrived before the clock moves on, or durations and cooldowns would count from
 * another moment.
 */
#include "meetings/record/meeting_suggestion_coordinator.h"

#include "account/account_telemetry.h"
#include "core/meeting_session_flags.h"
#include "core/notification_names.h"
#include "core/telemetry.h"
#include "meetings/config/meet_config_settings.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/record/meet_auto_stop_monitor.h"
#include "meetings/record/meetrecord_settings.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"
#include "tests/meetings/record/own_recording_stream.h"
#include "tests/support/manual_clock.h"
#include "tests/support/pulse_test_support.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>


#include <signal.h>

#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The expected log lines below spell these identifiers out, so a changed identifier has to be
// changed there as well.
const DetectionApp kSuggestCall{QStringLiteral("com.example.Call"), QStringLiteral("Call")};
const DetectionApp kSuggestOther{QStringLiteral("com.example.Other"), QStringLiteral("Other")};

// A call application of its own process taking the microphone: parecord
// with the application's identifier.
class RecordingCall {
 public:
  // Waits for the process to start, not for its stream to reach the server. A test therefore has
  // to wait for the microphone event before it relies on the call.
  explicit RecordingCall(const QString& applicationID) {
    // Given no file name, parecord writes the audio to its standard output. Sending that to the
    // null device keeps QProcess from collecting it in memory for as long as the call lasts.
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.start(QStringLiteral("parecord"),
                   {QStringLiteral("--property=application.id=%1").arg(applicationID), QStringLiteral("--raw")});
    process_.waitForStarted(5000);
  }
  // Also ends the process when an ASSERT leaves the test early, so that no stream lingers on the
  // server to be detected by the next test.
  ~RecordingCall() { kill(); }
  RecordingCall(const RecordingCall&) = delete;
  RecordingCall& operator=(const RecordingCall&) = delete;

  // SIGKILL: the stream vanishes without a goodbye.
  void kill() {
    // processId() is 0 when nothing runs, and a kill of process 0 would signal the test's own
    // process group. The check also makes a second kill(), such as the destructor's after an
    // explicit one, do nothing.
    if (process_.state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(process_.processId()), SIGKILL);
    // Reaps the process and brings the state to NotRunning. The server's news of the lost stream
    // comes separately, so tests still wait for the event.
    process_.waitForFinished(5000);
  }

 private:
  QProcess process_;
};

// The coordinator's telemetry, kept here and sent nowhere.
class SuggestTelemetry : public TelemetryBackend {
 public:
  struct Event {
    EventType type;
    QVariantMap properties;
  };
  // The provider hands out this very object, so it has to be replaced before the object goes; the
  // destructor does that by installing the account telemetry again.
  SuggestTelemetry() {
    Telemetry::setBackendProvider([this] { return this; });
  }
  ~SuggestTelemetry() override { installAccountTelemetry(); }

  bool isUsageDataSharingEnabled() const override { return true; }
  void trackEvent(EventType event, QVariantMap properties) override { events.push_back({event, properties}); }
  // Ends in the same list as trackEvent(), so a test need not know which of the two ways an event
  // took. The completion runs at once, before this returns, and reports success.
  void sendEvent(EventType event, QVariantMap properties, std::function<void(bool)> completion) override {
    trackEvent(event, std::move(properties));
    if (completion) completion(true);
  }
  void sendSessionData(const SessionRecord&) override {}
  QString deviceID() const override { return QStringLiteral("device"); }
  std::optional<QString> currentAccessToken() const override { return std::nullopt; }

  // The properties of the events of one type, in the order they came. An empty result means that
  // no such event was sent.
  std::vector<QVariantMap> named(EventType type) const {
    std::vector<QVariantMap> out;
    for (const Event& e : events) {
      if (e.type == type) out.push_back(e.properties);
    }
    return out;
  }

  std::vector<Event> events;
};

// One microphone event as the notification carried it. The defaulted comparison lets a test
// compare the whole history in uses_ with an expected list.
struct MicUse {
  QString bundleID;
  bool using_ = false;
  bool operator==(const MicUse&) const = default;
};

// GoogleTest finds this by the argument's namespace, so it has to stay in the same one as MicUse;
// without it a failed comparison would print raw bytes.
void PrintTo(const MicUse& use, std::ostream* os) {
  *os << use.bundleID.toStdString() << (use.using_ ? " using" : " not using");
}

QJsonObject suggestAppJson(const DetectionApp& app) {
  return {{"bundleId", app.bundleID}, {"name", app.name}};
}

class MeetingSuggestionCoordinatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here leaves SetUp() at once and the test body does not run, but TearDown() still
    // does.
    if (!PulseTest::serverAvailable()) GTEST_SKIP() << "no PulseAudio server (PULSE_SERVER)";
    // The values the tests count on unless they override them: an offer times out after 45 s and
    // an application is held back for 10 minutes.
    useDetection({{"apps", QJsonArray{suggestAppJson(kSuggestCall), suggestAppJson(kSuggestOther)}},
                  {"enabledDefault", true},
                  {"suggestionTimeoutSeconds", 45},
                  {"cooldownMinutes", 10}});
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // The observer is in place before a test creates its coordinator, so the first event cannot be
    // missed.
    micObserver_ = ObserverToken(
        center, center.addObserver(NotificationName::meetAppMicUsageChanged, NotificationCenter::Delivery::PostingThread,
                                   [this](const Notification& n) {
                                     const QVariant using_ = n.userInfo.value(QStringLiteral("using"));
                                     // toBool() turns a missing value into false, which would pass
                                     // for the end of a call. Checking the type first makes such a
                                     // notification fail the test.
                                     ASSERT_EQ(using_.typeId(), QMetaType::Bool);
                                     uses_.push_back({n.userInfo.value(QStringLiteral("bundleID")).toString(),
                                                      using_.toBool()});
                                   }));
  }

  // The flags outlive the test. Left active, they would make the next test's calls count as busy.
  void TearDown() override { MeetingSessionFlags::set(false, false); }

  // The built-in configuration with these detection values, in force from
  // a fresh store on.
  static void useDetection(const QJsonObject& values) {
    // The file is rewritten in place, so calls within a test add up: after SetUp(), a call with
    // just suggestionTimeoutSeconds 120 keeps the two applications, the enabled default and the 10
    // minute cooldown.
    const QString path = TestEnvironment::resourcesDir() + "/MeetConfigDefaults.json";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    // A QFile that is still open cannot be opened again, so the reading has to be closed before
    // the file is opened for writing.
    file.close();
    QJsonObject detection = root.value("detection").toObject();
    // Each value replaces the whole entry of its key. An array is not merged: an empty "apps"
    // leaves no watched application.
    for (auto it = values.begin(); it != values.end(); ++it) detection.insert(it.key(), it.value());
    root.insert("detection", detection);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(root).toJson());
    file.close();
    // Comes after the file is written and closed, so that the new store finds the new values.
    SharedInstances::install(std::make_unique<MeetConfigStore>());
  }

  // The count is the total since the test began, not the number of new events: a call that starts
  // and ends takes it from 0 to 2. More events than asked for also satisfy it, so tests that need
  // an exact history compare uses_ after settle().
  bool waitForUses(std::size_t count) {
    return TestEnvironment::waitUntil([&] { return uses_.size() >= count; });
  }
  // Lets queued server news run, so that a missing event is really missing
  // and not just late. Wall time only: the test clock stays where it is.
  static void settle() {
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  // What the session controller does when a meeting starts or ends.
  static void meetingActive(bool active) {
    // The flags are set before the notification goes out, because an observer that reads them on
    // the notification has to find the new state.
    MeetingSessionFlags::set(active, active);
    NotificationCenter::defaultCenter().post(NotificationName::meetingSessionStateChanged);
    TestEnvironment::processEvents();
  }

  // Installed while the fixture is constructed, before SetUp() and any coordinator, so timers and
  // start times are taken from the manual clock from the start.
  ManualClock& clock_ = installManualClock();
  SuggestTelemetry telemetry_;
  LogCapture log_;
  std::vector<MicUse> uses_;
  // Declared after uses_ and so destroyed before it: the observer is gone by the time the vector
  // it appends to goes.
  ObserverToken micObserver_;
};

TEST_F(MeetingSuggestionCoordinatorTest, CallIsOfferedOnceAndItsEndWithdrawsTheOfferAndReportsTheCall) {
  useDetection({{"suggestionTimeoutSeconds", 120}});  // outlasts the call
  MeetingSuggestionCoordinator coordinator;
  int changes = 0;
  // The Qt signal and the posted notification are two separate ways to hear of a change. Both are
  // counted, and one offer has to give exactly one of each.
  QObject::connect(&coordinator, &MeetingSuggestionCoordinator::suggestingChanged, [&] { ++changes; });
  PostCounter posted(NotificationName::meetingSuggestionDidChange);
  coordinator.start();
  EXPECT_FALSE(coordinator.suggesting());

  auto call = std::make_unique<RecordingCall>(kSuggestCall.bundleID);
  ASSERT_TRUE(waitForUses(1));
  settle();
  EXPECT_EQ(uses_, (std::vector<MicUse>{{kSuggestCall.bundleID, true}}));
  EXPECT_EQ(coordinator.suggesting(), kSuggestCall);
  EXPECT_EQ(posted.count, 1);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(log_.contains(QStringLiteral("MEET_SUGGEST_SHOW app=com.example.Call")));
  ASSERT_EQ(telemetry_.named(EventType::meetingSuggestionShown).size(), 1u);
  EXPECT_EQ(telemetry_.named(EventType::meetingSuggestionShown)[0], (QVariantMap{{"app", kSuggestCall.bundleID}}));

  // The call goes on for 90.5 s, then the application is killed.
  clock_.advance(90500ms);
  call->kill();
  ASSERT_TRUE(waitForUses(2));
  EXPECT_EQ(uses_.back(), (MicUse{kSuggestCall.bundleID, false}));
  EXPECT_FALSE(coordinator.suggesting());
  EXPECT_EQ(posted.count, 2);
  // Durations are rounded to the nearest second, not cut off: 90.5 s gives 91, and the 0.4 s call
  // further down gives 0.
  EXPECT_TRUE(log_.contains(QStringLiteral("MEET_DETECTED app=com.example.Call offer=shown recorded=false duration_s=91")));
  const std::vector<QVariantMap> detected = telemetry_.named(EventType::meetingDetected);
  ASSERT_EQ(detected.size(), 1u);
  EXPECT_EQ(detected[0], (QVariantMap{{"app", kSuggestCall.bundleID},
                                      {"offer", "shown"},
                                      {"recorded", false},
                                      {"duration_s", qint64(91)}}));
  // Timers are told apart by their interval here, so the number has to match the timeout this test
  // configured.
  EXPECT_EQ(clock_.activeTimerCount(120s, false), 0u) << "the offer's timeout goes with it";

  // No cooldown after the call ended by itself: a call right after is
  // offered again, and one of 0.4 s counts 0 seconds.
  call = std::make_unique<RecordingCall>(kSuggestCall.bundleID);
  ASSERT_TRUE(waitForUses(3));
  EXPECT_EQ(coordinator.suggesting(), kSuggestCall);
  clock_.advance(400ms);
  call->kill();
  ASSERT_TRUE(waitForUses(4));
  EXPECT_TRUE(log_.contains(QStringLiteral("MEET_DETECTED app=com.example.Call offer=shown recorded=false duration_s=0")));
  EXPECT_EQ(telemetry_.named(EventType::meetingSuggestionShown).size(), 2u);
}

// Two rules of attribution: a stream of the test's own process is ignored even when it carries a
// watched identifier, and com.example.Call.helper is reported under com.example.Call.
TEST_F(MeetingSuggestionCoordinatorTest, HelperProcessCountsAsItsApplicationAndOwnStreamsNeverCount) {
  MeetingSuggestionCoordinator coordinator;
  coordinator.start();

  // A recording stream of ours named as the watched application.
  OwnRecordingStream own(kSuggestCall.bundleID);
  ASSERT_TRUE(own.isReady());
  settle();
  // Looks at the streams directly as well, so the empty result does not depend on whether the
  // server sent news of the own stream.
  coordinator.pollMicUsage();
  EXPECT_TRUE(uses_.empty());
  EXPECT_FALSE(coordinator.suggesting());

  RecordingCall helper(kSuggestCall.bundleID + QStringLiteral(".helper"));
  ASSERT_TRUE(waitForUses(1));
  EXPECT_EQ(uses_, (std::vector<MicUse>{{kSuggestCall.bundleID, true}}));
  EXPECT_EQ(coordinator.suggesting(), kSuggestCall);
  EXPECT_TRUE(log_.contains(QStringLiteral("MEET_SUGGEST_SHOW app=com.example.Call")));
}

// The configured 0.2 s is raised to one second: the offer is still up after 999 ms and gone at
// 1000 ms. The cooldown of 10 minutes counts from that timeout.
TEST_F(MeetingSuggestionCoordinatorTest, TimeoutLastsAtLeastASecondThenTheCooldownHoldsBackTheOffer) {
  useDetection({{"suggestionTimeoutSeconds", 0.2}, {"cooldownMinutes", 10}});
  MeetingSuggestionCoordinator coordinator;
  coordinator.start();
  auto call = std::make_unique<RecordingCall>(kSuggestCall.bundleID);
  ASSERT_TRUE(waitForUses(1));
  ASSERT_EQ(coordinator.suggesting(), kSuggestCall);

  // Created once the offer is up, so that it counts the withdrawal alone.
  PostCounter posted(NotificationName::meetingSuggestionDidChange);
  clock_.advance(999ms);
  EXPECT_EQ(coordinator.suggesting(), kSuggestCall);
  clock_.advance(1ms);
  EXPECT_FALSE(coordinator.suggesting());
  EXPECT_EQ(posted.count, 1);
  EXPECT_TRUE(log_.contains(QStringLiteral("MEET_SUGGEST_TIMEOUT app=com.example.Call")));
  EXPECT_TRUE(telemetry_.named(EventType::meetingSuggestionDismissed).empty()) << "a timeout sends no event";

  call->kill();
  ASSERT_TRUE(waitForUses(2));
  // The call's record outlives its offer: it still says shown after the timeout, and its duration
  // is the 999 ms and 1 ms that passed.
  EXPECT_TRUE(log_.contains(QStringLiteral("MEET_DETECTED app=com.example.Call offer=shown recorded=false duration_s=1")));

  // Within the cooldown: not offered, still recorded as a call.
  clock_.advance(9min);
  call = std::make_unique<RecordingCall>(kSuggestCall.bundleID);
  ASSERT_TRUE(waitForUses(3));
  settle();
  EXPECT_FALSE(coordinator.suggesting());
  call->kill();
  ASSERT_TRUE(waitForUses(4));
  EXPECT_TRUE(log_.contains(QStringLiteral("MEET_DETECTED app=com.example.Call offer=cooldown")));

  // After it: offered again.
  clock_.advance(61s);
  // 9 minutes and 61 s have now passed since the timeout, one second more than the cooldown.
  call = std::make_unique<RecordingCall>(kSuggestCall.bundleID);
  ASSERT_TRUE(waitForUses(5));
  EXPECT_EQ(coordinator.suggesting(), kSuggestCall);
  // The first and the last call; the one held back by the cooldown sent no such event.
  EXPECT_EQ(telemetry_.named(EventType::meetingSuggestionShown).size(), 2u);
}

TEST_F(MeetingSuggestionCoordinatorTest, DismissalStartsTheCooldownOfThatApplicationOnly) {
  MeetingSuggestionCoordinator coordinator;
  coordinator.start();
  auto call = std::make_unique<RecordingCall>(kSuggestCall.bundleID);
  ASSERT_TRUE(waitForUses(1));
  ASSERT_EQ(coordinator.suggesting(), kSuggestCall);

  PostCounter posted(NotificationName::meetingSuggestionDidChange);
  coordinator.dismiss();
  EXPECT_FALSE(coordinator.suggesting());
  EXPECT_EQ(posted.count, 1);
  EXPECT_TRUE(log_.contains(QStringLiteral("MEET_SUGGEST_DISMISS app=com.example.Call")));
  EXPECT_EQ(telemetry_.named(EventType::meetingSuggestionDismissed),
            (std::vector<QVariantMap>{{{"app", kSuggestCall.bundleID}}}));
  // Nothing is up: a second dismissal or an acceptance does nothing.
  coordinator.dismiss();
  bool started = false;
  coordinator.startMeetingForCall = [&](const QString&) { started = true; };
  // With no offer up there is no call to start a meeting for, so the callback must not run.
  coordinator.accept();
  EXPECT_FALSE(started);
  EXPECT_EQ(telemetry_.named(EventType::meetingSuggestionDismissed).size(), 1u);

  call->kill();
  ASSERT_TRUE(waitForUses(2));
  clock_.advance(5min);
  call = std::make_unique<RecordingCall>(kSuggestCall.bundleID);
  ASSERT_TRUE(waitForUses(3));
  settle();
  EXPECT_FALSE(coordinator.suggesting());
  EXPECT_EQ(telemetry_.named(EventType::meetingSuggestionShown).size(), 1u);

  // Another application has no cooldown.
  RecordingCall other(kSuggestOther.bundleID);
  // The fourth event: the first call's start and end, its second start, and now the other
  // application, while that second call is still running.
  ASSERT_TRUE(waitForUses(4));
  EXPECT_EQ(coordinator.suggesting(), kSuggestOther);

  // 30 s stay below the 45 s timeout. With more, the other application's offer would vanish by
  // itself and the last check could not tell why.
  clock_.advance(30s);
  call->kill();
  ASSERT_TRUE(TestEnvironment::waitUntil(
      [&] { return log_.contains(QStringLiteral("MEET_DETECTED app=com.example.Call offer=cooldown")); }));
  EXPECT_TRUE(log_.contains(QStringLiteral("MEET_DETECTED app=com.example.Call offer=cooldown recorded=false duration_s=30")));
  EXPECT_EQ(coordinator.suggesting(), kSuggestOther) << "an offer for another application stays up";
}

TEST_F(MeetingSuggestionCoordinatorTest, AcceptanceStartsAMeetingForTheCallWhichCountsAsRecorded) {
  MeetingSuggestionCoordinator coordinator;
  std::vector<QString> started;
  coordinator.startMeetingForCall = [&](const QString& bundleID) { started.push_back(bundleID); };
  coordinator.start();
  auto call = std::make_unique<RecordingCall>(kSuggestCall.bundleID);
  ASSERT_TRUE(waitForUses(1));
  ASSERT_EQ(coordinator.suggesting(), kSuggestCall);

  // Accepting runs the callback and takes the offer down, but the callback here just notes the
  // identifier. The meeting itself is played by meetingActive(true) below.
  coordinator.accept();
  EXPECT_EQ(started, std::vector<QString>{kSuggestCall.bundleID});
  EXPECT_FALSE(coordinator.suggesting());
  EXPECT_TRUE(log_.contains(QStringLiteral("MEET_SUGGEST_ACCEPT app=com.example.Call")));
  EXPECT_EQ(telemetry_.named(EventType::meetingSuggestionAccepted),
            (std::vector<QVariantMap>{{{"app", kSuggestCall.bundleID}}}));
  meetingActive(true);

  clock_.advance(60s);
  call->kill();
  ASSERT_TRUE(waitForUses(2));
  // The call counts as recorded because a meeting became active while it was under way, although
  // none was when it began.
  EXPECT_TRUE(log_.contains(QStringLiteral("MEET_DETECTED app=com.example.Call offer=shown recorded=true duration_s=60")));

  // No cooldown after an acceptance: the next call after the meeting is
  // offered again.
  meetingActive(false);
  call = std::make_unique<RecordingCall>(kSuggestCall.bundleID);
  ASSERT_TRUE(waitForUses(3));
  EXPECT_EQ(coordinator.suggesting(), kSuggestCall);
}

TEST_F(MeetingSuggestionCoordinatorTest, MeetingStartedAnotherWayWithdrawsTheOfferAndBusyCallsAreNotOffered) {
  MeetingSuggestionCoordinator coordinator;
  coordinator.start();
  auto call = std::make_unique<RecordingCall>(kSuggestCall.bundleID);
  ASSERT_TRUE(waitForUses(1));
  ASSERT_EQ(coordinator.suggesting(), kSuggestCall);

  // A state change without an active meeting leaves the offer alone.
  meetingActive(false);
  EXPECT_EQ(coordinator.suggesting(), kSuggestCall);
  meetingActive(true);  // from the Meetings tab
  EXPECT_FALSE(coordinator.suggesting());

  // A call beginning during the meeting is not offered.
  auto other = std::make_unique<RecordingCall>(kSuggestOther.bundleID);
  ASSERT_TRUE(waitForUses(2));
  settle();
  EXPECT_FALSE(coordinator.suggesting());
  other->kill();
  ASSERT_TRUE(waitForUses(3));
  // A call that begins during a meeting is marked busy instead of offered, yet counts as recorded,
  // since the meeting was running.
  EXPECT_TRUE(log_.contains(QStringLiteral("MEET_DETECTED app=com.example.Other offer=busy recorded=true")));

  call->kill();
  ASSERT_TRUE(waitForUses(4));
  // What became of the offer and whether the call was recorded are kept apart: this call was
  // offered first and the meeting came later, so it is both shown and recorded.
  EXPECT_TRUE(log_.contains(QStringLiteral("MEET_DETECTED app=com.example.Call offer=shown recorded=true")));
}

TEST_F(MeetingSuggestionCoordinatorTest, SwitchingTheOfferOffWithdrawsItButDetectionGoesOn) {
  MeetingSuggestionCoordinator coordinator;
  coordinator.start();
  PostCounter settings(NotificationName::meetingSettingsDidChange);

  // The configuration's default already says on: nothing is stored or posted.
  EXPECT_TRUE(coordinator.isEnabled());
  coordinator.setEnabled(true);
  // An empty optional means that the user has made no choice, which leaves the configuration's
  // default in force. A stored false is a different answer, and the comparison with false below
  // does not hold for an empty one.
  EXPECT_EQ(MeetRecordSettings::detectionSwitch(), std::nullopt);
  EXPECT_FALSE(UserDefaults::standard().contains(MeetingSuggestionCoordinator::enabledKey));
  EXPECT_EQ(settings.count, 0);

  auto call = std::make_unique<RecordingCall>(kSuggestCall.bundleID);
  ASSERT_TRUE(waitForUses(1));
  ASSERT_EQ(coordinator.suggesting(), kSuggestCall);
  coordinator.setEnabled(false);
  EXPECT_FALSE(coordinator.suggesting());
  EXPECT_FALSE(coordinator.isEnabled());
  EXPECT_EQ(MeetRecordSettings::detectionSwitch(), false);
  EXPECT_EQ(settings.count, 1);
  EXPECT_EQ(clock_.activeTimerCount(45s, false), 0u);
  // Setting the value already in force is not a change, so no second notification is posted.
  coordinator.setEnabled(false);
  EXPECT_EQ(settings.count, 1);

  // Events still go out and calls are still recorded, the new one as off.
  call->kill();
  ASSERT_TRUE(waitForUses(2));
  // The offer's fate is settled when the call begins. This one was shown before the switch went
  // off and stays recorded as shown.
  EXPECT_TRUE(log_.contains(QStringLiteral("MEET_DETECTED app=com.example.Call offer=shown")));
  call = std::make_unique<RecordingCall>(kSuggestCall.bundleID);
  ASSERT_TRUE(waitForUses(3));
  settle();
  EXPECT_FALSE(coordinator.suggesting());
  call->kill();
  ASSERT_TRUE(waitForUses(4));
  EXPECT_TRUE(log_.contains(QStringLiteral("MEET_DETECTED app=com.example.Call offer=off")));

  // On again: detection restarts and a call under way is offered.
  call = std::make_unique<RecordingCall>(kSuggestCall.bundleID);
  ASSERT_TRUE(waitForUses(5));
  coordinator.setEnabled(true);
  EXPECT_EQ(MeetRecordSettings::detectionSwitch(), true);
  EXPECT_EQ(settings.count, 2);
  // Checked without waiting: the offer is already up when setEnabled() returns.
  EXPECT_EQ(coordinator.suggesting(), kSuggestCall);
}

TEST_F(MeetingSuggestionCoordinatorTest, TheStoredSwitchOutranksTheConfigurationsDefault) {
  useDetection({{"enabledDefault", false}});
  MeetingSuggestionCoordinator coordinator;
  EXPECT_FALSE(coordinator.isEnabled());
  coordinator.start();
  auto call = std::make_unique<RecordingCall>(kSuggestCall.bundleID);
  ASSERT_TRUE(waitForUses(1));
  settle();
  EXPECT_FALSE(coordinator.suggesting());

  // Written straight to the defaults, past setEnabled(), so nothing restarts detection.
  // isEnabled() still answers with the new value at once.
  UserDefaults::standard().setBool(MeetingSuggestionCoordinator::enabledKey, true);
  EXPECT_TRUE(coordinator.isEnabled());
  call->kill();
  ASSERT_TRUE(waitForUses(2));
  // The switch was off when this call began, and turning it on midway does not change its record.
  // The next call is the first to be offered.
  EXPECT_TRUE(log_.contains(QStringLiteral("MEET_DETECTED app=com.example.Call offer=off")));
  call = std::make_unique<RecordingCall>(kSuggestCall.bundleID);
  ASSERT_TRUE(waitForUses(3));
  EXPECT_EQ(coordinator.suggesting(), kSuggestCall);
}

TEST_F(MeetingSuggestionCoordinatorTest, TwoCallsAtOnceHaveTheirOwnRecordsAndTheLaterOfferReplacesTheEarlier) {
  MeetingSuggestionCoordinator coordinator;
  coordinator.start();
  PostCounter posted(NotificationName::meetingSuggestionDidChange);
  RecordingCall first(kSuggestCall.bundleID);
  ASSERT_TRUE(waitForUses(1));
  clock_.advance(10s);
  auto second = std::make_unique<RecordingCall>(kSuggestOther.bundleID);
  ASSERT_TRUE(waitForUses(2));
  EXPECT_EQ(coordinator.suggesting(), kSuggestOther);
  // One post for the first offer and one for its replacement: the change from one application to
  // the other is not announced as a withdrawal in between.
  EXPECT_EQ(posted.count, 2);
  EXPECT_EQ(clock_.activeTimerCount(45s, false), 1u) << "one timeout, restarted for the newer offer";

  clock_.advance(5s);
  second->kill();
  ASSERT_TRUE(waitForUses(3));
  EXPECT_FALSE(coordinator.suggesting()) << "the replaced offer does not come back";
  EXPECT_TRUE(log_.contains(QStringLiteral("MEET_DETECTED app=com.example.Other offer=shown recorded=false duration_s=5")));
  // The first call is still open, and a record is written when a call ends.
  EXPECT_FALSE(log_.contains(QStringLiteral("MEET_DETECTED app=com.example.Call")));

  // The replaced application got no cooldown.
  first.kill();
  ASSERT_TRUE(waitForUses(4));
  // Each call is timed from its own start: 10 s alone and 5 s beside the second make 15, while the
  // second counted 5.
  EXPECT_TRUE(log_.contains(QStringLiteral("MEET_DETECTED app=com.example.Call offer=shown recorded=false duration_s=15")));
  RecordingCall again(kSuggestCall.bundleID);
  ASSERT_TRUE(waitForUses(5));
  EXPECT_EQ(coordinator.suggesting(), kSuggestCall);
}

// The new detector knows nothing of the calls of the old one. It reports the running stream a
// second time, and the dropped call leaves no record of its own.
TEST_F(MeetingSuggestionCoordinatorTest, ConfigurationChangeDropsOpenCallsAndTheNewDetectorOpensThemAfresh) {
  MeetingSuggestionCoordinator coordinator;
  coordinator.start();
  RecordingCall call(kSuggestCall.bundleID);
  ASSERT_TRUE(waitForUses(1));
  clock_.advance(20s);

  // The service sends another offer timeout.
  MeetConfigSettings::shared().setCachedPayload(R"({"detection":{"suggestion_timeout_seconds":30}})");
  // The payload is cached first, then the fresh store is installed and told to load it. In another
  // order the load would not find the new timeout.
  MeetConfigStore& store = SharedInstances::install(std::make_unique<MeetConfigStore>());
  store.loadCache();
  ASSERT_TRUE(waitForUses(2));
  EXPECT_EQ(uses_.back(), (MicUse{kSuggestCall.bundleID, true})) << "the new detector reports the use again";
  EXPECT_FALSE(log_.contains(QStringLiteral("MEET_DETECTED")));
  EXPECT_EQ(coordinator.suggesting(), kSuggestCall);
  EXPECT_EQ(clock_.activeTimerCount(30s, false), 1u);

  clock_.advance(5s);
  call.kill();
  ASSERT_TRUE(waitForUses(3));
  // The 20 s before the configuration change are not counted; the call is timed from when the new
  // detector opened it.
  EXPECT_TRUE(log_.contains(QStringLiteral("MEET_DETECTED app=com.example.Call offer=shown recorded=false duration_s=5")));
}

TEST_F(MeetingSuggestionCoordinatorTest, TheAutomaticStopHearsTheCallEndThroughTheCoordinator) {
  MeetingSuggestionCoordinator coordinator;
  coordinator.start();
  auto call = std::make_unique<RecordingCall>(kSuggestCall.bundleID);
  ASSERT_TRUE(waitForUses(1));
  coordinator.accept();
  meetingActive(true);

  std::vector<MeetStopReason> stops;
  // The callbacks refer to the coordinator and to stops, so the monitor is declared after both and
  // is destroyed before them.
  MeetAutoStopMonitor monitor(
      {20, 0}, clock_.monotonicNow(), kSuggestCall.bundleID, [] { return std::optional<std::chrono::milliseconds>(); },
      [&coordinator] { coordinator.pollMicUsage(); }, 5, [&](MeetStopReason reason) { stops.push_back(reason); });
  monitor.start();
  call->kill();
  // The monitor has to have noticed that nobody holds the microphone before the clock moves, since
  // the stop is expected 20 s after that.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return monitor.holderCount() == 0; }));
  clock_.advance(20s);
  EXPECT_EQ(stops, std::vector<MeetStopReason>{MeetStopReason::callEnded});
}

TEST_F(MeetingSuggestionCoordinatorTest, WithoutWatchedApplicationsNothingIsDetected) {
  useDetection({{"apps", QJsonArray{}}});
  MeetingSuggestionCoordinator coordinator;
  coordinator.start();
  RecordingCall call(kSuggestCall.bundleID);
  // No event is expected, so there is nothing to wait for: real time has to pass, followed by a
  // direct look, before the empty list means anything.
  settle();
  coordinator.pollMicUsage();
  EXPECT_TRUE(uses_.empty());
  EXPECT_FALSE(coordinator.suggesting());
  // The missing start line shows that detection was not begun at all, rather than begun without
  // finding anything.
  EXPECT_FALSE(log_.contains(QStringLiteral("MEET_DETECT_START")));
}

}  // namespace
