/*
 * Runs the reporter against a local test service and a manual clock, and checks when it posts the
 * application's state, which bytes it posts and when it stays silent. An attempt is due five
 * seconds after the last change and another at each hourly tick counted from the start. A body
 * answered with success is stored in the settings, and an equal body is not sent again, even after
 * a restart. Most tests store a session, call started(), move the clock, then wait for an upload
 * or let real time pass to show that none came. The clock moves only the reporter's time; requests
 * and answers take real time, so they are waited for separately.
 */
#include "app/app_state_reporter.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "account/account_settings.h"
#include "account/user_session_manager.h"
#include "app/app_settings.h"
#include "app/app_state_snapshot.h"
#include "core/core_settings.h"
#include "core/json_encoder.h"
#include "core/notification_names.h"
#include "core/remote_config.h"
#include "platform/base/bundle.h"
#include "platform/base/notification_center.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"
#include "tests/support/manual_clock.h"
#include "tests/support/stored_session.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

using namespace std::chrono_literals;

namespace {

const QString kPath = QStringLiteral("/zoved/sync-state");

UserDefaults& defaults() { return UserDefaults::standard(); }

void post(const QString& name) { NotificationCenter::defaultCenter().post(name); }

class AppStateReporterTest : public ::testing::Test {
 protected:
  // The clock pointer is borrowed from installManualClock(). restart() has to fetch it again,
  // because the shared instances it belonged to have been reset.
  void SetUp() override {
    clock = &installManualClock();
    TestEnvironment::useTestService(service);
  }

  // A session a previous run left signed in, found when the manager is made.
  void storeSignedInUser(const QString& email = "user@example.com") {
    // The skip, like the assertion below, leaves only this helper and not the test that called it.
    // That is why callers check IsSkipped() and HasFatalFailure() right afterwards.
    if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the test keyring of scripts/test";
    ASSERT_TRUE(StoredSession::store(email));
  }

  // The session made first, as at launch, then the reporter started.
  // A signed-in session checks its profile at creation and stores the role,
  // which posts a settings change; that is over before the reporter starts.
  void started() {
    // The counter has to exist before the first call of shared(), which creates the manager and
    // with it the profile check; a post made earlier would go uncounted and the wait below would
    // time out.
    PostCounter roleStored(NotificationName::appSettingsDidChange);
    if (UserSessionManager::shared().isAuthenticated()) {
      ASSERT_TRUE(TestEnvironment::waitUntil([&] { return roleStored.count > 0; }));
    }
    // Delivers whatever is still queued, so that no leftover change reaches the reporter after its
    // start and moves the five-second deadline the tests measure.
    TestEnvironment::processEvents();
    AppStateReporter::shared().start();
  }

  // Fresh services over the same files, as in a new run of the application.
  void restart() {
    // The service belongs to the fixture and is not reset, so its recorded requests keep counting
    // across a restart.
    SharedInstances::reset();
    SharedInstances::install(std::make_unique<Bundle>(TestEnvironment::resourcesDir()));
    clock = &installManualClock();
  }

  std::vector<RecordedRequest> uploads() const { return service.requests(kPath); }
  // True once at least `n` requests have arrived. A test that needs an exact number calls settle()
  // afterwards and then compares the size.
  bool waitForUploads(std::size_t n) {
    return TestEnvironment::waitUntil([&] { return uploads().size() >= n; });
  }
  // Time for an attempt that must send nothing to show it did.
  void settle() {
    // The condition never holds, so this waits the full 300 ms of real time while the manual clock
    // stands still.
    TestEnvironment::waitUntil([] { return false; }, 300ms);
  }

  // Empty until a request has been answered with success; a failed answer leaves it as it was.
  std::optional<QByteArray> stored() const { return AppSettings::shared().lastUploadedAppState(); }

  ManualClock* clock = nullptr;
  TestService service;
};

}  // namespace

