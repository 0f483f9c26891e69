/*
 * Checks how the consent setting and the user's identity turn into calls on the crash report
 * client. The fixture installs a recording client; the tests change the setting, call applyConsent
 * or setUser on the controller, and compare the recorded calls in exact order. The controller
 * caches the identity, so it may be given while the client is closed and is passed on after the
 * next start. The last test drives the local client directly, without the controller.
 */
#include "account/crash_report_controller.h"

#include "account/local_crash_report_client.h"
#include "account/account_settings.h"
#include "account/user_session_manager.h"
#include "platform/base/user_defaults.h"
#include "tests/support/qt_printers.h"
#include "tests/support/recording_crash_report_client.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

void setConsent(bool on) { AccountSettings::shared().setShareUsageData(on); }

class CrashReportControllerTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so install runs again before the body makes its
  // first controller call.
  RecordingCrashReportClient& client = RecordingCrashReportClient::install();
};

}  // namespace

TEST_F(CrashReportControllerTest, ConsentOffOnOffOnStartsAndClosesWithTheCachedIdentity) {
  setConsent(false);
  CrashReportController::setUser("DEVICE-1", "user@example.com");
  CrashReportController::applyConsent();
  EXPECT_TRUE(client.calls().isEmpty());  // never started: setUser only filled the cache

  setConsent(true);
  CrashReportController::applyConsent();
  setConsent(false);
  CrashReportController::applyConsent();
  setConsent(true);
  CrashReportController::applyConsent();

  // Both calls follow a start directly, and a close does not clear the cache, so the full list has
  // seven entries: start, user, tag, close, start, user, tag.
  const QStringList identity = {"setUser(DEVICE-1,user@example.com)", "setTag(device_id,DEVICE-1)"};
  EXPECT_EQ(client.calls(), (QStringList{"start"} + identity + QStringList{"close", "start"} + identity));
}

TEST_F(CrashReportControllerTest, ApplyingTheSameConsentTwiceDoesNothing) {
  CrashReportController::applyConsent();  // unset consent counts as on
  CrashReportController::applyConsent();
  EXPECT_EQ(client.calls(), QStringList{"start"});  // no identity yet
  setConsent(false);
  CrashReportController::applyConsent();
  CrashReportController::applyConsent();
  EXPECT_EQ(client.calls(), (QStringList{"start", "close"}));
}

TEST_F(CrashReportControllerTest, IdentityChangesReachARunningClient) {
  CrashReportController::applyConsent();
  const struct {
    std::optional<QString> email;
    const char* user;
  } cases[] = {
      {"user@example.com", "setUser(DEVICE-1,user@example.com)"},
      {"", "setUser(DEVICE-1)"},  // an empty e-mail is left out
      {std::nullopt, "setUser(DEVICE-1)"},  // signed out: the device id stays
  };
  for (const auto& c : cases) {
    // Recorded calls pile up across the cases, so only those from this index on belong to the
    // current one.
    const qsizetype before = client.calls().size();
    CrashReportController::setUser("DEVICE-1", c.email);
    EXPECT_EQ(client.calls().mid(before), (QStringList{c.user, "setTag(device_id,DEVICE-1)"}));
  }
  // A restart carries the latest identity, without the e-mail.
  setConsent(false);
  CrashReportController::applyConsent();
  setConsent(true);
  CrashReportController::applyConsent();
  EXPECT_EQ(client.calls().mid(client.calls().size() - 3),
            (QStringList{"start", "setUser(DEVICE-1)", "setTag(device_id,DEVICE-1)"}));
}

TEST_F(CrashReportControllerTest, TheClientStartsWithTheDeploymentsDSN) {
  CrashReportController::applyConsent();
  ASSERT_TRUE(client.lastOptions().has_value());
  EXPECT_EQ(client.lastOptions()->dsn, CrashReportController::defaultDSN);
  EXPECT_EQ(client.lastOptions()->tracesSampleRate, 1.0);
  EXPECT_FALSE(client.lastOptions()->sendDefaultPii);

  const QString dsn = "https://0123456789abcdef0123456789abcdef@reports.example.test/42";
  // The space and the line break around the value must be trimmed off for the comparison to hold.
  // The client is not restarted for this; the options are taken straight from the controller.
  TestEnvironment::writeConfigPlist({{CrashReportController::dsnConfigKey, " " + dsn + "\n"}});
  EXPECT_EQ(CrashReportController::startOptions().dsn, dsn);
}

TEST_F(CrashReportControllerTest, CallsFromManyThreadsNeverInterleaveAStartAndAnIdentity) {
  constexpr int rounds = 50;
  std::thread consent([] {
    for (int i = 0; i < rounds; ++i) {
      // Even rounds turn consent on and odd ones off, so starts and closes keep alternating while
      // the other thread changes the identity.
      setConsent(i % 2 == 0);
      CrashReportController::applyConsent();
    }
  });
  std::thread identity([] {
    for (int i = 0; i < rounds; ++i) CrashReportController::setUser(QStringLiteral("DEVICE-%1").arg(i), std::nullopt);
  });
  consent.join();
  identity.join();

  // Every identity call is a setUser directly followed by its tag, and only
  // while the client runs.
  const QStringList calls = client.calls();
  bool running = false;
  for (qsizetype i = 0; i < calls.size(); ++i) {
    const QString& call = calls[i];
    if (call == "start") {
      EXPECT_FALSE(running);
      running = true;
    } else if (call == "close") {
      EXPECT_TRUE(running);
      running = false;
    } else if (call.startsWith("setUser(")) {
      EXPECT_TRUE(running) << i;
      ASSERT_LT(i + 1, calls.size());
      // "setUser(" takes 8 characters and the closing bracket one more, so "setUser(DEVICE-7)"
      // with its 17 characters gives mid(8, 8), which is "DEVICE-7". This test passes no e-mail,
      // so no comma follows the id.
      const QString id = call.mid(8, call.size() - 9);
      EXPECT_EQ(calls[i + 1], "setTag(device_id," + id + ")");
      // Skips the tag just checked; a setTag without its setUser then ends up in the failure
      // branch.
      ++i;
    } else {
      ADD_FAILURE() << "unexpected " << call.toStdString();
    }
  }
}

TEST(LocalCrashReportClient, KeepsTheReportingStateAndSendsNothing) {
  // Created before the client so that the start line is captured too.
  LogCapture logs;
  LocalCrashReportClient client;
  EXPECT_FALSE(client.isRunning());
  client.start(CrashReportOptions{"https://0123456789abcdef0123456789abcdef@reports.example.test/42", 1.0, false});
  client.setUser("DEVICE-1", "user@example.com");
  client.setTag("device_id", "DEVICE-1");
  EXPECT_TRUE(client.isRunning());
  EXPECT_EQ(client.userId(), "DEVICE-1");
  EXPECT_EQ(client.userEmail(), "user@example.com");
  EXPECT_EQ(client.tags().value("device_id"), "DEVICE-1");
  client.close();
  EXPECT_FALSE(client.isRunning());
  EXPECT_TRUE(logs.contains("Crash reporting started"));
  EXPECT_TRUE(logs.contains("Crash reporting closed"));
  EXPECT_FALSE(logs.allText().contains("0123456789abcdef"));  // the DSN's key stays out of the log
}
