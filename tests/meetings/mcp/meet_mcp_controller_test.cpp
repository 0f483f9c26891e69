/*
 * Drives the shared MCP controller through its switches and checks when it serves, why it stops
 * and how it answers calls. A test first puts a configuration in place, then sets the user's
 * switch if it needs one, and then starts the controller; later changes reach it through notices,
 * so the tests poll for the new state. Calls are mostly made straight through the controller's
 * answer function, while one test connects to the real socket. The captured log shows the reason
 * for a stop, and the settings show which calls were counted.
 */
#include "meetings/mcp/meet_mcp_controller.h"

#include "account/account_telemetry.h"
#include "account/user_session_manager.h"
#include "core/event_type.h"
#include "core/notification_names.h"
#include "core/telemetry.h"
#include "meetings/config/meet_config.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/mcp/meet_mcp_settings.h"
#include "meetings/store/meeting_database.h"
#include "platform/base/notification_center.h"
#include "platform/base/user_defaults.h"
#include "tests/meetings/mcp/mcp_socket_client.h"
#include "tests/support/manual_clock.h"
#include "tests/support/meet_config_documents.h"
#include "tests/support/stored_session.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using MeetMCPWire::ErrorCode;
using MeetMCPWire::Op;

// Leaves out the default for the switch, unlike the two documents after it, so tests using it
// store the user's switch themselves before they expect serving.
const QByteArray featureOn = R"({"feature":{"enabled":true,"meeting_mcp_enabled":true}})";
const QByteArray featureOnDefaultOn =
    R"({"feature":{"enabled":true,"meeting_mcp_enabled":true},"mcp":{"default_on":true}})";
const QByteArray featureOnDefaultOff =
    R"({"feature":{"enabled":true,"meeting_mcp_enabled":true},"mcp":{"default_on":false}})";
const QByteArray featureOff = R"({"feature":{"enabled":true,"meeting_mcp_enabled":false}})";

// Events as the account session would send them.
class RecordedTelemetry : public TelemetryBackend {
 public:
  // The provider hands out a pointer to this object, so it must not stay installed once the object
  // is gone; the destructor puts the account telemetry back for that reason.
  RecordedTelemetry() {
    Telemetry::setBackendProvider([this] { return this; });
  }
  ~RecordedTelemetry() override { installAccountTelemetry(); }

  bool isUsageDataSharingEnabled() const override { return true; }
  void trackEvent(EventType event, QVariantMap properties) override {
    // Events may arrive from a thread other than the test's, so the list is changed under the
    // mutex and a reader has to hold it too.
    std::lock_guard lock(mutex);
    events.emplace_back(event, std::move(properties));
  }
  // Records the event like trackEvent and reports success before returning, so a caller that waits
  // for the completion isn't left hanging.
  void sendEvent(EventType event, QVariantMap properties, std::function<void(bool)> completion) override {
    trackEvent(event, std::move(properties));
    if (completion) completion(true);
  }
  void sendSessionData(const SessionRecord&) override {}
  QString deviceID() const override { return QStringLiteral("device"); }
  std::optional<QString> currentAccessToken() const override { return std::nullopt; }

  std::mutex mutex;
  std::vector<std::pair<EventType, QVariantMap>> events;
};

class MeetMCPControllerTest : public ::testing::Test {
 protected:
  // Points the app at the test service before the document is cached. Tests call this before
  // start(), which decides from the configuration whether to serve.
  void useConfig(const QByteArray& document) {
    TestEnvironment::useTestService(service);
    MeetConfigDocuments::useCached(document);
  }

