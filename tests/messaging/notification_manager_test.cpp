/*
 * Runs NotificationManager against a fake notification server and checks what reaches it and what
 * a click sends back. A post passes the authorization check on its way to the server, the server
 * reports an action by notice id, and the routes set in the fixture receive a userInfo map or a
 * dashboard call. Delivery is not taken as immediate, so the tests wait for the server or the log
 * before they look. The manager is shared by all tests, while servers and log captures are built
 * per test or per case.
 */
#include "messaging/notifications/notification_manager.h"

#include "platform/base/user_defaults.h"
#include "tests/support/fake_notification_server.h"
#include "tests/support/test_environment.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace {

// Parsed from lower case, while the notice carries the id in upper case without braces.
const QUuid noticeItemID = QUuid::fromString(QStringLiteral("6f1c2d3e-4a5b-4c6d-8e7f-901a2b3c4d5e"));
const QString noticeItemText = QStringLiteral("6F1C2D3E-4A5B-4C6D-8E7F-901A2B3C4D5E");

QStringList noticeLogLines(const LogCapture& logs) {
  QStringList lines;
  for (const Log::Record& record : logs.records())
    if (record.category == QLatin1String("notifications")) lines << record.message;
  return lines;
}

class NotificationManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body, so no test runs against a server that did not get
    // its name.
    ASSERT_TRUE(server.registered());
    // The routes write into this fixture, so each test sets its own on the shared manager before
    // it posts.
    NotificationManager::shared().setRoutes(
        {[this](const QVariantMap& userInfo) { clicks.push_back(userInfo); }, [this] { ++dashboardShown; }});
  }

  // Waits for the server to hold `count` notices and for their answers to
  // have come back.
  bool waitForNotices(std::size_t count) {
    // Waiting stops as soon as there are enough; the exact comparison after the events have run
    // also catches a surplus notice.
    const bool arrived = TestEnvironment::waitUntil([&] { return server.received.size() >= count; });
    TestEnvironment::processEvents();
    return arrived && server.received.size() == count;
  }

  // Returns whether the action reached the click route. It compares with the count before the
  // call, so it works more than once in a test. A true answer comes as soon as the click arrives;
  // an expected false costs the full 500 ms wait.
  bool click(const FakeNotificationServer::Received& notice, const QString& action = QStringLiteral("default")) {
    const std::size_t before = clicks.size();
    server.invokeAction(notice.id, action);
    return TestEnvironment::waitUntil([&] { return clicks.size() > before; }, std::chrono::milliseconds(500));
  }

  FakeNotificationServer server;
  std::vector<QVariantMap> clicks;
  int dashboardShown = 0;
};

}  // namespace

