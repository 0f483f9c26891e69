#include "keyboard/hotkey_binding_conflict.h"

#include "keyboard/key_listener.h"
#include "keyboard/paste_last_carbon_modifiers.h"

#include <vector>

namespace HotkeyBindingConflict {

namespace {

constexpr std::uint64_t mask = KeyListener::pushToTalkComboModifierMask;

bool isToggle(Role role) { return role == Role::handsFree || role == Role::continuous || role == Role::meeting; }

QString message(Role role) {
  switch (role) {
    case Role::pasteLastTranscript: return QStringLiteral("This combination is already used for Paste Last Transcript.");
    case Role::pushToTalk: return QStringLiteral("This key is already used for Push-to-talk.");
    case Role::handsFree: return QStringLiteral("This key is already used for Hands-free mode.");
    case Role::continuous: return QStringLiteral("This key is already used for Continuous dictation.");
    case Role::meeting: return QStringLiteral("This key is already used for Meeting Notetaker.");
  }
  return {};
}

std::vector<Role> order(Role editing) {
  switch (editing) {
    case Role::pushToTalk: return {Role::pasteLastTranscript, Role::handsFree, Role::continuous, Role::meeting};
    case Role::handsFree: return {Role::pasteLastTranscript, Role::pushToTalk, Role::continuous, Role::meeting};
    case Role::continuous: return {Role::pasteLastTranscript, Role::pushToTalk, Role::handsFree, Role::meeting};
    case Role::meeting: return {Role::pasteLastTranscript, Role::pushToTalk, Role::handsFree, Role::continuous};
    case Role::pasteLastTranscript: return {Role::pushToTalk, Role::handsFree, Role::continuous, Role::meeting};
  }
  return {};
}

}  // namespace

bool samePhysicalBinding(std::int64_t codeA, std::uint64_t flagsA, std::int64_t codeB, std::uint64_t flagsB) {
  // Push-to-talk on Fn is the same key as a binding of the Fn key itself.
  if (codeA == -1 && flagsA == 0) codeA = 63;
  if (codeB == -1 && flagsB == 0) codeB = 63;
  return codeA == codeB && ((flagsA ^ flagsB) & mask) == 0;
}

std::optional<HotkeyRole> hotkeyRole(Role role) {
  for (HotkeyRole hotkey : allHotkeyRoles) {
    if (roleOf(hotkey) == role) return hotkey;
  }
  return std::nullopt;
}

std::optional<HotkeyBinding> loadBinding(Role role) {
  if (const std::optional<HotkeyRole> hotkey = hotkeyRole(role)) {
    HotkeyBinding binding = HotkeySettings::binding(*hotkey);
    // Push-to-talk is never off: cleared, it is the Fn key.
    if (*hotkey != HotkeyRole::pushToTalk && binding.isCleared()) return std::nullopt;
    return binding;
  }
  const PasteLastShortcut pasteLast = HotkeySettings::pasteLastShortcut();
  if (!pasteLast.enabled) return std::nullopt;
  return HotkeyBinding{pasteLast.keyCode, PasteLastCarbonModifiers::nsMenuMask(pasteLast.carbonModifiers) & mask,
                       pasteLast.description};
}

std::optional<QString> messageIfConflicts(std::int64_t keyCode, std::uint64_t modifierFlags, const QString&,
                                          Role editingRole) {
  if (auto own = loadBinding(editingRole);
      own && samePhysicalBinding(own->keyCode, own->modifierFlags, keyCode, modifierFlags)) {
    return std::nullopt;
  }
  const bool candidateIsSingleKey = (modifierFlags & mask) == 0 && keyCode != -2;
  for (Role other : order(editingRole)) {
    const auto binding = loadBinding(other);
    if (!binding || !samePhysicalBinding(binding->keyCode, binding->modifierFlags, keyCode, modifierFlags)) continue;
    const bool pushToTalkAndToggle = (editingRole == Role::pushToTalk && isToggle(other)) ||
                                     (isToggle(editingRole) && other == Role::pushToTalk);
    if (pushToTalkAndToggle && candidateIsSingleKey) {
      const bool otherIsChord = (binding->modifierFlags & mask) != 0 || binding->keyCode == -2;
      if (!otherIsChord) continue;
    }
    return message(other);
  }
  return std::nullopt;
}

}  // namespace HotkeyBindingConflict
