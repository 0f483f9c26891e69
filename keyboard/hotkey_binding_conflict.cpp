#include "keyboard/hotkey_binding_conflict.h"

#include "keyboard/key_listener.h"
#include "keyboard/paste_last_carbon_modifiers.h"
#include "keyboard/paste_last_transcript_shortcut_storage.h"
#include "platform/user_defaults.h"

#include <vector>

namespace HotkeyBindingConflict {

namespace {

constexpr std::uint64_t mask = KeyListener::pushToTalkComboModifierMask;

std::uint64_t flagsOr(const QString& key, std::uint64_t fallback) {
  const auto v = KeyListener::storedInteger(key);
  return v ? static_cast<std::uint64_t>(*v) : fallback;
}

std::optional<LoadedBinding> loadToggle(const QString& codeKey, const QString& flagsKey, const QString& textKey) {
  const auto code = KeyListener::storedInteger(codeKey);
  if (!code || *code == -1) return std::nullopt;
  return LoadedBinding{*code, flagsOr(flagsKey, 0), UserDefaults::standard().string(textKey).value_or(QString())};
}

bool isToggle(Role role) { return role == Role::handsFree || role == Role::continuous || role == Role::meeting; }

QString message(Role role) {
  switch (role) {
    case Role::pasteLastTranscript: return QStringLiteral("This combination is already used for Paste Last Transcript.");
    case Role::pushToTalk: return QStringLiteral("This key is already used for Push-to-talk.");
    case Role::handsFree: return QStringLiteral("This key is already used for Hands-free mode.");
    case Role::continuous: return QStringLiteral("This key is already used for Continuous dictation.");
    case Role::meeting: return QStringLiteral("This key is already used for Zerazad Adevezezo.");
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

std::optional<LoadedBinding> loadBinding(Role role) {
  UserDefaults& defaults = UserDefaults::standard();
  switch (role) {
    case Role::pushToTalk:
      return LoadedBinding{
          KeyListener::storedInteger(KeyListener::keyCodeDefaultsKey).value_or(KeyListener::defaultPushToTalkKeyCode),
          flagsOr(KeyListener::customKeyModifierFlagsDefaultsKey, 0),
          defaults.string(KeyListener::customKeyDescriptionDefaultsKey).value_or(QString())};
    case Role::handsFree: {
      const auto stored = KeyListener::storedInteger(KeyListener::stickyKeyCodeDefaultsKey);
      const std::int64_t code = stored.value_or(KeyListener::spaceKeyCode);
      if (code == -1) return std::nullopt;
      return LoadedBinding{code,
                           flagsOr(KeyListener::stickyModifierFlagsDefaultsKey,
                                   stored ? 0 : KeyListener::defaultStickyModifierFlags),
                           defaults.string(KeyListener::stickyKeyDescriptionDefaultsKey)
                               .value_or(KeyListener::defaultStickyKeyDescription)};
    }
    case Role::continuous:
      return loadToggle(KeyListener::continuousKeyCodeDefaultsKey, KeyListener::continuousModifierFlagsDefaultsKey,
                        KeyListener::continuousKeyDescriptionDefaultsKey);
    case Role::meeting:
      return loadToggle(KeyListener::meetingKeyCodeDefaultsKey, KeyListener::meetingModifierFlagsDefaultsKey,
                        KeyListener::meetingKeyDescriptionDefaultsKey);
    case Role::pasteLastTranscript:
      if (!PasteLastTranscriptShortcutStorage::isShortcutEnabled()) return std::nullopt;
      return LoadedBinding{
          PasteLastTranscriptShortcutStorage::keyCode(),
          PasteLastCarbonModifiers::nsMenuMask(PasteLastTranscriptShortcutStorage::carbonModifiers()) & mask,
          PasteLastTranscriptShortcutStorage::displayDescription()};
  }
  return std::nullopt;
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
