/*
 * Exercises the session manager against a scripted service: sign-in by code or link, token
 * refresh, profile checks, account changes, sign-out and reloading a stored session. Tokens live
 * in the keychain and other fields in the user defaults, so many tests look at both stores as well
 * as at the manager's getters. A test that replaces the clock or the secret store does so before
 * the first session() call, which may create the shared manager. The last test covers, with plain
 * numbers, the rules that decide whether a refresh starts, joins one in flight or is held off.
 */
#include "account/account_settings.h"
#include "account/user_session_manager.h"

#include "core/core_settings.h"
#include "core/event_type.h"
#include "account/keychain_manager.h"
#include "account/log_redaction.h"
#include "account/refresh_gate.h"
#include "core/notification_names.h"
#include "core/remote_config.h"
#include "platform/base/notification_center.h"
#include "platform/base/user_defaults.h"
#include "tests/support/coro.h"
#include "tests/support/in_memory_secret_store.h"
#include "tests/support/manual_clock.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The keychain service name, not the HTTP service, which the fixture holds as testService.
const QString service = QStringLiteral("com.zoved.radodar");

// Reads the secret through a separate program, which shows that it really reached the system
// keyring under these attributes and not just a cache in this process. The result is empty when
// the entry is missing, and also when the tool cannot be run.
QString secretToolLookup(const QString& account) {
  QProcess tool;
  tool.start("secret-tool", {"lookup", "service", service, "account", account});
  tool.waitForFinished(10000);
  return QString::fromUtf8(tool.readAllStandardOutput());
}

QJsonObject sessionJsonOf(const RecordedRequest& request) { return QJsonDocument::fromJson(request.body).object(); }

class UserSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestEnvironment::useTestService(testService);
    // Info events pass, so the refresh event can be observed.
    CoreSettings::shared().setRemoteConfigPayload(R"({"flags":{"events.send_info":true}})");
  }

  // The first call may create the shared manager, so install whatever it should start with
  // beforehand.
  UserSessionManager& session() { return UserSessionManager::shared(); }

  // Signs in with a fixed code and waits for the completion. Unless a test has scripted another
  // reply, the service answers with the user Ada, id u-1, and the tokens access-1 and refresh-1.
  std::expected<void, APIError> verify(const QString& email = "user@example.com") {
    auto result = std::make_shared<std::optional<std::expected<void, APIError>>>();
    session().verifyOTP(email, "123456", [result](std::expected<void, APIError> r) { *result = r; });
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return result->has_value(); }));
    // A timeout is returned as invalidResponse too, but the EXPECT above has then already failed,
    // so it cannot pass for a refusal a test expects.
    return result->value_or(std::unexpected(APIError::invalidResponse()));
  }

  // Tracked events share one endpoint and are told apart by the event_type in their body.
  std::vector<RecordedRequest> events(const QString& name) {
    std::vector<RecordedRequest> out;
    for (const auto& r : testService.requests("/zoved/track-event")) {
      if (sessionJsonOf(r).value("event_type").toString() == name) out.push_back(r);
    }
    return out;
  }

  TestService testService;
};

}  // namespace