// What each meeting notice says, how it sounds, and where its click leads.
TEST_F(NotificationManagerTest, EachNoticeCarriesItsTextsSoundAndDestination) {
  struct Case {
    const char* name;
    std::function<void(NotificationManager&)> post;
    QString logLine;
    QString title;
    QString body;
    QString identifierPrefix;
    QString category;
    std::optional<QVariantMap> userInfo;  // none: the notice offers no click
  };
  // A click carries the tab to open and, if the notice has an item, its id. Without an item,
  // open_item is left out, not sent empty.
  const QVariantMap meetingsAtItem{{QStringLiteral("open_tab"), QStringLiteral("meetings")},
                                   {QStringLiteral("open_item"), noticeItemText}};
  const QVariantMap transcriberAtItem{{QStringLiteral("open_tab"), QStringLiteral("transcriber")},
                                      {QStringLiteral("open_item"), noticeItemText}};
  // The kind picks both the title and the tab, and the flag picks between ready and failed:
  // meeting with true gives "Meeting notes ready" and the meetings tab, transcriber with false
  // "Transcription failed" and the transcriber tab. The identifier prefix of a result is
  // meeting_ready_ even for a failure. Cap warnings use the singular for 1 minute and have no
  // category and no click.
  const Case cases[] = {
      {"cap warning, one minute", [](NotificationManager& m) { m.postMeetingCapWarningNotification(1); },
       QStringLiteral("Posting meeting cap warning (1 min left)"), QStringLiteral("Recording stops soon"),
       QStringLiteral("This meeting reaches its length limit in 1 minute and will be saved automatically."),
       QStringLiteral("meeting_cap_warning_"), QString(), std::nullopt},
      {"cap warning, two minutes", [](NotificationManager& m) { m.postMeetingCapWarningNotification(2); },
       QStringLiteral("Posting meeting cap warning (2 min left)"), QStringLiteral("Recording stops soon"),
       QStringLiteral("This meeting reaches its length limit in 2 minutes and will be saved automatically."),
       QStringLiteral("meeting_cap_warning_"), QString(), std::nullopt},
      {"stopped, with item",
       [](NotificationManager& m) {
         m.postMeetingStoppedNotification(QStringLiteral("The disk is almost full."), noticeItemID);
       },
       QStringLiteral("Posting meeting stopped notification"), QStringLiteral("Recording stopped"),
       QStringLiteral("The disk is almost full."), QStringLiteral("meeting_stopped_"), QStringLiteral("MEETING_READY"),
       meetingsAtItem},
      {"stopped, without item",
       [](NotificationManager& m) { m.postMeetingStoppedNotification(QStringLiteral("Stopped."), std::nullopt); },
       QStringLiteral("Posting meeting stopped notification"), QStringLiteral("Recording stopped"),
       QStringLiteral("Stopped."), QStringLiteral("meeting_stopped_"), QStringLiteral("MEETING_READY"),
       QVariantMap{{QStringLiteral("open_tab"), QStringLiteral("meetings")}}},
      {"meeting ready",
       [](NotificationManager& m) {
         m.postMeetingResultNotification(QStringLiteral("meeting"), true, QStringLiteral("Weekly sync"), noticeItemID);
       },
       QStringLiteral("Posting meeting result notification (kind=meeting ok=1)"), QStringLiteral("Meeting notes ready"),
       QStringLiteral("Weekly sync has finished processing. Click to view."), QStringLiteral("meeting_ready_"),
       QStringLiteral("MEETING_READY"), meetingsAtItem},
      {"meeting failed",
       [](NotificationManager& m) {
         m.postMeetingResultNotification(QStringLiteral("meeting"), false, QStringLiteral("Weekly sync"), noticeItemID);
       },
       QStringLiteral("Posting meeting result notification (kind=meeting ok=0)"),
       QStringLiteral("Meeting processing failed"),
       QStringLiteral("Weekly sync could not be processed. Click to see details."), QStringLiteral("meeting_ready_"),
       QStringLiteral("MEETING_READY"), meetingsAtItem},
      {"transcriber failed",
       [](NotificationManager& m) {
         m.postMeetingResultNotification(QStringLiteral("transcriber"), false, QStringLiteral("Interview"),
                                         noticeItemID);
       },
       QStringLiteral("Posting meeting result notification (kind=transcriber ok=0)"),
       QStringLiteral("Transcription failed"),
       QStringLiteral("Interview could not be processed. Click to see details."), QStringLiteral("meeting_ready_"),
       QStringLiteral("MEETING_READY"), transcriberAtItem},
      // Any kind but "meeting", even one that differs only in case, is a
      // transcriber item; an empty title stays empty.
      {"unknown kind, no item",
       [](NotificationManager& m) {
         m.postMeetingResultNotification(QStringLiteral("Meeting"), true, QString(), std::nullopt);
       },
       QStringLiteral("Posting meeting result notification (kind=Meeting ok=1)"), QStringLiteral("Transcription ready"),
       QStringLiteral(" has finished processing. Click to view."), QStringLiteral("meeting_ready_"),
       QStringLiteral("MEETING_READY"), QVariantMap{{QStringLiteral("open_tab"), QStringLiteral("transcriber")}}},
      // The kind goes into the log line as written, placeholders and all.
      {"kind with a placeholder",
       [](NotificationManager& m) {
         m.postMeetingResultNotification(QStringLiteral("%2"), false, QStringLiteral("Call"), std::nullopt);
       },
       QStringLiteral("Posting meeting result notification (kind=%2 ok=0)"), QStringLiteral("Transcription failed"),
       QStringLiteral("Call could not be processed. Click to see details."), QStringLiteral("meeting_ready_"),
       QStringLiteral("MEETING_READY"), QVariantMap{{QStringLiteral("open_tab"), QStringLiteral("transcriber")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The server and the click list outlive a round, so the last round's notice has to go before
    // waitForNotices(1) can count this one.
    server.received.clear();
    clicks.clear();
    LogCapture logs;
    c.post(NotificationManager::shared());
    ASSERT_TRUE(waitForNotices(1));
    const FakeNotificationServer::Received& notice = server.received.front();
    // The whole list is compared: status 2 goes straight on to delivery, so an extra line for a
    // request or a failure would fail the case.
    EXPECT_EQ(noticeLogLines(logs), (QStringList{c.logLine, QStringLiteral("ensureAuthorizedThen: status=2")}));
    EXPECT_EQ(notice.summary, c.title);
    EXPECT_EQ(notice.body, c.body);
    EXPECT_EQ(notice.hints.value(QStringLiteral("sound-name")).toString(), QStringLiteral("message-new-instant"));
    // Only the prefix is fixed; the rest differs from notice to notice, as the next test shows.
    EXPECT_TRUE(notice.hints.value(QStringLiteral("x-zoved-id")).toString().startsWith(c.identifierPrefix));
    EXPECT_EQ(notice.hints.value(QStringLiteral("x-zoved-category")).toString(), c.category);
    if (c.userInfo) {
      EXPECT_EQ(notice.actions, (QStringList{QStringLiteral("default"), QStringLiteral("Open")}));
      ASSERT_TRUE(click(notice));
      EXPECT_EQ(clicks.back(), *c.userInfo);
    } else {
      EXPECT_TRUE(notice.actions.isEmpty());
      // Even if the server reports a click on such a notice, there is nothing to open, and the
      // click route is not called.
      EXPECT_FALSE(click(notice));
    }
  }
}

// Repeated notices for one item stand side by side, and each keeps its own
// click; other actions and other clients' notices lead nowhere.
TEST_F(NotificationManagerTest, RepeatedNoticesAreDistinctAndOnlyTheirOwnClickCounts) {
  NotificationManager& manager = NotificationManager::shared();
  manager.postMeetingResultNotification(QStringLiteral("meeting"), false, QStringLiteral("A"), noticeItemID);
  manager.postMeetingResultNotification(QStringLiteral("meeting"), true, QStringLiteral("A"), noticeItemID);
  ASSERT_TRUE(waitForNotices(2));
  const QString first = server.received[0].hints.value(QStringLiteral("x-zoved-id")).toString();
  const QString second = server.received[1].hints.value(QStringLiteral("x-zoved-id")).toString();
  // The two notices differ in both ids: the one sent along as a hint and the one the server uses.
  EXPECT_NE(first, second);
  EXPECT_NE(server.received[0].id, server.received[1].id);

  EXPECT_FALSE(click(server.received[0], QStringLiteral("dismiss")));
  // A copy with an id that belongs to neither posted notice stands for another client's notice.
  FakeNotificationServer::Received stranger = server.received[0];
  stranger.id = 999;
  EXPECT_FALSE(click(stranger));
  // The later notice is clicked first: handling one click must leave the other's destination in
  // place.
  EXPECT_TRUE(click(server.received[1]));
  EXPECT_TRUE(click(server.received[0]));
  EXPECT_EQ(clicks.size(), 2u);
  EXPECT_EQ(dashboardShown, 0);
}

TEST_F(NotificationManagerTest, TheGrantIsAServerOwningTheName) {
  LogCapture logs;
  std::optional<NotificationManager::AuthorizationStatus> status;
  // status is read straight after the call, so the callback has to run before it returns. Left
  // unset, the optional would not equal the expected value.
  NotificationManager::shared().requestAuthorizationIfNeeded(
      QStringLiteral("on_demand"), [&](NotificationManager::AuthorizationStatus s) { status = s; });
  EXPECT_EQ(status, NotificationManager::AuthorizationStatus::authorized);
  // With a server present, the check made before asking already finds status 2, the number logged
  // for authorized.
  EXPECT_EQ(noticeLogLines(logs), QStringList{QStringLiteral("Auth status (pre-request): 2 source=on_demand")});
  EXPECT_TRUE(UserDefaults::standard().boolValue(NotificationManager::promptedKey));
}

// "View Stats" shows the dashboard and nothing else, whichever notice the
// server reports it for.
TEST_F(NotificationManagerTest, ViewStatsShowsTheDashboardWithoutOpeningAnItem) {
  NotificationManager::shared().postMeetingStoppedNotification(QStringLiteral("Stopped."), noticeItemID);
  ASSERT_TRUE(waitForNotices(1));
  server.invokeAction(server.received[0].id, QStringLiteral("VIEW_STATS"));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return dashboardShown == 1; }));
  // Gives a late call of the click route the chance to show up; without this step the check below
  // could pass too early.
  TestEnvironment::processEvents();
  EXPECT_TRUE(clicks.empty());
}

