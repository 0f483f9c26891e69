#pragma once

#include "core/dictation_mode.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

// The four hotkeys a user binds. Push-to-talk is the "custom" key and
// hands-free the "sticky" key in the stored names.
enum class HotkeyRole { pushToTalk, handsFree, continuous, meeting };

inline constexpr HotkeyRole allHotkeyRoles[] = {HotkeyRole::pushToTalk, HotkeyRole::handsFree,
                                                HotkeyRole::continuous, HotkeyRole::meeting};

// One key binding: a key code (or a marker) and the modifier flags with it.
struct HotkeyBinding {
  static constexpr std::int64_t clearedKeyCode = -1;        // the user turned the hotkey off
  static constexpr std::int64_t modifierChordKeyCode = -2;  // modifiers alone, no key
  static constexpr std::uint64_t comboModifierMask = 0x9E0000;

  std::int64_t keyCode = clearedKeyCode;
  std::uint64_t modifierFlags = 0;
  // The text the capture window stored with the binding. Written only when
  // set, so a binding without one keeps the stored text.
  std::optional<QString> description;

  bool isCleared() const { return keyCode == clearedKeyCode; }
  // One key tapped twice: a real key with no modifier held.
  bool isDoubleTap() const {
    return keyCode != clearedKeyCode && keyCode != modifierChordKeyCode && (modifierFlags & comboModifierMask) == 0;
  }
  bool operator==(const HotkeyBinding&) const = default;
};

// The paste-last-transcript shortcut in Carbon modifier terms, with the
// menu's key equivalent.
struct PasteLastShortcut {
  bool enabled = true;
  std::uint16_t keyCode = 9;             // V
  std::uint32_t carbonModifiers = 6144;  // Control + Option
  QString description = QStringLiteral("Ctrl + Alt + V");
  QString menuKeyCharacter = QStringLiteral("v");
  bool operator==(const PasteLastShortcut&) const = default;
};

// Every hotkey setting in the user defaults. Reads are static and go to the
// defaults at each call: the key listener reads them on the tap's thread at
// every event and the app-state collector on its own queue.
class HotkeySettings : public QObject {
  Q_OBJECT

 public:
  HotkeySettings();
  static HotkeySettings& shared();

  // Unset codes fall back to each role's default (push-to-talk Right
  // Control, hands-free Control + Space, the others cleared); the
  // hands-free chord's Control applies only while no code was ever stored.
  static HotkeyBinding binding(HotkeyRole role);
  static bool hasStoredKeyCode(HotkeyRole role);
  // Writes the code, the flags and a given description where they differ
  // from the stored ones.
  void setBinding(HotkeyRole role, const HotkeyBinding& binding);
  void setDescription(HotkeyRole role, const QString& description);

  // A stored code tapped twice toggles the role.
  static bool isDoubleTapBinding(HotkeyRole role);
  // A toggle's chip: its text, doubled for a double-tap binding. Hands-free
  // always has one; the others need a bound code and a text.
  static std::optional<QString> chipDisplay(HotkeyRole role);
  // "(unset)" when the binding is cleared or has no text.
  static QString configuredHotkey(HotkeyRole role);
  static QString configuredHotkey(DictationMode mode);

  // Each read first rewrites a legacy preset into a complete shortcut.
  static PasteLastShortcut pasteLastShortcut();
  // Stores the whole shortcut and drops any legacy preset. The caller posts
  // pasteLastTranscriptShortcutDidChange.
  void setPasteLastShortcut(const PasteLastShortcut& shortcut);
  static void migrateLegacyPasteLastPreset();
  // As stored, without the preset rewrite (the collector never writes).
  static bool isPasteLastShortcutStoredEnabled();
  static QString storedPasteLastDescription();

 Q_SIGNALS:
  void bindingChanged(HotkeyRole role);
  void pasteLastShortcutChanged();
};
