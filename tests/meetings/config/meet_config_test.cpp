/*
 * Checks what MeetConfig answers from its three kinds of input: the configuration document in
 * force, the debug keys and user role, and the base URLs of the plist. A test first puts its input
 * in place, through MeetConfigDocuments::useCached, UserDefaults, UserSessionManager or
 * writeConfigPlist, and then calls the static accessors, so setup has to come before the first
 * call. The endpoint tests have a fixture of their own and run once for each base URL suffix.
 */
#include "meetings/config/meet_config.h"

#include "account/user_session_manager.h"
#include "meetings/config/meet_config_store.h"
#include "platform/base/user_defaults.h"
#include "tests/support/meet_config_documents.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <QFile>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Compares in percent-encoded form, so an expected string shows each escape. A missing URL becomes
// "none", which lets accepted and refused inputs share one table.
QString encoded(const std::optional<QUrl>& url) {
  return url ? QString::fromLatin1(url->toEncoded()) : QStringLiteral("none");
}

class MeetConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { TestEnvironment::useTestService(service); }

  TestService service;
};

}  // namespace

TEST_F(MeetConfigTest, SwitchesAnswerFromTheSnapshotInForce) {
  struct Case {
    bool meetings, transcriber, mcp;
    bool mcpAnswer, mayFinish;
  };
  const Case cases[] = {
      {false, false, false, false, false},
      {true, false, false, false, true},
      // The transcriber alone lets started work finish.
      {false, true, false, false, true},
      // MCP needs the meeting feature too.
      {false, true, true, false, true},
      {true, false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "meetings " << c.meetings << ", transcriber " << c.transcriber << ", mcp "
                                    << c.mcp);
    // Each row replaces the document of the row before, so the answers also show that nothing is
    // kept from an earlier snapshot. In the row with only transcriber and mcp on, the MCP answer
    // is false, yet started work may finish.
    MeetConfigDocuments::useCached(MeetConfigDocuments::switches(c.meetings, c.transcriber, c.mcp));
    EXPECT_EQ(MeetConfig::isFeatureEnabled(), c.meetings);
    EXPECT_EQ(MeetConfig::isTranscriberEnabled(), c.transcriber);
    EXPECT_EQ(MeetConfig::isMeetingMCPEnabled(), c.mcpAnswer);
    EXPECT_EQ(MeetConfig::mayFinishStartedWork(), c.mayFinish);
  }
}

TEST_F(MeetConfigTest, WithTheUnavailableConfigurationEverySwitchIsOff) {
  // Both sources have to go: the built-in document is removed and the cached one holds no
  // settings. The ASSERT then proves which snapshot is in force; otherwise the false answers could
  // come from an ordinary document with its switches off.
  QFile::remove(TestEnvironment::resourcesDir() + "/MeetConfigDefaults.json");
  MeetConfigDocuments::useCached("{}");
  ASSERT_EQ(MeetConfigStore::snapshot(), MeetConfigSnapshot::unavailable());
  EXPECT_FALSE(MeetConfig::isFeatureEnabled());
  EXPECT_FALSE(MeetConfig::isTranscriberEnabled());
  EXPECT_FALSE(MeetConfig::isMeetingMCPEnabled());
  EXPECT_FALSE(MeetConfig::mayFinishStartedWork());
}

TEST_F(MeetConfigTest, PlaybackInThisBuildFollowsTheAdministratorAndTheDebugKeys) {
#ifdef NDEBUG
  const bool debugBuild = false;
#else
  const bool debugBuild = true;
#endif
  EXPECT_FALSE(MeetConfig::mayPlayBackAudio());
  UserDefaults::standard().setBool("zoved.transcriber.debugEnabled", true);
  EXPECT_EQ(MeetConfig::mayPlayBackAudio(), debugBuild);
  // The first key is cleared before the second is set, and the second before the role changes, so
  // each expectation rests on one source alone. The keys count in a build without NDEBUG; the
  // administrator role counts in both.
  UserDefaults::standard().setBool("zoved.transcriber.debugEnabled", false);
  UserDefaults::standard().setBool("zoved.meet.debugEnabled", true);
  EXPECT_EQ(MeetConfig::mayPlayBackAudio(), debugBuild);
  UserDefaults::standard().setBool("zoved.meet.debugEnabled", false);
  UserSessionManager::shared().updateUserRole(UserRole::admin);
  EXPECT_TRUE(MeetConfig::mayPlayBackAudio());
}