TEST_F(UserSessionTest, CodeVerificationStoresBothTokensInTheKeychainOnly) {
  LogCapture logs;
  PostCounter authChanges(NotificationName::authenticationStateChanged);
  ASSERT_TRUE(verify());

  EXPECT_TRUE(session().isAuthenticated());
  EXPECT_EQ(session().userEmail(), "user@example.com");
  EXPECT_EQ(session().firstName(), "Ada");
  EXPECT_EQ(session().userId(), "u-1");
  // One sign-in changes several fields but must announce the new state just once.
  EXPECT_EQ(authChanges.count, 1);
  EXPECT_EQ(secretToolLookup("refresh_token"), "refresh-1");
  EXPECT_EQ(session().currentAccessToken(), "access-1");
  EXPECT_TRUE(UserDefaults::standard().date("last_session_validation").has_value());

  const QJsonObject body = sessionJsonOf(testService.requests("/zoved/verify-otp").front());
  EXPECT_EQ(body.value("email").toString(), "user@example.com");
  EXPECT_EQ(body.value("otp").toString(), "123456");
  EXPECT_EQ(body.value("device_id").toString(), session().deviceID());
  EXPECT_TRUE(body.value("device").isObject());
  // Nobody is signed in when the code is sent, so the request can carry no access token.
  EXPECT_FALSE(testService.requests("/zoved/verify-otp").front().hasHeader("authorization"));

  // Searches the raw file instead of known keys, so a token stored there under an unexpected name
  // is found as well.
  QFile defaults(UserDefaults::standard().filePath());
  ASSERT_TRUE(defaults.open(QIODevice::ReadOnly));
  const QByteArray stored = defaults.readAll();
  EXPECT_FALSE(stored.contains("access-1"));
  EXPECT_FALSE(stored.contains("refresh-1"));
  EXPECT_FALSE(logs.allText().contains("access-1"));
  EXPECT_FALSE(logs.allText().contains("refresh-1"));
  // The address shows only redacted, at every level.
  EXPECT_TRUE(logs.contains("User authenticated successfully: u***@example.com")) << logs.allText().toStdString();
  EXPECT_FALSE(logs.allText().contains("user@example.com")) << logs.allText().toStdString();
}

TEST_F(UserSessionTest, AReplyWithoutBothTokensSignsNobodyIn) {
  // The replies fail in different ways: no refresh token, a user that is not an object, an array
  // instead of an object, and no body at all. They come with status 200, so the content alone has
  // to be judged.
  const QByteArray replies[] = {
      R"({"user":{"email":"a@b.c"},"token":"t"})",
      R"({"user":"nope","token":"t","refresh_token":"r"})",
      R"([1])",
      "",
  };
  for (const QByteArray& reply : replies) {
    testService.script("POST", "/zoved/verify-otp", ScriptedAnswer::json(200, reply));
    auto result = verify();
    ASSERT_FALSE(result) << reply.toStdString();
    EXPECT_EQ(result.error().kind, APIError::Kind::invalidResponse);
    EXPECT_FALSE(session().isAuthenticated());
    // Neither token may be left behind. The first reply does bring an access token, so saving it
    // before checking for the other would leave half a session.
    EXPECT_FALSE(KeychainManager::shared().get(service, "access_token").has_value());
    EXPECT_FALSE(KeychainManager::shared().get(service, "refresh_token").has_value());
  }
}

TEST_F(UserSessionTest, AKeychainThatRefusesTheTokensFailsTheSignIn) {
  // Put in place before the first session() call, so the manager meets a store that refuses to
  // save from the start.
  installInMemorySecretStore().refuseSaves(-1);
  auto result = verify();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, APIError::Kind::invalidResponse);
  EXPECT_FALSE(session().isAuthenticated());
  // The address must not be kept either when the tokens could not be saved, or the app would show
  // a user who is not signed in.
  EXPECT_TRUE(session().userEmail().isEmpty());

  // Activation too.
  auto activated = runTask(session().activate("link-token"));
  ASSERT_FALSE(activated);
  EXPECT_FALSE(session().isAuthenticated());
}

