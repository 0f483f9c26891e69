/*
 * Plays key events into the push-to-talk, toggle and paste-last capture windows and checks what
 * the user sees and what is kept. A key reaches the window's capture view, which leads to a
 * refusal in the info label or to an alert that an AlertAnswerer clicks. The tests then read the
 * label, the stored defaults, the KeyListener binding and the telemetry. The answerer has to exist
 * before the key that raises an alert, because the alert is answered while that key event is still
 * being handled. Telemetry arrives later, so tests wait for it.
 */
#include "core/core_settings.h"
#include "core/notification_names.h"
#include "core/remote_config.h"
#include "ui/keyboard/key_binding_settings_view_controller.h"
#include "ui/keyboard/key_binding_window_presenter.h"
#include "ui/keyboard/key_capture_view.h"
#include "keyboard/key_display_name.h"
#include "keyboard/key_listener.h"
#include "ui/keyboard/paste_last_transcript_settings_view_controller.h"
#include "keyboard/hotkey_settings.h"
#include "ui/keyboard/sticky_key_settings_view_controller.h"
#include "platform/base/user_defaults.h"
#include "tests/ui/capture_window_driver.h"
#include "tests/keyboard/key_events.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <QDialog>
#include <QJsonObject>
#include <QLabel>

#include <gtest/gtest.h>

namespace {

using namespace CaptureWindowDriver;
using TestKeys::Code::a;
using TestKeys::Code::escape;
using TestKeys::Code::f6;
using TestKeys::Code::leftControl;
using TestKeys::Code::leftOption;
using TestKeys::Code::leftShift;
using TestKeys::Code::rightOption;
using TestKeys::Code::space;
using TestKeys::Code::v;
using TestKeys::Code::z;
constexpr std::int64_t leftCommand = TestKeys::Code::leftCommand;

UserDefaults& defaults() { return UserDefaults::standard(); }

class CaptureWindowsTest : public ::testing::Test {
 protected:
  // The service is installed before anything can send to it. The flag is set both in the remote
  // payload and in its cached default, so either source reads as true.
  void SetUp() override {
    TestEnvironment::useTestService(service);
    CoreSettings::shared().setRemoteConfigPayload(R"({"flags":{"events.send_info":true}})");
    defaults().setBool("zoved.events.send_info_cached", true);
  }

  // The telemetry events of that name, with their properties.
  std::vector<QVariantMap> events(const QString& name) {
    // Empty until the service has received such an event, which lets tests poll this inside
    // waitUntil.
    std::vector<QVariantMap> out;
    for (const QJsonObject& properties : service.eventProperties(name)) out.push_back(properties.toVariantMap());
    return out;
  }

