#include "app/app_delegate.h"
#include "app/status_bar_controller.h"

#include "account/user_session_manager.h"
#include "core/core_settings.h"
#include "core/notification_names.h"
#include "platform/base/bundle.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"
#include "tests/support/qt_printers.h"
#include "tests/support/scripted_support_chat.h"
#include "tests/support/stored_session.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"
#include "ui/dashboard/app_shell_view.h"
#include "ui/dashboard/dashboard_deep_link.h"
#include "ui/dashboard/dashboard_notification_names.h"
#include "ui/dashboard/dashboard_settings.h"
#include "ui/dashboard/keyboard_shortcut_window.h"
#include "ui/dashboard/new_dashboard_window_controller.h"
#include "ui/dashboard/onboarding_launcher.h"
#include "ui/dashboard/sidebar_view.h"
#include "ui/dashboard/support_chat_controller.h"
#include "ui/kit/nav_item.h"
#include "ui/kit/painting.h"

#include <QApplication>
#include <QClipboard>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {


// Onboarding as the dashboard sees it, running or not.
class FakeOnboarding : public OnboardingLauncher {
 public:
  explicit FakeOnboarding(bool running) : running_(running) {}
  bool isInProgress() const override { return running_; }

 private:
  bool running_;
};

// The dashboard on the test display, opened the ways a user opens it.
class DashboardWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestEnvironment::useTestService(service);
    // Info events go out, so "main_view_loaded" can be counted.
    CoreSettings::shared().setRemoteConfigPayload(R"({"flags":{"events.send_info":true}})");
  }

  // A session a previous run left signed in, found when the manager is made.
  void signIn() {
    if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the test keyring of scripts/test";
    ASSERT_TRUE(StoredSession::store());
    ASSERT_TRUE(UserSessionManager::shared().isAuthenticated());
  }

  long eventCount(const QString& name) const {
    const auto requests = service.requests("/zoved/track-event");
    return std::count_if(requests.begin(), requests.end(), [&](const auto& r) {
      return QJsonDocument::fromJson(r.body).object().value("event_type").toString() == name;
    });
  }

  // Fresh services over the same files, as in a new run of the application.
  void restart() {
    SharedInstances::reset();
    SharedInstances::install(std::make_unique<Bundle>(TestEnvironment::resourcesDir()));
    TestEnvironment::useTestService(service);
  }

  static NewDashboardWindowController& dashboard() { return NewDashboardWindowController::shared(); }
  static KeyboardShortcutWindow& window() { return *dashboard().window(); }
  // A closed dashboard has no window until the next show.
  static bool shown() { return dashboard().window() && dashboard().window()->isVisible(); }
  static DashboardTab selected() { return dashboard().shell()->viewModel().selectedTab(); }

  static void click(DashboardTab tab) {
    ZovedNavItem* item = dashboard().shell()->sidebar()->navItem(tab);
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(item, Qt::LeftButton);
  }

  TestService service;
};

TEST_F(DashboardWindowTest, TheTrayOpensItOnHomeAndEveryShowReturnsThere) {
  signIn();
  if (IsSkipped() || HasFatalFailure()) return;
  StatusBarController tray;
  AppDelegate::connectTrayToWindows(tray);
  PostCounter didShow(DashboardNotificationName::newDashboardDidShow);

  tray.perform("showDashboard");
  // The request returns before anything is shown.
  EXPECT_EQ(didShow.count, 0);
  ASSERT_TRUE(TestEnvironment::waitUntil(&shown));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
  EXPECT_EQ(window().size(), QSize(960, 640));
  EXPECT_EQ(window().minimumSize(), QSize(960, 640));
  EXPECT_EQ(window().windowTitle(), "");
  EXPECT_EQ(selected(), DashboardTab::home);
  EXPECT_EQ(dashboard().shell()->page()->objectName(), "page.home");
  EXPECT_EQ(didShow.count, 1);

  click(DashboardTab::settings);
  EXPECT_EQ(selected(), DashboardTab::settings);
  EXPECT_EQ(dashboard().shell()->page()->objectName(), "page.settings");
  EXPECT_TRUE(dashboard().shell()->sidebar()->navItem(DashboardTab::settings)->isActive());

  QPointer<KeyboardShortcutWindow> first = &window();
  window().close();
  EXPECT_FALSE(first && first->isVisible());
  EXPECT_TRUE(DashboardSettings::shared().hasWindowFrame());

  // Closed means gone; the next show builds a new window, on Home again.
  tray.perform("showDashboard");
  ASSERT_TRUE(TestEnvironment::waitUntil(&shown));
  EXPECT_TRUE(first.isNull());
  EXPECT_EQ(selected(), DashboardTab::home);
  EXPECT_EQ(dashboard().shell()->page()->objectName(), "page.home");
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return eventCount("main_view_loaded") == 2; }));

  // Shown again while visible: Home again, and the event again.
  click(DashboardTab::account);
  dashboard().show();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return didShow.count == 3; }));
  EXPECT_EQ(selected(), DashboardTab::home);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return eventCount("main_view_loaded") == 3; }));

  // A second start of the program without links brings it back too.
  window().close();
  AppDelegate delegate;
  delegate.handleArguments({});
  ASSERT_TRUE(TestEnvironment::waitUntil(&shown));
  EXPECT_EQ(didShow.count, 4);
}