TEST_F(UserSessionTest, SignUpOutcomes) {
  struct Case {
    ScriptedAnswer answer;
    std::optional<APIError::Kind> error;
    // Only the dropped connection is reported as a network event. A 400 is an answer from the
    // service, so it fails the call without one.
    std::size_t networkEvents;
  };
  const Case cases[] = {
      {ScriptedAnswer::json(201, ""), std::nullopt, 0},
      {ScriptedAnswer::json(400, R"({"error":"bad"})"), APIError::Kind::invalidResponse, 0},
      {ScriptedAnswer::dropped(), APIError::Kind::networkError, 1},
  };
  for (const Case& c : cases) {
    LogCapture logs;
    // The event count and front() below must concern this case alone, so requests of the case
    // before are cleared.
    testService.clearRequests();
    testService.script("POST", "/zoved/signup", c.answer);
    auto result = std::make_shared<std::optional<std::expected<void, APIError>>>();
    session().signUp("new@example.com", [result](std::expected<void, APIError> r) { *result = r; });
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return result->has_value(); }));
    EXPECT_EQ(result->value().has_value(), !c.error.has_value());
    if (c.error) {
      EXPECT_EQ(result->value().error().kind, *c.error);
    }
    // The event is sent apart from the completion and may arrive after it, hence the wait. For a
    // row that expects none the condition holds at once.
    TestEnvironment::waitUntil([&] { return events("network_error_signup").size() >= c.networkEvents; }, 2s);
    EXPECT_EQ(events("network_error_signup").size(), c.networkEvents);
    EXPECT_EQ(sessionJsonOf(testService.requests("/zoved/signup").front()).value("email").toString(), "new@example.com");
    EXPECT_FALSE(logs.allText().contains("new@example.com")) << logs.allText().toStdString();
  }
}

TEST(LogRedaction, EmailKeepsItsFirstCharacterAndDomainOnly) {
  const std::pair<QString, QString> cases[] = {
      {"jane.doe@example.com", "j***@example.com"},
      {"a@b.c", "a***@b.c"},
      {"@example.com", "***@example.com"},
      {"odd@name@example.com", "o***@example.com"},
      {"no-domain", "***"},
      {"trailing@", "***"},
      {"", "(none)"},
  };
  for (const auto& [address, redacted] : cases) EXPECT_EQ(LogRedaction::email(address), redacted) << address.toStdString();
}

TEST_F(UserSessionTest, ActivationNeedsTheUsersEmail) {
  // Both tokens are present here; the missing e-mail alone makes the activation fail.
  testService.script("POST", "/zoved/activate",
                     ScriptedAnswer::json(200, R"({"user":{"id":"x"},"token":"t","refresh_token":"r"})"));
  auto failed = runTask(session().activate("link-token"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, APIError::Kind::invalidResponse);
  EXPECT_FALSE(session().isAuthenticated());

  testService.script("POST", "/zoved/activate",
                     ScriptedAnswer::json(200, R"({"user":{"email":"link@example.com"},"token":"t","refresh_token":"r"})"));
  ASSERT_TRUE(runTask(session().activate("link-token")));
  EXPECT_TRUE(session().isAuthenticated());
  EXPECT_EQ(session().userEmail(), "link@example.com");
  // Takes the latest request, as the refused attempt above went to the same path.
  EXPECT_EQ(sessionJsonOf(testService.requests("/zoved/activate").back()).value("token").toString(), "link-token");
}

TEST_F(UserSessionTest, ConcurrentReactiveRefreshesShareOneRequestAndCooldownsHold) {
  // Cooldowns are measured on this clock, so they pass only when the test advances it.
  ManualClock& clock = installManualClock();
  ASSERT_TRUE(verify());
  testService.clearRequests();

  // The three refreshes are asked for before one is awaited, so that they overlap. The first
  // starts the request and the others join it.
  auto first = session().reactiveTokenRefresh("batch_stt_401");
  auto second = session().reactiveTokenRefresh("meet_llm_401");
  auto third = session().reactiveTokenRefresh("smart_formatting_401");
  EXPECT_TRUE(runTask(std::move(first)));
  EXPECT_TRUE(runTask(std::move(second)));
  EXPECT_TRUE(runTask(std::move(third)));
  EXPECT_FALSE(session().isRefreshInFlight());

  const auto refreshes = testService.requests("/zoved/refresh");
  ASSERT_EQ(refreshes.size(), 1u);
  // The shared request carries the reason of the caller that started it; the reasons of those that
  // joined are not sent.
  EXPECT_EQ(refreshes[0].header("x-refresh-reason"), "batch_stt_401");
  // The refresh token travels in the body. The access token it replaces is not sent along.
  EXPECT_FALSE(refreshes[0].hasHeader("authorization"));
  EXPECT_EQ(sessionJsonOf(refreshes[0]).value("refresh_token").toString(), "refresh-1");
  EXPECT_EQ(session().currentAccessToken(), "access-2");
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return events("cloud_stt_auth_refresh").size() == 1; }));
  EXPECT_EQ(sessionJsonOf(events("cloud_stt_auth_refresh")[0]).value("properties").toObject().value("reason").toString(),
            "batch_stt_401");

  // 20 s after a success is within the cooldown of 30 s: the call still ends normally, but sends
  // nothing.
  clock.advance(20s);
  EXPECT_TRUE(runTask(session().reactiveTokenRefresh("batch_stt_401")));
  EXPECT_EQ(testService.requestCount("/zoved/refresh"), 1u);
  // Now 20 + 11 = 31 s have passed, so the next call sends a second request.
  clock.advance(11s);
  EXPECT_TRUE(runTask(session().reactiveTokenRefresh("batch_stt_401")));
  EXPECT_EQ(testService.requestCount("/zoved/refresh"), 2u);
}

