/*
 * Builds real X11 windows on a private Xvfb server and checks what the focus code reports about
 * them and asks of the window manager. The fixture starts the server, points DISPLAY at it and
 * opens its own connection, through which the tests act as client and, where needed, as window
 * manager. Window properties, the input focus and the root's _NET_ACTIVE_WINDOW are the shared
 * state: the tests write them through the helpers, which sync, and then query FocusedWindow. With
 * _NET_ACTIVE_WINDOW set to a live window that window is the front one, otherwise the input focus
 * decides.
 */
#include "platform/focused_window.h"

#include "account/active_window_tracker.h"
#include "tests/support/scoped_env.h"
#include "tests/support/private_display.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"

#include <QByteArray>
#include <QThread>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>

namespace {

// Top-level windows on a private display, as a client without a window
// manager makes them.
class FocusedWindowTest : public ::testing::Test {
 protected:
  // DISPLAY has to be set before XOpenDisplay(nullptr), which reads the server's name from it.
  void SetUp() override {
    const QByteArray name = server_.start();
    if (name.isEmpty()) GTEST_SKIP() << "needs Xvfb";
    display_env_.emplace("DISPLAY", name);
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr) << "cannot open the X display " << name.constData();
    root_ = DefaultRootWindow(display_);
  }

  void TearDown() override {
    // TearDown also runs after a skipped or failed SetUp, when no connection was opened and
    // display_ is still null.
    if (display_) XCloseDisplay(display_);
  }

  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  // Without a pid the window gets no _NET_WM_PID at all, and a parent of 0 means the root. XSync
  // returns once the server has handled the requests, so other connections then see the finished
  // window.
  Window createWindow(std::optional<long> pid, Window parent = 0) {
    Window w = XCreateSimpleWindow(display_, parent ? parent : root_, 10, 10, 200, 100, 0, 0, 0);
    if (pid) setCardinal(w, "_NET_WM_PID", *pid);
    XMapWindow(display_, w);
    XSync(display_, False);
    return w;
  }

  // Xlib takes format 32 data as an array of long, even where long has 64 bits, so the value must
  // be a long and not a 32-bit integer.
  void setCardinal(Window w, const char* name, long value) {
    XChangeProperty(display_, w, atom(name), XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&value),
                    1);
    XSync(display_, False);
  }

  // Empty text still creates the property, with length 0. The title test needs that difference
  // between an empty name and one that was never set.
  void setNetName(Window w, const QByteArray& utf8) {
    XChangeProperty(display_, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8.constData()), static_cast<int>(utf8.size()));
    XSync(display_, False);
  }

  void setLegacyName(Window w, const QByteArray& latin1) {
    XChangeProperty(display_, w, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(latin1.constData()), static_cast<int>(latin1.size()));
    XSync(display_, False);
  }

  void setClass(Window w, const char* instance, const char* className) {
    // XClassHint has non-const members, but XSetClassHint only reads the strings, so casting away
    // const changes nothing.
    XClassHint hint{const_cast<char*>(instance), const_cast<char*>(className)};
    XSetClassHint(display_, w, &hint);
    XSync(display_, False);
  }

  // The X server refuses the focus for a window that is not viewable, so the window must be mapped
  // first, as createWindow does.
  void focus(Window w) {
    XSetInputFocus(display_, w, RevertToParent, CurrentTime);
    XSync(display_, False);
  }

  // Writes the root property by which a window manager announces the active window. It does not
  // move the input focus, so a test can make the two disagree.
  void setActive(Window w) {
    long value = static_cast<long>(w);
    XChangeProperty(display_, root_, atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&value), 1);
    XSync(display_, False);
  }

  FocusedWindow& focused() { return FocusedWindow::shared(); }

  PrivateDisplay server_;
  // Declared after server_ and so destroyed before it: the DISPLAY override ends while the server
  // object still exists.
  std::optional<ScopedEnv> display_env_;
  Display* display_ = nullptr;
  Window root_ = 0;
  const long ownPid_ = static_cast<long>(getpid());
};

}  // namespace

