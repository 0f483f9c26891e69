// The listener on the real display: keys typed through XTest while another
// program's line edit has the focus.
#include "keyboard/key_listener.h"

#include "platform/x11/key_code_map.h"
#include "tests/keyboard/key_events.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_environment.h"
#include "tests/support/text_receiver.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using TestKeys::Code::j;
using TestKeys::Code::k;

// The whole line must match, so "text k" is not found in "text jk"; a leaked j would therefore
// also fail a wait for "text k".
bool has(const TextReceiver& receiver, const QString& line) { return receiver.lines().contains(line); }

// Types through an X connection of its own, separate from the listener's, so the events reach the
// listener by way of the server as real typing does. Test for a null display before calling key().
class Keyboard {
 public:
  Keyboard() : display_(XOpenDisplay(nullptr)) {}
  ~Keyboard() {
    if (display_) XCloseDisplay(display_);
  }
  explicit operator bool() const { return display_ != nullptr; }
  void key(std::int64_t keyCode, bool press) {
    // The mapping is dereferenced unchecked, so pass only key codes that have an X11 counterpart.
    // The final 0 asks for no delay.
    XTestFakeKeyEvent(display_, *KeyCodeMap::toX11(keyCode), press ? True : False, 0);
    // Xlib buffers requests, and nothing else here would send them, so without the flush the
    // server might not see the key while the test waits.
    XFlush(display_);
  }

 private:
  Display* display_;
};

TEST(KeyListenerX11, BoundKeyNeverReachesTheFocusedApplication) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs the test session's X display";
  KeyListener listener;
  int presses = 0, releases = 0;
  listener.onFnKeyPressed = [&] { ++presses; };
  listener.onFnKeyReleased = [&] { ++releases; };
  KeyListener::setBinding(HotkeyRole::pushToTalk, {j, 0});
  listener.startListening();
  ASSERT_TRUE(listener.isRunning());
  // Running does not yet mean connected. Keys typed before the tap is up could pass the listener
  // by.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return listener.isTapConnected(); }));

  // Started, it holds the focus.
  TextReceiver receiver;
  ASSERT_TRUE(receiver.start());
  Keyboard keyboard;
  ASSERT_TRUE(keyboard);

  keyboard.key(j, true);
  keyboard.key(j, true);  // held: the server repeats it
  keyboard.key(j, false);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return releases == 1; }));
  // An unbound key goes through, after everything typed before it.
  keyboard.key(k, true);
  keyboard.key(k, false);
  // The k serves as a marker: once its text has arrived, a j that leaked earlier would already be
  // in the receiver's lines, so finding none below means something.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return has(receiver, "text k"); }));
  // Lets a surplus callback that is still queued run before the counts are compared.
  TestEnvironment::processEvents();

  EXPECT_EQ(presses, 1);
  EXPECT_EQ(releases, 1);
  const QString jCode = QString::number(*KeyCodeMap::toX11(j));
  for (const QString& line : receiver.lines()) {
    // The space before the code keeps it from matching the end of a longer one, as 44 would in
    // 144.
    EXPECT_FALSE(line.startsWith("key ") && line.endsWith(" " + jCode)) << line.toStdString();
    EXPECT_FALSE(line.startsWith("text") && line.contains('j')) << line.toStdString();
  }
  EXPECT_TRUE(has(receiver, "key press " + QString::number(*KeyCodeMap::toX11(k))));
  listener.shutdown();
}

TEST(KeyListenerX11, ModifierPushToTalkAndToggleFromRealEvents) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs the test session's X display";
  KeyListener listener;
  QStringList calls;
  listener.onFnKeyPressed = [&] { calls << "press"; };
  listener.onFnKeyReleased = [&] { calls << "release"; };
  listener.onStickyTriggered = [&] { calls << "handsFree"; };
  listener.startListening();  // defaults: Right Control, Control + Space
  ASSERT_TRUE(listener.isRunning());
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return listener.isTapConnected(); }));
  Keyboard keyboard;
  keyboard.key(TestKeys::Code::rightControl, true);
  // Space goes down and up while Right Control is held, so the toggle has to fire between the
  // press and the release without ending the hold.
  keyboard.key(TestKeys::Code::space, true);
  keyboard.key(TestKeys::Code::space, false);
  keyboard.key(TestKeys::Code::rightControl, false);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return calls.size() == 3; }));
  // The wait ends at the third call; this gives an unwanted fourth the chance to show up in the
  // comparison.
  TestEnvironment::processEvents();
  EXPECT_EQ(calls, (QStringList{"press", "handsFree", "release"}));
}

TEST(KeyListenerX11, DisplayThatStaysUnreachableIsReportedAsUntrusted) {
  // With the manual clock, the listener's retry period passes in advance() instead of in real
  // time.
  ManualClock& clock = installManualClock();
  const QByteArray display = qgetenv("DISPLAY");
  qputenv("DISPLAY", ":4242");  // no server listens there
  LogCapture logs;
  KeyListener listener;
  listener.startListening();
  // Still trying, and the call has returned.
  EXPECT_TRUE(listener.isRunning());
  EXPECT_TRUE(listener.isAccessibilityTrusted());
  // Five seconds without a connection make the listener give up: both flags, true just before,
  // turn false.
  clock.advance(std::chrono::seconds(5));
  EXPECT_FALSE(listener.isRunning());
  EXPECT_FALSE(listener.isAccessibilityTrusted());
  EXPECT_TRUE(logs.contains("stays unreachable"));
  EXPECT_TRUE(logs.contains(QString::fromUtf8("❌ Accessibility permissions not granted")));
  // qgetenv gives an empty array for an unset variable as well as an empty one, so both end up
  // unset here.
  if (display.isEmpty()) {
    qunsetenv("DISPLAY");
  } else {
    qputenv("DISPLAY", display);
  }
}

}  // namespace
