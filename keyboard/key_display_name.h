#pragma once

#include "platform/key_event.h"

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

}  // namespace KeyDisplayName
