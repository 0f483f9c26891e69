#pragma once

#include <cstdint>
#include <optional>
#include <set>

// Translation between the X server's key codes (evdev numbering plus 8) and
// the virtual key codes that bindings are stored in. Positions, not
// characters: the key left of S is 0 whatever the layout prints on it.
// PC keys map to their Apple keyboard twins: Super is Command, Alt is
// Option, Insert is Help, Menu is the contextual-menu key. No PC key reports
// Fn, so code 63 never comes from the keyboard.
namespace KeyCodeMap {

std::optional<std::int64_t> fromX11(unsigned xKeycode);
std::optional<unsigned> toX11(std::int64_t keyCode);

struct ModifierKey {
  std::uint64_t flag;        // device-independent bit (Shift, Control, ...)
  std::uint64_t deviceBit;   // the bit of this physical key (left or right)
};
// The physical modifier keys (Caps Lock is not one of them).
std::optional<ModifierKey> modifierKey(std::int64_t keyCode);
inline constexpr std::int64_t capsLockKeyCode = 57;

// The event flags for a set of held modifier keys.
std::uint64_t flagsForHeldModifiers(const std::set<std::int64_t>& held, bool capsLock);

}  // namespace KeyCodeMap
