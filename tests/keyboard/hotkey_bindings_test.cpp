/*
 * Hotkey settings go into the defaults store, either through the setters or as raw keys, and are
 * read back through the calls that interpret them. The tests cover fallbacks for absent or odd
 * values, the rewriting of stored texts and presets, the notifications a change sends out, and the
 * rules for sharing one key between roles. The setters, the readers and the conflict check work on
 * the same store, so the order of writes inside a test matters, and the fallback checks count on
 * starting with nothing stored.
 */
#include "core/notification_names.h"
#include "keyboard/hotkey_binding_conflict.h"
#include "keyboard/hotkey_descriptions.h"
#include "keyboard/hotkey_settings.h"
#include "keyboard/key_listener.h"
#include "keyboard/paste_last_carbon_modifiers.h"
#include "platform/base/user_defaults.h"
#include "tests/keyboard/key_events.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

namespace {

using Role = HotkeyBindingConflict::Role;
using namespace TestKeys;

UserDefaults& defaults() { return UserDefaults::standard(); }

// Each read goes through the legacy preset's rewrite.
PasteLastShortcut pasteLast() { return HotkeySettings::pasteLastShortcut(); }

// Replaces the five stored parts of the shortcut in one go. The modifiers here are Carbon bits,
// not the KeyEventFlags used by the other bindings, so 6144 here matches Control plus Option
// there.
void savePasteLast(bool enabled, std::uint16_t keyCode, std::uint32_t carbonModifiers, const QString& description,
                   const QString& menuKeyCharacter) {
  HotkeySettings::shared().setPasteLastShortcut({enabled, keyCode, carbonModifiers, description, menuKeyCharacter});
}

// Asks whether a candidate key may be given to the role. The answer depends on what is stored at
// that moment, nullopt means allowed, and the text names the role that already holds the key. The
// description passed along has no bearing on the results expected here.
std::optional<QString> conflict(std::int64_t code, std::uint64_t flags, Role role) {
  return HotkeyBindingConflict::messageIfConflicts(code, flags, QStringLiteral("ignored"), role);
}

TEST(HotkeyBindings, FreshInstallationReadsTheDefaultsWithRightControlForPushToTalk) {
  EXPECT_EQ(KeyListener::binding(HotkeyRole::pushToTalk).keyCode, 62);  // Right Control: PC keyboards have no Fn
  EXPECT_EQ(KeyListener::binding(HotkeyRole::pushToTalk).modifierFlags, 0u);
  EXPECT_EQ(KeyListener::binding(HotkeyRole::handsFree).keyCode, 49);
  EXPECT_EQ(KeyListener::binding(HotkeyRole::handsFree).modifierFlags, KeyEventFlags::control);
  EXPECT_EQ(HotkeySettings::chipDisplay(HotkeyRole::handsFree), QString::fromUtf8("Ctrl + Space"));
  // Code -1 is the cleared value, so these two roles start without a key and have no chip text to
  // show.
  EXPECT_EQ(KeyListener::binding(HotkeyRole::continuous).keyCode, -1);
  EXPECT_EQ(KeyListener::binding(HotkeyRole::continuous).modifierFlags, 0u);
  EXPECT_EQ(KeyListener::binding(HotkeyRole::meeting).keyCode, -1);
  EXPECT_EQ(KeyListener::binding(HotkeyRole::meeting).modifierFlags, 0u);
  // The default carries the Control flag, which makes it a chord. A double-tap binding is a real
  // key code with no flags.
  EXPECT_FALSE(HotkeySettings::isDoubleTapBinding(HotkeyRole::handsFree));
  EXPECT_EQ(HotkeySettings::chipDisplay(HotkeyRole::continuous), std::nullopt);
  EXPECT_EQ(HotkeySettings::chipDisplay(HotkeyRole::meeting), std::nullopt);

  EXPECT_TRUE(pasteLast().enabled);
  EXPECT_EQ(pasteLast().keyCode, 9);
  EXPECT_EQ(pasteLast().carbonModifiers, 6144u);
  EXPECT_EQ(pasteLast().description, QString::fromUtf8("Ctrl + Alt + V"));
  EXPECT_EQ(pasteLast().menuKeyCharacter, "v");
}

// Texts stored by earlier versions in Mac symbols read in the words PC
// keyboards print; today's texts and plain key names pass unchanged.
TEST(HotkeyBindings, StoredTextsReadInLinuxWords) {
  // Symbols are translated one by one, and a plus is put between a modifier and the next part when
  // the stored text has a mere space, as in "⌃ Space". The side words Left and Right take no plus,
  // so "Right ⌥" becomes "Right Alt" and not "Right + Alt".
  const std::pair<const char*, const char*> cases[] = {
      {"⌃ ⌥ + V", "Ctrl + Alt + V"},
      {"⌃ + Space", "Ctrl + Space"},
      {"⌃ Space", "Ctrl + Space"},
      {"⇧ ⌘ + V", "Shift + Super + V"},
      {"Right ⌥", "Right Alt"},
      {"Left ⌃", "Left Ctrl"},
      {"Right Control", "Right Ctrl"},
      {"Right ⌘ + Right ⌘", "Right Super + Right Super"},
      {"⌃ + ⇧ + Z", "Ctrl + Shift + Z"},
      {"Ctrl + Alt + V", "Ctrl + Alt + V"},
      {"F5", "F5"},
      {"Fn", "Fn"},
      {"Not set", "Not set"},
  };
  for (const auto& [stored, shown] : cases) {
    SCOPED_TRACE(stored);
    EXPECT_EQ(HotkeyDescriptions::inLinuxWords(QString::fromUtf8(stored)), QString::fromUtf8(shown));
  }
  // Where the chips read them.
  defaults().setString("zoved.customKeyDescription", QString::fromUtf8("Right ⌃"));
  // The translation happens on reading: the store was given the symbol, and the binding comes back
  // with the word.
  EXPECT_EQ(KeyListener::binding(HotkeyRole::pushToTalk).description, "Right Ctrl");
  defaults().setString("zoved.pasteLastTranscript.description", QString::fromUtf8("⌃ ⌥ + V"));
  defaults().setInteger("zoved.pasteLastTranscript.keyCode", 9);
  EXPECT_EQ(pasteLast().description, "Ctrl + Alt + V");
}

TEST(HotkeyBindings, StoredValuesAndTheirOddities) {
  // A hands-free code without flags is a double-tap binding, not the chord.
  defaults().setInteger("zoved.stickyKeyCode", 54);
  // With a code stored and no flags, the flags read as 0. Falling back to the default's Control
  // here would turn the user's double tap of key 54 into a chord.
  EXPECT_EQ(KeyListener::binding(HotkeyRole::handsFree).modifierFlags, 0u);
  EXPECT_TRUE(HotkeySettings::isDoubleTapBinding(HotkeyRole::handsFree));
  defaults().setString("zoved.stickyKeyDescription", "Cmd");
  LogCapture logs;
  // The stored "Cmd" names no side, while the migrated text does. The log quotes the old text
  // already translated, as Super, so a search of the log for the stored word would find nothing.
  KeyListener::migrateKeyDescriptions();
  EXPECT_EQ(defaults().string("zoved.stickyKeyDescription"), QString::fromUtf8("Right Super"));
  EXPECT_TRUE(logs.contains(QString::fromUtf8("Migrated sticky key description: 'Super' → 'Right Super'")));
  // A double-tap binding shows its key text twice, joined by a plus.
  EXPECT_EQ(HotkeySettings::chipDisplay(HotkeyRole::handsFree), QString::fromUtf8("Right Super + Right Super"));

  // A value of the wrong type reads as absent.
  defaults().setString("zoved.customKeyCode", "96");
  // The text "96" is not parsed as a number, so push-to-talk falls back to its default code 62.
  EXPECT_EQ(KeyListener::binding(HotkeyRole::pushToTalk).keyCode, 62);
  // The meeting chip needs a code and a text.
  defaults().setInteger("zoved.meetingKeyCode", 97);
  EXPECT_EQ(HotkeySettings::chipDisplay(HotkeyRole::meeting), std::nullopt);
  defaults().setString("zoved.meetingKeyDescription", "F6");
  EXPECT_EQ(HotkeySettings::chipDisplay(HotkeyRole::meeting), "F6 + F6");
}

// Runs the same four writes for each role: a modifier chord with text, a plain key without text,
// that same key again, and a clear. The table holds what differs between roles, so a new role
// needs a row with its own store keys and log name.
TEST(HotkeyBindings, OneSetterStoresEachRoleUnderItsOwnKeysAndPosts) {
  struct Case {
    HotkeyRole role;
    const char* codeKey;
    const char* flagsKey;
    const char* descriptionKey;
    const char* logName;
    // Posts of the meeting notification expected per write: the meeting role sends it on top of
    // the general one, the others do not.
    int meetingPosts;
  };
  const Case cases[] = {
      {HotkeyRole::pushToTalk, "zoved.customKeyCode", "zoved.customKeyModifierFlags", "zoved.customKeyDescription",
       "Push-to-talk", 0},
      {HotkeyRole::handsFree, "zoved.stickyKeyCode", "zoved.stickyKeyModifierFlags", "zoved.stickyKeyDescription",
       "Sticky", 0},
      {HotkeyRole::continuous, "zoved.continuousKeyCode", "zoved.continuousKeyModifierFlags",
       "zoved.continuousKeyDescription", "Continuous", 0},
      {HotkeyRole::meeting, "zoved.meetingKeyCode", "zoved.meetingKeyModifierFlags", "zoved.meetingKeyDescription",
       "Meeting", 1},
  };
  const std::uint64_t controlOption = KeyEventFlags::control | KeyEventFlags::option;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logName);
    PostCounter bindings(NotificationName::keyBindingDidChange);
    PostCounter meetings(NotificationName::meetingSettingsDidChange);
    LogCapture logs;
    int changes = 0;
    // Context object for the connection below. It dies at the end of the iteration and takes the
    // connection with it; otherwise the lambda would still run for the next role, holding
    // references to a counter that is gone.
    QObject scope;
    // A signal for the wrong role adds 100, so it cannot be mistaken for one of the three expected
    // changes.
    QObject::connect(&HotkeySettings::shared(), &HotkeySettings::bindingChanged, &scope,
                     [&](HotkeyRole role) { changes += role == c.role ? 1 : 100; });

