/*
 * Checks how the dashboard shell swaps pages and what that does to the support chat. One test
 * drives a chat controller alone; the others build a shell around a controller of their own,
 * change tabs by sidebar clicks or through the view model, and then look at the current page and
 * the chat. The page builder is a callback into the fixture, which counts the history pages it
 * makes.
 */
#include "core/notification_names.h"
#include "tests/support/coro.h"
#include "tests/support/qt_printers.h"
#include "tests/support/scripted_support_chat.h"
#include "tests/support/stored_session.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"
#include "ui/dashboard/app_shell_view.h"
#include "ui/dashboard/dashboard_notification_names.h"
#include "ui/dashboard/sidebar_view.h"
#include "ui/dashboard/support_chat_controller.h"
#include "ui/kit/nav_item.h"

#include <QLabel>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(SupportChatWithoutPageTest, OpeningFails) {
  SupportChatController chat;
  // A controller built without a backend reports failure and is left neither open nor half way
  // through opening.
  EXPECT_FALSE(runTask(chat.open()));
  EXPECT_FALSE(chat.isOpen());
  EXPECT_FALSE(chat.isOpening());
}

class AppShellViewTest : public ::testing::Test {
 protected:
  // The shell gets a plain pointer to `chat`, so the caller must keep the controller alive longer
  // than the returned shell; the tests declare it first for that reason.
  std::unique_ptr<AppShellView> make(SupportChatController& chat) {
    AppShellView::Options options;
    options.supportChat = &chat;
    options.switches = [] { return DashboardFeatureSwitches{true, true}; };
    options.makePage = [this](DashboardTab tab) -> QWidget* {
      // A null answer makes the shell fall back to a page of its own, named after the tab, such as
      // "page.memory".
      if (tab != DashboardTab::history) return nullptr;
      ++historyPages;
      return new QLabel(QStringLiteral("history"));
    };
    auto shell = std::make_unique<AppShellView>(std::move(options));
    shell->resize(960, 640);
    shell->show();
    return shell;
  }

  int historyPages = 0;
};

TEST_F(AppShellViewTest, EachVisitBuildsItsPageAnew) {
  SupportChatController chat;
  auto shell = make(chat);
  EXPECT_EQ(shell->page()->objectName(), "page.home");
  EXPECT_EQ(shell->bannerHost()->height(), 0);
  EXPECT_EQ(shell->sidebar()->width(), SidebarView::kWidth);

  QTest::mouseClick(shell->sidebar()->navItem(DashboardTab::history), Qt::LeftButton);
  EXPECT_EQ(shell->viewModel().selectedTab(), DashboardTab::history);
  EXPECT_TRUE(shell->sidebar()->navItem(DashboardTab::history)->isActive());
  // QPointer becomes null when its widget is destroyed, so the last check never touches a deleted
  // page.
  QPointer<QWidget> firstVisit = shell->page();
  ASSERT_TRUE(qobject_cast<QLabel*>(firstVisit));

  shell->viewModel().setSelectedTab(DashboardTab::memory);
  EXPECT_EQ(shell->page()->objectName(), "page.memory");  // no page of its own yet
  shell->viewModel().setSelectedTab(DashboardTab::history);
  // One page for the click and one for the return; the visit to memory in between adds none.
  EXPECT_EQ(historyPages, 2);
  TestEnvironment::processEvents();
  EXPECT_FALSE(firstVisit);  // the old page went
}

TEST_F(AppShellViewTest, LeavingTheHelpCentreClosesTheChat) {
  TestService service;
  TestEnvironment::useTestService(service);
  if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the test keyring of scripts/test";
  if (!supportChatPageAvailable()) GTEST_SKIP() << "no support chat page to load";
  ASSERT_TRUE(StoredSession::store());
  // Shared with the controller, so the test can still read the recorded loads at the end.
  auto backend = std::make_shared<ScriptedChat>();
  SupportChatController chat(backend);
  auto shell = make(chat);
  QTest::mouseClick(shell->sidebar()->navItem(DashboardTab::helpCenter), Qt::LeftButton);
  // The help centre opens the chat itself; the sidebar does not.
  EXPECT_FALSE(chat.isOpen());
  ASSERT_TRUE(runTask(chat.open()));

  QTest::mouseClick(shell->sidebar()->navItem(DashboardTab::settings), Qt::LeftButton);
  EXPECT_FALSE(chat.isOpen());
  QTest::mouseClick(shell->sidebar()->navItem(DashboardTab::helpCenter), Qt::LeftButton);
  EXPECT_FALSE(chat.isOpen());  // coming back does not reopen it
  // The single load is the one from open() above; leaving and coming back add none.
  EXPECT_EQ(backend->loads.size(), 1u);
}

}  // namespace