TEST_F(UserSessionTest, ASteppedBackWallClockDoesNotHoldRefreshesOff) {
  ManualClock& clock = installManualClock();
  ASSERT_TRUE(verify());
  EXPECT_TRUE(runTask(session().reactiveTokenRefresh("batch_stt_401")));
  // Only the wall clock goes back a day. If the cooldown were measured on it, the last refresh
  // would seem to lie in the future and hold off new ones for about a day; it has to use a clock
  // that only moves forward.
  clock.setWallClock(clock.now().addDays(-1));
  clock.advance(31s);
  EXPECT_TRUE(runTask(session().reactiveTokenRefresh("batch_stt_401")));
  EXPECT_EQ(testService.requestCount("/zoved/refresh"), 2u);
}

TEST_F(UserSessionTest, ARefreshRedirectedToAnotherOriginTakesItsTokenNowhere) {
  ManualClock& clock = installManualClock();
  ASSERT_TRUE(verify());
  TestService elsewhere;
  // With 307 and 308 a client that follows the redirect repeats the POST with its body, which here
  // holds the refresh token. The refresh must therefore not follow them to another origin.
  for (const int status : {307, 308}) {
    testService.script("POST", "/zoved/refresh",
                       ScriptedAnswer::redirect(status, (elsewhere.baseUrl() + "/zoved/refresh").toUtf8()));
    // The result is true although the refresh fails, so success has to be judged by the token and
    // not by this value.
    EXPECT_TRUE(runTask(session().reactiveTokenRefresh("batch_stt_401")));
    clock.advance(11s);  // past the failure cooldown
  }
  EXPECT_EQ(testService.requestCount("/zoved/refresh"), 2u);
  EXPECT_TRUE(elsewhere.requests().empty());
  // A failure like any network one: still signed in, with the old token.
  EXPECT_TRUE(session().isAuthenticated());
  EXPECT_EQ(session().currentAccessToken(), "access-1");
}

