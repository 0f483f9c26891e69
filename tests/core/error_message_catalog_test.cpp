/*
 * Drives an ErrorMessageCatalog against a scripted service and checks which text it gives for a
 * code. A text can come from the built-in table, from a payload cached in CoreSettings::shared(),
 * or from a fetched answer laid over the built-in table. Tests usually script an answer, run a
 * fetch to its end, and then look at both message() and the cached bytes. The order matters for
 * the cache, which is read when a catalogue is constructed, so it has to be set before that.
 */
#include "core/error_message_catalog.h"

#include "core/core_settings.h"
#include "core/notification_names.h"
#include "platform/base/notification_center.h"
#include "platform/base/user_defaults.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

const QString defaultText = "Apologies. Something went wrong on our side. Please try again.";

class ErrorMessageCatalogTest : public ::testing::Test {
 protected:
  // Runs before the test body, so the service is in place before a catalogue is built or a request
  // goes out.
  void SetUp() override { TestEnvironment::useTestService(service); }

  // One fetch against the service, waited for.
  void fetchOnce(ErrorMessageCatalog& catalog) { QCoro::waitFor(catalog.fetch()); }

  TestService service;
};

}  // namespace

TEST_F(ErrorMessageCatalogTest, BuiltInTextsAnswerUntilTheServiceDoes) {
  ErrorMessageCatalog catalog;
  // Pins the size of the table: adding or removing a built-in text means changing this number too.
  EXPECT_EQ(ErrorMessageCatalog::bakedDefaults().size(), 70);
  EXPECT_EQ(catalog.message("meet_sleep"), "Recording stopped because your computer went to sleep.");
  EXPECT_EQ(catalog.message("http_401"), "Your session expired. Please sign in again and try.");
  EXPECT_EQ(catalog.message("no_such_code"), defaultText);
}

TEST_F(ErrorMessageCatalogTest, EachAnswerIsMergedOverTheBuiltInTextsAlone) {
  ErrorMessageCatalog catalog;
  // The two answers are served in order, one for each fetch below.
  service.script("GET", "/zoved/error-messages",
                 {ScriptedAnswer::json(200, R"({"messages":{"http_401":"X","zz":"Y","default":"D"}})"),
                  ScriptedAnswer::json(200, R"({"messages":{"http_401":"X"}})")});
  fetchOnce(catalog);
  EXPECT_EQ(catalog.message("http_401"), "X");
  EXPECT_EQ(catalog.message("zz"), "Y");
  // The "default" key of an answer replaces the text given for codes nobody knows.
  EXPECT_EQ(catalog.message("unknown"), "D");
  // The answer has no "network" entry, so the built-in text still shows through.
  EXPECT_EQ(catalog.message("network"), "You're offline. Check your connection.");

  // The second answer names neither "zz" nor "default". Had it been merged over the first result,
  // "Y" and "D" would still be there.
  fetchOnce(catalog);
  EXPECT_EQ(catalog.message("http_401"), "X");
  EXPECT_EQ(catalog.message("zz"), defaultText);  // known no longer
  EXPECT_EQ(catalog.message("unknown"), defaultText);
  // The cache holds the bytes of the latest answer as received, not the merged table and not the
  // first answer.
  EXPECT_EQ(CoreSettings::shared().errorMessagesPayload(), QByteArray(R"({"messages":{"http_401":"X"}})"));
}

TEST_F(ErrorMessageCatalogTest, UnusableAnswersChangeNothing) {
  ErrorMessageCatalog catalog;
  service.script("GET", "/zoved/error-messages", ScriptedAnswer::json(200, R"({"messages":{"http_401":"First"}})"));
  fetchOnce(catalog);
  // Taken after one good fetch, so each case below is measured against the same text and the same
  // bytes.
  const QByteArray cache = CoreSettings::shared().errorMessagesPayload().value_or("");

  struct Case {
    ScriptedAnswer answer;
    // Whether a failure line is expected: an empty map and a 500 status pass quietly, while a
    // malformed body, a dropped connection and an oversized body are logged.
    bool logged;
  };
  const Case cases[] = {
      {ScriptedAnswer::json(200, R"({"messages":{}})"), false},
      {ScriptedAnswer::json(200, R"({"messages":{"http_401":5}})"), true},
      {ScriptedAnswer::json(200, R"({"other":{}})"), true},
      {ScriptedAnswer::json(200, "<html>"), true},
      {ScriptedAnswer::json(500, R"({"messages":{"http_401":"Z"}})"), false},
      {ScriptedAnswer::dropped(), true},
      // Well formed, but longer than any real catalogue: not read whole.
      {ScriptedAnswer::padded(R"({"messages":{"http_401":"Big"}})", ErrorMessageCatalog::maxPayloadBytes), true},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so a line logged by an earlier case cannot satisfy this one.
    LogCapture logs;
    service.script("GET", "/zoved/error-messages", c.answer);
    fetchOnce(catalog);
    // Only the first 80 bytes are printed, since the padded body would flood the failure output.
    EXPECT_EQ(catalog.message("http_401"), "First") << c.answer.body.left(80).toStdString();
    EXPECT_EQ(CoreSettings::shared().errorMessagesPayload(), cache);
    EXPECT_EQ(logs.contains("ErrorMessageCatalog fetch failed"), c.logged) << c.answer.body.left(80).toStdString();
  }
}

