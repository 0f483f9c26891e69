/*
 * Tests the support page of the dashboard: its chat row, its help centre button and its lifetime
 * across tab changes. A click on the chat button goes through SupportChatController, which asks
 * the test service for a chat key and then loads the chat through a scripted backend; the row
 * shows the controller's state as it changes. The steps that need a loadable chat page come last
 * in their tests, after a skip for machines without one. The final test uses a real dashboard and
 * the shared chat instead of the fixture.
 */
#include "account/user_session_manager.h"
#include "core/app_config.h"
#include "tests/support/opened_links.h"
#include "tests/support/scripted_support_chat.h"
#include "tests/support/stored_session.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"
#include "ui/dashboard/app_shell_view.h"
#include "ui/dashboard/help_center_tab.h"
#include "ui/dashboard/new_dashboard_window_controller.h"
#include "ui/kit/nav_item.h"
#include "ui/kit/theme.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using TestEnvironment::waitUntil;

namespace {

// The members build on one another in declaration order: the controller takes the backend, and the
// view takes the controller. They are destroyed in reverse, so the view goes before the controller
// it shows. The view is not shown on screen; events are sent to its widgets directly.
class HelpCenterTest : public ::testing::Test {
 protected:
  // Signed in against the test service, whose chat key answers as scripted.
  void SetUp() override {
    TestEnvironment::useTestService(service);
    if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the test keyring of scripts/test";
    ASSERT_TRUE(StoredSession::store());
    ASSERT_TRUE(UserSessionManager::shared().isAuthenticated());
  }

  QString chatButtonText() const { return view.chatButton()->text(); }
  QString chatDescription() const { return view.chatRow()->descriptionText()->text(); }

  TestService service;
  std::shared_ptr<ScriptedChat> backend = std::make_shared<ScriptedChat>();
  SupportChatController chat{backend};
  HelpCenterTabView view{chat};
};

}  // namespace

// "Open" on the chat row: the button reads "Opening…" and cannot be pressed
// while the chat loads; a failure shows in the row in the error colour; a
// new attempt removes it before it ends.
TEST_F(HelpCenterTest, OpeningTheChatShowsItsProgressAndItsFailure) {
  EXPECT_EQ(chatButtonText(), QStringLiteral("Open"));
  EXPECT_EQ(chatDescription(), HelpCenterTabView::chatDescription);

  service.script("GET", "/zoved/support/chat-key", ScriptedAnswer::json(500, "{}"));
  QTest::mouseClick(view.chatButton(), Qt::LeftButton);
  // Read straight after the click, before the test waits for anything, so the label and the
  // disabled state have to change within the click itself.
  EXPECT_EQ(chatButtonText(), QStringLiteral("Opening\u2026"));
  EXPECT_FALSE(view.chatButton()->isEnabled());
  QTest::mouseClick(view.chatButton(), Qt::LeftButton);

  ASSERT_TRUE(waitUntil([&] { return !chat.isOpening(); }));
  // The second click fell on a disabled button, so a single request for the key has reached the
  // service.
  EXPECT_EQ(service.requestCount("/zoved/support/chat-key"), 1u);
  EXPECT_TRUE(view.chatFailed());
  EXPECT_EQ(chatDescription(), HelpCenterTabView::chatFailureDescription);
  EXPECT_TRUE(view.chatRow()->descriptionIsError());
  EXPECT_EQ(view.chatRow()->descriptionText()->color(), colorSpec(ColorToken::semanticError));
  EXPECT_EQ(chatButtonText(), QStringLiteral("Open"));
  EXPECT_TRUE(view.chatButton()->isEnabled());

  service.script("GET", "/zoved/support/chat-key",
                 ScriptedAnswer::json(200, R"({"success":true,"chat_key":"chat-key-1","email":"user@example.com"})"));
  QTest::mouseClick(view.chatButton(), Qt::LeftButton);
  // Checked before waiting for the new attempt, which shows that the old failure is removed when
  // the attempt starts and not when it succeeds.
  EXPECT_FALSE(view.chatFailed());
  EXPECT_EQ(chatDescription(), HelpCenterTabView::chatDescription);
  EXPECT_EQ(view.chatRow()->descriptionText()->color(), colorSpec(ColorToken::textTertiary));
  ASSERT_TRUE(waitUntil([&] { return !chat.isOpening(); }));
  // What comes before this line needs no chat page and is checked on any machine that has the
  // keyring.
  if (!supportChatPageAvailable()) GTEST_SKIP() << "no support chat page to load";
  EXPECT_TRUE(chat.isOpen());
  EXPECT_FALSE(view.chatFailed());
  EXPECT_EQ(chatDescription(), HelpCenterTabView::chatDescription);
}