  TestService service;
};

TEST_F(CaptureWindowsTest, PushToTalkChordIsStoredInPressOrder) {
  KeyBindingSettingsViewController window;
  window.show();
  QWidget* view = window.keyCaptureView();
  AlertAnswerer answer("Save");
  // No event loop runs between these calls and the first check, so the answerer's timer can only
  // fire in the loop the alert runs inside one of them.
  press(view, leftControl);
  press(view, leftShift);
  press(view, z);
  release(view, z);
  release(view, leftShift);
  release(view, leftControl);

  // Fatal on purpose: first() below needs a non-empty list, and poll() appends to messages and
  // texts together.
  ASSERT_EQ(answer.messages, QStringList{"Use for push-to-talk?"});
  EXPECT_EQ(answer.texts.first(), QString::fromUtf8("Push-to-talk will use “Ctrl + Shift + Z”.\n\nHold the modifiers, press and "
                                                    "hold the key to dictate, then release."));
  EXPECT_EQ(defaults().string("zoved.customKeyDescription"), QString::fromUtf8("Ctrl + Shift + Z"));
  EXPECT_EQ(KeyListener::binding(HotkeyRole::pushToTalk).keyCode, z);
  // The binding keeps the general Ctrl and Shift flags. That the left-hand keys were used shows
  // neither here nor in the description.
  EXPECT_EQ(KeyListener::binding(HotkeyRole::pushToTalk).modifierFlags, KeyEventFlags::control | KeyEventFlags::shift);
  EXPECT_EQ(window.infoLabel()->text(), QString::fromUtf8("✅ Saved: Ctrl + Shift + Z"));
}

TEST_F(CaptureWindowsTest, PushToTalkSingleRightModifierAndModifierChord) {
  KeyBindingSettingsViewController window;
  window.show();
  QWidget* view = window.keyCaptureView();
  AlertAnswerer answer("Save");
  // A modifier tapped alone is bound by its own key code, so its side counts: the name is "Right
  // Alt", not "Alt".
  tap(view, rightOption);
  ASSERT_EQ(answer.texts.size(), 1);
  EXPECT_EQ(answer.texts[0],
            QString::fromUtf8("Push-to-talk will use “Right Alt”.\n\nHold this modifier to dictate, release to stop."));
  EXPECT_EQ(KeyListener::binding(HotkeyRole::pushToTalk).keyCode, rightOption);
  EXPECT_EQ(defaults().string("zoved.customKeyDescription"), QString::fromUtf8("Right Alt"));

  // The same window captures again after a save, and this chord replaces the binding just stored.
  press(view, leftControl);
  press(view, leftOption);
  release(view, leftOption);
  release(view, leftControl);
  ASSERT_EQ(answer.texts.size(), 2);
  EXPECT_EQ(answer.texts[1], QString::fromUtf8("Push-to-talk will use “Ctrl + Alt”.\n\nHold these modifiers together to "
                                               "dictate, release to stop."));
  // With no ordinary key in the chord there is no key code to store: keyCode reads -2 and the
  // flags alone carry Ctrl + Alt.
  EXPECT_EQ(KeyListener::binding(HotkeyRole::pushToTalk).keyCode, -2);
  EXPECT_EQ(KeyListener::binding(HotkeyRole::pushToTalk).modifierFlags, KeyEventFlags::control | KeyEventFlags::option);
}

TEST_F(CaptureWindowsTest, PushToTalkRefusalsAndCancel) {
  KeyBindingSettingsViewController window;
  window.show();
  QWidget* view = window.keyCaptureView();
  // No answerer is alive for the refusals, so they have to come through the info label; nothing
  // would close an alert.
  tap(view, escape);
  EXPECT_EQ(window.infoLabel()->text(), "Escape is reserved to stop hands-free dictation.");
  // The hands-free chord belongs to hands-free.
  press(view, leftControl);
  tap(view, space);
  release(view, leftControl);
  EXPECT_EQ(window.infoLabel()->text(), "This key is already used for Hands-free mode.");
  // After an ordinary key, modifier-only chords wait for the window to show again.
  {
    // Each answerer has its own block, so that the "Save" one is gone before "Cancel" is wanted
    // and the two never poll at once.
    AlertAnswerer answer("Save");
    press(view, leftControl);
    press(view, leftOption);
    release(view, leftOption);
    release(view, leftControl);
    // Runs what the key events may have queued before the list is taken as empty.
    TestEnvironment::processEvents();
    EXPECT_TRUE(answer.messages.isEmpty());
  }
  {
    AlertAnswerer answer("Cancel");
    tap(view, a);
    ASSERT_EQ(answer.messages.size(), 1);
    EXPECT_EQ(window.infoLabel()->text(), "Cancelled");
  }
  // Asks whether the keys exist rather than what they hold, since cancelling must write nothing,
  // not even an empty value.
  EXPECT_FALSE(defaults().contains("zoved.customKeyCode"));
  EXPECT_FALSE(defaults().contains("zoved.customKeyDescription"));
  // Events travel side by side; either may arrive first.
  ASSERT_TRUE(TestEnvironment::waitUntil(
      [&] { return !events("hotkey_change_cancel").empty() && !events("hotkey_change_attempt").empty(); }));
  EXPECT_EQ(events("hotkey_change_cancel").front().value("attempted_key"), "A");
  EXPECT_EQ(events("hotkey_change_attempt").front().value("new_key"), "A");
  // Checked after the wait, when the attempt and the cancel have both arrived.
  EXPECT_TRUE(events("hotkey_change_confirm").empty());
}

TEST_F(CaptureWindowsTest, InstructionsNameTheBoundPushToTalkKey) {
  {
    // With nothing bound by the test, both windows fall back on "Right Ctrl" as their example key.
    KeyBindingSettingsViewController pushToTalk;
    StickyKeySettingsViewController handsFree(HotkeyRole::handsFree);
    EXPECT_EQ(pushToTalk.instructionLabel()->text(),
              QString::fromUtf8("Select a single key or a key combination (e.g. Right Ctrl or Ctrl + Z)."));
    EXPECT_EQ(handsFree.instructionLabel()->text(),
              QString::fromUtf8("Double-tap a key, or use a key combination (e.g. Right Ctrl or Ctrl + D)."));
  }
  // Bound before the next window is built, because the text is read straight after construction
  // with no notice in between.
  KeyListener::setBinding(HotkeyRole::pushToTalk, {f6, 0});
  KeyBindingSettingsViewController pushToTalk;
  // Only the example key is pinned: F6 takes the place of "Right Ctrl", and the wording around it
  // may vary.
  EXPECT_TRUE(pushToTalk.instructionLabel()->text().contains("(e.g. F6 or")) << pushToTalk.instructionLabel()->text().toStdString();
}

// Needs no fixture, as the name is worked out from the code and flags passed in.
TEST(KeyDisplayName, BoundKeysInWords) {
  struct Case {
    std::int64_t code;
    std::uint64_t flags;
    const char* name;
  };
  // A modifier bound by its own code is named once, even when its flag is also set: 62 with the
  // right Ctrl flag gives "Right Ctrl", not "Ctrl + Right Ctrl". Code -1 names no key, so the flag
  // supplies "Fn". Otherwise the flags come first and the key last, as in "Alt + Shift + A".
  const Case cases[] = {
      {62, TestKeys::Held::rightControl, "Right Ctrl"},
      {59, 0, "Left Ctrl"},
      {61, 0, "Right Alt"},
      {54, 0, "Right Super"},
      {60, 0, "Right Shift"},
      {-1, KeyEventFlags::fn, "Fn"},
      {f6, 0, "F6"},
      {space, KeyEventFlags::control, "Ctrl + Space"},
      {a, KeyEventFlags::option | KeyEventFlags::shift, "Alt + Shift + A"},
      {z, KeyEventFlags::command, "Super + Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyDisplayName::boundKeyName(c.code, c.flags), QString(c.name)) << c.name;
}

TEST_F(CaptureWindowsTest, ToggleFunctionKeyDoubleTap) {
  // Installed before the window is built, so the gaps between taps are measured on this clock and
  // the test never sleeps through them.
  ManualClock& clock = installManualClock();
  StickyKeySettingsViewController window(HotkeyRole::continuous);
  window.show();
  QWidget* view = window.keyCaptureView();
  AlertAnswerer answer("Yes");
  // The taps fall at 0, 500 and 800 ms. The second is 500 ms after the first and starts over; the
  // third is 300 ms after the second and completes the pair. The accepted gap therefore lies
  // somewhere from 300 up to 500 ms.
  tap(view, f6);
  TestEnvironment::processEvents();
  EXPECT_TRUE(answer.messages.isEmpty());
  clock.advance(std::chrono::milliseconds(500));
  tap(view, f6);  // too late: a new first tap
  TestEnvironment::processEvents();
  EXPECT_TRUE(answer.messages.isEmpty());
  clock.advance(std::chrono::milliseconds(300));
  tap(view, f6);
  ASSERT_EQ(answer.messages, QStringList{"Set Hotkey"});
  EXPECT_EQ(answer.texts[0], "Use 'F6 + F6'?\n\nDouble-tap to start, double-tap again to stop.");
  // The double tap is shown as "F6 + F6" in the alert and label, but the stored description, the
  // binding and the telemetry hold plain F6.
  EXPECT_EQ(defaults().string("zoved.continuousKeyDescription"), "F6");
  EXPECT_EQ(KeyListener::binding(HotkeyRole::continuous).keyCode, f6);
  EXPECT_EQ(KeyListener::binding(HotkeyRole::continuous).modifierFlags, 0u);
  EXPECT_EQ(window.infoLabel()->text(), QString::fromUtf8("✅ Hotkey: F6 + F6"));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !events("continuous_key_change_confirm").empty(); }));
  EXPECT_EQ(events("continuous_key_change_confirm").front().value("new_key"), "F6");
}