TEST_F(DashboardWindowTest, ClosingReleasesTheWindowAndTheNextShowBuildsAWorkingOneOnTheSameTab) {
  signIn();
  if (IsSkipped() || HasFatalFailure()) return;
  StatusBarController tray;
  AppDelegate::connectTrayToWindows(tray);
  QRect frame(100, 120, 1000, 680);
  DashboardSettings::shared().setWindowFrame(frame, QGuiApplication::primaryScreen()->availableGeometry());

  struct Case {
    const char* name;
    std::optional<DashboardTab> link;  // asked for before the show
    DashboardTab expected;
  };
  // Each show chooses its tab as a kept window would: the link's, else Home.
  const Case cases[] = {
      {"no link", std::nullopt, DashboardTab::home},
      {"a link to Dictionary", DashboardTab::dictionary, DashboardTab::dictionary},
      {"no link again", std::nullopt, DashboardTab::home},
  };
  int blurs = -1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.link) DashboardDeepLink::request(*c.link);
    tray.perform("showDashboard");
    ASSERT_TRUE(TestEnvironment::waitUntil(&shown));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    EXPECT_EQ(window().geometry(), frame);
    EXPECT_EQ(selected(), c.expected);
    EXPECT_EQ(dashboard().shell()->page()->objectName(), "page." + c.expected.rawValue());
    EXPECT_TRUE(dashboard().shell()->sidebar()->navItem(c.expected)->isActive());
    // Home's cards blur their shadows again the second time: the closed
    // window's were let go.
    if (c.expected == DashboardTab::home) {
      ASSERT_TRUE(TestEnvironment::waitUntil([&] { return Painting::shadowImagesMade() > blurs; }));
    }
    blurs = Painting::shadowImagesMade();

    // It works: the sidebar changes the page.
    click(DashboardTab::account);
    EXPECT_EQ(dashboard().shell()->page()->objectName(), "page.account");

    // Everything the window held goes with it when it closes.
    QPointer<KeyboardShortcutWindow> closed = &window();
    QPointer<AppShellView> shell = dashboard().shell();
    QPointer<SidebarView> sidebar = shell->sidebar();
    QPointer<QWidget> page = shell->page();
    QPointer<AppShellViewModel> tabs = &shell->viewModel();
    frame.translate(20, 10);
    window().setGeometry(frame);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return window().geometry() == frame; }));
    window().close();
    EXPECT_EQ(dashboard().window(), nullptr);
    EXPECT_EQ(dashboard().shell(), nullptr);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return closed.isNull(); }));
    EXPECT_TRUE(shell.isNull());
    EXPECT_TRUE(sidebar.isNull());
    EXPECT_TRUE(page.isNull());
    EXPECT_TRUE(tabs.isNull());
    EXPECT_EQ(DashboardSettings::shared().windowFrame(), frame);
  }

  // Closed maximised, it comes back maximised.
  tray.perform("showDashboard");
  ASSERT_TRUE(TestEnvironment::waitUntil(&shown));
  window().setWindowState(Qt::WindowMaximized);
  window().close();
  tray.perform("showDashboard");
  ASSERT_TRUE(TestEnvironment::waitUntil(&shown));
  EXPECT_TRUE(window().isMaximized());
  window().setWindowState(Qt::WindowNoState);
  window().close();
}

TEST_F(DashboardWindowTest, ShowDashboardBringsBackAMinimisedWindowAsItWas) {
  signIn();
  if (IsSkipped() || HasFatalFailure()) return;
  StatusBarController tray;
  AppDelegate::connectTrayToWindows(tray);
  for (const Qt::WindowStates before : {Qt::WindowStates(Qt::WindowNoState), Qt::WindowStates(Qt::WindowMaximized)}) {
    SCOPED_TRACE(int(before));
    tray.perform("showDashboard");
    ASSERT_TRUE(TestEnvironment::waitUntil(&shown));
    window().setWindowState(before | Qt::WindowMinimized);
    ASSERT_TRUE(window().isMinimized());

    tray.perform("showDashboard");
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !window().isMinimized(); }));
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(window().windowState() & (Qt::WindowMinimized | Qt::WindowMaximized), before);
    window().setWindowState(Qt::WindowNoState);
    window().close();
  }
}