    // Code -2 goes with a binding made of modifiers alone, here Control and Option. Being negative
    // does not make it cleared; that is reserved for -1.
    KeyListener::setBinding(c.role, {-2, controlOption, QString::fromUtf8("Ctrl + Alt")});
    EXPECT_EQ(defaults().object(c.codeKey), QVariant(qint64(-2)));
    EXPECT_EQ(defaults().object(c.flagsKey), QVariant(qint64(controlOption)));
    EXPECT_EQ(defaults().string(c.descriptionKey), QString::fromUtf8("Ctrl + Alt"));
    EXPECT_EQ(KeyListener::binding(c.role), (HotkeyBinding{-2, controlOption, QString::fromUtf8("Ctrl + Alt")}));
    EXPECT_TRUE(logs.contains(QString::fromUtf8("🔧 %1 key set: code=-2 flags=786432").arg(c.logName)));

    // Without a description the stored text stays; a repeat still posts.
    KeyListener::setBinding(c.role, {96, 0});
    KeyListener::setBinding(c.role, {96, 0});
    EXPECT_EQ(defaults().object(c.codeKey), QVariant(qint64(96)));
    EXPECT_EQ(defaults().object(c.flagsKey), QVariant(qint64(0)));
    EXPECT_EQ(defaults().string(c.descriptionKey), QString::fromUtf8("Ctrl + Alt"));
    // A plain key without flags counts as a double-tap binding for whichever role holds it,
    // push-to-talk included.
    EXPECT_TRUE(HotkeySettings::isDoubleTapBinding(c.role));
    EXPECT_TRUE(logs.contains(QString::fromUtf8("🔧 %1 key set: code=96 flags=0").arg(c.logName)));