TEST_F(CaptureWindowsTest, ToggleChordEscapeAndCancel) {
  StickyKeySettingsViewController window(HotkeyRole::handsFree);
  window.show();
  QWidget* view = window.keyCaptureView();
  tap(view, escape);
  EXPECT_EQ(window.infoLabel()->text(), "Escape is reserved to stop active dictation.");
  AlertAnswerer answer("Cancel");
  // A chord needs no second tap: one Super + Space raises the alert, and its text speaks of a
  // single press.
  press(view, leftCommand);
  tap(view, space);
  release(view, leftCommand);
  ASSERT_EQ(answer.texts.size(), 1);
  EXPECT_EQ(answer.texts[0], QString::fromUtf8("Use 'Super + Space'?\n\nPress this shortcut once to start speaking, press "
                                               "again to stop."));
  EXPECT_EQ(window.infoLabel()->text(), "Cancelled");
  EXPECT_FALSE(defaults().contains("zoved.stickyKeyCode"));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !events("sticky_key_change_cancel").empty(); }));
  EXPECT_EQ(events("sticky_key_change_cancel").front().value("attempted_key"), QString::fromUtf8("Super + Space"));
}

TEST_F(CaptureWindowsTest, PasteLastChecksAndSave) {
  // Both counters start before the window exists, so a post made while it opens would be counted
  // too.
  PostCounter changed(NotificationName::pasteLastTranscriptShortcutDidChange);
  PostCounter menu(NotificationName::transcriptHistoryMenuRefreshNeeded);
  PasteLastTranscriptSettingsViewController window;
  window.show();
  QWidget* view = window.keyCaptureView();
  // One modifier is too few, and the refusal leaves the window ready for the next try.
  press(view, leftCommand);
  tap(view, v);
  release(view, leftCommand);
  EXPECT_EQ(window.infoLabel()->text(), "Hold two modifier keys at the same time (for example Ctrl + Alt), then "
                                        "press a letter or number.");
  press(view, leftControl);
  press(view, leftOption);
  press(view, leftShift);
  tap(view, v);
  // Ctrl and Alt stay down after Shift is let go, so the three-modifier refusal turns into a valid
  // pair and the next tap reads as Ctrl + Alt + Space.
  release(view, leftShift);
  EXPECT_EQ(window.infoLabel()->text(),
            QString::fromUtf8("Use exactly two of Ctrl, Alt, Shift or Super — not three or four at once."));
  AlertAnswerer answer("Save");
  tap(view, space);
  release(view, leftOption);
  release(view, leftControl);
  ASSERT_EQ(answer.messages, QStringList{"Use this shortcut?"});
  EXPECT_EQ(answer.texts[0], QString::fromUtf8("Zoved will listen for “Ctrl + Alt + Space” everywhere while the app is "
                                               "running.\n\nIf another app already uses this combination, one of "
                                               "them won’t receive it."));
  const PasteLastShortcut stored = HotkeySettings::pasteLastShortcut();
  EXPECT_EQ(stored.description, QString::fromUtf8("Ctrl + Alt + Space"));
  EXPECT_EQ(stored.menuKeyCharacter, "s");
  EXPECT_EQ(stored.keyCode, space);
  // 6144 is 4096 + 2048, the Carbon bits for Control and Option.
  EXPECT_EQ(stored.carbonModifiers, 6144u);
  // One post each for the single save; the two refusals before it must not announce a change.
  EXPECT_EQ(changed.count, 1);
  EXPECT_EQ(menu.count, 1);
}