TEST_F(UserSessionTest, ARefusedRefreshSignsOutAndOtherFailuresDoNot) {
  ManualClock& clock = installManualClock();
  ASSERT_TRUE(verify());
  PostCounter authChanges(NotificationName::authenticationStateChanged);
  PostCounter logouts(NotificationName::userDidLogout);

  // A server error says nothing about whether the refresh token is still valid, so the session and
  // the old access token are kept.
  testService.script("POST", "/zoved/refresh", ScriptedAnswer::json(500, "oops"));
  EXPECT_TRUE(runTask(session().reactiveTokenRefresh("batch_stt_401")));
  EXPECT_TRUE(session().isAuthenticated());
  EXPECT_EQ(session().currentAccessToken(), "access-1");

  // The failure cooldown holds the next caller off for ten seconds.
  EXPECT_TRUE(runTask(session().reactiveTokenRefresh("batch_stt_401")));
  EXPECT_EQ(testService.requestCount("/zoved/refresh"), 1u);

  // 11 s are past the failure cooldown of 10 s. Without this step the scripted 401 would not be
  // asked for.
  clock.advance(11s);
  // A 401 to the refresh itself means that the refresh token is no longer accepted. Nothing is
  // left to renew the session with, so the manager signs out and removes both tokens.
  testService.script("POST", "/zoved/refresh", ScriptedAnswer::json(401, R"({"error":"revoked"})"));
  EXPECT_TRUE(runTask(session().reactiveTokenRefresh("batch_stt_401")));
  EXPECT_FALSE(session().isAuthenticated());
  EXPECT_FALSE(KeychainManager::shared().get(service, "access_token").has_value());
  EXPECT_FALSE(KeychainManager::shared().get(service, "refresh_token").has_value());
  EXPECT_EQ(authChanges.count, 1);
  // A session ended by the service announces the changed state but not userDidLogout, so listeners
  // to that notification do not run here.
  EXPECT_EQ(logouts.count, 0);
}

TEST_F(UserSessionTest, ARefreshWhoseProfileCheckIsRefusedStillEnds) {
  installManualClock();
  ASSERT_TRUE(verify());
  // A refresh is followed by a profile check, and a refused profile check normally asks for a
  // refresh. If this one did so and waited, it would wait for the very refresh it is part of and
  // neither would end.
  testService.script("GET", "/zoved/me", ScriptedAnswer::json(401, R"({"error":"expired"})"));
  // The limit of five seconds turns such a mutual wait into a failure instead of a hang.
  EXPECT_TRUE(runTask(session().reactiveTokenRefresh("batch_stt_401"), 5s));
  EXPECT_FALSE(session().isRefreshInFlight());
  EXPECT_EQ(testService.requestCount("/zoved/refresh"), 1u);
  EXPECT_EQ(testService.requestCount("/zoved/me"), 1u);
}

TEST_F(UserSessionTest, TheChatKeyRetriesOnceAfterARefresh) {
  installManualClock();
  ASSERT_TRUE(verify());
  // The answers are given out in order: the first request is refused and its repetition succeeds.
  testService.script("GET", "/zoved/support/chat-key",
                     {ScriptedAnswer::json(401, "{}"),
                      ScriptedAnswer::json(200, R"({"success":true,"chat_key":"second","email":"user@example.com"})")});
  auto key = runTask(session().fetchSupportChatKey());
  ASSERT_TRUE(key);
  EXPECT_EQ(key->chatKey, "second");
  // The reply has no nickname; a missing one is read as empty and does not make the answer
  // unusable.
  EXPECT_EQ(key->nickname, "");
  const auto refreshes = testService.requests("/zoved/refresh");
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(refreshes[0].header("x-refresh-reason"), "support_chat_401");
  const auto asks = testService.requests("/zoved/support/chat-key");
  ASSERT_EQ(asks.size(), 2u);
  EXPECT_EQ(asks[0].header("authorization"), "Bearer access-1");
  // The repeated request must take the token anew after the refresh. Sending the one used before
  // would be refused again.
  EXPECT_EQ(asks[1].header("authorization"), "Bearer access-2");
  EXPECT_EQ(asks[1].header("x-app-version"), "1.0.0");

  // An unusable answer, and a server error without a refresh.
  testService.script("GET", "/zoved/support/chat-key", ScriptedAnswer::json(200, R"({"success":false})"));
  EXPECT_EQ(runTask(session().fetchSupportChatKey()).error().kind, APIError::Kind::invalidResponse);
  testService.script("GET", "/zoved/support/chat-key", ScriptedAnswer::json(500, "{}"));
  EXPECT_TRUE(runTask(session().fetchSupportChatKey()).error().isServerError(500));
  // Still the one refresh from the start: a 500 is passed on to the caller as it is, for a new
  // token would not help.
  EXPECT_EQ(testService.requestCount("/zoved/refresh"), 1u);
}

