#include "keyboard/key_classifier.h"

#include <algorithm>
#include <array>

namespace KeyClassifier {

namespace {
constexpr std::array<std::uint16_t, 8> navigation{123, 124, 125, 126, 115, 119, 116, 121};
constexpr std::array<std::uint16_t, 24> alwaysIgnored{122, 120, 99,  118, 96,  97,  98,  100, 101, 109, 103, 111,
                                                      105, 107, 113, 106, 64,  79,  80,  90,  114, 110, 102, 104};
}  // namespace

bool isNavigation(std::uint16_t keyCode) {
  return std::find(navigation.begin(), navigation.end(), keyCode) != navigation.end();
}

bool isAlwaysIgnored(std::uint16_t keyCode) {
  return std::find(alwaysIgnored.begin(), alwaysIgnored.end(), keyCode) != alwaysIgnored.end();
}

KeyKind classify(std::uint16_t keyCode, KeyModifiers modifiers, char16_t character) {
  if (character >= 65 && character <= 90) character = static_cast<char16_t>(character + 32);
  if (keyCode == backspace || keyCode == forwardDelete) return KeyKind::deleteKey;
  // On Linux, Control plays the Command role: Control+X cuts, Control+Z
  // undoes; Super chords belong to the desktop. With Control held the
  // layout may hand over the control code (0x18, 0x1A) instead of the letter.
  if (modifiers.control && !modifiers.command && !modifiers.shift) {
    if (character == u'x' || character == 0x18) return KeyKind::deleteKey;
    if (character == u'z' || character == 0x1A) return KeyKind::undo;
  }
  if (keyCode == returnKey || keyCode == keypadEnter) return KeyKind::enter;
  if (isNavigation(keyCode)) return KeyKind::move;
  if (keyCode == tab || keyCode == escape) return KeyKind::ignored;
  if (modifiers.command || modifiers.control || isAlwaysIgnored(keyCode)) return KeyKind::ignored;
  return KeyKind::typed;
}

}  // namespace KeyClassifier
