#pragma once

#include <cstdint>

// The classic modifier bits the paste-last shortcut is stored with.
namespace PasteLastCarbonModifiers {

inline constexpr std::uint32_t command = 256;
inline constexpr std::uint32_t shift = 512;
inline constexpr std::uint32_t option = 2048;
inline constexpr std::uint32_t control = 4096;

// Window-event modifier flags (the event-flag bits) to these bits.
std::uint32_t fromNSEventFlags(std::uint64_t flags);
// The reverse, as event-flag bits (Shift, Control, Option, Command).
std::uint64_t nsMenuMask(std::uint32_t carbon);

}  // namespace PasteLastCarbonModifiers