  // The service sends a new document and the store takes it.
  void serveConfig(const QByteArray& document) {
    service.script("GET", "/zoved/meet-config", ScriptedAnswer::json(200, document));
    // The counter is set up before the refresh, so a notice posted during the refresh is counted
    // too. A failed wait ends only this helper; the calling test goes on to its own checks.
    PostCounter changes(NotificationName::meetConfigDidChange);
    MeetConfigStore::shared().refresh();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return changes.count > 0; }));
  }

  // Lets queued notices re-apply.
  bool servingBecomes(bool serving) {
    return TestEnvironment::waitUntil([&] { return controller().isServing() == serving; });
  }

  // False without a private keyring or when the session can't be stored; callers then skip their
  // test rather than fail it.
  bool signIn() {
    if (!TestEnvironment::privateKeyringAvailable()) return false;
    return StoredSession::store();
  }

  static MeetMCPController& controller() { return MeetMCPController::shared(); }
  static bool socketFileExists() { return QFileInfo::exists(MeetMCPController::socketPath()); }
  static MeetMCPWire::Args noArgs() { return {}; }

  TestService service;
  LogCapture log;
};

}  // namespace

TEST(MeetMCPAccessPolicyTest, TheSwitchesComeBeforeTheSignIn) {
  struct Case {
    bool feature, user, signedIn;
    std::optional<ErrorCode> refusal;
  };
  // All eight combinations are listed. Six have a switch off and give unavailable whatever the
  // sign-in says; with both switches on, the sign-in alone decides between signedOut and no
  // refusal.
  const Case cases[] = {
      {false, false, false, ErrorCode::unavailable}, {false, false, true, ErrorCode::unavailable},
      {false, true, false, ErrorCode::unavailable},  {false, true, true, ErrorCode::unavailable},
      {true, false, false, ErrorCode::unavailable},  {true, false, true, ErrorCode::unavailable},
      {true, true, false, ErrorCode::signedOut},     {true, true, true, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MeetMCPAccessPolicy::refusal({.featureEnabled = c.feature, .userEnabled = c.user, .signedIn = c.signedIn}),
              c.refusal)
        << c.feature << c.user << c.signedIn;
  }
}

TEST_F(MeetMCPControllerTest, TheSocketLiesInTheApplicationDataFolderWhereTheHelperLooks) {
  EXPECT_EQ(MeetMCPController::socketPath().toStdString(),
            MeetMCPWire::socketPath(MeetMCPController::bundleID().toStdString()));
  EXPECT_EQ(MeetMCPController::bundleID(), "com.zoved.radodar");
}

TEST_F(MeetMCPControllerTest, StartingTwiceObservesOnce) {
  useConfig(featureOff);
  NotificationCenter& center = NotificationCenter::defaultCenter();
  // Other parts of the process may observe the same notices, so the counts before the start serve
  // as the baseline, and two starts may add just one to each.
  const std::size_t config = center.observerCount(NotificationName::meetConfigDidChange);
  const std::size_t settings = center.observerCount(NotificationName::meetingSettingsDidChange);
  controller().start();
  controller().start();
  EXPECT_EQ(center.observerCount(NotificationName::meetConfigDidChange), config + 1);
  EXPECT_EQ(center.observerCount(NotificationName::meetingSettingsDidChange), settings + 1);
  EXPECT_FALSE(controller().isServing());
}

TEST_F(MeetMCPControllerTest, AtLaunchAnUntouchedSwitchDefaultingOffKeepsTheServerStopped) {
  useConfig(featureOnDefaultOff);
  controller().start();
  EXPECT_FALSE(controller().isServing());
  EXPECT_FALSE(socketFileExists());
}

TEST_F(MeetMCPControllerTest, AtLaunchAnUntouchedSwitchDefaultingOnServes) {
  useConfig(featureOnDefaultOn);
  controller().start();
  // Checked without waiting: start() must have the server listening, with its socket file in
  // place, by the time it returns.
  EXPECT_TRUE(controller().isServing());
  EXPECT_TRUE(socketFileExists());
  EXPECT_TRUE(log.contains("MEET_MCP_LISTEN on"));

  // A stored switch wins over the default.
  MeetMCPSettings::setEnabled(false);
  EXPECT_TRUE(servingBecomes(false));
}

