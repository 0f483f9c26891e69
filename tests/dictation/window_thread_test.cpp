// The window's thread never waits on an insertion step: a 1 ms timer on it
// keeps firing (WindowGap) while another program, the user's keys or
// the compositor hold up the insertion.
#include "account/user_session_manager.h"
#include "dictation/text_injector.h"
#include "platform/wayland/wayland_focus.h"
#include "tests/support/fake_sway_socket.h"
#include "tests/support/scoped_env.h"
#include "tests/support/sway_desktop.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"
#include "tests/support/text_receiver.h"
#include "tests/support/window_gap.h"

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The account session as the application makes it at launch, with its
// device id and facts: their first use (the keyring, the settings file
// written, the device files read, on the window's thread) would otherwise
// fall to the insertion's telemetry, inside the gap.
void startAccountSession() {
  UserSessionManager& session = UserSessionManager::shared();
  (void)session.deviceID();
  session.collectAndCacheDeviceInfo();
}

TextInjector::Result insertedNow(TextInjector& injector, const QString& text) {
  return QCoro::waitFor(injector.insertText(text));
}

// The user's key, pressed or let go (XTest on a connection of its own).
void pressKey(KeySym keysym, bool down) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, keysym), down ? True : False, 0);
  XSync(display, False);
  XCloseDisplay(display);
}

Window clipboardOwner() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return None;
  const Window owner = XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False));
  XCloseDisplay(display);
  return owner;
}

// Typed: the receiver says it is xterm, which has no paste chord.
class WindowThreadOnX11 : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
      GTEST_SKIP() << "needs the test display (scripts/test)";
    }
    TestEnvironment::useTestService(service);
    const QStringList arguments = GetParam() ? QStringList{"-name", "xterm"} : QStringList{};
    ASSERT_TRUE(receiver.start(10s, arguments)) << receiver.transcript().toStdString();
    startAccountSession();
  }
  bool typed() const { return GetParam(); }

  TestService service;
  TextReceiver receiver;
  TextInjector injector;
};

}  // namespace

// A clipboard owner that never answers (`xclip` stopped): Qt's clipboard
// would wait 5 s for it on the window's thread at every dictation. Its
// copy is read elsewhere, within 3 s, and the insertion goes on without it.
TEST(WindowThread, AStoppedClipboardOwnerHoldsUpNeitherTheWindowNorTheInsertion) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs the test display";
  TestService service;
  TestEnvironment::useTestService(service);
  TextReceiver receiver;
  ASSERT_TRUE(receiver.start()) << receiver.transcript().toStdString();
  startAccountSession();
  const Window before = clipboardOwner();
  QProcess xclip;
  xclip.start("xclip", {"-quiet", "-selection", "clipboard", "-i"});
  ASSERT_TRUE(xclip.waitForStarted()) << "xclip is part of the test session";
  xclip.write("the stopped owner's copy");
  xclip.closeWriteChannel();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return clipboardOwner() != before && clipboardOwner() != None; }));
  ::kill(pid_t(xclip.processId()), SIGSTOP);
  const auto resume = qScopeGuard([&] {
    ::kill(pid_t(xclip.processId()), SIGCONT);
    xclip.kill();
    xclip.waitForFinished(3000);
  });

  TextInjector injector;
  const WindowGap gaps;
  const TextInjector::Result result = insertedNow(injector, QStringLiteral("Dictated past a stopped owner."));
  EXPECT_TRUE(result.wentIn);
  EXPECT_TRUE(receiver.waitForText("Dictated past a stopped owner.")) << receiver.transcript().toStdString();
  EXPECT_LE(gaps.longest(), WindowGap::bound) << "the window's thread was held";
}

// XTest waits, polling, until the user's keys are up (paste-last fires on
// its chord's press): the wait is the keys' thread's, never the window's.
TEST_P(WindowThreadOnX11, AModifierHeldBeforeTheKeysHoldsNotTheWindow) {
  const QString text = QStringLiteral("Sent once the key is up");
  pressKey(XK_Alt_L, true);
  std::thread release([] {
    std::this_thread::sleep_for(1s);
    pressKey(XK_Alt_L, false);
  });
  const auto letGo = qScopeGuard([&] {
    if (release.joinable()) release.join();
  });
  const WindowGap gaps;
  const TextInjector::Result result = insertedNow(injector, text);
  const qint64 longest = gaps.longest();
  release.join();
  EXPECT_TRUE(result.wentIn);
  EXPECT_TRUE(receiver.waitForText(text)) << receiver.transcript().toStdString();
  EXPECT_LE(longest, WindowGap::bound) << "the window's thread was held";
}

INSTANTIATE_TEST_SUITE_P(PastedAndTyped, WindowThreadOnX11, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Typed" : "Pasted"; });

// The first insertion makes the key sender, whose sway IPC (the seat's
// keyboards) is asked where the keys go, never on the window's thread:
// with a sway that accepts and never answers, the window keeps running and
// the text still goes in.
TEST(WindowThreadOnSway, ASwayThatNeverAnswersHoldsNotTheWindowAtTheFirstInsertion) {
  if (!SwayDesktop::available()) GTEST_SKIP() << "needs the sway of scripts/test, wtype and wl-clipboard";
  TestService service;
  TestEnvironment::useTestService(service);
  const QString display = qEnvironmentVariable("ZOVED_TEST_SWAY_WAYLAND_DISPLAY");
  TextReceiver receiver;
  ASSERT_TRUE(receiver.startOnWayland(display)) << receiver.transcript().toStdString();
  SwayFocusedWindow realSway(qEnvironmentVariable("ZOVED_TEST_SWAYSOCK"));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] {
    const auto front = realSway.frontmostApplication();
    return front && front->processIdentifier == receiver.processId();
  }));
  startAccountSession();
  FakeSwaySocket mute;
  ASSERT_TRUE(mute.listening());
  // The session as the backends see it at a start: they are made on first use.
  const ScopedEnv wayland("WAYLAND_DISPLAY", display.toUtf8());
  const ScopedEnv sway("SWAYSOCK", mute.path().toUtf8());
  const ScopedEnv session("XDG_SESSION_TYPE", QByteArray("wayland"));

  TextInjector injector;
  const WindowGap gaps;
  const TextInjector::Result result = insertedNow(injector, QStringLiteral("Past a sway that never answers."));
  const qint64 longest = gaps.longest();
  EXPECT_GE(mute.accepted.load(), 1) << "the keys asked the mute sway";
  EXPECT_TRUE(result.wentIn);
  EXPECT_TRUE(receiver.waitForText("Past a sway that never answers.")) << receiver.transcript().toStdString();
  EXPECT_LE(longest, WindowGap::bound) << "the window's thread was held";
}