TEST_F(UserSessionTest, AccountDeletionAndEmailPreferences) {
  ASSERT_TRUE(verify());
  PostCounter settings(NotificationName::appSettingsDidChange);
  ASSERT_TRUE(runTask(session().setEmailSubscription(false)));
  EXPECT_FALSE(session().emailSubscribed());
  EXPECT_EQ(UserDefaults::standard().storedBool("email_subscribed"), false);
  // Changing the preference tells the rest of the app once, after which both the getter and the
  // stored value are false.
  EXPECT_EQ(settings.count, 1);
  EXPECT_EQ(sessionJsonOf(testService.requests("/zoved/email-preferences").front()).value("subscribed"), QJsonValue(false));

  // A refused deletion must leave the user signed in, because the account still exists.
  testService.script("POST", "/zoved/delete-account", ScriptedAnswer::json(403, "{}"));
  EXPECT_TRUE(runTask(session().deleteAccount("user@example.com")).error().isServerError(403));
  EXPECT_TRUE(session().isAuthenticated());

  testService.script("POST", "/zoved/delete-account", ScriptedAnswer::json(200, "{}"));
  ASSERT_TRUE(runTask(session().deleteAccount("user@example.com")));
  // Once the service has confirmed the deletion, the local session ends without a separate logout
  // call.
  EXPECT_FALSE(session().isAuthenticated());
  EXPECT_EQ(sessionJsonOf(testService.requests("/zoved/delete-account").back()).value("confirm_email").toString(),
            "user@example.com");
}

TEST_F(UserSessionTest, SignOutKeepsOnboardingAndCounters) {
  ASSERT_TRUE(verify());
  session().completeOnboarding();
  session().updateUserRole(UserRole::admin);
  AccountSettings::shared().setAdminSessionContentLogging(true);
  // The gate opens when the user is an admin and the admin's logging setting is on. It is worked
  // out on request here, after both have been set.
  session().recomputeSessionContentLoggingGate();
  EXPECT_EQ(UserDefaults::standard().storedBool("DataSharingEnabled"), true);

  PostCounter authChanges(NotificationName::authenticationStateChanged);
  session().logout();
  // A logout when already signed out does no harm but is announced again, hence the count of two.
  session().logout();
  EXPECT_EQ(authChanges.count, 2);
  EXPECT_TRUE(session().hasCompletedOnboarding());
  // Role, e-mail preference and logging gate return to their defaults, so the next user of this
  // installation does not inherit an admin's rights or choices. Onboarding is kept, as checked
  // above.
  EXPECT_EQ(session().userRole(), UserRole::user);
  EXPECT_TRUE(session().emailSubscribed());
  EXPECT_EQ(UserDefaults::standard().storedBool("DataSharingEnabled"), false);
  EXPECT_FALSE(UserDefaults::standard().contains("zoved.adminSessionContentLogging"));
  EXPECT_FALSE(UserDefaults::standard().contains("user_email"));
}

TEST_F(UserSessionTest, TheStoredSessionLoadsFromTheRefreshToken) {
  struct Case {
    bool access;
    bool refresh;
    bool signedIn;
  };
  // The refresh token alone decides: without an access token a new one can be fetched, whereas an
  // access token by itself could not be renewed once it expires.
  for (const Case c : {Case{true, false, false}, Case{false, true, true}, Case{false, false, false}}) {
    (void)KeychainManager::shared().remove(service, "access_token");
    (void)KeychainManager::shared().remove(service, "refresh_token");
    if (c.access) (void)KeychainManager::shared().save("a", service, "access_token");
    if (c.refresh) (void)KeychainManager::shared().save("r", service, "refresh_token");
    // The manager stores this role as "admin". The spelling with a capital does not make an admin;
    // the role comes out as plain user.
    UserDefaults::standard().setString("user_role", "Admin");
    // A separate instance is used because the stored session is loaded on construction; the shared
    // manager may already exist.
    UserSessionManager fresh;
    EXPECT_EQ(fresh.isAuthenticated(), c.signedIn);
    EXPECT_EQ(fresh.userRole(), UserRole::user);
  }
}