TEST_F(NotificationManagerTest, ARefusedNoticeIsLoggedAndNotRetried) {
  // The refusal stands for the rest of the test, so both posts below fail, and each logs its own
  // wording with the server's reason at the end.
  server.refuseWith = QStringLiteral("too many notifications");
  LogCapture logs;
  NotificationManager::shared().postMeetingResultNotification(QStringLiteral("meeting"), true, QStringLiteral("A"),
                                                              noticeItemID);
  ASSERT_TRUE(TestEnvironment::waitUntil(
      [&] { return logs.contains(QStringLiteral("Failed to post meeting notification: too many notifications")); }));
  NotificationManager::shared().postMeetingCapWarningNotification(3);
  ASSERT_TRUE(TestEnvironment::waitUntil(
      [&] { return logs.contains(QStringLiteral("Failed to post meeting cap warning: too many notifications")); }));
  EXPECT_TRUE(server.received.empty());
}

// A meeting's title goes to the desktop as the user wrote it: escaped for a
// server that reads markup, plain for one that does not; the sound only for
// a server that plays one.
TEST(NotificationManagerServers, TitlesAndSoundFollowWhatTheServerCanDo) {
  struct Case {
    const char* name;
    QStringList capabilities;
    QString body;
    bool sound;
  };
  // The title holds an ampersand and angle brackets, which mean something in markup. The
  // body-markup capability decides whether they are escaped in the body, and sound decides whether
  // the sound hint is sent.
  const Case cases[] = {
      {"markup and sound",
       {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("sound")},
       QStringLiteral("R&amp;D &lt;sync&gt; has finished processing. Click to view."), true},
      {"plain text, silent", {QStringLiteral("actions"), QStringLiteral("body")},
       QStringLiteral("R&D <sync> has finished processing. Click to view."), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNotificationServer server;
    ASSERT_TRUE(server.registered());
    // Set before the post. The manager outlives both servers, so capabilities remembered from the
    // first would give the second case an escaped body and a sound.
    server.capabilities = c.capabilities;
    NotificationManager::shared().postMeetingResultNotification(QStringLiteral("meeting"), true,
                                                                QStringLiteral("R&D <sync>"), noticeItemID);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return server.received.size() == 1; }));
    EXPECT_EQ(server.received[0].summary, QStringLiteral("Meeting notes ready"));
    EXPECT_EQ(server.received[0].body, c.body);
    // A missing hint reads as an empty string, so the silent case expects no sound name.
    EXPECT_EQ(server.received[0].hints.value(QStringLiteral("sound-name")).toString(),
              c.sound ? QStringLiteral("message-new-instant") : QString());
  }
}

