#include "keyboard/hotkey_settings.h"

#include "keyboard/hotkey_descriptions.h"
#include "keyboard/key_listener.h"
#include "core/stored_setting.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"

#include <QMetaType>
#include <QVariant>

#include <algorithm>

namespace {

struct RoleKeys {
  QString code;
  QString flags;
  QString description;
};

const RoleKeys& keysOf(HotkeyRole role) {
  static const RoleKeys pushToTalk{QStringLiteral("zoved.customKeyCode"), QStringLiteral("zoved.customKeyModifierFlags"),
                                   QStringLiteral("zoved.customKeyDescription")};
  static const RoleKeys handsFree{QStringLiteral("zoved.stickyKeyCode"), QStringLiteral("zoved.stickyKeyModifierFlags"),
                                  QStringLiteral("zoved.stickyKeyDescription")};
  static const RoleKeys continuous{QStringLiteral("zoved.continuousKeyCode"),
                                   QStringLiteral("zoved.continuousKeyModifierFlags"),
                                   QStringLiteral("zoved.continuousKeyDescription")};
  static const RoleKeys meeting{QStringLiteral("zoved.meetingKeyCode"), QStringLiteral("zoved.meetingKeyModifierFlags"),
                                QStringLiteral("zoved.meetingKeyDescription")};
  switch (role) {
    case HotkeyRole::pushToTalk: return pushToTalk;
    case HotkeyRole::handsFree: return handsFree;
    case HotkeyRole::continuous: return continuous;
    case HotkeyRole::meeting: return meeting;
  }
  return pushToTalk;
}

const QString pasteLastEnabledKey = QStringLiteral("zoved.pasteLastTranscript.enabled");
const QString pasteLastKeyCodeKey = QStringLiteral("zoved.pasteLastTranscript.keyCode");
const QString pasteLastCarbonModifiersKey = QStringLiteral("zoved.pasteLastTranscript.carbonModifiers");
const QString pasteLastDescriptionKey = QStringLiteral("zoved.pasteLastTranscript.description");
const QString pasteLastMenuKeyCharKey = QStringLiteral("zoved.pasteLastTranscript.menuKeyChar");
const QString pasteLastPresetKey = QStringLiteral("zoved.pasteLastTranscript.preset");

const QString unsetText = QStringLiteral("(unset)");

UserDefaults& defaults() { return UserDefaults::standard(); }

bool isInteger(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::Long: case QMetaType::ULong:
    case QMetaType::LongLong: case QMetaType::ULongLong: case QMetaType::Short: case QMetaType::UShort:
      return true;
    default:
      return false;
  }
}

// An integer stored under `key`; none when absent or of another type.
std::optional<std::int64_t> storedInteger(const QString& key) {
  const QVariant value = defaults().object(key);
  if (!isInteger(value)) return std::nullopt;
  return value.toLongLong();
}

// The hotkey text's own rule: only an integer -1 marks a cleared binding; a
// double -1.0 or the text "-1" does not.
bool isClearedCode(const QVariant& code) {
  switch (code.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
      return code.toLongLong() == -1;
    default:
      return false;
  }
}

QString doubled(const QString& text) { return text + QStringLiteral(" + ") + text; }

std::int64_t defaultKeyCode(HotkeyRole role) {
  switch (role) {
    case HotkeyRole::pushToTalk: return KeyListener::defaultPushToTalkKeyCode;
    case HotkeyRole::handsFree: return KeyListener::spaceKeyCode;
    case HotkeyRole::continuous:
    case HotkeyRole::meeting: return HotkeyBinding::clearedKeyCode;
  }
  return HotkeyBinding::clearedKeyCode;
}

bool storePasteLastShortcut(const PasteLastShortcut& s) {
  bool changed = StoredSetting::write(pasteLastEnabledKey, QVariant(s.enabled));
  changed |= StoredSetting::write(pasteLastKeyCodeKey, QVariant(qint64(s.keyCode)));
  changed |= StoredSetting::write(pasteLastCarbonModifiersKey, QVariant(qint64(s.carbonModifiers)));
  changed |= StoredSetting::write(pasteLastDescriptionKey, QVariant(s.description));
  changed |= StoredSetting::write(pasteLastMenuKeyCharKey, QVariant(s.menuKeyCharacter));
  if (defaults().contains(pasteLastPresetKey)) {
    defaults().remove(pasteLastPresetKey);
    changed = true;
  }
  return changed;
}

std::uint16_t pasteLastKeyCode(std::uint16_t fallback) {
  const QVariant v = defaults().object(pasteLastKeyCodeKey);
  if (!isInteger(v)) return fallback;
  if (v.typeId() == QMetaType::ULongLong || v.typeId() == QMetaType::ULong) {
    return static_cast<std::uint16_t>(std::min<qulonglong>(v.toULongLong(), 65535));
  }
  const qint64 value = v.toLongLong();
  if (value < 0) return fallback;
  return static_cast<std::uint16_t>(std::min<qint64>(value, 65535));
}

std::uint32_t pasteLastCarbonModifiers(std::uint32_t fallback) {
  const QVariant v = defaults().object(pasteLastCarbonModifiersKey);
  if (!isInteger(v)) return fallback;
  if (v.typeId() == QMetaType::ULongLong || v.typeId() == QMetaType::ULong || v.typeId() == QMetaType::UInt) {
    return static_cast<std::uint32_t>(v.toULongLong() & 0xFFFFFFFFu);
  }
  const qint64 value = v.toLongLong();
  if (value < 0) return fallback;
  return static_cast<std::uint32_t>(static_cast<quint64>(value) & 0xFFFFFFFFu);
}

}  // namespace