TEST_F(AppStateReporterTest, ABurstOfChangesGivesOneCompactSortedUploadFiveSecondsAfterTheLast) {
  storeSignedInUser();
  if (IsSkipped() || HasFatalFailure()) return;
  started();

  for (int i = 0; i < 10; ++i) {
    post(NotificationName::appSettingsDidChange);
    // No advance follows the tenth post, so the clock stands at 9 x 400 ms = 3.6 s, the moment of
    // the last change. A delay counted from the first post would end at 5 s, only 1.4 s later, and
    // fail the check below.
    if (i < 9) clock->advance(400ms);
  }
  clock->advance(5s - 1ms);
  settle();
  EXPECT_EQ(uploads().size(), 0u);

  clock->advance(1ms);
  ASSERT_TRUE(waitForUploads(1));
  settle();
  ASSERT_EQ(uploads().size(), 1u);

  // A copy, since uploads() returns a temporary vector; `body` below refers into this copy.
  const RecordedRequest request = uploads().front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, kPath);
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_FALSE(request.hasHeader("authorization"));

  const QByteArray& body = request.body;
  EXPECT_TRUE(body.startsWith(R"({"email":"user@example.com","snapshot":{"counts":{"dictionary_words":0,)"
                              R"("meeting_chat_threads":0,"meeting_failed_audio_mb":0,)"))
      << body.toStdString();
  EXPECT_TRUE(body.contains(R"(},"device":{"app_version":"1.0.0","build_number":"1",)"));
  EXPECT_TRUE(body.contains(R"(},"features":{"cloud_whisper_enabled":false,"dictation_queue_enabled":false,)"
                            R"("email_subscribed":true,"engine_choice_made":false,)"));
  EXPECT_TRUE(body.contains(R"(},"schema_version":1,"settings":{"dictation_engine":"local",)"));
  EXPECT_TRUE(body.endsWith("}}"));
  // Nothing between tokens: re-encoding the parsed body changes no byte.
  EXPECT_EQ(JsonEncoder::encodeSorted(QJsonDocument::fromJson(body).object()), body);
  EXPECT_EQ(stored(), body);
}

TEST_F(AppStateReporterTest, AfterARestartTheSameStateSendsNothingUntilSomethingChanges) {
  storeSignedInUser();
  if (IsSkipped() || HasFatalFailure()) return;
  started();
  clock->advance(5s);
  ASSERT_TRUE(waitForUploads(1));
  // The service records a request before the reporter has handled its answer. Restarting in
  // between would lose the stored body, and the next run would send the same state again.
  TestEnvironment::waitUntil([&] { return stored().has_value(); });

  restart();
  started();
  clock->advance(5s);
  settle();
  EXPECT_EQ(uploads().size(), 1u);
  // The identical body made it clean: the hourly tick stays silent.
  clock->advance(1h);
  settle();
  EXPECT_EQ(uploads().size(), 1u);

  defaults().setBool("zoved.soundsMuted", true);
  post(NotificationName::appSettingsDidChange);
  clock->advance(5s);
  ASSERT_TRUE(waitForUploads(2));
  EXPECT_TRUE(uploads().back().body.contains(R"("sounds_muted":true)"));
}

TEST_F(AppStateReporterTest, AFailedAnswerKeepsItDirtyUntilTheNextHourlyTick) {
  storeSignedInUser();
  if (IsSkipped() || HasFatalFailure()) return;
  service.script("POST", kPath, {ScriptedAnswer::json(500, "{}"), ScriptedAnswer::json(200, "{}")});
  LogCapture logs;
  started();

  clock->advance(5s);
  ASSERT_TRUE(waitForUploads(1));
  TestEnvironment::waitUntil([&] { return logs.contains("AppStateReporter: non-2xx 500"); });
  EXPECT_TRUE(logs.contains("AppStateReporter: non-2xx 500"));
  EXPECT_EQ(stored(), std::nullopt);

  // No retry before the tick, which comes one hour after start.
  clock->advance(1h - 5s - 1ms);
  settle();
  EXPECT_EQ(uploads().size(), 1u);
  clock->advance(1ms);
  ASSERT_TRUE(waitForUploads(2));
  EXPECT_EQ(uploads().at(1).body, uploads().at(0).body);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return stored().has_value(); }));
  EXPECT_EQ(stored(), uploads().at(1).body);

  // Clean now: the next tick sends nothing.
  clock->advance(1h);
  settle();
  EXPECT_EQ(uploads().size(), 2u);
}

