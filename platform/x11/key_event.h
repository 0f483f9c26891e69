#pragma once

#include <QString>

#include <cstdint>

// One keyboard event as the hotkey and typing-statistics code sees it: key
// codes and modifier flags in the virtual key codes and event-flag bits that
// stored bindings use (the Apple keyboard layout's numbering), whatever the
// window system reports. platform/ translates into this form.
struct KeyEvent {
  enum Type : std::uint32_t {
    keyDown = 10,
    keyUp = 11,
    flagsChanged = 12,
    tapDisabledByTimeout = 0xFFFFFFFE,
    tapDisabledByUserInput = 0xFFFFFFFF,
  };

  std::uint32_t type = keyDown;
  std::int64_t keyCode = 0;
  // Event-flag mask: the device-independent modifier bits plus the
  // device-side bits that tell left and right keys apart.
  std::uint64_t flags = 0;
  bool isAutoRepeat = false;
  // The text of the key in the current layout with no modifier applied
  // (empty when it produces none).
  QString charactersIgnoringModifiers;
  // The first UTF-16 unit the key produces with the modifiers held, 0 when none.
  char16_t character = 0;
  // Posted by a program (XTest) rather than typed on a keyboard.
  bool isSynthetic = false;
  // Process that posted the event, when known; 0 otherwise.
  std::int32_t sourcePid = 0;
  // Process that receives the event, when known; 0 otherwise.
  std::int32_t targetPid = 0;
};

// Event-flag bits.
namespace KeyEventFlags {
inline constexpr std::uint64_t capsLock = 0x10000;
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t fn = 0x800000;

// Device-side bits, one per physical modifier key.
inline constexpr std::uint64_t leftControl = 0x1;
inline constexpr std::uint64_t leftShift = 0x2;
inline constexpr std::uint64_t rightShift = 0x4;
inline constexpr std::uint64_t leftCommand = 0x8;
inline constexpr std::uint64_t rightCommand = 0x10;
inline constexpr std::uint64_t leftOption = 0x20;
inline constexpr std::uint64_t rightOption = 0x40;
inline constexpr std::uint64_t rightControl = 0x2000;
}  // namespace KeyEventFlags