TEST_F(MeetMCPControllerTest, TheSwitchStopsAndRestartsTheServer) {
  useConfig(featureOn);
  MeetMCPSettings::setEnabled(true);
  controller().start();
  ASSERT_TRUE(controller().isServing());

  MeetMCPSettings::setEnabled(false);
  ASSERT_TRUE(servingBecomes(false));
  EXPECT_TRUE(log.contains("MEET_MCP_LISTEN off reason=user_off"));
  EXPECT_FALSE(socketFileExists());

  MeetMCPSettings::setEnabled(true);
  ASSERT_TRUE(servingBecomes(true));
  EXPECT_TRUE(socketFileExists());

  controller().shutdown();
  // Unlike a change of the switch, shutdown is checked at once, so the server must have stopped
  // when the call returns. The reason "quit" can't be mistaken for the earlier user_off stop in
  // the same log.
  EXPECT_FALSE(controller().isServing());
  EXPECT_TRUE(log.contains("MEET_MCP_LISTEN off reason=quit"));
  EXPECT_FALSE(socketFileExists());
}

TEST_F(MeetMCPControllerTest, TheFeatureGoingOffStopsWithItsOwnReasonUnlessTheSwitchIsOffToo) {
  useConfig(featureOn);
  MeetMCPSettings::setEnabled(true);
  controller().start();
  ASSERT_TRUE(controller().isServing());

  serveConfig(featureOff);
  ASSERT_TRUE(servingBecomes(false));
  EXPECT_TRUE(log.contains("MEET_MCP_LISTEN off reason=feature_off"));

  serveConfig(featureOn);
  ASSERT_TRUE(servingBecomes(true));

  // Both off at once: the user's switch names the reason. The switch is
  // stored without its notice, so the configuration's notice applies both.
  UserDefaults::standard().setBool(MeetMCPSettings::enabledKey, false);
  serveConfig(featureOff);
  ASSERT_TRUE(servingBecomes(false));
  // The log covers the whole test, but the first stop was made with the switch on and checked for
  // feature_off, so this line is expected from the second stop.
  EXPECT_TRUE(log.contains("MEET_MCP_LISTEN off reason=user_off"));
}

TEST_F(MeetMCPControllerTest, APeerThatIsNotTheHelperIsClosedUnanswered) {
  useConfig(featureOn);
  MeetMCPSettings::setEnabled(true);
  // Set before the start, so no connection can be judged against another path. Nothing is created
  // at this path, so the test process can't match it.
  controller().setHelperPath(TestEnvironment::homeDir() + "/no-such-helper");
  controller().start();
  ASSERT_TRUE(controller().isServing());

  McpSocketClient client(MeetMCPController::socketPath().toStdString());
  ASSERT_TRUE(client.connected());
  // The result is ignored, because the server may have closed the connection before the line is
  // written, and that is an acceptable outcome here.
  client.sendLine(R"({"id":1,"op":"hello","args":{"wire_version":2}})");
  EXPECT_TRUE(client.closedByServer());
  // closedByServer() keeps any bytes it received, so a reply sent before the close would turn up
  // here. After the end of the stream, readLine() returns without using up its 100 milliseconds.
  EXPECT_FALSE(client.readLine(std::chrono::milliseconds(100)).has_value());
  EXPECT_TRUE(controller().isServing());
}

TEST_F(MeetMCPControllerTest, ACallWhileSignedOutIsRefusedAndTheServerKeepsListening) {
  useConfig(featureOn);
  MeetMCPSettings::setEnabled(true);
  controller().start();
  ASSERT_TRUE(controller().isServing());
  ASSERT_FALSE(UserSessionManager::shared().isAuthenticated());

  const MeetMCPAnswer answer = MeetMCPController::answer(Op::listMeetings, noArgs());
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), (MeetMCPError{ErrorCode::signedOut, "nobody is signed in to Zoved"}));
  EXPECT_TRUE(controller().isServing());
  EXPECT_TRUE(socketFileExists());
  EXPECT_EQ(MeetMCPSettings::callsLast7Days(QDateTime::currentDateTime()), 0);
}

