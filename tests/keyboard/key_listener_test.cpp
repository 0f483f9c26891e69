#include "keyboard/key_listener.h"

#include "core/meet_cache_settings.h"
#include "tests/keyboard/key_events.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_environment.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

using namespace TestKeys;
constexpr bool pass = true;
constexpr bool swallow = false;

// A listener that was never started (events go straight to handleEvent)
// with every callback writing its name into a log.
class KeyListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = &installManualClock();
    listener.onFnKeyPressed = [this] { calls << "press"; };
    listener.onFnKeyReleased = [this] { calls << "release"; };
    listener.onStickyTriggered = [this] { calls << "handsFree"; };
    listener.onContinuousTriggered = [this] { calls << "continuous"; };
    listener.onMeetingToggle = [this] { calls << "meeting"; };
    listener.onEscapePressed = [this] { calls << "escape"; };
    listener.onPasteLastTranscriptTriggered = [this] { calls << "pasteLast"; };
  }

  struct Step {
    KeyEvent event;
    bool verdict;
    QStringList callbacks;  // delivered after this event
    double secondsBefore = 0;
  };

  void replay(const std::vector<Step>& steps) {
    int index = 0;
    for (const Step& step : steps) {
      if (step.secondsBefore > 0) clock->advance(std::chrono::milliseconds(qint64(step.secondsBefore * 1000)));
      calls.clear();
      EXPECT_EQ(listener.handleEvent(step.event), step.verdict) << "step " << index;
      // Callbacks never run inside the tap.
      EXPECT_TRUE(calls.isEmpty()) << "step " << index;
      TestEnvironment::processEvents();
      EXPECT_EQ(calls, step.callbacks) << "step " << index;
      ++index;
    }
  }

  static void bind(HotkeyRole role, std::int64_t code, std::uint64_t flags) {
    HotkeySettings::shared().setBinding(role, {code, flags});
  }
  static void bindPushToTalk(std::int64_t code, std::uint64_t flags) { bind(HotkeyRole::pushToTalk, code, flags); }
  static void bindHandsFree(std::int64_t code, std::uint64_t flags) { bind(HotkeyRole::handsFree, code, flags); }

  ManualClock* clock = nullptr;
  KeyListener listener;
  QStringList calls;
};

TEST_F(KeyListenerTest, DefaultRightControlPushToTalkAndControlSpaceHandsFree) {
  replay({
      {flagsChanged(Code::rightControl, Held::rightControl), pass, {"press"}},
      // Space with Control held: the hands-free toggle fires and Space
      // reaches the application.
      {down(Code::space, Held::rightControl), pass, {"handsFree"}},
      {down(Code::space, Held::rightControl, true), pass, {}},
      {up(Code::space, Held::rightControl), pass, {}},
      {flagsChanged(Code::rightControl, 0), pass, {"release"}},
      // The left twin is another key.
      {flagsChanged(Code::leftControl, Held::leftControl), pass, {}},
      {flagsChanged(Code::leftControl, 0), pass, {}},
  });
  EXPECT_FALSE(listener.isDictationTriggerHeld());
}

TEST_F(KeyListenerTest, SingleOrdinaryKeyIsSwallowedWithItsRepeatsAndPressesOnce) {
  bindPushToTalk(Code::f5, 0);
  replay({
      {down(Code::f5), swallow, {"press"}},
      {down(Code::f5, 0, true), swallow, {}},
      {down(Code::f5, Held::leftShift, true), swallow, {}},
      {up(Code::f5), swallow, {"release"}},
      {down(Code::j), pass, {}},
      // Held modifiers do not matter for a single key.
      {down(Code::f5, Held::leftCommand), swallow, {"press"}},
      {up(Code::f5, Held::leftCommand), swallow, {"release"}},
  });
}

TEST_F(KeyListenerTest, KeyChordMatchesExactlyAndReleasesWithItsModifier) {
  bindPushToTalk(Code::z, KeyEventFlags::control);
  replay({
      // Control + Shift + Z is not Control + Z.
      {down(Code::z, Held::leftControl | Held::leftShift), pass, {}},
      {up(Code::z, Held::leftControl | Held::leftShift), pass, {}},
      {down(Code::z, Held::leftControl), swallow, {"press"}},
      {down(Code::z, Held::leftControl, true), swallow, {}},
      // Letting go of Control while Z is held releases.
      {flagsChanged(Code::leftControl, 0), pass, {"release"}},
      {up(Code::z), pass, {}},
      {down(Code::z, Held::rightControl), swallow, {"press"}},
      {up(Code::z, Held::rightControl), swallow, {"release"}},
  });
}