TEST_F(AppStateReporterTest, TheRemoteSwitchAndTheConsentGateEveryUpload) {
  storeSignedInUser();
  if (IsSkipped() || HasFatalFailure()) return;
  struct Case {
    const char* name;
    // True turns uploads off; nullopt means that there is no remote configuration at all.
    std::optional<bool> disabledFlag;
    std::optional<bool> consent;
    bool sends;
  };
  // Either gate alone is enough to stop an upload. Consent that was never set counts as given, so
  // only an explicit refusal blocks.
  const Case cases[] = {
      {"switch on, consent never set", true, std::nullopt, false},
      {"switch on, consent given", true, true, false},
      {"switch off, consent declined", false, false, false},
      {"switch absent, consent declined", std::nullopt, false, false},
      {"switch off, consent never set", false, std::nullopt, true},
  };
  for (const Case& c : cases) {
    restart();
    service.clearRequests();
    // With a stored body left in place, a silent case could pass merely because the state had not
    // changed.
    defaults().remove("zoved.appState.lastUploadedPayload");
    if (c.disabledFlag) {
      CoreSettings::shared().setRemoteConfigPayload(QByteArray(R"({"flags":{"app_state.disabled":)") +
                                                     (*c.disabledFlag ? "true" : "false") + "}}");
    } else {
      CoreSettings::shared().clearRemoteConfigPayload();
    }
    if (c.consent) {
      AccountSettings::shared().setShareUsageData(*c.consent);
    } else {
      // Removing the key is not the same as storing false: it restores the state of a user who was
      // never asked.
      defaults().remove("zoved.shareUsageData");
    }
    started();
    clock->advance(5s);
    if (c.sends) {
      EXPECT_TRUE(waitForUploads(1)) << c.name;
    } else {
      settle();
      EXPECT_EQ(uploads().size(), 0u) << c.name;
    }
  }
}

TEST_F(AppStateReporterTest, GivingConsentAgainUploadsWhatWasHeldBack) {
  storeSignedInUser();
  if (IsSkipped() || HasFatalFailure()) return;
  AccountSettings::shared().setShareUsageData(false);
  started();
  clock->advance(5s);
  // Covers both occasions to send, the attempt after the start and the hourly tick; refused
  // consent must hold back each.
  clock->advance(1h);
  settle();
  EXPECT_EQ(uploads().size(), 0u);

  AccountSettings::shared().setShareUsageData(true);
  post(NotificationName::appSettingsDidChange);
  clock->advance(5s);
  ASSERT_TRUE(waitForUploads(1));
  EXPECT_TRUE(uploads().front().body.contains(R"("usage_data_sharing":true)"));
}

TEST_F(AppStateReporterTest, SignedOutSendsNothingAndSigningInUploadsFiveSecondsLater) {
  if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the test keyring of scripts/test";
  LogCapture logs;
  started();
  clock->advance(5s);
  settle();
  EXPECT_EQ(uploads().size(), 0u);
  for (const Log::Record& record : logs.records()) {
    if (record.category == "AppStateReporter") {
      EXPECT_EQ(record.message, "AppStateReporter started");
    }
  }

  bool signedIn = false;
  // The callback ignores its arguments and shows only that an answer came, hence the separate
  // check of isAuthenticated(). The test posts no notification itself: the sign-in has to start
  // the five seconds, and the clock stands still however long it takes.
  UserSessionManager::shared().verifyOTP("user@example.com", "123456", [&](auto&&...) { signedIn = true; });
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return signedIn; }));
  ASSERT_TRUE(UserSessionManager::shared().isAuthenticated());
  clock->advance(5s - 1ms);
  settle();
  EXPECT_EQ(uploads().size(), 0u);
  clock->advance(1ms);
  ASSERT_TRUE(waitForUploads(1));
  EXPECT_TRUE(uploads().front().body.startsWith(R"({"email":"user@example.com",)"));
}

