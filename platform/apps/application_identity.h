#pragma once

#include "platform/focused_window.h"

#include <QString>
#include <QStringList>

#include <optional>

// Names a Linux application by the identifier the rest of the code keys its
// tables by: the canonical (macOS-style bundle) identifier through one alias
// table, for example "code" → "com.microsoft.VSCode"; an application without
// an alias keeps its desktop-file id, else its window class instance.
namespace ApplicationIdentity {

// None when the window says nothing about its application.
std::optional<QString> canonicalIdentifier(const RunningApplication& app);

// The canonical identifier of one name (desktop-file id, WM_CLASS part,
// Flatpak id or executable), when the alias table knows it.
std::optional<QString> alias(const QString& name);

// Every lower-case name the alias table maps to `canonical`, sorted.
QStringList aliasNames(const QString& canonical);

// Terminal emulators paste with Control+Shift+V; known by canonical
// identifier, by window class or by their program (`/proc/<pid>/exe`), so
// that one started under an id or class of the user's own is known too.
bool isTerminalEmulator(const RunningApplication& app);

// Terminal emulators with no clipboard-paste chord on Control+Shift+V
// (xterm, urxvt and their kin): the chord reaches the shell as a ^V byte,
// so text goes in as typed keys. Known by identifier, window class or program.
bool pastesByTyping(const RunningApplication& app);

}  // namespace ApplicationIdentity
