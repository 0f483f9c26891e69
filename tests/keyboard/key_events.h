#pragma once

#include "platform/x11/key_event.h"

#include <cstdint>

// Key events as the tap delivers them, for scripting sequences.
namespace TestKeys {

inline KeyEvent down(std::int64_t code, std::uint64_t flags = 0, bool repeat = false) {
  KeyEvent e;
  e.type = KeyEvent::keyDown;
  e.keyCode = code;
  e.flags = flags;
  e.isAutoRepeat = repeat;
  return e;
}

inline KeyEvent up(std::int64_t code, std::uint64_t flags = 0) {
  KeyEvent e = down(code, flags);
  e.type = KeyEvent::keyUp;
  return e;
}

inline KeyEvent flagsChanged(std::int64_t code, std::uint64_t flags) {
  KeyEvent e = down(code, flags);
  e.type = KeyEvent::flagsChanged;
  return e;
}

// Event flags of held modifier keys (device-independent and device bits).
namespace Held {
inline constexpr std::uint64_t leftControl = KeyEventFlags::control | KeyEventFlags::leftControl;
inline constexpr std::uint64_t rightControl = KeyEventFlags::control | KeyEventFlags::rightControl;
inline constexpr std::uint64_t leftShift = KeyEventFlags::shift | KeyEventFlags::leftShift;
inline constexpr std::uint64_t leftOption = KeyEventFlags::option | KeyEventFlags::leftOption;
inline constexpr std::uint64_t rightOption = KeyEventFlags::option | KeyEventFlags::rightOption;
inline constexpr std::uint64_t leftCommand = KeyEventFlags::command | KeyEventFlags::leftCommand;
inline constexpr std::uint64_t rightCommand = KeyEventFlags::command | KeyEventFlags::rightCommand;
inline constexpr std::uint64_t fn = KeyEventFlags::fn;
}  // namespace Held

// Virtual key codes used by the tests.
namespace Code {
inline constexpr std::int64_t a = 0, d = 2, z = 6, v = 9, j = 38, k = 40, space = 49, escape = 53;
inline constexpr std::int64_t rightCommand = 54, leftCommand = 55, leftShift = 56, leftOption = 58;
inline constexpr std::int64_t leftControl = 59, rightOption = 61, rightControl = 62, fn = 63;
inline constexpr std::int64_t f5 = 96, f6 = 97;
}  // namespace Code

}  // namespace TestKeys