    // Cleared: the integer -1, and the hotkey reads as unset.
    KeyListener::setBinding(c.role, {HotkeyBinding::clearedKeyCode, 0});
    EXPECT_EQ(defaults().object(c.codeKey), QVariant(qint64(-1)));
    EXPECT_TRUE(KeyListener::binding(c.role).isCleared());
    EXPECT_FALSE(HotkeySettings::isDoubleTapBinding(c.role));
    EXPECT_EQ(HotkeySettings::configuredHotkey(c.role), "(unset)");

    // Four writes give four posts, the repeated one among them. The signal fires on real changes
    // instead: to -2, to 96 and to -1, which makes three.
    EXPECT_EQ(bindings.count, 4);
    EXPECT_EQ(meetings.count, 4 * c.meetingPosts);
    EXPECT_EQ(changes, 3);  // the repeat changed nothing
  }
}

TEST(HotkeyBindings, LegacyPresetsBecomeCompleteShortcuts) {
  struct Case {
    const char* preset;
    bool enabled;
    std::uint32_t carbon;
    const char* description;
  };
  // The modifier values are sums of Carbon bits: 768 is 512 + 256 for Shift and Super, 4352 is
  // 4096 + 256, and 2304 is 2048 + 256. An unknown preset yields the default chord, 4096 + 2048 =
  // 6144, and "disabled" yields that same chord switched off.
  const Case cases[] = {
      {"shiftCommandV", true, 768, "Shift + Super + V"},   {"controlCommandV", true, 4352, "Ctrl + Super + V"},
      {"optionCommandV", true, 2304, "Alt + Super + V"}, {"disabled", false, 6144, "Ctrl + Alt + V"},
      {"somethingElse", true, 6144, "Ctrl + Alt + V"},
  };
  // The app-state report reads the shortcut as stored and never rewrites it.
  defaults().setString("zoved.pasteLastTranscript.preset", "disabled");
  // With no enabled flag stored the answer is true, even though the preset says "disabled": the
  // preset takes effect once the shortcut is read through the rewriting path.
  EXPECT_TRUE(HotkeySettings::isPasteLastShortcutStoredEnabled());
  EXPECT_TRUE(defaults().contains("zoved.pasteLastTranscript.preset"));
  for (const Case& c : cases) {
    // The previous round left a rewritten shortcut in the store, so its key code is taken out
    // before the next preset goes in.
    defaults().remove("zoved.pasteLastTranscript.keyCode");
    defaults().setString("zoved.pasteLastTranscript.preset", c.preset);
    EXPECT_EQ(pasteLast().enabled, c.enabled) << c.preset;
    EXPECT_EQ(pasteLast().carbonModifiers, c.carbon) << c.preset;
    EXPECT_EQ(pasteLast().description, QString::fromUtf8(c.description)) << c.preset;
    EXPECT_EQ(pasteLast().keyCode, 9) << c.preset;
    EXPECT_EQ(pasteLast().menuKeyCharacter, "v") << c.preset;
    // The rewrite removes the preset, and the shortcut has to stand on its own stored fields from
    // then on.
    EXPECT_FALSE(defaults().contains("zoved.pasteLastTranscript.preset")) << c.preset;
  }
}

