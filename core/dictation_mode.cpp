/*
 * Converts dictation modes to raw strings and back; the way back searches a list with the forward
 * function, so a new mode needs both a switch case and a list entry.
 */
#include "core/dictation_mode.h"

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

std::optional<DictationMode> dictationModeFromRawValue(const QString& raw) {
  for (DictationMode mode : {DictationMode::pushToTalk, DictationMode::handsFree, DictationMode::continuous}) {
    if (raw == dictationModeRawValue(mode)) return mode;
  }
  return std::nullopt;
}