TEST_F(AppStateReporterTest, AChangeDuringARequestKeepsItDirtyThoughThatRequestSucceeds) {
  storeSignedInUser();
  if (IsSkipped() || HasFatalFailure()) return;
  // The first answer waits, so that the change lands while it is in flight;
  // the change's own upload then fails, leaving the hourly tick to retry.
  ScriptedAnswer slow = ScriptedAnswer::json(200, "{}");
  // Real time, not the manual clock's: the request is recorded at once, which lets the test go on
  // while the answer is still pending.
  slow.delay = 500ms;
  service.script("POST", kPath, {slow, ScriptedAnswer::json(500, "{}"), ScriptedAnswer::json(200, "{}")});
  started();

  clock->advance(5s);
  ASSERT_TRUE(waitForUploads(1));
  defaults().setBool("zoved.hideFromDock", true);
  post(NotificationName::keyBindingDidChange);
  // The first answer is handled after the change and stores the body that was sent, without the
  // new value. If that success also cleared the change, the upload expected below would never
  // come.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return stored() == uploads().front().body; }));
  EXPECT_FALSE(uploads().front().body.contains(R"("hide_from_dock":true)"));

  clock->advance(5s);
  ASSERT_TRUE(waitForUploads(2));
  EXPECT_TRUE(uploads().at(1).body.contains(R"("hide_from_dock":true)"));

  // Two advances of 5 s have passed, so this lands on the hourly tick. The body refused with 500
  // was not stored and is sent again unchanged.
  clock->advance(1h - 10s);
  ASSERT_TRUE(waitForUploads(3));
  EXPECT_EQ(uploads().at(2).body, uploads().at(1).body);
}

TEST_F(AppStateReporterTest, EveryObservedNotificationMarksItDirty) {
  storeSignedInUser();
  if (IsSkipped() || HasFatalFailure()) return;
  started();
  clock->advance(5s);
  ASSERT_TRUE(waitForUploads(1));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return stored().has_value(); }));

  // Each name gets its own changed state, so each attempt has a new body.
  const QString names[] = {
      NotificationName::appSettingsDidChange,
      NotificationName::keyBindingDidChange,
      NotificationName::microphoneRoutingStateDidChange,
      NotificationName::transcriptHistoryPersistenceDidChange,
      NotificationName::pasteLastTranscriptShortcutDidChange,
      NotificationName::authenticationStateChanged,
      NotificationName::meetingSettingsDidChange,
  };
  // Serves both as the number of uploads so far and as the next setting value, so the values run
  // from 1 to 7 and no two rounds share a state. The rounds take 10 s each, 75 s in all with the
  // first upload, so the hourly tick cannot be what sends.
  std::size_t expected = 1;
  for (const QString& name : names) {
    defaults().setInteger("zoved.dictationQueue.maxDepth", static_cast<qint64>(expected));
    // Without the notification the new state waits for the hourly tick.
    clock->advance(5s);
    settle();
    ASSERT_EQ(uploads().size(), expected) << name.toStdString();
    post(name);
    clock->advance(5s);
    ASSERT_TRUE(waitForUploads(++expected)) << name.toStdString();
    // Waits until this round's answer is handled, so that the next round starts with no request in
    // flight.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return stored() == uploads().back().body; }));
  }
}

TEST(AppStateReporterBodyTest, EqualInputsGiveIdenticalBytesWhateverTheInsertionOrder) {
  AppStateSnapshot a;
  a.features = {{"z", true}, {"a", false}};
  // This is 2^53 + 1, which a double cannot hold: passed through one, it would come out as
  // 9007199254740992.
  a.counts = {{"n", 9'007'199'254'740'993LL}};
  a.settings = {{"s", "a \"quoted\" / value"}};
  AppStateSnapshot b;
  b.settings = a.settings;
  b.counts = a.counts;
  b.features = {{"a", false}, {"z", true}};

  const std::optional<QByteArray> body = AppStateReporter::encodeRequestBody("u@example.com", a);
  ASSERT_TRUE(body.has_value());
  // Keys are sorted at every level, an empty group stays as {}, quotes are escaped and the slash
  // is not.
  EXPECT_EQ(*body, QByteArray(R"({"email":"u@example.com","snapshot":{"counts":{"n":9007199254740993},"device":{},)"
                              R"("features":{"a":false,"z":true},"schema_version":1,)"
                              R"("settings":{"s":"a \"quoted\" / value"}}})"));
  EXPECT_EQ(AppStateReporter::encodeRequestBody("u@example.com", b), body);
  // The address is part of the bytes, so the same state under another account does not equal the
  // stored body.
  EXPECT_NE(AppStateReporter::encodeRequestBody("v@example.com", b), body);
}
