/*
 * Checks the path of a key press from the X server to a KeyEvent: key code translation, key text,
 * and the taps that deliver events to a handler. Real presses are made through XTest, so those
 * tests skip without a display. An active tap is driven from the test's event loop, while a
 * listen-only tap calls its handler on a thread of its own. The last tests point DISPLAY at an
 * unreachable server and follow the retries until the tap connects, gives up or is stopped.
 */
#include "platform/x11/event_tap.h"
#include "platform/x11/key_code_map.h"
#include "platform/x11/key_names.h"
#include "platform/x11/x11_display.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr std::int64_t keyA = 0, keyD = 2, leftShift = 56, rightControl = 62, rightOption = 61;

// XTest on the session's display.
class Keyboard {
 public:
  // Opens whatever DISPLAY names at this moment, so a test that changes the variable must restore
  // it before creating a Keyboard.
  Keyboard() : display_(XOpenDisplay(nullptr)) {}
  ~Keyboard() {
    if (display_) XCloseDisplay(display_);
  }
  // Takes the tap's key codes, not X ones. The code must have an X key, since the optional is
  // dereferenced unchecked: Fn, 63, has none.
  void key(std::int64_t keyCode, bool press) {
    XTestFakeKeyEvent(display_, *KeyCodeMap::toX11(keyCode), press ? True : False, 0);
    // Flushes the request and waits until the server has processed it, so successive calls keep
    // their order.
    XSync(display_, False);
  }

 private:
  Display* display_;
};

bool hasDisplay() { return !qEnvironmentVariableIsEmpty("DISPLAY"); }

TEST(KeyCodeMap, PositionsAndModifierSides) {
  // X key codes are evdev's plus 8: KEY_A is 30, hence 38.
  EXPECT_EQ(KeyCodeMap::fromX11(38), 0);   // evdev KEY_A
  EXPECT_EQ(KeyCodeMap::fromX11(9), 53);   // Escape
  EXPECT_EQ(KeyCodeMap::fromX11(105), 62); // Right Control
  EXPECT_EQ(KeyCodeMap::fromX11(133), 55); // Left Super is Left Command
  EXPECT_EQ(KeyCodeMap::fromX11(108), 61); // Right Alt is Right Option
  EXPECT_EQ(KeyCodeMap::fromX11(7), std::nullopt);
  EXPECT_EQ(KeyCodeMap::toX11(63), std::nullopt);  // Fn: no PC key
  for (unsigned x = 8; x < 256; ++x) {
    // Every translated code except 114 must lead back to the X code it came from, so no two X keys
    // may share one of these.
    if (auto code = KeyCodeMap::fromX11(x); code && *code != 114) {
      EXPECT_EQ(KeyCodeMap::toX11(*code), x) << x;
    }
  }
  // Each held key sets both its general flag and the flag of its side. The second argument adds
  // Caps Lock, which is a state and not a held key.
  EXPECT_EQ(KeyCodeMap::flagsForHeldModifiers({rightControl, leftShift}, true),
            KeyEventFlags::control | KeyEventFlags::rightControl | KeyEventFlags::shift | KeyEventFlags::leftShift |
                KeyEventFlags::capsLock);
}

TEST(KeyNames, TextOfKeysInTheLayout) {
  KeyNames names;
  EXPECT_EQ(names.charactersIgnoringModifiers(keyA), "a");
  EXPECT_EQ(names.charactersIgnoringModifiers(49), " ");
  EXPECT_EQ(names.charactersIgnoringModifiers(123), "");  // left arrow
  EXPECT_EQ(names.charactersIgnoringModifiers(53), "");   // Escape
  EXPECT_EQ(names.character(keyA, KeyEventFlags::shift), u'A');
  // Control turns a letter into its control character: D is the fourth letter, so the result is 4.
  EXPECT_EQ(names.character(keyD, KeyEventFlags::control), char16_t(4));
  EXPECT_EQ(names.character(96, 0), char16_t(0));  // F5
}