TEST_F(KeyListenerTest, ModifierOnlyChordPressesOnlyWhileExactlySatisfied) {
  bindPushToTalk(KeyListener::modifierChordOnlySentinelKeyCode, KeyEventFlags::command | KeyEventFlags::option);
  const std::uint64_t both = Held::leftCommand | Held::leftOption;
  replay({
      {flagsChanged(Code::leftCommand, Held::leftCommand), pass, {}},
      {flagsChanged(Code::leftOption, both), pass, {"press"}},
      {flagsChanged(Code::leftShift, both | Held::leftShift), pass, {"release"}},
      {flagsChanged(Code::leftShift, both), pass, {"press"}},
      {flagsChanged(Code::leftOption, Held::leftCommand), pass, {"release"}},
  });
}

TEST_F(KeyListenerTest, RightSideModifierIgnoresItsLeftTwin) {
  bindPushToTalk(Code::rightOption, 0);
  replay({
      {flagsChanged(Code::leftOption, Held::leftOption), pass, {}},
      {flagsChanged(Code::leftOption, 0), pass, {}},
      {flagsChanged(Code::rightOption, Held::rightOption), pass, {"press"}},
      {down(Code::j, Held::rightOption), pass, {}},
      {flagsChanged(Code::rightOption, 0), pass, {"release"}},
  });
}

TEST_F(KeyListenerTest, DoubleTapInsideTheWindowFiresOnceOutsideNever) {
  bindHandsFree(Code::rightCommand, 0);
  replay({
      {flagsChanged(Code::rightCommand, Held::rightCommand), pass, {}, 10},
      {flagsChanged(Code::rightCommand, 0), pass, {}},
      {flagsChanged(Code::rightCommand, Held::rightCommand), pass, {"handsFree"}, 0.3},
      {flagsChanged(Code::rightCommand, 0), pass, {}},
      // A third quick tap starts a new pair.
      {flagsChanged(Code::rightCommand, Held::rightCommand), pass, {}, 0.1},
      {flagsChanged(Code::rightCommand, 0), pass, {}},
      // 0.5 s apart: never.
      {flagsChanged(Code::rightCommand, Held::rightCommand), pass, {}, 0.5},
      {flagsChanged(Code::rightCommand, 0), pass, {}},
      {flagsChanged(Code::rightCommand, Held::rightCommand), pass, {}, 0.5},
      {flagsChanged(Code::rightCommand, 0), pass, {}},
      // The left key is not the right one.
      {flagsChanged(Code::leftCommand, Held::leftCommand), pass, {}, 0.1},
  });
}

TEST_F(KeyListenerTest, OrdinaryKeyDoubleTapCountsPressesNotRepeats) {
  bindHandsFree(Code::f6, 0);
  replay({
      {down(Code::f6), pass, {}, 10},
      {down(Code::f6, 0, true), pass, {}},  // held: not a second tap
      {up(Code::f6), pass, {}},
      {down(Code::f6), pass, {"handsFree"}, 0.2},
      {up(Code::f6), pass, {}},
  });
}

TEST_F(KeyListenerTest, ChordToggleFiresOnKeyDownWithExtraModifiersNeverOnRepeat) {
  bindHandsFree(Code::d, KeyEventFlags::control);
  replay({
      {down(Code::d, Held::leftControl | Held::leftShift), pass, {"handsFree"}},
      {down(Code::d, Held::leftControl | Held::leftShift, true), pass, {}},
      {down(Code::d, Held::leftControl | Held::leftShift), pass, {}},  // not released yet
      {up(Code::d, Held::leftControl), pass, {}},
      {down(Code::d, Held::leftControl), pass, {"handsFree"}},
      {flagsChanged(Code::leftControl, 0), pass, {}},
      {down(Code::d, Held::leftControl), pass, {"handsFree"}},
      {down(Code::d), pass, {}},  // Control missing
  });
}

TEST_F(KeyListenerTest, HandsFreeChordClaimsItsKeyBeforePushToTalk) {
  bindHandsFree(Code::space, KeyEventFlags::control);
  bindPushToTalk(Code::space, 0);
  replay({
      {down(Code::space), pass, {}},
      {up(Code::space), pass, {}},
  });
  EXPECT_FALSE(listener.isCustomKeyPressed());
  EXPECT_TRUE(listener.swallowedKeys().empty());
}

TEST_F(KeyListenerTest, ModifierOnlyChordToggleFiresOnceOnThePressAndPushToTalkStillSeesIt) {
  bindHandsFree(KeyListener::modifierChordOnlySentinelKeyCode, KeyEventFlags::control | KeyEventFlags::shift);
  const std::uint64_t both = Held::rightControl | Held::leftShift;
  replay({
      {flagsChanged(Code::rightControl, Held::rightControl), pass, {"press"}},
      {flagsChanged(Code::leftShift, both), pass, {"handsFree"}},
      {flagsChanged(Code::leftShift, Held::rightControl), pass, {}},
      {flagsChanged(Code::rightControl, 0), pass, {"release"}},
  });
}

TEST_F(KeyListenerTest, EscapeAlwaysPassesAndAlwaysFires) {
  bindPushToTalk(Code::escape, 0);
  replay({
      {down(Code::escape), pass, {"escape"}},
      {down(Code::escape, Held::leftCommand, true), pass, {"escape"}},
  });
  EXPECT_FALSE(listener.isCustomKeyPressed());
}

