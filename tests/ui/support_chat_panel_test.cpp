/*
 * Shows the chat panel, the app shell and the web view host as real widgets and checks that they
 * follow the chat. The fixture's tests sign in against the test service and put a scripted backend
 * behind a real controller, so what is sent to the page can be read back as strings. The last test
 * uses the real web backend, because it checks that one loaded page can move between hosts without
 * a reload. A host borrows the page's widget: the widget outlives the host and leaves it when the
 * backend unloads.
 */
#include "ui/dashboard/support_chat_panel.h"

#include "account/user_session_manager.h"
#include "tests/support/coro.h"
#include "tests/support/scripted_support_chat.h"
#include "tests/support/stored_session.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"
#include "ui/dashboard/app_shell_view.h"
#include "ui/dashboard/support_chat_controller.h"
#include "ui/dashboard/support_chat_page.h"
#include "ui/dashboard/support_chat_web_backend.h"

#include <QAccessible>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using TestEnvironment::waitUntil;

namespace {

// Counts how often a widget changes parent.
class ParentChanges : public QObject {
 public:
  explicit ParentChanges(QWidget* watched) { watched->installEventFilter(this); }
  int count = 0;

 protected:
  // Qt sends ParentChange after the parent has changed, so a call that leaves the widget in place
  // adds nothing. Returning false lets the widget handle the event as usual.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::ParentChange) ++count;
    return false;
  }
};

// Signed in against the test service, whose chat key opens a scripted page.
class SupportChatPanelTest : public ::testing::Test {
 protected:
  // The skip returns from SetUp, so without the test keyring no session is stored and the test
  // body does not run.
  void SetUp() override {
    TestEnvironment::useTestService(service);
    if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the test keyring of scripts/test";
    ASSERT_TRUE(StoredSession::store());
    ASSERT_TRUE(UserSessionManager::shared().isAuthenticated());
  }

  TestService service;
  std::shared_ptr<ScriptedChat> backend = std::make_shared<ScriptedChat>();
  // Members are built in the order of their declaration, so the controller must stay below the
  // backend it is given.
  SupportChatController chat{backend};
};

}  // namespace

