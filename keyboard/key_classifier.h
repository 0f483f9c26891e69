#pragma once

#include "keyboard/key_kind.h"

#include <cstdint>

// Turns a key press into a KeyKind; the character is used here and nowhere
// else. `modifiers` are the held keys as the tap reports them (command is
// Super); Control is the shortcut modifier. Pure; any thread.
namespace KeyClassifier {

inline constexpr std::uint16_t returnKey = 36;
inline constexpr std::uint16_t keypadEnter = 76;
inline constexpr std::uint16_t backspace = 51;
inline constexpr std::uint16_t forwardDelete = 117;
inline constexpr std::uint16_t tab = 48;
inline constexpr std::uint16_t escape = 53;

bool isNavigation(std::uint16_t keyCode);
bool isAlwaysIgnored(std::uint16_t keyCode);
KeyKind classify(std::uint16_t keyCode, KeyModifiers modifiers, char16_t character);

}  // namespace KeyClassifier