TEST_F(MeetMCPControllerTest, OnlyAnsweredCallsAreCounted) {
  if (!signIn()) GTEST_SKIP() << "needs the test keyring";
  // With the manual clock the time stands still between the call and the check, so lastUsedAt()
  // can be compared for equality rather than within a margin.
  ManualClock& clock = installManualClock();
  useConfig(featureOn);
  MeetMCPSettings::setEnabled(true);
  controller().start();
  ASSERT_TRUE(UserSessionManager::shared().isAuthenticated());

  const MeetMCPAnswer listed = MeetMCPController::answer(Op::listMeetings, noArgs());
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  EXPECT_EQ(nlohmann::json::parse(*listed).at("total"), 0);
  EXPECT_EQ(MeetMCPSettings::callsLast7Days(clock.now()), 1);
  EXPECT_EQ(MeetMCPSettings::lastUsedAt(), clock.now());

  // A refusal of the query service is passed on unchanged and not counted.
  MeetMCPWire::Args badID;
  badID.id = "not an id";
  const MeetMCPAnswer refused = MeetMCPController::answer(Op::getMeeting, badID);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, ErrorCode::invalidArgument);
  // The count stays at 1 from the listing above; the same value is expected at the end, after one
  // bad id, one call while switched off and one while signed out.
  EXPECT_EQ(MeetMCPSettings::callsLast7Days(clock.now()), 1);

  // Switched off: unavailable, not counted.
  MeetMCPSettings::setEnabled(false);
  const MeetMCPAnswer off = MeetMCPController::answer(Op::listMeetings, noArgs());
  ASSERT_FALSE(off.has_value());
  EXPECT_EQ(off.error(), (MeetMCPError{ErrorCode::unavailable, "Zoved Meeting MCP is turned off in Zoved"}));
  // Switched on again before the sign-out, since the switches are judged before the sign-in and an
  // off switch would give unavailable instead of signedOut.
  MeetMCPSettings::setEnabled(true);

  // Signing out reaches the workers' view without a main-thread round trip.
  UserSessionManager::shared().logout();
  // Called right after the logout with no event processing in between, so a sign-in state
  // refreshed only by a queued notice would fail here.
  const MeetMCPAnswer signedOut = MeetMCPController::answer(Op::listMeetings, noArgs());
  ASSERT_FALSE(signedOut.has_value());
  EXPECT_EQ(signedOut.error().code, ErrorCode::signedOut);
  EXPECT_EQ(MeetMCPSettings::callsLast7Days(clock.now()), 1);
}

TEST_F(MeetMCPControllerTest, ADatabaseFailureIsAnInternalErrorWithATelemetryEvent) {
  if (!signIn()) GTEST_SKIP() << "needs the test keyring";
  RecordedTelemetry telemetry;
  useConfig(featureOn);
  MeetMCPSettings::setEnabled(true);
  controller().start();
  // A folder where the database file belongs: it can't be opened.
  ASSERT_TRUE(QDir().mkpath(MeetingDatabase::defaultPath()));

  const MeetMCPAnswer answer = MeetMCPController::answer(Op::searchMeetings, [] {
    MeetMCPWire::Args args;
    args.query = "budget";
    return args;
  }());
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), MeetMCPError::internal());
  EXPECT_EQ(answer.error().message, "Zoved could not read its meetings just now");

  // Held to the end of the test, so nothing below may send telemetry from this thread: the mutex
  // isn't recursive. The lock is declared after the recorder and is therefore released before the
  // recorder is destroyed.
  std::lock_guard lock(telemetry.mutex);
  ASSERT_EQ(telemetry.events.size(), 1u);
  EXPECT_EQ(telemetry.events.front().first, EventType::meetingMcpCallFailed);
  const QVariantMap& properties = telemetry.events.front().second;
  EXPECT_EQ(properties.value("op").toString(), "search_meetings");
  // The event carries the name of the database error, while the caller gets only the general
  // internal error with its fixed message.
  EXPECT_EQ(properties.value("error").toString(), meetingDatabaseErrorName(MeetingDatabaseError::openFailed));
  EXPECT_EQ(MeetMCPSettings::callsLast7Days(QDateTime::currentDateTime()), 0);
}
