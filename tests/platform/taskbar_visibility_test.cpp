#include "platform/desktop/application.h"
#include "platform/x11/taskbar_visibility.h"

#include <QGuiApplication>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <optional>

namespace {

// Reads the window's states back over a connection of the test's own, as
// a taskbar would.
class TaskbarVisibilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    x11_ = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11_) GTEST_SKIP() << "needs the xcb platform";
    reader_ = XOpenDisplay(nullptr);
    ASSERT_NE(reader_, nullptr);
  }

  void TearDown() override {
    Application::shared().setActivationPolicy(Application::ActivationPolicy::regular);
    if (reader_) XCloseDisplay(reader_);
  }

  // The names of the window's states; the application's connection is
  // synced first so its requests have reached the server.
  QStringList states(QWindow* window) {
    XSync(x11_->display(), False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    QStringList names;
    if (XGetWindowProperty(reader_, static_cast<Window>(window->winId()), XInternAtom(reader_, "_NET_WM_STATE", False),
                           0, 1024, False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        data) {
      const auto* atoms = reinterpret_cast<const Atom*>(data);
      for (unsigned long i = 0; i < count; ++i) {
        char* name = XGetAtomName(reader_, atoms[i]);
        names << QString::fromLatin1(name);
        XFree(name);
      }
      XFree(data);
    }
    return names;
  }

  // Both skip states, or neither (a half-set pair is a fault of its own).
  std::optional<bool> skipped(QWindow* window) {
    const QStringList names = states(window);
    const bool taskbar = names.contains("_NET_WM_STATE_SKIP_TASKBAR");
    const bool pager = names.contains("_NET_WM_STATE_SKIP_PAGER");
    if (taskbar != pager) return std::nullopt;
    return taskbar;
  }

  QNativeInterface::QX11Application* x11_ = nullptr;
  Display* reader_ = nullptr;
};

TEST_F(TaskbarVisibilityTest, SetsAndClearsBothStatesOnAShownWindowKeepingOthers) {
  QWidget window;
  window.setWindowState(Qt::WindowMaximized);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QWindow* handle = window.windowHandle();
  EXPECT_EQ(skipped(handle), false);

  TaskbarVisibility::setSkipped(handle, true);
  EXPECT_EQ(skipped(handle), true);
  TaskbarVisibility::setSkipped(handle, true);
  EXPECT_EQ(states(handle).count("_NET_WM_STATE_SKIP_TASKBAR"), 1);

  TaskbarVisibility::setSkipped(handle, false);
  EXPECT_EQ(skipped(handle), false);
  EXPECT_TRUE(states(handle).contains("_NET_WM_STATE_MAXIMIZED_VERT")) << states(handle).join(' ').toStdString();
}

// The switch in Settings at once, and at the next start before any window
// is shown; a window hidden and shown again keeps it.
TEST_F(TaskbarVisibilityTest, ThePolicyReachesOpenWindowsAndEveryLaterShowing) {
  QWidget open;
  open.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&open));

  Application::shared().setActivationPolicy(Application::ActivationPolicy::accessory);
  EXPECT_EQ(skipped(open.windowHandle()), true);

  QWidget later;
  later.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&later));
  EXPECT_EQ(skipped(later.windowHandle()), true);

  later.hide();
  XDeleteProperty(reader_, static_cast<Window>(later.winId()), XInternAtom(reader_, "_NET_WM_STATE", False));
  XSync(reader_, False);  // as a window manager does on withdrawal
  later.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&later));
  EXPECT_EQ(skipped(later.windowHandle()), true);

  Application::shared().setActivationPolicy(Application::ActivationPolicy::regular);
  EXPECT_EQ(skipped(open.windowHandle()), false);
  EXPECT_EQ(skipped(later.windowHandle()), false);

  QWidget afterwards;
  afterwards.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&afterwards));
  EXPECT_EQ(skipped(afterwards.windowHandle()), false);
}

TEST_F(TaskbarVisibilityTest, PopupsAreLeftAlone) {
  Application::shared().setActivationPolicy(Application::ActivationPolicy::accessory);
  QWidget popup(nullptr, Qt::Popup);
  popup.resize(40, 40);
  popup.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
  EXPECT_EQ(skipped(popup.windowHandle()), false);
}

}  // namespace