// The row follows the controller whoever changes it: an open started from
// the tray, an unread reply.
TEST_F(HelpCenterTest, TheChatRowFollowsTheControllerWhoeverChangesIt) {
  // isHidden() tells whether the dot itself was hidden. isVisible() would be false in any case
  // here, because the page around it is not on screen.
  EXPECT_TRUE(view.chatRow()->dot()->isHidden());
  chat.setHasUnread(true);
  EXPECT_FALSE(view.chatRow()->dot()->isHidden());
  EXPECT_EQ(view.chatRow()->dot()->accessibleName(), QStringLiteral("New reply from support"));

  if (!supportChatPageAvailable()) GTEST_SKIP() << "no support chat page to load";
  // Opens the chat through the controller without touching the button, as another part of the
  // program would; the row must still show the progress.
  auto opening = chat.open();
  EXPECT_EQ(chatButtonText(), QStringLiteral("Opening\u2026"));
  EXPECT_FALSE(view.chatButton()->isEnabled());
  ASSERT_TRUE(waitUntil([&] { return !chat.isOpening(); }));
  ASSERT_TRUE(chat.isOpen());
  // Opening the chat reads the reply.
  EXPECT_TRUE(view.chatRow()->dot()->isHidden());
  EXPECT_EQ(chatButtonText(), QStringLiteral("Open"));
  EXPECT_FALSE(view.chatRow()->descriptionIsError());
}

// The address is read at the time of the click, since the configuration changes between clicks
// while the view stays the same. The file: address is not opened; that click falls back to the
// default, so the list reads default, configured, default.
TEST_F(HelpCenterTest, TheHelpCenterButtonOpensTheConfiguredHttpsAddressOnly) {
  OpenedLinks opened;
  QTest::mouseClick(view.helpCenterButton(), Qt::LeftButton);
  EXPECT_EQ(opened.urls, QList<QUrl>{QUrl(AppConfig::defaultHelpCenterURL)});

  TestEnvironment::writeConfigPlist({{"HELP_CENTER_URL", "https://help.example/zoved"}});
  QTest::mouseClick(view.helpCenterButton(), Qt::LeftButton);
  TestEnvironment::writeConfigPlist({{"HELP_CENTER_URL", "file:///etc/passwd"}});
  QTest::mouseClick(view.helpCenterButton(), Qt::LeftButton);
  EXPECT_EQ(opened.urls, (QList<QUrl>{QUrl(AppConfig::defaultHelpCenterURL), QUrl("https://help.example/zoved"),
                                      QUrl(AppConfig::defaultHelpCenterURL)}));
}

// The dashboard builds the page anew on every visit: a failure sentence
// does not outlive leaving the tab.
TEST(HelpCenterPage, IsTheDashboardsSupportPageAndForgetsAFailureWhenLeft) {
  // No fixture here, so no session is stored and no chat key is scripted: the attempt to open the
  // shared chat is expected to fail.
  NewDashboardWindowController dashboard;
  AppShellViewModel& tabs = dashboard.shell()->viewModel();
  tabs.setSelectedTab(DashboardTab::helpCenter);
  auto* page = qobject_cast<HelpCenterTabView*>(dashboard.shell()->page());
  ASSERT_NE(page, nullptr);
  page->openChat();  // the shared chat has nothing to open yet
  ASSERT_TRUE(waitUntil([&] { return page->chatFailed(); }));

  tabs.setSelectedTab(DashboardTab::settings);
  tabs.setSelectedTab(DashboardTab::helpCenter);
  // The page has to be fetched again, because the earlier pointer refers to the page that was
  // dropped when the tab changed.
  page = qobject_cast<HelpCenterTabView*>(dashboard.shell()->page());
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(page->chatFailed());
  EXPECT_EQ(page->chatRow()->descriptionText()->text(), HelpCenterTabView::chatDescription);
}
