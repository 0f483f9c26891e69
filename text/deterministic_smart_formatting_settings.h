#pragma once

#include <QString>

#include <optional>

// The switch of rule-based formatting, kept in user defaults. The user's own
// choice wins over the service's default, which wins over the built-in on.
class DeterministicSmartFormattingSettings {
 public:
  static inline const QString enabledKey = QStringLiteral("zoved.deterministicSmartFormatting.enabled");
  static inline const QString remoteDefaultKey = QStringLiteral("zoved.deterministicSmartFormatting.remoteDefault");
  static inline const QString selectedLanguageKey = QStringLiteral("zoved.selectedLanguage");

  DeterministicSmartFormattingSettings() = delete;

  static bool isEnabled();
  // The user's own choice; it wins over the service's default from now on.
  static void setEnabled(bool enabled);
  // Stores the service's default; none removes it, so the built-in on applies.
  static void applyRemoteDefault(std::optional<bool> value);
  // Whether the selected dictation language is English ("en" in any case;
  // "en" when none is stored).
  static bool isEnglishSelected();
};