TEST(EventTap, ActiveTapTranslatesRealEvents) {
  if (!hasDisplay()) GTEST_SKIP() << "needs the test session's X display";
  ASSERT_TRUE(EventTap::isAvailable());
  std::vector<KeyEvent> events;
  auto tap = EventTap::make(EventTap::Kind::active);
  ASSERT_TRUE(tap->start([&](const KeyEvent& e) {
    events.push_back(e);
    return true;
  }));
  // A second start on a running tap succeeds but does not replace the handler: the events below
  // still reach the first one.
  EXPECT_TRUE(tap->start([](const KeyEvent&) { return true; }));  // already running
  // A busy display is retried from the event loop.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return tap->isConnected(); }));
  Keyboard keyboard;
  keyboard.key(leftShift, true);
  keyboard.key(keyA, true);
  // A second press without a release in between is what the tap must mark as auto-repeat.
  keyboard.key(keyA, true);
  keyboard.key(keyA, false);
  keyboard.key(leftShift, false);
  keyboard.key(rightOption, true);
  keyboard.key(rightOption, false);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return events.size() >= 7; }));
  const std::uint64_t shift = KeyEventFlags::shift | KeyEventFlags::leftShift;
  EXPECT_EQ(events[0].type, KeyEvent::flagsChanged);
  EXPECT_EQ(events[0].keyCode, leftShift);
  EXPECT_EQ(events[0].flags, shift);
  EXPECT_EQ(events[1].type, KeyEvent::keyDown);
  EXPECT_EQ(events[1].keyCode, keyA);
  EXPECT_EQ(events[1].flags, shift);
  EXPECT_EQ(events[1].charactersIgnoringModifiers, "a");
  EXPECT_EQ(events[1].character, u'A');
  EXPECT_TRUE(events[1].isSynthetic);  // typed through XTest
  EXPECT_FALSE(events[1].isAutoRepeat);
  EXPECT_TRUE(events[2].isAutoRepeat);
  EXPECT_EQ(events[3].type, KeyEvent::keyUp);
  // Flags describe the state after the event: pressing Shift already carries its flags, and
  // releasing it leaves none.
  EXPECT_EQ(events[4].flags, 0u);
  EXPECT_EQ(events[5].keyCode, rightOption);
  EXPECT_EQ(events[5].flags, KeyEventFlags::option | KeyEventFlags::rightOption);
  tap->stop();
  // Stopping a tap that is already stopped must do nothing.
  tap->stop();
  EXPECT_FALSE(tap->isRunning());
}

// A swallowed chord reaches the tap twice, as a raw event and through its
// grab: one press of it is one key down, never a press and a repeat (a
// shortcut that fires on repeats would fire twice).
TEST(EventTap, OnePressOfASwallowedChordIsOneKeyDown) {
  if (!hasDisplay()) GTEST_SKIP() << "needs the test session's X display";
  constexpr std::int64_t keyV = 9, leftControl = 59, leftOption = 58;
  std::vector<KeyEvent> downs;
  auto tap = EventTap::make(EventTap::Kind::active);
  ASSERT_TRUE(tap->start([&](const KeyEvent& e) {
    if (e.type == KeyEvent::keyDown) downs.push_back(e);
    // Returning false for V tells the tap to swallow it; other keys pass.
    return e.keyCode != keyV;
  }));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return tap->isConnected(); }));
  // Set before the first key goes down, so the grab is in place when the chord is typed.
  tap->setSwallowedKeys({{keyV, KeyEventFlags::control | KeyEventFlags::option, false}});
  Keyboard keyboard;
  keyboard.key(leftControl, true);
  keyboard.key(leftOption, true);
  keyboard.key(keyV, true);
  keyboard.key(keyV, false);
  keyboard.key(keyV, true);
  keyboard.key(keyV, false);
  keyboard.key(leftOption, false);
  keyboard.key(leftControl, false);
  keyboard.key(keyA, true);  // the end marker
  keyboard.key(keyA, false);
  // A is typed last and not swallowed. Once its key down arrives, the earlier events have been
  // handled, and a surplus V would already be in the list.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !downs.empty() && downs.back().keyCode == keyA; }));
  tap->stop();
  std::vector<std::pair<std::int64_t, bool>> seen;
  for (const KeyEvent& e : downs) seen.emplace_back(e.keyCode, e.isAutoRepeat);
  const std::vector<std::pair<std::int64_t, bool>> expected{{keyV, false}, {keyV, false}, {keyA, false}};
  EXPECT_EQ(seen, expected);
}