// Without a server on the bus the desktop shows nothing: the notice is
// dropped, and nothing waits for a server to appear. The desktop has no
// prompt, so the first check already counts as having asked.
TEST(NotificationManagerWithoutServer, DropsTheNoticeAsNotAuthorized) {
  // The key must start out unset, or the same check after the post would prove nothing.
  ASSERT_FALSE(UserDefaults::standard().boolValue(NotificationManager::promptedKey));
  LogCapture logs;
  NotificationManager::shared().postMeetingStoppedNotification(QStringLiteral("Stopped."), noticeItemID);
  TestEnvironment::processEvents();
  // Status 1 leads through one request before giving up: check, ask, check again, then drop. With
  // a server the list in the first test ends after the status line, because nothing has to be
  // asked.
  EXPECT_EQ(noticeLogLines(logs), (QStringList{QStringLiteral("Posting meeting stopped notification"),
                                                  QStringLiteral("ensureAuthorizedThen: status=1"),
                                                  QStringLiteral("Auth status (pre-request): 1 source=pre_send"),
                                                  QStringLiteral("ensureAuthorizedThen (post-request): status=1"),
                                                  QStringLiteral("Not authorized; skipping delivery")}));
  EXPECT_TRUE(UserDefaults::standard().boolValue(NotificationManager::promptedKey));

  // Registering must come after the post; a server present earlier could have received the notice
  // in the normal way.
  FakeNotificationServer server;
  ASSERT_TRUE(server.registered());
  TestEnvironment::processEvents();
  EXPECT_TRUE(server.received.empty());
}
