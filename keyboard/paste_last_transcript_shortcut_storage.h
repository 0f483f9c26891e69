#pragma once

#include "keyboard/hotkey_settings.h"

#include <QString>

#include <cstdint>

// The paste-last-transcript shortcut, one value at a time, for callers that
// read it piecewise; HotkeySettings stores it. Every getter first rewrites a
// legacy preset into a complete shortcut.
namespace PasteLastTranscriptShortcutStorage {

inline bool isShortcutEnabled() { return HotkeySettings::pasteLastShortcut().enabled; }
inline std::uint16_t keyCode() { return HotkeySettings::pasteLastShortcut().keyCode; }
inline std::uint32_t carbonModifiers() { return HotkeySettings::pasteLastShortcut().carbonModifiers; }
inline QString displayDescription() { return HotkeySettings::pasteLastShortcut().description; }
inline QString menuKeyEquivalentCharacter() { return HotkeySettings::pasteLastShortcut().menuKeyCharacter; }

// Posts nothing; the caller posts pasteLastTranscriptShortcutDidChange.
inline void save(bool enabled, std::uint16_t keyCode, std::uint32_t carbonModifiers, const QString& description,
                 const QString& menuKeyChar) {
  HotkeySettings::shared().setPasteLastShortcut({enabled, keyCode, carbonModifiers, description, menuKeyChar});
}

}  // namespace PasteLastTranscriptShortcutStorage