TEST(EventTap, ListenOnlyTapSeesKeyDownsOnItsOwnThread) {
  if (!hasDisplay()) GTEST_SKIP() << "needs the test session's X display";
  std::mutex mutex;
  std::vector<KeyEvent> events;
  std::atomic<bool> onMainThread = false;
  const auto mainThread = std::this_thread::get_id();
  auto tap = EventTap::make(EventTap::Kind::listenOnly, "zoved.keyactivity.tap");
  ASSERT_TRUE(tap->start([&](const KeyEvent& e) {
    // Only notes the thread here; the check waits until the tap has stopped.
    if (std::this_thread::get_id() == mainThread) onMainThread = true;
    std::lock_guard lock(mutex);
    events.push_back(e);
    return true;
  }));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return tap->isConnected(); }));
  Keyboard keyboard;
  keyboard.key(rightControl, true);
  keyboard.key(keyD, true);
  keyboard.key(keyD, false);
  keyboard.key(rightControl, false);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] {
    std::lock_guard lock(mutex);
    return !events.empty();
  }));
  tap->stop();
  std::lock_guard lock(mutex);
  // Four key actions give one event: this kind of tap passes on neither the modifier's changes nor
  // the release of D. The modifier still shows in the flags and in the control character.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, KeyEvent::keyDown);
  EXPECT_EQ(events[0].keyCode, keyD);
  EXPECT_EQ(events[0].character, char16_t(4));
  EXPECT_EQ(events[0].flags, KeyEventFlags::control | KeyEventFlags::rightControl);
  EXPECT_FALSE(onMainThread);
}

TEST(EventTap, WithoutADisplayThereIsNoTap) {
  // The variable is process-wide, so it is saved here and put back for the tests that follow.
  const QByteArray display = qgetenv("DISPLAY");
  qunsetenv("DISPLAY");
  EXPECT_FALSE(EventTap::isAvailable());
  EXPECT_FALSE(EventTap::make(EventTap::Kind::active)->start([](const KeyEvent&) { return true; }));
  EXPECT_FALSE(EventTap::make(EventTap::Kind::listenOnly, "t")->start([](const KeyEvent&) { return true; }));
  if (!display.isEmpty()) qputenv("DISPLAY", display);
}

TEST(X11Display, RetriesBackOffOverAFewSeconds) {
  std::chrono::milliseconds total{0}, previous{0};
  int attempts = 1;
  // The loop ends when retryDelay() has no further delay to give. Counting starts at 1 because the
  // argument is the number of attempts already made: delays exist after attempts 1 to 9, and the
  // tenth is the last.
  for (; auto delay = X11Display::retryDelay(attempts); ++attempts) {
    EXPECT_GE(*delay, previous);
    previous = *delay;
    total += *delay;
  }
  EXPECT_GE(total, std::chrono::seconds(3));
  EXPECT_LE(total, std::chrono::seconds(5));
  EXPECT_EQ(attempts, 10);
  EXPECT_FALSE(X11Display::retryDelay(0));
}

// DISPLAY pointed at a display number no server listens on, for one scope.
class UnreachableDisplay {
 public:
  UnreachableDisplay() : saved_(qgetenv("DISPLAY")) { qputenv("DISPLAY", ":4242"); }
  ~UnreachableDisplay() { restore(); }
  // May run twice, once from a test and again from the destructor; the second call sets the same
  // value. An empty saved value is treated as unset.
  void restore() {
    if (saved_.isEmpty()) {
      qunsetenv("DISPLAY");
    } else {
      qputenv("DISPLAY", saved_);
    }
  }