HotkeySettings::HotkeySettings() { StoredSetting::adoptMainThread(this); }

HotkeySettings& HotkeySettings::shared() { return SharedInstances::get<HotkeySettings>(); }

// MARK: bindings

HotkeyBinding HotkeySettings::binding(HotkeyRole role) {
  const RoleKeys& keys = keysOf(role);
  const std::optional<std::int64_t> code = storedInteger(keys.code);
  // The default chord only while no key was ever chosen.
  const std::uint64_t flagsFallback =
      role == HotkeyRole::handsFree && !code ? KeyListener::defaultStickyModifierFlags : 0;
  const std::optional<std::int64_t> flags = storedInteger(keys.flags);
  std::optional<QString> description = defaults().string(keys.description);
  if (description) description = HotkeyDescriptions::inLinuxWords(*description);
  return {code.value_or(defaultKeyCode(role)), flags ? static_cast<std::uint64_t>(*flags) : flagsFallback,
          std::move(description)};
}

bool HotkeySettings::hasStoredKeyCode(HotkeyRole role) { return storedInteger(keysOf(role).code).has_value(); }

void HotkeySettings::setBinding(HotkeyRole role, const HotkeyBinding& binding) {
  const RoleKeys& keys = keysOf(role);
  bool changed = StoredSetting::write(keys.code, QVariant(qint64(binding.keyCode)));
  changed |= StoredSetting::write(keys.flags, QVariant(static_cast<qint64>(binding.modifierFlags)));
  if (binding.description) changed |= StoredSetting::write(keys.description, QVariant(*binding.description));
  if (changed) Q_EMIT bindingChanged(role);
}

void HotkeySettings::setDescription(HotkeyRole role, const QString& description) {
  if (StoredSetting::write(keysOf(role).description, QVariant(description))) Q_EMIT bindingChanged(role);
}

bool HotkeySettings::isDoubleTapBinding(HotkeyRole role) {
  // A role's default code is never a double tap.
  return hasStoredKeyCode(role) && binding(role).isDoubleTap();
}

std::optional<QString> HotkeySettings::chipDisplay(HotkeyRole role) {
  const HotkeyBinding b = binding(role);
  const bool doubleTap = isDoubleTapBinding(role);
  if (role == HotkeyRole::handsFree) {
    const QString text = b.description.value_or(KeyListener::defaultStickyKeyDescription);
    return doubleTap ? doubled(text) : text;
  }
  if (!hasStoredKeyCode(role) || b.isCleared()) return std::nullopt;
  if (!b.description || b.description->isEmpty()) return std::nullopt;
  return doubleTap ? doubled(*b.description) : *b.description;
}

QString HotkeySettings::configuredHotkey(HotkeyRole role) {
  const RoleKeys& keys = keysOf(role);
  if (isClearedCode(defaults().object(keys.code))) return unsetText;
  return HotkeyDescriptions::inLinuxWords(defaults().string(keys.description).value_or(unsetText));
}

QString HotkeySettings::configuredHotkey(DictationMode mode) {
  switch (mode) {
    case DictationMode::pushToTalk: return configuredHotkey(HotkeyRole::pushToTalk);
    case DictationMode::handsFree: return configuredHotkey(HotkeyRole::handsFree);
    case DictationMode::continuous: return configuredHotkey(HotkeyRole::continuous);
  }
  return {};
}


// MARK: paste-last shortcut

PasteLastShortcut HotkeySettings::pasteLastShortcut() {
  migrateLegacyPasteLastPreset();
  const PasteLastShortcut fallback;
  return {defaults().storedBool(pasteLastEnabledKey).value_or(fallback.enabled),
          pasteLastKeyCode(fallback.keyCode), pasteLastCarbonModifiers(fallback.carbonModifiers),
          HotkeyDescriptions::inLinuxWords(defaults().string(pasteLastDescriptionKey).value_or(fallback.description)),
          defaults().string(pasteLastMenuKeyCharKey).value_or(fallback.menuKeyCharacter)};
}

void HotkeySettings::setPasteLastShortcut(const PasteLastShortcut& shortcut) {
  if (storePasteLastShortcut(shortcut)) Q_EMIT pasteLastShortcutChanged();
}

void HotkeySettings::migrateLegacyPasteLastPreset() {
  if (isInteger(defaults().object(pasteLastKeyCodeKey))) return;
  const QString preset = defaults().string(pasteLastPresetKey).value_or(QString());
  PasteLastShortcut shortcut;
  if (preset == QStringLiteral("shiftCommandV")) {
    shortcut.carbonModifiers = 768;
    shortcut.description = QStringLiteral("Shift + Super + V");
  } else if (preset == QStringLiteral("controlCommandV")) {
    shortcut.carbonModifiers = 4352;
    shortcut.description = QStringLiteral("Ctrl + Super + V");
  } else if (preset == QStringLiteral("optionCommandV")) {
    shortcut.carbonModifiers = 2304;
    shortcut.description = QStringLiteral("Alt + Super + V");
  } else if (preset == QStringLiteral("disabled")) {
    shortcut.enabled = false;
  }
  storePasteLastShortcut(shortcut);
}

bool HotkeySettings::isPasteLastShortcutStoredEnabled() {
  return defaults().contains(pasteLastEnabledKey) ? defaults().boolValue(pasteLastEnabledKey) : true;
}

QString HotkeySettings::storedPasteLastDescription() {
  return HotkeyDescriptions::inLinuxWords(
      defaults().string(pasteLastDescriptionKey).value_or(PasteLastShortcut().description));
}
