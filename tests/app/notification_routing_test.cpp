/*
 * Checks what a click on a desktop notice makes the dashboard open. Two tests go the whole way: a
 * notice posted through NotificationManager reaches the fake server, an action is invoked on it
 * there, and the resulting target is read from DashboardDeepLink while a PostCounter counts the
 * requests to show the dashboard. The third feeds user info maps straight to openFromUserInfo.
 * Server and routing are set up before a notice is posted. The pending target outlives a single
 * click, so it is emptied wherever a leftover could pass for a new one.
 */
#include "app/notification_routing.h"

#include "core/notification_names.h"
#include "messaging/notifications/notification_manager.h"
#include "tests/support/fake_notification_server.h"
#include "tests/support/test_environment.h"
#include "ui/dashboard/dashboard_deep_link.h"

#include <gtest/gtest.h>

namespace {

// Its digits include letters, so the upper-cased text in the user info cases really differs from
// this lower-case form.
const QUuid routedItemID = QUuid::fromString(QStringLiteral("0b9d8c7a-6e5f-4a3b-9c2d-1e0f9a8b7c6d"));

}  // namespace

// A finished import tells the desktop so, and a click on that notice opens
// the dashboard on the Transcriber tab at the item.
TEST(NotificationRouting, AClickedTranscriptionNoticeOpensTheTranscriberTabAtItsItem) {
  FakeNotificationServer server;
  ASSERT_TRUE(server.registered());
  NotificationRouting::install();
  PostCounter shown(NotificationName::showDashboardRequested);

  NotificationManager::shared().postMeetingResultNotification(QStringLiteral("transcriber"), true,
                                                              QStringLiteral("Interview"), routedItemID);
  // The notice arrives some time after the post, and front() needs a non-empty list.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !server.received.empty(); }));
  const FakeNotificationServer::Received notice = server.received.front();
  EXPECT_EQ(notice.summary, QStringLiteral("Transcription ready"));
  EXPECT_EQ(notice.body, QStringLiteral("Interview has finished processing. Click to view."));
  // Lets queued work run first, so a target set by the mere posting would show up here.
  TestEnvironment::processEvents();
  EXPECT_FALSE(DashboardDeepLink::pending().has_value());

  server.invokeAction(notice.id, QStringLiteral("default"));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return shown.count > 0; }));
  const std::optional<DashboardDeepLink::Target> target = DashboardDeepLink::pending();
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->tab, DashboardTab::transcriber);
  EXPECT_EQ(target->itemID, routedItemID);
  EXPECT_EQ(shown.count, 1);
}

// Through the desktop and the real routing: a click on a meeting notice
// opens Meetings at the item; "View Stats" shows the dashboard alone.
TEST(NotificationRouting, MeetingClicksAndViewStatsReachTheDashboard) {
  FakeNotificationServer server;
  ASSERT_TRUE(server.registered());
  NotificationRouting::install();
  PostCounter shown(NotificationName::showDashboardRequested);

  NotificationManager::shared().postMeetingStoppedNotification(QStringLiteral("Stopped."), routedItemID);
  NotificationManager::shared().postMeetingResultNotification(QStringLiteral("meeting"), true, QStringLiteral("Sync"),
                                                              std::nullopt);
  // Both must be in before they are indexed: 0 is the stopped notice, 1 the result notice.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return server.received.size() == 2; }));
  TestEnvironment::processEvents();

  server.invokeAction(server.received[0].id, QStringLiteral("default"));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return shown.count == 1; }));
  std::optional<DashboardDeepLink::Target> target = DashboardDeepLink::pending();
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->tab, DashboardTab::meetings);
  EXPECT_EQ(target->itemID, routedItemID);

  // This notice was posted without an item. The first click's item must not linger, so the new
  // target replaces the old one as a whole.
  server.invokeAction(server.received[1].id, QStringLiteral("default"));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return shown.count == 2; }));
  target = DashboardDeepLink::pending();
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->tab, DashboardTab::meetings);
  EXPECT_EQ(target->itemID, std::nullopt);

  // Clears what the two clicks left, so a target seen after "VIEW_STATS" could only come from that
  // action.
  DashboardDeepLink::take();
  DashboardDeepLink::take();
  server.invokeAction(server.received[1].id, QStringLiteral("VIEW_STATS"));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return shown.count == 3; }));
  EXPECT_FALSE(DashboardDeepLink::pending().has_value());
}

// The user info decides: a tab that exists opens, with the item only when it
// is a UUID; anything else opens nothing.
TEST(NotificationRouting, UserInfoDecidesTabAndItem) {
  struct Case {
    const char* name;
    QVariantMap userInfo;
    // Empty means that neither a target nor a request to show the dashboard may result.
    std::optional<DashboardDeepLink::Target> expected;
  };
  const QString routedItemText = routedItemID.toString(QUuid::WithoutBraces).toUpper();
  // A bad item costs only the item, a bad tab the whole request: "item-7" still opens Meetings,
  // while "Meetings" with a capital opens nothing. The nil UUID parses as a UUID, so it stays an
  // item, QUuid(), and does not become nullopt.
  const Case cases[] = {
      {"meetings at an item", {{"open_tab", "meetings"}, {"open_item", routedItemText}},
       DashboardDeepLink::Target{DashboardTab::meetings, routedItemID}},
      {"item that is no UUID", {{"open_tab", "meetings"}, {"open_item", "item-7"}},
       DashboardDeepLink::Target{DashboardTab::meetings, std::nullopt}},
      {"the nil UUID", {{"open_tab", "meetings"}, {"open_item", "00000000-0000-0000-0000-000000000000"}},
       DashboardDeepLink::Target{DashboardTab::meetings, QUuid()}},
      {"item that is no text", {{"open_tab", "transcriber"}, {"open_item", 7}},
       DashboardDeepLink::Target{DashboardTab::transcriber, std::nullopt}},
      {"no item", {{"open_tab", "transcriber"}}, DashboardDeepLink::Target{DashboardTab::transcriber, std::nullopt}},
      {"unknown tab", {{"open_tab", "unknown"}, {"open_item", routedItemText}}, std::nullopt},
      {"tab in another case", {{"open_tab", "Meetings"}}, std::nullopt},
      {"tab that is no text", {{"open_tab", 3}}, std::nullopt},
      {"no tab", {{"open_item", routedItemText}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A request from an earlier case would hide a missing one.
    DashboardDeepLink::take();
    DashboardDeepLink::take();
    PostCounter shown(NotificationName::showDashboardRequested);
    NotificationRouting::openFromUserInfo(c.userInfo);
    // Read without waiting: target and post must be there when openFromUserInfo returns.
    const std::optional<DashboardDeepLink::Target> target = DashboardDeepLink::pending();
    ASSERT_EQ(target.has_value(), c.expected.has_value());
    EXPECT_EQ(shown.count, c.expected ? 1 : 0);
    // The assertion above made both sides agree, so past this point c.expected holds a value too.
    if (!target) continue;
    EXPECT_EQ(target->tab, c.expected->tab);
    EXPECT_EQ(target->itemID, c.expected->itemID);
  }
}
