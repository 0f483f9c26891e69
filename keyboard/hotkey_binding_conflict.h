#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// The check every hotkey editor runs before saving: two roles never share
// one physical binding, except one key held for push-to-talk and
// double-tapped for a toggle.
namespace HotkeyBindingConflict {

enum class Role { pushToTalk, handsFree, continuous, meeting, pasteLastTranscript };

struct LoadedBinding {
  std::int64_t keyCode = 0;
  std::uint64_t modifierFlags = 0;
  QString description;
};

// None when the candidate may be saved for `editingRole`, else the message
// to show. The description plays no part.
std::optional<QString> messageIfConflicts(std::int64_t keyCode, std::uint64_t modifierFlags,
                                          const QString& keyDescription, Role editingRole);

std::optional<LoadedBinding> loadBinding(Role role);
bool samePhysicalBinding(std::int64_t codeA, std::uint64_t flagsA, std::int64_t codeB, std::uint64_t flagsB);

}  // namespace HotkeyBindingConflict