namespace {

class MeetEndpointTest : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(MeetEndpointTest, URLsAreTheSameWithOrWithoutATrailingSlash) {
  const QString suffix = GetParam();
  TestEnvironment::writeConfigPlist({
      {"API_BASE_URL", "https://api.example.test" + suffix},
      {"TRANSCRIPTION_API_BASE_URL", "https://tx.example.test/v1" + suffix},
  });
  EXPECT_EQ(encoded(MeetConfig::ticketURL()), "https://api.example.test/zoved/transcription/ticket");
  EXPECT_EQ(encoded(MeetConfig::balanceURL()), "https://api.example.test/zoved/transcription/balance");
  EXPECT_EQ(encoded(MeetConfig::configURL()), "https://api.example.test/zoved/meet-config");
  EXPECT_EQ(encoded(MeetConfig::createJobURL()), "https://tx.example.test/v1/pass/transcripts");
  EXPECT_EQ(encoded(MeetConfig::liveMeetingURL("")), "https://tx.example.test/v1/pass/v2/meetings");
  EXPECT_EQ(encoded(MeetConfig::liveMeetingURL("/m-1/chunks/3")), "https://tx.example.test/v1/pass/v2/meetings/m-1/chunks/3");
  EXPECT_EQ(encoded(MeetConfig::liveMeetingURL("/m-1?transcript=1")),
            "https://tx.example.test/v1/pass/v2/meetings/m-1?transcript=1");

  // Ids are escaped as path text: a space becomes %20 and a percent sign %25, while a slash stays
  // a separator. Two dots in a row refuse the id wherever they stand, and so does a character that
  // would start a query or fragment.
  struct Case {
    QString id;
    const char* url;
  };
  const Case cases[] = {
      {"job-1", "https://tx.example.test/v1/pass/transcripts/job-1"},
      {"a b", "https://tx.example.test/v1/pass/transcripts/a%20b"},
      {"a/b", "https://tx.example.test/v1/pass/transcripts/a/b"},
      {"100%", "https://tx.example.test/v1/pass/transcripts/100%25"},
      {QString::fromUtf8("j\u00fcb"), "https://tx.example.test/v1/pass/transcripts/j%C3%BCb"},
      {"a:b@c", "https://tx.example.test/v1/pass/transcripts/a:b@c"},
      // Ids that would leave the path, or none at all.
      {"", "none"},
      {"..", "none"},
      {"../config", "none"},
      {"a..b", "none"},
      {"a?b=1", "none"},
      {"a#b", "none"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encoded(MeetConfig::jobResultURL(c.id)), c.url) << c.id.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Base, MeetEndpointTest, ::testing::Values("", "/"));

TEST_F(MeetConfigTest, TheRouterOverrideIsUsedOnlyWhereItCannotLeakAndFollowsTheSnapshot) {
  // The address expected whenever the document gives no override, a blank one or a refused one. An
  // https override may name another host; the accepted http ones all name the local machine.
  const QString configured = service.baseUrl() + "/llm";
  struct Case {
    const char* served;  // null: no override in the document
    QString url;
    bool refused;
  };
  const Case cases[] = {
      {nullptr, configured, false},
      {"https://router.example.test/v1/chat", "https://router.example.test/v1/chat", false},
      {"  https://router.example.test/x \n", "https://router.example.test/x", false},
      {"http://127.0.0.1:9/chat", "http://127.0.0.1:9/chat", false},
      {"http://[::1]:9/chat", "http://[::1]:9/chat", false},
      {"http://localhost:9/chat", "http://localhost:9/chat", false},
      // Blank clears the override.
      {"   ", configured, false},
      {"http://router.example.test/chat?key=s3cret", configured, true},
      {"ftp://router.example.test/chat", configured, true},
      {"https:///no-host", configured, true},
      {"/relative/path", configured, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.served ? c.served : "(none)");
    // The newline is escaped because a raw control character is not valid inside a JSON string.
    // The parser turns it back, so the accessor still has whitespace to trim.
    const QByteArray document =
        c.served ? R"({"chat":{"router_url_override":")" + QByteArray(c.served).replace("\n", "\\n") + R"("}})"
                 : QByteArray("{}");
    MeetConfigDocuments::useCached(document);
    LogCapture log;
    EXPECT_EQ(encoded(MeetConfig::llmRouterURL()), c.url);
    // The same call again: a refused value must give the same fallback but no second log line, so
    // the count below is 1 after two calls.
    EXPECT_EQ(encoded(MeetConfig::llmRouterURL()), c.url);
    const QString text = log.allText();
    // Logged once per value, and never with its query.
    EXPECT_EQ(text.count("router override"), c.refused ? 1 : 0);
    EXPECT_FALSE(text.contains("s3cret"));
  }
}