TEST_F(KeyListenerTest, MeetingToggleOnlyWhileTheFeatureIsOn) {
  bind(HotkeyRole::meeting, Code::k,
       KeyEventFlags::control | KeyEventFlags::option);
  const std::uint64_t held = Held::leftControl | Held::leftOption;
  replay({{down(Code::k, held), pass, {}}, {up(Code::k, held), pass, {}}});
  MeetCacheSettings::shared().setSwitches({.meetingsEnabled = true});
  replay({{down(Code::k, held), pass, {"meeting"}}, {up(Code::k, held), pass, {}}});
  EXPECT_FALSE(listener.isDictationTriggerHeld());
}

TEST_F(KeyListenerTest, PasteLastShortcutMatchesItsModifiersExactly) {
  const std::uint64_t controlOption = KeyEventFlags::control | KeyEventFlags::option;
  listener.updatePasteLastShortcut(Code::v, controlOption);
  replay({
      {down(Code::v, Held::leftControl | Held::leftOption), swallow, {"pasteLast"}},
      {down(Code::v, Held::leftControl | Held::leftOption, true), swallow, {"pasteLast"}},
      {up(Code::v, Held::leftControl | Held::leftOption), pass, {}},
      {down(Code::v, Held::leftControl | Held::leftOption | Held::leftShift), pass, {}},
      // Caps Lock and Fn do not matter.
      {down(Code::v, Held::leftControl | Held::leftOption | KeyEventFlags::capsLock), swallow, {"pasteLast"}},
  });
  listener.clearPasteLastShortcut();
  replay({{down(Code::v, Held::leftControl | Held::leftOption), pass, {}}});
}

TEST_F(KeyListenerTest, FnBindingStillWorksWhenAKeyboardReportsFn) {
  bindPushToTalk(KeyListener::stickyDisabledKeyCode, 0);
  replay({
      {flagsChanged(Code::fn, Held::fn), pass, {"press"}},
      {flagsChanged(Code::leftShift, Held::fn | Held::leftShift), pass, {}},
      {flagsChanged(Code::fn, Held::leftShift), pass, {"release"}},
  });
}

TEST_F(KeyListenerTest, WithoutAccessibilityEventsPassUntouched) {
  bindPushToTalk(Code::f5, 0);
  bool authorised = false;
  listener.isAccessibilityAuthorized = [&] { return authorised; };
  replay({{down(Code::f5), pass, {}}, {down(Code::escape), pass, {}}});
  authorised = true;
  replay({{down(Code::f5), swallow, {"press"}}});
}

TEST_F(KeyListenerTest, CallbacksReadAtDeliveryAndDroppedWithTheListener) {
  bindPushToTalk(Code::f5, 0);
  listener.handleEvent(down(Code::f5));
  listener.onFnKeyPressed = [this] { calls << "replaced"; };
  TestEnvironment::processEvents();
  EXPECT_EQ(calls, QStringList{"replaced"});

  calls.clear();
  auto shortLived = std::make_unique<KeyListener>();
  shortLived->onFnKeyReleased = [this] { calls << "late"; };
  shortLived->handleEvent(down(Code::f5));
  shortLived->handleEvent(up(Code::f5));
  shortLived.reset();
  TestEnvironment::processEvents();
  EXPECT_TRUE(calls.isEmpty());
}

TEST_F(KeyListenerTest, SwallowedKeysFollowTheBindings) {
  EXPECT_TRUE(listener.swallowedKeys().empty());  // Right Control: a modifier, never swallowed
  bindPushToTalk(Code::f5, 0);
  EXPECT_EQ(listener.swallowedKeys(), (std::vector<SwallowedKey>{{Code::f5, 0, true}}));
  bindPushToTalk(Code::z, KeyEventFlags::control);
  listener.updatePasteLastShortcut(Code::v, KeyEventFlags::command | KeyEventFlags::shift);
  EXPECT_EQ(listener.swallowedKeys(),
            (std::vector<SwallowedKey>{{Code::v, KeyEventFlags::command | KeyEventFlags::shift, false},
                                       {Code::z, KeyEventFlags::control, false}}));
  // A chord with Fn can never be typed here; its key stays free.
  bindPushToTalk(Code::z, KeyEventFlags::control | KeyEventFlags::fn);
  EXPECT_EQ(listener.swallowedKeys().size(), 1u);
}

TEST_F(KeyListenerTest, StartWithoutADisplayReportsAccessibilityNotGranted) {
  const QByteArray display = qgetenv("DISPLAY");
  qunsetenv("DISPLAY");
  LogCapture logs;
  listener.startListening();
  EXPECT_FALSE(listener.isRunning());
  EXPECT_TRUE(logs.contains(QString::fromUtf8("❌ Accessibility permissions not granted")));
  if (!display.isEmpty()) qputenv("DISPLAY", display);
}

}  // namespace
