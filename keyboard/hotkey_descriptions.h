#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// The display texts the capture windows store with a binding.
namespace HotkeyDescriptions {

// "⌃ ⌥ + V": the held modifiers in fixed order, then the key name.
QString modifierDescription(std::uint64_t flags, const QString& keyName, bool includeFn = true);
// "⌃ + ⇧ + ": the modifier keys in the order they went down, those still down.
QString pressOrderPrefix(const std::vector<std::int64_t>& pressOrder, std::uint64_t flags);
// "⌃ + ⌥": a modifier-only chord.
QString modifierChordText(std::uint64_t flags);
int modifierCount(std::uint64_t flags);  // of Command, Option, Control, Shift, Fn

}  // namespace HotkeyDescriptions
