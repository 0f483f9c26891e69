#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// The display texts the capture windows store with a binding.
namespace HotkeyDescriptions {

// "Ctrl + Alt + V": the held modifiers in fixed order, then the key name.
QString modifierDescription(std::uint64_t flags, const QString& keyName, bool includeFn = true);
// "Ctrl + Shift + ": the modifier keys in the order they went down, those still down.
QString pressOrderPrefix(const std::vector<std::int64_t>& pressOrder, std::uint64_t flags);
// "Ctrl + Alt": a modifier-only chord.
QString modifierChordText(std::uint64_t flags);
int modifierCount(std::uint64_t flags);  // of Super, Alt, Ctrl, Shift, Fn
// A stored text in the words PC keyboards print: earlier versions stored
// "⌃ ⌥ + V" and "Right ⌘", read now as "Ctrl + Alt + V" and "Right Super".
// Other texts are returned as they are.
QString inLinuxWords(const QString& description);

}  // namespace HotkeyDescriptions