TEST_F(ErrorMessageCatalogTest, TheCacheIsAppliedAtCreation) {
  // Must come before the constructor; no fetch runs in this test, so "Cached" can only come from
  // the settings.
  CoreSettings::shared().setErrorMessagesPayload(R"({"messages":{"meet_sleep":"Cached"}})");
  ErrorMessageCatalog catalog;
  EXPECT_EQ(catalog.message("meet_sleep"), "Cached");

  // An unreadable cache is ignored and kept.
  CoreSettings::shared().setErrorMessagesPayload("[1]");
  ErrorMessageCatalog fresh;
  EXPECT_EQ(fresh.message("meet_sleep"), "Recording stopped because your computer went to sleep.");
  EXPECT_TRUE(CoreSettings::shared().errorMessagesPayload().has_value());
}

TEST_F(ErrorMessageCatalogTest, FetchesAtStartAndAfterEveryRemoteConfigurationUpdate) {
  ErrorMessageCatalog catalog;
  catalog.startAndRefresh();
  // Waiting for the first request separates the one made at start from those caused by the
  // notifications.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return service.requestCount("/zoved/error-messages") == 1; }));
  NotificationCenter::defaultCenter().post(NotificationName::remoteConfigUpdated);
  NotificationCenter::defaultCenter().post(NotificationName::remoteConfigUpdated);
  // One request at start plus one for each of the two posts makes three: updates posted back to
  // back are not folded into one.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return service.requestCount("/zoved/error-messages") == 3; }));
  const RecordedRequest request = service.requests("/zoved/error-messages").front();
  EXPECT_EQ(request.target, "/zoved/error-messages");
  EXPECT_FALSE(request.hasHeader("authorization"));
}

// The reasons a dictation does not start have texts of their own, which the
// service may reword like any other.
TEST_F(ErrorMessageCatalogTest, StartRefusalsHaveTheirOwnTextsAndTheServiceMayRewordThem) {
  ErrorMessageCatalog catalog;
  for (const char* code :
       {"model_loading", "model_not_ready", "engine_failed", "no_microphone", "no_input_access", "not_signed_in"}) {
    // Both checks are needed: a code could be in the table and still carry the same words as the
    // fallback.
    EXPECT_TRUE(ErrorMessageCatalog::bakedDefaults().contains(code)) << code;
    EXPECT_NE(catalog.message(code), defaultText) << code;
  }
  EXPECT_EQ(catalog.message("model_loading"), "The speech model is still loading. Try again in a moment.");
  // Wayland sessions dictate too: no text sends the user to an X11 session,
  // each says what the session needs.
  for (auto it = ErrorMessageCatalog::bakedDefaults().begin(); it != ErrorMessageCatalog::bakedDefaults().end(); ++it) {
    EXPECT_FALSE(it.value().contains("X11 session")) << it.key().toStdString();
  }
  for (const char* code : {"no_input_access", "settings_failed_accessibility", "settings_unavailable_accessibility"}) {
    EXPECT_TRUE(catalog.message(code).contains("XWayland")) << code;
  }
  service.script("GET", "/zoved/error-messages",
                 ScriptedAnswer::json(200, R"({"messages":{"no_microphone":"Plug in a microphone."}})"));
  fetchOnce(catalog);
  EXPECT_EQ(catalog.message("no_microphone"), "Plug in a microphone.");
  // Rewording one refusal leaves the others at their built-in texts.
  EXPECT_EQ(catalog.message("not_signed_in"), "Sign in to Zoved to start dictating.");
}