TEST_F(DashboardWindowTest, WithoutASignedInUserOnboardingRunsInstead) {
  struct Case {
    const char* name;
    bool onboardingRunning;
    const char* line;
    int starts;
    int focuses;
  };
  for (const Case& c : {Case{"signed out", false, "Dashboard show() blocked — user not authenticated, starting onboarding",
                             1, 0},
                        Case{"onboarding running", true,
                             "Dashboard show() deferred — onboarding in progress, refocusing it", 0, 1}}) {
    SCOPED_TRACE(c.name);
    restart();
    auto& onboarding = SharedInstances::install<OnboardingLauncher>(std::make_unique<FakeOnboarding>(c.onboardingRunning));
    ASSERT_FALSE(UserSessionManager::shared().isAuthenticated());
    LogCapture logs;
    PostCounter didShow(DashboardNotificationName::newDashboardDidShow);

    dashboard().show();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return logs.contains(QString::fromUtf8(c.line)); }));
    EXPECT_EQ(onboarding.startRequests, c.starts);
    EXPECT_FALSE(onboarding.lastForceFirstTimeFlow);
    EXPECT_EQ(onboarding.focusRequests, c.focuses);
    TestEnvironment::processEvents();
    EXPECT_FALSE(window().isVisible());
    EXPECT_EQ(didShow.count, 0);
    EXPECT_EQ(eventCount("main_view_loaded"), 0);
  }
}

TEST_F(DashboardWindowTest, SigningOutClosesItAndTheSupportChatGoesWithIt) {
  signIn();
  if (IsSkipped() || HasFatalFailure()) return;
  // A chat that opens, to see the window's close hide it.
  if (!supportChatPageAvailable()) GTEST_SKIP() << "no support chat page to load";
  auto& chat = SharedInstances::install(std::make_unique<SupportChatController>(std::make_shared<ScriptedChat>()));
  dashboard().show();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return window().isVisible(); }));
  bool opened = false;
  auto task = chat.open().then([&](bool result) { opened = result; });
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return opened; }));
  ASSERT_TRUE(chat.isOpen());

  // Still signed in: the notice leaves the window alone.
  NotificationCenter::defaultCenter().post(NotificationName::authenticationStateChanged);
  TestEnvironment::processEvents();
  EXPECT_TRUE(window().isVisible());

  UserSessionManager::shared().logout();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !shown(); }));
  EXPECT_FALSE(chat.isOpen());
}

TEST_F(DashboardWindowTest, ControlCommaSelectsSettingsFromAFieldThatStillPastes) {
  signIn();
  if (IsSkipped() || HasFatalFailure()) return;
  QPointer<QLineEdit> field;
  dashboard().setTabFactory(DashboardTab::home, [&field] {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    field = new QLineEdit(page);
    layout->addWidget(field);
    return page;
  });
  dashboard().show();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return window().isVisible(); }));
  window().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
  ASSERT_TRUE(field);
  field->setFocus();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return field->hasFocus(); }));

  // Real key presses through the X server, as a keyboard would send them.
  auto press = [](KeySym key) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    XTestFakeKeyEvent(display, control, True, 0);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, 0);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), False, 0);
    XTestFakeKeyEvent(display, control, False, 0);
    XSync(display, False);
    XCloseDisplay(display);
  };
  QGuiApplication::clipboard()->setText("pasted");
  field->setText("draft ");
  press(XK_v);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return field->text() == "draft pasted"; })) << field->text().toStdString();
  EXPECT_EQ(selected(), DashboardTab::home);

  press(XK_comma);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return selected() == DashboardTab::settings; }));
  // The field typed nothing on the way (its page is gone with Home).
  EXPECT_TRUE(!field || field->text() == "draft pasted");
}

TEST_F(DashboardWindowTest, TheSavedFrameComesBackAtLeastStandardSize) {
  struct Case {
    const char* name;
    std::optional<QString> saved;
    QRect expected;  // empty: centred at the standard size
  };
  const Case cases[] = {
      {"none saved", std::nullopt, QRect()},
      {"larger", "40 50 1100 700 0 0 1280 1024", QRect(40, 50, 1100, 700)},
      {"smaller", "40 50 800 500 0 0 1280 1024", QRect(40, 50, 960, 640)},
      {"unreadable", "wide", QRect()},
      // Saved on a screen that is no longer connected: back on this one.
      {"off every screen", "3000 2000 1000 680 1280 0 1280 1024", QRect(280, 344, 1000, 680)},
      {"partly off", "1000 -100 960 640 0 0 1920 1080", QRect(320, 0, 960, 640)},
      {"larger than the screen", "-50 0 1500 1100 0 0 1920 1200", QRect(0, 0, 1280, 1024)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    if (c.saved) UserDefaults::standard().setString("NSWindow Frame zoved.dashboard", *c.saved);
    else UserDefaults::standard().remove("NSWindow Frame zoved.dashboard");
    const QRect frame = window().geometry();
    if (c.expected.isEmpty()) {
      EXPECT_EQ(frame.size(), QSize(960, 640));
      const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
      EXPECT_LE((frame.center() - screen.center()).manhattanLength(), 2);
    } else {
      EXPECT_EQ(frame, c.expected);
    }
  }
  // A moved window writes its frame in the same form.
  window().setGeometry(100, 120, 1000, 680);
  window().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
  window().close();
  EXPECT_EQ(DashboardSettings::shared().windowFrame(), QRect(100, 120, 1000, 680));
}

}  // namespace