 private:
  QByteArray saved_;
};

TEST(EventTap, ActiveTapRetriesAnUnreachableDisplayOnTheClockThenReportsIt) {
  // Installed before the tap starts, so its retries wait on simulated time and the test needs no
  // real seconds.
  ManualClock& clock = installManualClock();
  UnreachableDisplay unreachable;
  LogCapture logs;
  EXPECT_EQ(EventTap::availability(), EventTap::Availability::unreachable);
  auto tap = EventTap::make(EventTap::Kind::active);
  int reported = 0;
  tap->onDisplayUnreachable = [&] { ++reported; };
  // The call makes one attempt and returns; the waiting is on the event loop.
  ASSERT_TRUE(tap->start([](const KeyEvent&) { return true; }));
  EXPECT_TRUE(tap->isRunning());
  EXPECT_FALSE(tap->isConnected());
  // The retry delays add up to between 3 and 5 seconds. At 3 the tap must still be trying, and at
  // 5 it must have given up and reported once.
  clock.advance(std::chrono::seconds(3));
  EXPECT_TRUE(tap->isRunning());
  EXPECT_EQ(reported, 0);
  clock.advance(std::chrono::seconds(2));
  EXPECT_FALSE(tap->isRunning());
  EXPECT_EQ(reported, 1);
  EXPECT_TRUE(logs.contains("event tap: the X display :4242 stays unreachable after 10 attempts")) << logs.allText().toStdString();
  // Much more time brings no second report, so no retry timer is left behind after giving up.
  clock.advance(std::chrono::seconds(10));
  EXPECT_EQ(reported, 1);
}

TEST(EventTap, ActiveTapTakesADisplayThatAnswersDuringTheRetries) {
  if (!hasDisplay()) GTEST_SKIP() << "needs the test session's X display";
  ManualClock& clock = installManualClock();
  UnreachableDisplay unreachable;
  std::vector<KeyEvent> events;
  auto tap = EventTap::make(EventTap::Kind::active);
  ASSERT_TRUE(tap->start([&](const KeyEvent& e) {
    events.push_back(e);
    return true;
  }));
  clock.advance(std::chrono::milliseconds(25));  // a second attempt, still away
  // The display comes back between two attempts; the next one due within 50 ms must read DISPLAY
  // afresh and connect.
  unreachable.restore();
  clock.advance(std::chrono::milliseconds(50));
  ASSERT_TRUE(tap->isConnected());
  Keyboard keyboard;
  keyboard.key(keyD, true);
  keyboard.key(keyD, false);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return events.size() == 2; }));
  EXPECT_EQ(events[0].keyCode, keyD);
  tap->stop();
}

TEST(EventTap, ListenOnlyTapRetriesOnItsThreadWithoutHoldingTheCaller) {
  UnreachableDisplay unreachable;
  LogCapture logs;
  // Atomic, so the count can be read here even if the callback runs on the tap's thread.
  std::atomic<int> reported = 0;
  auto tap = EventTap::make(EventTap::Kind::listenOnly, "t");
  tap->onDisplayUnreachable = [&] { ++reported; };
  ASSERT_TRUE(tap->start([](const KeyEvent&) { return true; }));
  EXPECT_TRUE(tap->isRunning());
  EXPECT_EQ(reported, 0);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return reported == 1; }));
  EXPECT_FALSE(tap->isRunning());
  EXPECT_TRUE(logs.contains("stays unreachable after 10 attempts"));
  // The tap has already ended by itself; stopping it afterwards must still be allowed.
  tap->stop();
  // Stopped while retrying: the thread ends at once.
  auto second = EventTap::make(EventTap::Kind::listenOnly, "t");
  ASSERT_TRUE(second->start([](const KeyEvent&) { return true; }));
  second->stop();
  EXPECT_FALSE(second->isRunning());
}

}  // namespace