TEST_F(SupportChatPanelTest, CloseButtonHidesTheChatAndTellsThePage) {
  ASSERT_TRUE(runTask(chat.open()));

  SupportChatPanel panel(&chat);
  panel.resize(SupportChatPanel::outerWidth(), 600);
  panel.show();
  EXPECT_EQ(panel.accessibleName(), "Zoved support chat");
  EXPECT_EQ(panel.closeButton()->accessibleName(), "Close chat");
  // The focus policy is a set of flags. Masking it tests that Tab reaches the button without
  // fixing whether a click or the wheel focuses it too.
  EXPECT_EQ(panel.closeButton()->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
  EXPECT_EQ(panel.host()->width(), int(SupportChatPanel::panelWidth));
  std::vector<QString> texts;
  // The search covers the whole widget tree, so an extra label anywhere in the panel fails the
  // comparison.
  for (const QLabel* label : panel.findChildren<QLabel*>()) texts.push_back(label->text());
  EXPECT_EQ(texts, (std::vector<QString>{"Zoved support", "We reply here or by email"}));

  // The loaded page sits in the panel.
  ASSERT_NE(chat.webView(), nullptr);
  EXPECT_TRUE(waitUntil([&] { return panel.host()->webView() == chat.webView(); }));

  // Opening may already have sent statements to the page. Clearing them leaves just what the click
  // causes, which must be a single close statement.
  backend->scripts.clear();
  QTest::mouseClick(panel.closeButton(), Qt::LeftButton);
  EXPECT_FALSE(chat.isOpen());
  EXPECT_EQ(backend->scripts, std::vector<QString>{SupportChatPage::tellStatement("close")});
}

// The panel needs two things at once, the help centre tab and an open chat. Each is taken away in
// turn: the tab alone shows nothing, hiding the chat removes the panel, and so does changing the
// tab while the chat is open.
TEST_F(SupportChatPanelTest, ShellShowsThePanelOnlyOverAnOpenChatInTheHelpCentre) {
  AppShellView::Options options;
  options.supportChat = &chat;
  AppShellView shell(std::move(options));
  shell.resize(960, 640);
  shell.show();

  shell.viewModel().setSelectedTab(DashboardTab::helpCenter);
  EXPECT_EQ(shell.supportChatPanel(), nullptr);
  ASSERT_TRUE(runTask(chat.open()));
  QWidget* panel = shell.supportChatPanel();
  ASSERT_NE(panel, nullptr);
  // At the content's trailing edge, full height, above the page.
  const QWidget* content = panel->parentWidget();
  // The left edge is the content width less the panel's outer width: a panel 380 wide in a content
  // area 800 wide would start at 420.
  EXPECT_EQ(panel->geometry(), QRect(content->width() - SupportChatPanel::outerWidth(), 0,
                                     SupportChatPanel::outerWidth(), content->height()));
  EXPECT_TRUE(panel->isVisible());

  chat.hide();
  EXPECT_EQ(shell.supportChatPanel(), nullptr);
  ASSERT_TRUE(runTask(chat.open()));
  ASSERT_NE(shell.supportChatPanel(), nullptr);
  shell.viewModel().setSelectedTab(DashboardTab::settings);
  EXPECT_EQ(shell.supportChatPanel(), nullptr);
}

// The chat's real page moving in and out of panels.
TEST(SupportChatPanel, HostAdoptsTheLoadedPageWithoutReloadingAndHandsItBack) {
  TestService service;
  TestEnvironment::useTestService(service);
  auto backend = std::dynamic_pointer_cast<WebSupportChatBackend>(makeWebSupportChatBackend());
  std::vector<QString> messages;
  QObject::connect(backend.get(), &SupportChatBackend::messageReceived,
                   [&](const QString& type, int) { messages.push_back(type); });
  const auto built = SupportChatPage::build("chat-key-1", "user@example.com", "", "light");
  ASSERT_TRUE(built);
  backend->load(QUuid::createUuid(), built->html, built->baseURL);
  ASSERT_TRUE(waitUntil([&] { return !messages.empty(); }, std::chrono::seconds(30)));
  QWidget* view = backend->view();
  ParentChanges moves(view);

  auto first = std::make_unique<SupportChatWebViewHost>();
  first->resize(400, 500);
  first->show();
  first->setWebView(view);
  EXPECT_EQ(view->parentWidget(), first.get());
  EXPECT_TRUE(view->isVisible());
  // Adopting the view may change its parent more than once, so the count is noted here and not
  // assumed to be one.
  const int movesWhenAdopted = moves.count;
  first->setWebView(view);  // again, as after a redraw: left in place
  EXPECT_EQ(moves.count, movesWhenAdopted);

  // A QWidget deletes its children when it is destroyed, so the host has to let go of the view
  // first, or the loaded page would be lost with the panel.
  first.reset();
  ASSERT_NE(backend->view(), nullptr);
  EXPECT_EQ(backend->view(), view);
  EXPECT_EQ(view->parentWidget(), nullptr);

  SupportChatWebViewHost second;
  second.resize(400, 500);
  second.show();
  second.setWebView(view);
  EXPECT_EQ(view->parentWidget(), &second);
  // Still the first load, still live.
  backend->runScript("document.querySelector('iframe').contentWindow.zovedTestCue('reply')");
  ASSERT_TRUE(waitUntil([&] { return messages.back() == "reply"; }));
  EXPECT_EQ(service.requestCount(TestService::chatFramePath), 1u);

  // Unloading takes the page out of the panel.
  backend->unload();
  // The view must be out of the widget tree as soon as unload returns, while the host's own
  // pointer to it may take some turns of the event loop to clear.
  EXPECT_TRUE(second.findChildren<QWidget*>().isEmpty());
  ASSERT_TRUE(waitUntil([&] { return second.webView() == nullptr; }));
}