TEST_F(FocusedWindowTest, WithoutWindowManagerTheInputFocusIsTheFrontApplication) {
  const QString title = QString::fromUtf8("Zoved focus test — ünïcødé ✓");
  Window w = createWindow(ownPid_);
  setNetName(w, title.toUtf8());
  // A different legacy name shows which of the two properties the title came from.
  setLegacyName(w, "legacy name");
  setClass(w, "zoved-test", "ZovedTest");
  focus(w);

  auto app = focused().frontmostApplication();
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->processIdentifier, ownPid_);
  EXPECT_EQ(app->instanceName, "zoved-test");
  EXPECT_EQ(app->className, "ZovedTest");
  EXPECT_EQ(app->windowTitle, title);
  EXPECT_EQ(app->windowId, w);

  // The title is read again, not remembered.
  EXPECT_EQ(focused().windowTitle(*app), title);
  // app still holds the old title, so the new one can only come from asking the server again.
  setNetName(w, "Renamed");
  EXPECT_EQ(focused().windowTitle(*app), "Renamed");
  EXPECT_EQ(ActiveWindowTracker::getWindowTitle(*app), "Renamed");
}

TEST_F(FocusedWindowTest, FocusOnAChildWindowReportsItsTopLevelWindow) {
  Window top = createWindow(ownPid_);
  setNetName(top, "Top level");
  setClass(top, "editor", "Editor");
  // The child has no pid, name or class of its own, so everything reported must come from the
  // window above it.
  Window child = createWindow(std::nullopt, top);
  focus(child);

  auto app = focused().frontmostApplication();
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->windowId, top);
  EXPECT_EQ(app->windowTitle, "Top level");
  EXPECT_EQ(app->instanceName, "editor");
}

TEST_F(FocusedWindowTest, WatchSeesEachSwitchOfTheActiveWindowWhenItHappens) {
  int changes = 0;
  ActiveWindowWatch watch([&] { ++changes; });
  ASSERT_TRUE(watch.start());
  EXPECT_FALSE(watch.followsWindowManager());  // no window manager has said anything
  Window a = createWindow(ownPid_);
  // The pid is only a number in a property; no process with that id has to exist. It just has to
  // differ from our own.
  Window b = createWindow(ownPid_ + 100000);
  setActive(a);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return changes >= 1; }));
  EXPECT_TRUE(watch.followsWindowManager());
  // The wait above accepts one or more notifications, so the next step compares with the count
  // reached here and not with a fixed number.
  const int seen = changes;
  setActive(b);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return changes > seen; }));
  EXPECT_EQ(focused().frontmostApplication()->windowId, b);
  // Other root properties are not switches.
  const int afterSwitch = changes;
  // This change is sent before the switch on the same connection, so its event comes first. If it
  // were counted, the total would end at afterSwitch + 2 and not afterSwitch + 1.
  setCardinal(root_, "_ZOVED_TEST_OTHER", 1);
  setActive(a);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return changes > afterSwitch; }));
  TestEnvironment::processEvents();
  EXPECT_EQ(changes, afterSwitch + 1);
  // The window manager went away.
  XDeleteProperty(display_, root_, atom("_NET_ACTIVE_WINDOW"));
  // XDeleteProperty only queues the request, and unlike the helpers this step has to sync by
  // itself.
  XSync(display_, False);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !watch.followsWindowManager(); }));
}

TEST_F(FocusedWindowTest, TheWindowManagersActiveWindowWinsOverTheInputFocus) {
  Window mine = createWindow(ownPid_);
  setNetName(mine, "Mine");
  Window other = createWindow(ownPid_ + 100000);
  setNetName(other, "Other process");
  focus(mine);
  setActive(other);

  auto front = focused().frontmostApplication();
  ASSERT_TRUE(front.has_value());
  EXPECT_EQ(front->windowId, other);
  EXPECT_EQ(front->processIdentifier, ownPid_ + 100000);

  // Built by hand, as a caller would hold it from an earlier moment when this application was in
  // front.
  RunningApplication me{.processIdentifier = ownPid_, .windowId = mine};
  // Our application is not in front: its focused window cannot be read.
  EXPECT_EQ(focused().windowTitle(me), std::nullopt);
  EXPECT_EQ(ActiveWindowTracker::getWindowTitle(me), std::nullopt);
  EXPECT_EQ(focused().windowTitle(*front), "Other process");

  // Another window of the same process counts as that application's.
  Window second = createWindow(ownPid_);
  setNetName(second, "Second window");
  setActive(second);
  // The pid decides the match, but the title is read from the window that is active now: the
  // result is "Second window" although me names the window titled "Mine".
  EXPECT_EQ(focused().windowTitle(me), "Second window");

  // Without a process id only the same window counts.
  RunningApplication byWindow{.windowId = mine};
  EXPECT_EQ(focused().windowTitle(byWindow), std::nullopt);
  setActive(mine);
  EXPECT_EQ(focused().windowTitle(byWindow), "Mine");
}

