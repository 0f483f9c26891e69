#include "core/notification_names.h"
#include "keyboard/hotkey_binding_conflict.h"
#include "keyboard/key_listener.h"
#include "keyboard/paste_last_carbon_modifiers.h"
#include "keyboard/paste_last_transcript_shortcut_storage.h"
#include "platform/user_defaults.h"
#include "tests/keyboard/key_events.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

namespace {

using Role = HotkeyBindingConflict::Role;
using namespace TestKeys;
namespace Storage = PasteLastTranscriptShortcutStorage;

UserDefaults& defaults() { return UserDefaults::standard(); }

std::optional<QString> conflict(std::int64_t code, std::uint64_t flags, Role role) {
  return HotkeyBindingConflict::messageIfConflicts(code, flags, QStringLiteral("ignored"), role);
}

TEST(HotkeyBindings, FreshInstallationReadsTheDefaultsWithRightControlForPushToTalk) {
  KeyListener listener;
  EXPECT_EQ(listener.customKeyCode(), 62);  // Right Control: PC keyboards have no Fn
  EXPECT_EQ(listener.customKeyModifierFlags(), 0u);
  EXPECT_EQ(listener.stickyKeyCode(), 49);
  EXPECT_EQ(listener.stickyModifierFlags(), KeyEventFlags::control);
  EXPECT_EQ(KeyListener::handsFreeChipDisplay(), QString::fromUtf8("⌃ + Space"));
  EXPECT_EQ(listener.continuousKeyCode(), -1);
  EXPECT_EQ(listener.continuousModifierFlags(), 0u);
  EXPECT_EQ(listener.meetingKeyCode(), -1);
  EXPECT_EQ(listener.meetingModifierFlags(), 0u);
  EXPECT_FALSE(KeyListener::isHandsFreeDoubleTapBinding());
  EXPECT_EQ(KeyListener::continuousChipDisplay(), std::nullopt);
  EXPECT_EQ(KeyListener::meetingChipDisplay(), std::nullopt);

  EXPECT_TRUE(Storage::isShortcutEnabled());
  EXPECT_EQ(Storage::keyCode(), 9);
  EXPECT_EQ(Storage::carbonModifiers(), 6144u);
  EXPECT_EQ(Storage::displayDescription(), QString::fromUtf8("⌃ ⌥ + V"));
  EXPECT_EQ(Storage::menuKeyEquivalentCharacter(), "v");
}

TEST(HotkeyBindings, StoredValuesAndTheirOddities) {
  KeyListener listener;
  // A hands-free code without flags is a double-tap binding, not the chord.
  defaults().setInteger(KeyListener::stickyKeyCodeDefaultsKey, 54);
  EXPECT_EQ(listener.stickyModifierFlags(), 0u);
  EXPECT_TRUE(KeyListener::isHandsFreeDoubleTapBinding());
  defaults().setString(KeyListener::stickyKeyDescriptionDefaultsKey, "Cmd");
  LogCapture logs;
  KeyListener::migrateKeyDescriptions();
  EXPECT_EQ(defaults().string(KeyListener::stickyKeyDescriptionDefaultsKey), QString::fromUtf8("Right ⌘"));
  EXPECT_TRUE(logs.contains(QString::fromUtf8("Migrated sticky key description: 'Cmd' → 'Right ⌘'")));
  EXPECT_EQ(KeyListener::handsFreeChipDisplay(), QString::fromUtf8("Right ⌘ + Right ⌘"));

  // A value of the wrong type reads as absent.
  defaults().setString(KeyListener::keyCodeDefaultsKey, "96");
  EXPECT_EQ(listener.customKeyCode(), 62);
  // The meeting chip needs a code and a text.
  defaults().setInteger(KeyListener::meetingKeyCodeDefaultsKey, 97);
  EXPECT_EQ(KeyListener::meetingChipDisplay(), std::nullopt);
  defaults().setString(KeyListener::meetingKeyDescriptionDefaultsKey, "F6");
  EXPECT_EQ(KeyListener::meetingChipDisplay(), "F6 + F6");
}

TEST(HotkeyBindings, WritersStoreAndPost) {
  PostCounter bindings(NotificationName::keyBindingDidChange);
  PostCounter meetings(NotificationName::meetingSettingsDidChange);
  LogCapture logs;
  KeyListener listener;
  listener.setCustomKey(96, 0);
  listener.setMeetingKey(-2, KeyEventFlags::control | KeyEventFlags::option);
  EXPECT_EQ(listener.customKeyCode(), 96);
  EXPECT_EQ(listener.meetingKeyCode(), -2);
  EXPECT_EQ(listener.meetingModifierFlags(), KeyEventFlags::control | KeyEventFlags::option);
  EXPECT_EQ(bindings.count, 2);
  EXPECT_EQ(meetings.count, 1);
  EXPECT_TRUE(logs.contains(QString::fromUtf8("🔧 Push-to-talk key set: code=96 flags=0")));
  EXPECT_TRUE(logs.contains(QString::fromUtf8("🔧 Meeting key set: code=-2 flags=786432")));
}

TEST(HotkeyBindings, LegacyPresetsBecomeCompleteShortcuts) {
  struct Case {
    const char* preset;
    bool enabled;
    std::uint32_t carbon;
    const char* description;
  };
  const Case cases[] = {
      {"shiftCommandV", true, 768, "⇧ ⌘ + V"},   {"controlCommandV", true, 4352, "⌃ ⌘ + V"},
      {"optionCommandV", true, 2304, "⌥ ⌘ + V"}, {"disabled", false, 6144, "⌃ ⌥ + V"},
      {"somethingElse", true, 6144, "⌃ ⌥ + V"},
  };
  for (const Case& c : cases) {
    defaults().remove(Storage::keyCodeKey);
    defaults().setString(Storage::presetKey, c.preset);
    EXPECT_EQ(Storage::isShortcutEnabled(), c.enabled) << c.preset;
    EXPECT_EQ(Storage::carbonModifiers(), c.carbon) << c.preset;
    EXPECT_EQ(Storage::displayDescription(), QString::fromUtf8(c.description)) << c.preset;
    EXPECT_EQ(Storage::keyCode(), 9) << c.preset;
    EXPECT_EQ(Storage::menuKeyEquivalentCharacter(), "v") << c.preset;
    EXPECT_FALSE(defaults().contains(Storage::presetKey)) << c.preset;
  }
}

TEST(HotkeyBindings, PasteLastStorageReadsOutOfRangeValuesSafely) {
  Storage::save(true, 0, 4096 | 256, QString::fromUtf8("⌃ ⌘ + A"), "a");
  EXPECT_EQ(Storage::keyCode(), 0);
  EXPECT_EQ(Storage::carbonModifiers(), 4352u);
  defaults().setInteger(Storage::keyCodeKey, -4);
  defaults().setInteger(Storage::carbonModifiersKey, -1);
  EXPECT_EQ(Storage::keyCode(), 9);
  EXPECT_EQ(Storage::carbonModifiers(), 6144u);
  defaults().setInteger(Storage::keyCodeKey, 70000);
  defaults().setInteger(Storage::carbonModifiersKey, (qint64(1) << 32) + 512);
  EXPECT_EQ(Storage::keyCode(), 65535);
  EXPECT_EQ(Storage::carbonModifiers(), 512u);
  EXPECT_EQ(PasteLastCarbonModifiers::fromNSEventFlags(KeyEventFlags::control | KeyEventFlags::option |
                                                       KeyEventFlags::fn),
            6144u);
  EXPECT_EQ(PasteLastCarbonModifiers::nsMenuMask(768), KeyEventFlags::shift | KeyEventFlags::command);
}

TEST(HotkeyBindings, ConflictMessagesWordForWord) {
  KeyListener listener;
  // Hands-free as a double tap of the push-to-talk key: allowed.
  EXPECT_EQ(conflict(62, 0, Role::handsFree), std::nullopt);
  // Push-to-talk on the hands-free chord: refused.
  EXPECT_EQ(conflict(49, KeyEventFlags::control, Role::pushToTalk), "This key is already used for Hands-free mode.");
  // Re-choosing the current key is always allowed.
  EXPECT_EQ(conflict(62, 0, Role::pushToTalk), std::nullopt);

  const std::uint64_t controlOption = KeyEventFlags::control | KeyEventFlags::option;
  EXPECT_EQ(conflict(9, controlOption, Role::continuous),
            "This combination is already used for Paste Last Transcript.");
  listener.setCustomKey(6, KeyEventFlags::command | KeyEventFlags::shift);
  EXPECT_EQ(conflict(6, KeyEventFlags::command | KeyEventFlags::shift, Role::pasteLastTranscript),
            "This key is already used for Push-to-talk.");
  listener.setContinuousKey(97, 0);
  listener.setMeetingKey(98, 0);
  EXPECT_EQ(conflict(97, 0, Role::meeting), "This key is already used for Continuous dictation.");
  EXPECT_EQ(conflict(98, 0, Role::handsFree), "This key is already used for Zerazad Adevezezo.");
  // Push-to-talk on a double-tapped toggle key: allowed; on a chord toggle: not.
  EXPECT_EQ(conflict(97, 0, Role::pushToTalk), std::nullopt);
  listener.setStickyKey(-2, controlOption);
  EXPECT_EQ(conflict(-2, controlOption, Role::continuous), "This key is already used for Hands-free mode.");

  Storage::save(false, 9, 6144, QString::fromUtf8("⌃ ⌥ + V"), "v");
  EXPECT_EQ(conflict(9, controlOption, Role::continuous), std::nullopt);
}

TEST(HotkeyBindings, FnPushToTalkEqualsTheFnKey) {
  EXPECT_TRUE(HotkeyBindingConflict::samePhysicalBinding(-1, 0, 63, 0));
  EXPECT_TRUE(HotkeyBindingConflict::samePhysicalBinding(6, KeyEventFlags::control | KeyEventFlags::capsLock, 6,
                                                         KeyEventFlags::control));
  EXPECT_FALSE(HotkeyBindingConflict::samePhysicalBinding(-1, KeyEventFlags::control, 63, KeyEventFlags::control));
}

}  // namespace
