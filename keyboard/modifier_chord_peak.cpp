/*
 * Collects held modifiers until none is down: Shift, Shift + Control, Control, none gives Shift +
 * Control at the end.
 */
#include "keyboard/modifier_chord_peak.h"

#include "keyboard/hotkey_descriptions.h"

std::optional<std::uint64_t> ModifierChordPeak::update(std::uint64_t held) {
  if (spoiled_) return std::nullopt;
  if (held != 0) {
    peak_ |= held;
    return std::nullopt;
  }
  const std::uint64_t peak = peak_;
  // Cleared before the count is tested, so a lone modifier does not carry over into the next
  // chord.
  peak_ = 0;
  if (peak == 0 || HotkeyDescriptions::modifierCount(peak) < 2) return std::nullopt;
  return peak;
}