TEST_F(CaptureWindowsTest, PasteLastTurnOff) {
  PasteLastTranscriptSettingsViewController window;
  window.show();
  AlertAnswerer answer("Turn Off");
  // click() returns only after the alert has been answered, so the results can be read at once.
  window.turnOffButton()->click();
  ASSERT_EQ(answer.messages, QStringList{"Turn off global shortcut?"});
  EXPECT_FALSE(HotkeySettings::pasteLastShortcut().enabled);
  // Turning off clears only the enabled mark. The chord, here the default one, is kept.
  EXPECT_EQ(HotkeySettings::pasteLastShortcut().description, QString::fromUtf8("Ctrl + Alt + V"));
  EXPECT_EQ(window.infoLabel()->text(), "Global shortcut is off. The tray menu item still works.");
}

TEST_F(CaptureWindowsTest, PresenterOpensANewWindowEachTime) {
  // The title and the kind of content are the same in both calls, so a presenter that reused an
  // open window would return the same pointer twice.
  QDialog* first = KeyBindingWindowPresenter::present("Push-to-talk", [] { return new KeyBindingSettingsViewController; });
  QDialog* second = KeyBindingWindowPresenter::present("Push-to-talk", [] { return new KeyBindingSettingsViewController; });
  EXPECT_NE(first, second);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->windowTitle(), "Push-to-talk");
  first->close();
  second->close();
  TestEnvironment::processEvents();
}

}  // namespace