TEST_F(UserSessionTest, UserObjectsAreTakenOverFieldByField) {
  ASSERT_TRUE(verify());
  // The reply below names no role. The user must then drop back to the ordinary role and not stay
  // an admin.
  session().updateUserRole(UserRole::admin);
  testService.script("GET", "/zoved/me",
                     ScriptedAnswer::json(200, R"({"user":{"first_name":"","about":"","referral_code":"R1",)"
                                               R"("email_unsubscribed":true,"id":""}})"));
  PostCounter settings(NotificationName::appSettingsDidChange);
  // Signing in has just stored this date, which would make a new check unnecessary. Its return
  // also serves as the sign that the answer has been applied.
  UserDefaults::standard().remove("last_session_validation");
  session().validateSessionIfNeeded();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return UserDefaults::standard().contains("last_session_validation"); }));
  // An empty first name or id leaves the known value alone, while an empty "about" is taken over,
  // since a user may clear that text.
  EXPECT_EQ(session().firstName(), "Ada");
  EXPECT_EQ(session().userAbout(), "");
  EXPECT_EQ(session().referralCode(), "R1");
  EXPECT_EQ(session().userId(), "u-1");
  // The service sends the opposite of what is kept: email_unsubscribed true becomes
  // emailSubscribed false.
  EXPECT_FALSE(session().emailSubscribed());
  EXPECT_EQ(session().userRole(), UserRole::user);
  EXPECT_EQ(settings.count, 1);
  EXPECT_EQ(testService.requests("/zoved/me").back().header("authorization"), "Bearer access-1");
}

// The on-demand check asks even right after another one, ends once the
// answer is applied, and a refused token ends only after its refresh.
TEST_F(UserSessionTest, AnOnDemandProfileCheckAppliesTheAnswerBeforeItEnds) {
  ASSERT_TRUE(verify());
  testService.script("GET", "/zoved/me",
                     ScriptedAnswer::json(200, R"({"user":{"id":"u-1","first_name":"Adele","about":"Looms"}})"));
  runTask(session().validateSession());
  EXPECT_EQ(session().firstName(), "Adele");
  EXPECT_EQ(session().userAbout(), "Looms");
  // Exactly one, so the sign-in itself had sent no profile request.
  EXPECT_EQ(testService.requestCount("/zoved/me"), 1u);

  testService.script("GET", "/zoved/me", ScriptedAnswer::json(401, R"({"error":"expired"})"));
  runTask(session().validateSession());
  EXPECT_EQ(testService.requestCount("/zoved/refresh"), 1u);
  EXPECT_EQ(session().currentAccessToken(), "access-2");
}

// Two checks' answers can cross on the way back: the one sent first, landing
// last, is out of date and leaves the newer role and fields alone.
TEST_F(UserSessionTest, AnOlderProfileAnswerLandingLastChangesNothing) {
  ASSERT_TRUE(verify());
  ScriptedAnswer older =
      ScriptedAnswer::json(200, R"({"user":{"id":"u-1","first_name":"Old","role":"user"}})");
  // The service receives the first request but keeps back its answer until releaseHeldAnswers is
  // called.
  older.held = true;
  testService.script("GET", "/zoved/me",
                     {older, ScriptedAnswer::json(200, R"({"user":{"id":"u-1","first_name":"New","role":"admin"}})")});
  auto first = session().validateSession();
  // The first request must have arrived before the second is sent; otherwise the held answer could
  // go to the second check and the order would be reversed.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return testService.requestCount("/zoved/me") == 1; }));
  ASSERT_TRUE(runTask(session().validateSession()));
  // The newer answer is fully applied at this point, so a later change can come only from the
  // older one.
  ASSERT_EQ(session().userRole(), UserRole::admin);

  testService.releaseHeldAnswers();
  ASSERT_TRUE(runTask(std::move(first)));
  EXPECT_EQ(session().userRole(), UserRole::admin);
  EXPECT_EQ(session().firstName(), "New");
  // The stored role is checked too. If the late answer reached only the defaults, the user would
  // lose the admin role at the next start.
  EXPECT_EQ(UserDefaults::standard().string("user_role"), "admin");
}

