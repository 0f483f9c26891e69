#pragma once

#include <QString>

#include <cstdint>

// The paste-last-transcript shortcut in the user defaults. Every getter
// first rewrites a legacy preset into a complete shortcut.
namespace PasteLastTranscriptShortcutStorage {

inline const QString enabledKey = QStringLiteral("zoved.pasteLastTranscript.enabled");
inline const QString keyCodeKey = QStringLiteral("zoved.pasteLastTranscript.keyCode");
inline const QString carbonModifiersKey = QStringLiteral("zoved.pasteLastTranscript.carbonModifiers");
inline const QString descriptionKey = QStringLiteral("zoved.pasteLastTranscript.description");
inline const QString menuKeyCharKey = QStringLiteral("zoved.pasteLastTranscript.menuKeyChar");
inline const QString presetKey = QStringLiteral("zoved.pasteLastTranscript.preset");

bool isShortcutEnabled();
std::uint16_t keyCode();
std::uint32_t carbonModifiers();
QString displayDescription();
QString menuKeyEquivalentCharacter();

// Posts nothing; the caller posts pasteLastTranscriptShortcutDidChange.
void save(bool enabled, std::uint16_t keyCode, std::uint32_t carbonModifiers, const QString& description,
          const QString& menuKeyChar);
void migrateLegacyPresetIfNeeded();

}  // namespace PasteLastTranscriptShortcutStorage
