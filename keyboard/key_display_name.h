#pragma once

#include "platform/x11/key_event.h"

enum class HotkeyRole;

#include <QString>

#include <cstdint>
#include <optional>

// Names of keys as bindings show them.
namespace KeyDisplayName {

// Return, Tab, Space, Delete, Forward Delete and the arrows; none otherwise.
std::optional<QString> namedKey(std::int64_t keyCode);
// F1 to F19.
bool isFunctionKey(std::uint16_t keyCode);
// A modifier key by its side, in PC keyboard words ("Right Ctrl"); none for
// other keys.
std::optional<QString> modifierKeyName(std::int64_t keyCode);
// The key's name: fixed names first, then the key's own text in the current
// layout, then the letter at that position of the US layout; none otherwise.
std::optional<QString> label(const KeyEvent& event);

// A binding in words, for texts that tell the user which key to press:
// "Right Ctrl", "Fn", "Ctrl + Space", "F5", "J". Modifier keys take
// the names printed on PC keyboards (Option is Alt, Command is Super).
// Key code -1 is Fn.
QString boundKeyName(std::int64_t keyCode, std::uint64_t modifierFlags);
// The push-to-talk binding, read from the user defaults.
QString pushToTalkKeyName();

// A key as Zoved's windows show it. Where the compositor's binding is the
// key, the key it binds (compositorLineKey); while the desktop's shortcut
// portal stands in for the key listener (a Wayland session), its trigger,
// or its words for a shortcut it left unset or the user declined; else the
// binding's own text: Right Ctrl, Ctrl + Space, "Not set" for an unbound
// meeting key, the paste-last shortcut or "Off".
QString shownKey(HotkeyRole role);
QString shownPasteLastKey();
// The desktop's trigger alone, for texts that name a key to press: the
// compositor's key where that binding is the key (below), or
// the portal's trigger; none unless one of them applies.
std::optional<QString> desktopTrigger(HotkeyRole role);
std::optional<QString> desktopPasteLastTrigger();
// On sway and other wlroots compositors without a shortcut portal, and on
// Hyprland, whose portal never names a trigger: the key the compositor
// binds to our command (sway's loaded config, Hyprland's binds; kept by
// CompositorBindings), else `boundKeysWords`, which `shownKey` and
// `desktopTrigger` name too. None elsewhere.
std::optional<QString> compositorLineKey(HotkeyRole role);
// Where the compositor's binding is the key and it does not say which one
// runs our command (not asked yet, no such line, no answer, another
// wlroots compositor): the words in the key's place, in every text.
inline const QString boundKeysWords = QStringLiteral("the keys you bound");

}  // namespace KeyDisplayName
