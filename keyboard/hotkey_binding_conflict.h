#pragma once

#include "keyboard/hotkey_settings.h"

#include <QString>

#include <cstdint>
#include <optional>

// The check every hotkey editor runs before saving: two roles never share
// one physical binding, except one key held for push-to-talk and
// double-tapped for a toggle.
namespace HotkeyBindingConflict {

// Every shortcut the user binds: the four hotkeys, then paste-last.
enum class Role { pushToTalk, handsFree, continuous, meeting, pasteLastTranscript };

constexpr Role roleOf(HotkeyRole role) {
  switch (role) {
    case HotkeyRole::pushToTalk: return Role::pushToTalk;
    case HotkeyRole::handsFree: return Role::handsFree;
    case HotkeyRole::continuous: return Role::continuous;
    case HotkeyRole::meeting: return Role::meeting;
  }
  return Role::pushToTalk;
}
// None for the paste-last shortcut.
std::optional<HotkeyRole> hotkeyRole(Role role);

// None when the candidate may be saved for `editingRole`, else the message
// to show. The description plays no part.
std::optional<QString> messageIfConflicts(std::int64_t keyCode, std::uint64_t modifierFlags,
                                          const QString& keyDescription, Role editingRole);

// None when the role is turned off.
std::optional<HotkeyBinding> loadBinding(Role role);
bool samePhysicalBinding(std::int64_t codeA, std::uint64_t flagsA, std::int64_t codeB, std::uint64_t flagsB);

}  // namespace HotkeyBindingConflict