TEST(HotkeyBindings, PasteLastStorageReadsOutOfRangeValuesSafely) {
  // Key code 0 is a real key, here the letter A, and must not be taken for a missing value.
  savePasteLast(true, 0, 4096 | 256, QString::fromUtf8("Ctrl + Super + A"), "a");
  EXPECT_EQ(pasteLast().keyCode, 0);
  EXPECT_EQ(pasteLast().carbonModifiers, 4352u);
  defaults().setInteger("zoved.pasteLastTranscript.keyCode", -4);
  defaults().setInteger("zoved.pasteLastTranscript.carbonModifiers", -1);
  // Negative numbers count as absent, so both fields return to their defaults. A plain cast would
  // have turned -1 into a mask with every bit set.
  EXPECT_EQ(pasteLast().keyCode, 9);
  EXPECT_EQ(pasteLast().carbonModifiers, 6144u);
  defaults().setInteger("zoved.pasteLastTranscript.keyCode", 70000);
  defaults().setInteger("zoved.pasteLastTranscript.carbonModifiers", (qint64(1) << 32) + 512);
  // Too large a key code is clamped to the 16-bit maximum, 65535. The modifiers keep their low 32
  // bits instead: 2^32 + 512 leaves 512.
  EXPECT_EQ(pasteLast().keyCode, 65535);
  EXPECT_EQ(pasteLast().carbonModifiers, 512u);
  // Fn has no Carbon bit and drops out of the conversion, which leaves 4096 + 2048.
  EXPECT_EQ(PasteLastCarbonModifiers::fromNSEventFlags(KeyEventFlags::control | KeyEventFlags::option |
                                                       KeyEventFlags::fn),
            6144u);
  EXPECT_EQ(PasteLastCarbonModifiers::nsMenuMask(768), KeyEventFlags::shift | KeyEventFlags::command);
}

