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
// The key's name: fixed names first, then the key's own text in the current
// layout, then the letter at that position of the US layout; none otherwise.
std::optional<QString> label(const KeyEvent& event);

}  // namespace KeyDisplayName