TEST_F(FocusedWindowTest, AStaleActiveWindowFallsBackToTheInputFocus) {
  Window gone = XCreateSimpleWindow(display_, root_, 0, 0, 10, 10, 0, 0, 0);
  // Requests of one connection are handled in order, so the window is gone before its id is
  // announced as active. The property then names an id that no longer refers to a window.
  XDestroyWindow(display_, gone);
  Window w = createWindow(ownPid_);
  setNetName(w, "Still here");
  focus(w);
  setActive(gone);

  auto app = focused().frontmostApplication();
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->windowId, w);
  EXPECT_EQ(app->windowTitle, "Still here");
}

TEST_F(FocusedWindowTest, TitleFallsBackToTheLegacyNameAndOtherwiseIsNone) {
  struct Case {
    const char* name;
    std::optional<QByteArray> netName;
    std::optional<QByteArray> legacyName;  // Latin-1
    std::optional<QString> expected;
  };
  // In the first case the Latin-1 byte E9 must become é. An empty _NET_WM_NAME counts as missing,
  // so "Legacy" is used in the second case, and two empty names give no title and not an empty
  // one.
  const Case cases[] = {
      {"legacy only", std::nullopt, QByteArray("Caf\xe9"), QString::fromUtf8("Café")},
      {"empty UTF-8 name", QByteArray(""), QByteArray("Legacy"), QString("Legacy")},
      {"no title at all", std::nullopt, std::nullopt, std::nullopt},
      {"both empty", QByteArray(""), QByteArray(""), std::nullopt},
  };
  for (const Case& c : cases) {
    // Each case gets a new window, since properties left from an earlier case would change the
    // result. The windowId check proves that the focus moved on to it.
    Window w = createWindow(ownPid_);
    if (c.netName) setNetName(w, *c.netName);
    if (c.legacyName) setLegacyName(w, *c.legacyName);
    focus(w);
    auto app = focused().frontmostApplication();
    ASSERT_TRUE(app.has_value()) << c.name;
    EXPECT_EQ(app->windowId, w) << c.name;
    EXPECT_EQ(app->windowTitle, c.expected) << c.name;
    EXPECT_EQ(focused().windowTitle(*app), c.expected) << c.name;
  }
}

TEST_F(FocusedWindowTest, WindowWithoutProcessIdIsStillReported) {
  Window w = createWindow(std::nullopt);
  setNetName(w, "No pid");
  focus(w);
  auto app = focused().frontmostApplication();
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->processIdentifier, std::nullopt);
  // The window has no WM_CLASS either; that gives an empty name, while the missing pid is reported
  // as no value.
  EXPECT_EQ(app->instanceName, "");
  EXPECT_EQ(focused().windowTitle(*app), "No pid");
}

TEST_F(FocusedWindowTest, NothingFocusedGivesNone) {
  // PointerRoot is a special focus value and not a window: keys go to whatever root the pointer is
  // on, so no application can be named.
  XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(display_, False);
  EXPECT_EQ(focused().frontmostApplication(), std::nullopt);
  EXPECT_EQ(focused().windowTitle(RunningApplication{.processIdentifier = ownPid_}), std::nullopt);
}

TEST(FocusedWindow, WithoutAReachableDisplayEverythingIsNone) {
  // A pid and a nonzero window id are both given, so a missing title cannot be put down to an
  // empty request.
  const RunningApplication app{.processIdentifier = static_cast<qint64>(getpid()), .windowId = 0x400001};
  // DISPLAY is in turn unset, empty, a display number without a server, and a host under .invalid,
  // a domain reserved so that it does not resolve.
  const std::optional<QByteArray> displays[] = {std::nullopt, QByteArray(""), QByteArray(":4242"),
                                                QByteArray("no-such-host.invalid:0")};
  for (const auto& value : displays) {
    ScopedEnv display("DISPLAY", value);
    EXPECT_EQ(FocusedWindow::shared().frontmostApplication(), std::nullopt) << value.value_or("unset").constData();
    EXPECT_EQ(FocusedWindow::shared().windowTitle(app), std::nullopt);
    EXPECT_EQ(ActiveWindowTracker::getWindowTitle(app), std::nullopt);
  }
}