TEST(HotkeyBindings, ConflictMessagesWordForWord) {
  // Hands-free as a double tap of the push-to-talk key: allowed.
  EXPECT_EQ(conflict(62, 0, Role::handsFree), std::nullopt);
  // Push-to-talk on the hands-free chord: refused.
  EXPECT_EQ(conflict(49, KeyEventFlags::control, Role::pushToTalk), "This key is already used for Hands-free mode.");
  // Re-choosing the current key is always allowed.
  EXPECT_EQ(conflict(62, 0, Role::pushToTalk), std::nullopt);

  const std::uint64_t controlOption = KeyEventFlags::control | KeyEventFlags::option;
  // The candidate comes with event flags while the stored shortcut holds Carbon bits, so the match
  // depends on converting between the two.
  EXPECT_EQ(conflict(9, controlOption, Role::continuous),
            "This combination is already used for Paste Last Transcript.");
  KeyListener::setBinding(HotkeyRole::pushToTalk, {6, KeyEventFlags::command | KeyEventFlags::shift});
  EXPECT_EQ(conflict(6, KeyEventFlags::command | KeyEventFlags::shift, Role::pasteLastTranscript),
            "This key is already used for Push-to-talk.");
  // Both toggles get plain keys and so become double-tap bindings. Two toggles may not share such
  // a key, though push-to-talk may share it with a toggle.
  KeyListener::setBinding(HotkeyRole::continuous, {97, 0});
  KeyListener::setBinding(HotkeyRole::meeting, {98, 0});
  EXPECT_EQ(conflict(97, 0, Role::meeting), "This key is already used for Continuous dictation.");
  EXPECT_EQ(conflict(98, 0, Role::handsFree), "This key is already used for Meeting Notetaker.");
  // Push-to-talk on a double-tapped toggle key: allowed; on a chord toggle: not.
  EXPECT_EQ(conflict(97, 0, Role::pushToTalk), std::nullopt);
  KeyListener::setBinding(HotkeyRole::handsFree, {-2, controlOption});
  EXPECT_EQ(conflict(-2, controlOption, Role::continuous), "This key is already used for Hands-free mode.");

  // A switched-off shortcut keeps its key and modifiers but no longer reserves them. Hands-free
  // still holds Control and Option alone at this point, and that does not block V pressed with the
  // same modifiers.
  savePasteLast(false, 9, 6144, QString::fromUtf8("Ctrl + Alt + V"), "v");
  EXPECT_EQ(conflict(9, controlOption, Role::continuous), std::nullopt);
}

TEST(HotkeyBindings, FnPushToTalkEqualsTheFnKey) {
  // In this comparison -1 without flags equals key 63 without flags, although a stored -1
  // otherwise reads as cleared. Adding Control to both sides ends the match, as the last check
  // shows.
  EXPECT_TRUE(HotkeyBindingConflict::samePhysicalBinding(-1, 0, 63, 0));
  // Caps Lock is left out of the comparison, so having it on does not make a different binding.
  EXPECT_TRUE(HotkeyBindingConflict::samePhysicalBinding(6, KeyEventFlags::control | KeyEventFlags::capsLock, 6,
                                                         KeyEventFlags::control));
  EXPECT_FALSE(HotkeyBindingConflict::samePhysicalBinding(-1, KeyEventFlags::control, 63, KeyEventFlags::control));
}

}  // namespace