TEST_F(UserSessionTest, StatisticsAreSyncedOnceAfterTheFirstSignInAndAtEverySignedInLaunch) {
  auto syncKinds = [&] {
    QStringList kinds;
    for (const auto& r : testService.requests("/zoved/sync-stats")) kinds << sessionJsonOf(r).value("event_type").toString();
    return kinds;
  };
  ASSERT_TRUE(verify());
  // The sync follows the sign-in on its own and may end after it, so it is waited for before
  // logging out.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return syncKinds().size() == 1; }));
  session().logout();
  ASSERT_TRUE(verify());
  TestEnvironment::processEvents();
  // The second sign-in adds nothing: the initial sync belongs to the first one and is not repeated
  // after a logout.
  EXPECT_EQ(syncKinds(), QStringList({"initial_auth"}));

  // A launch that finds the session signed in syncs and checks the profile.
  testService.clearRequests();
  // Stands in for a new launch: a second manager is built from the session the sign-in has left in
  // storage.
  UserSessionManager relaunched;
  // Both conditions are awaited together because the sync and the profile check may arrive in
  // either order.
  ASSERT_TRUE(TestEnvironment::waitUntil(
      [&] { return syncKinds() == QStringList({"app_launch"}) && testService.requestCount("/zoved/me") == 1; }));
}

TEST(RefreshGate, DecisionsAndCooldowns) {
  using RefreshGate::Decision;
  // The table gives times in whole seconds; the gate takes its points in time as milliseconds.
  const auto at = [](int s) { return std::chrono::milliseconds(s * 1000); };
  struct Case {
    std::optional<int> success;
    std::optional<int> failure;
    bool inFlight;
    Decision expected;
  };
  // Decided at 100 s, with cooldowns of 30 s after a success and 10 s after a failure. The order
  // of the rules shows where several apply: a recent success throttles even while a refresh is in
  // flight, but a refresh in flight is joined even within the failure cooldown. A success at 110
  // gives a negative age of -10 s, which is below 30 and so still throttles.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, Decision::start},
      {std::nullopt, std::nullopt, true, Decision::joinInFlight},
      {80, std::nullopt, true, Decision::throttled},    // 20 s after a success
      {69, std::nullopt, false, Decision::start},       // 31 s after
      {std::nullopt, 95, false, Decision::failureCooldown},
      {std::nullopt, 89, false, Decision::start},
      {std::nullopt, 95, true, Decision::joinInFlight},
      {110, std::nullopt, false, Decision::throttled},  // a success "in the future"
  };
  for (const Case& c : cases) {
    auto success = c.success ? std::optional(at(*c.success)) : std::nullopt;
    auto failure = c.failure ? std::optional(at(*c.failure)) : std::nullopt;
    EXPECT_EQ(RefreshGate::decide(at(100), success, failure, c.inFlight, 30, 10), c.expected);
  }
  // A cooldown of zero switches the throttle off, even when the last success was at this very
  // moment.
  EXPECT_EQ(RefreshGate::decide(at(100), at(100), std::nullopt, false, 0, 10), Decision::start);
  // A configured cooldown is used from 0 up to and including 3600; one that is outside this range
  // or absent gives way to the fallback of 30. Zero is a valid setting and not taken for a missing
  // one.
  EXPECT_EQ(RefreshGate::cooldown(3600, 30), 3600);
  EXPECT_EQ(RefreshGate::cooldown(3601, 30), 30);
  EXPECT_EQ(RefreshGate::cooldown(-5, 30), 30);
  EXPECT_EQ(RefreshGate::cooldown(std::nullopt, 30), 30);
  EXPECT_EQ(RefreshGate::cooldown(0, 30), 0);
}