TEST_F(FocusedWindowTest, ReportsTheDesktopFileIdTheToolkitAnnounces) {
  const auto setText = [&](Window w, const char* name, const QByteArray& value) {
    XChangeProperty(display_, w, atom(name), atom("UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value.constData()), static_cast<int>(value.size()));
    XSync(display_, False);
  };
  Window gtk = createWindow(ownPid_);
  setText(gtk, "_GTK_APPLICATION_ID", "org.gnome.TextEditor");
  // With both properties present the GTK one must win; the KDE one is used only when it stands
  // alone, as in the next window.
  setText(gtk, "_KDE_NET_WM_DESKTOP_FILE", "ignored");
  focus(gtk);
  EXPECT_EQ(focused().frontmostApplication()->desktopFileId, "org.gnome.TextEditor");

  Window kde = createWindow(ownPid_);
  setText(kde, "_KDE_NET_WM_DESKTOP_FILE", "org.kde.konsole");
  focus(kde);
  EXPECT_EQ(focused().frontmostApplication()->desktopFileId, "org.kde.konsole");

  Window plain = createWindow(ownPid_);
  focus(plain);
  EXPECT_EQ(focused().frontmostApplication()->desktopFileId, std::nullopt);
}

// The test's connection plays the window manager: it takes the root's
// redirect and must receive the activation request for the right window.
TEST_F(FocusedWindowTest, ActivationAsksTheWindowManagerForThatWindow) {
  Window target = createWindow(ownPid_ + 100000);
  // Activation requests are client messages sent to the root for whoever selected the substructure
  // masks. Only one client at a time may hold the redirect, so this works because no window
  // manager runs on the private server.
  XSelectInput(display_, root_, SubstructureRedirectMask);
  XSync(display_, False);

  RunningApplication app{.processIdentifier = ownPid_ + 100000, .windowId = target};
  // True means that the request went out. Nobody has read or acted on it yet.
  ASSERT_TRUE(focused().activate(app));

  XEvent event{};
  bool received = false;
  // Waits at most about one second, 100 rounds of 10 ms. XNextEvent blocks on an empty queue, so
  // it is called only while XPending reports events.
  for (int i = 0; i < 100 && !received; ++i) {
    while (XPending(display_) > 0) {
      XNextEvent(display_, &event);
      if (event.type == ClientMessage && event.xclient.message_type == atom("_NET_ACTIVE_WINDOW")) {
        received = true;
        // Leaves at once so that event still holds the matching message for the checks below;
        // another XNextEvent would overwrite it.
        break;
      }
    }
    if (!received) QThread::msleep(10);
  }
  ASSERT_TRUE(received);
  EXPECT_EQ(event.xclient.window, target);
  EXPECT_EQ(event.xclient.data.l[0], 2);  // as a pager asks

  EXPECT_FALSE(focused().activate(RunningApplication{}));
}

// Without a window manager the focus goes straight back; with one that
// announces the active window, it is asked to activate the window instead,
// and the focus is left to it.
TEST_F(FocusedWindowTest, FocusReturnsToTheWindowTheUserLeft) {
  Window left = createWindow(ownPid_ + 100000);
  Window ours = createWindow(ownPid_);
  // Our window holds the focus first, so finding it on the other window afterwards proves that
  // returnFocusTo moved it.
  focus(ours);

  ASSERT_TRUE(returnFocusTo(left));
  Window focusNow = 0;
  int revert = 0;
  XGetInputFocus(display_, &focusNow, &revert);
  EXPECT_EQ(focusNow, left);

  focus(ours);
  // Setting _NET_ACTIVE_WINDOW is what makes this connection look like a window manager; from here
  // on returnFocusTo must ask and not act.
  setActive(ours);
  XSelectInput(display_, root_, SubstructureRedirectMask);
  XSync(display_, False);
  ASSERT_TRUE(returnFocusTo(left));
  bool asked = false;
  XEvent event{};
  for (int i = 0; i < 100 && !asked; ++i) {
    while (!asked && XPending(display_) > 0) {
      XNextEvent(display_, &event);
      // Messages for other windows and other events are read and dropped; only a request naming
      // the window the user left ends the loop.
      asked = event.type == ClientMessage && event.xclient.message_type == atom("_NET_ACTIVE_WINDOW") &&
              event.xclient.window == left;
    }
    if (!asked) QThread::msleep(10);
  }
  EXPECT_TRUE(asked);
  XGetInputFocus(display_, &focusNow, &revert);
  // The test receives the request without carrying it out, so the focus would differ from ours
  // only if returnFocusTo had set it directly.
  EXPECT_EQ(focusNow, ours);

  // The active window is still announced here, so a destroyed window must be refused even when a
  // window manager could be asked. The id 0 stands for no window.
  Window gone = XCreateSimpleWindow(display_, root_, 0, 0, 10, 10, 0, 0, 0);
  XDestroyWindow(display_, gone);
  XSync(display_, False);
  EXPECT_FALSE(returnFocusTo(gone));
  EXPECT_FALSE(returnFocusTo(0));
}
