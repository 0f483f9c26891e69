/*
 * Keeps the paste-last shortcut as separate values in UserDefaults. Each getter first runs the
 * migration, which turns an old preset name into a full set of values and does nothing once an
 * integer key code is stored. Missing or unusable values fall back to Control + Option + V,
 * enabled.
 */
#include "keyboard/paste_last_transcript_shortcut_storage.h"

#include "platform/user_defaults.h"

#include <QMetaType>
#include <QVariant>

namespace PasteLastTranscriptShortcutStorage {

namespace {

// 4096 + 2048 in PasteLastCarbonModifiers bits.
constexpr std::uint32_t defaultCarbonModifiers = 6144;  // Control + Option
constexpr std::uint16_t defaultKeyCode = 9;              // V

// An absent value, a string, a bool or a floating-point number is not an integer here, even where
// QVariant could convert it.
bool isInteger(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::Long: case QMetaType::ULong:
    case QMetaType::LongLong: case QMetaType::ULongLong: case QMetaType::Short: case QMetaType::UShort:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool isShortcutEnabled() {
  migrateLegacyPresetIfNeeded();
  return UserDefaults::standard().storedBool(enabledKey).value_or(true);
}

std::uint16_t keyCode() {
  migrateLegacyPresetIfNeeded();
  const QVariant v = UserDefaults::standard().object(keyCodeKey);
  if (!isInteger(v)) return defaultKeyCode;
  // Unsigned values are read as unsigned, so a huge one is capped and not mistaken for a negative.
  // 70000 gives 65535, while -1 falls through to the default 9.
  if (v.typeId() == QMetaType::ULongLong || v.typeId() == QMetaType::ULong) {
    return static_cast<std::uint16_t>(std::min<qulonglong>(v.toULongLong(), 65535));
  }
  const qint64 value = v.toLongLong();
  if (value < 0) return defaultKeyCode;
  return static_cast<std::uint16_t>(std::min<qint64>(value, 65535));
}

std::uint32_t carbonModifiers() {
  migrateLegacyPresetIfNeeded();
  const QVariant v = UserDefaults::standard().object(carbonModifiersKey);
  if (!isInteger(v)) return defaultCarbonModifiers;
  if (v.typeId() == QMetaType::ULongLong || v.typeId() == QMetaType::ULong || v.typeId() == QMetaType::UInt) {
    // Keeps the low 32 bits and does not cap: 0x100001800 gives 0x1800, which is 6144.
    return static_cast<std::uint32_t>(v.toULongLong() & 0xFFFFFFFFu);
  }
  const qint64 value = v.toLongLong();
  if (value < 0) return defaultCarbonModifiers;
  return static_cast<std::uint32_t>(static_cast<quint64>(value) & 0xFFFFFFFFu);
}

QString displayDescription() {
  migrateLegacyPresetIfNeeded();
  return UserDefaults::standard().string(descriptionKey).value_or(QString::fromUtf8("⌃ ⌥ + V"));
}

QString menuKeyEquivalentCharacter() {
  migrateLegacyPresetIfNeeded();
  return UserDefaults::standard().string(menuKeyCharKey).value_or(QStringLiteral("v"));
}

void save(bool enabled, std::uint16_t keyCode, std::uint32_t carbonModifiers, const QString& description,
          const QString& menuKeyChar) {
  UserDefaults& defaults = UserDefaults::standard();
  defaults.setBool(enabledKey, enabled);
  defaults.setInteger(keyCodeKey, keyCode);
  defaults.setInteger(carbonModifiersKey, carbonModifiers);
  defaults.setString(descriptionKey, description);
  defaults.setString(menuKeyCharKey, menuKeyChar);
  // The complete shortcut replaces the preset, so the old name goes.
  defaults.remove(presetKey);
}

void migrateLegacyPresetIfNeeded() {
  UserDefaults& defaults = UserDefaults::standard();
  // A stored integer key code marks the migration as done, so later choices are not overwritten.
  if (isInteger(defaults.object(keyCodeKey))) return;
  const QString preset = defaults.string(presetKey).value_or(QString());
  // These defaults stand when the preset is absent or unknown, so a first read also stores a
  // complete shortcut.
  bool enabled = true;
  std::uint32_t carbon = defaultCarbonModifiers;
  QString description = QString::fromUtf8("⌃ ⌥ + V");
  if (preset == QStringLiteral("shiftCommandV")) {
    // Command + Shift, 256 + 512. The next two are Control + Command, 4096 + 256, and Option +
    // Command, 2048 + 256.
    carbon = 768;
    description = QString::fromUtf8("⇧ ⌘ + V");
  } else if (preset == QStringLiteral("controlCommandV")) {
    carbon = 4352;
    description = QString::fromUtf8("⌃ ⌘ + V");
  } else if (preset == QStringLiteral("optionCommandV")) {
    carbon = 2304;
    description = QString::fromUtf8("⌥ ⌘ + V");
  } else if (preset == QStringLiteral("disabled")) {
    // Only the switch goes off; the default keys are still saved.
    enabled = false;
  }
  save(enabled, defaultKeyCode, carbon, description, QStringLiteral("v"));
}

}  // namespace PasteLastTranscriptShortcutStorage
