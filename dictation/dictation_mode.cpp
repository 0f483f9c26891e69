/*
 * Converts dictation modes to their stored text and back, and finds the hotkey description set for
 * a mode. The lookup goes from the mode to a pair of settings keys, tests the code under the
 * first, and reads the description under the second only if the binding was not cleared.
 */
#include "dictation/dictation_mode.h"

#include "platform/user_defaults.h"

#include <QVariant>

namespace {

const QString unsetText = QStringLiteral("(unset)");

struct HotkeyKeys {
  QString code;
  QString description;
};

HotkeyKeys hotkeyKeys(DictationMode mode) {
  switch (mode) {
    case DictationMode::pushToTalk:
      return {QStringLiteral("zoved.customKeyCode"), QStringLiteral("zoved.customKeyDescription")};
    case DictationMode::handsFree:
      return {QStringLiteral("zoved.stickyKeyCode"), QStringLiteral("zoved.stickyKeyDescription")};
    case DictationMode::continuous:
      return {QStringLiteral("zoved.continuousKeyCode"), QStringLiteral("zoved.continuousKeyDescription")};
  }
  return {};
}

// Only an integer -1 marks a cleared binding; a double -1.0 or the text "-1"
// does not.
bool isClearedCode(const QVariant& code) {
  // The stored type is checked before the value. An unsigned 4294967295 widens to that same
  // positive number, so it does not match -1.
  switch (code.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
      return code.toLongLong() == -1;
    default:
      return false;
  }
}

}  // namespace

QString dictationModeRawValue(DictationMode mode) {
  switch (mode) {
    case DictationMode::pushToTalk:
      return QStringLiteral("push_to_talk");
    case DictationMode::handsFree:
      return QStringLiteral("hands_free");
    case DictationMode::continuous:
      return QStringLiteral("continuous");
  }
  return {};
}

// The match is exact and case-sensitive. A new mode must join this list as well as the switch
// above.
std::optional<DictationMode> dictationModeFromRawValue(const QString& raw) {
  for (DictationMode mode : {DictationMode::pushToTalk, DictationMode::handsFree, DictationMode::continuous}) {
    if (raw == dictationModeRawValue(mode)) return mode;
  }
  return std::nullopt;
}

QString configuredHotkey(DictationMode mode) {
  const HotkeyKeys keys = hotkeyKeys(mode);
  UserDefaults& defaults = UserDefaults::standard();
  // A cleared code wins over a description still in the settings.
  if (isClearedCode(defaults.object(keys.code))) return unsetText;
  return defaults.string(keys.description).value_or(unsetText);
}
