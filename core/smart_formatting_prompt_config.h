#pragma once

#include <QJsonValue>
#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringList>

#include <expected>
#include <optional>

// Chooses the app-context note from the receiving application's bundle
// identifier or, failing that, a keyword of its window title.
struct AppContextRule {
  QStringList bundleIDs;
  std::optional<QString> titleKeyword;
  QString instructions;

  // Fails only when `json` is not an object; a field of the wrong type takes
  // its empty value.
  static std::expected<AppContextRule, QString> decode(const QJsonValue& json);

  bool operator==(const AppContextRule&) const = default;
};

// One choice of the English spelling picker.
struct SpellingVariantOption {
  QString id;
  QString label;

  // Both "id" and "label" must be texts.
  static std::expected<SpellingVariantOption, QString> decode(const QJsonValue& json);

  bool operator==(const SpellingVariantOption&) const = default;
};

// The prompts of cloud smart formatting, as the service sends them.
struct SmartFormattingPromptConfig {
  static constexpr QLatin1StringView appContextToken{"{{APP_CONTEXT}}"};
  static constexpr QLatin1StringView dictionaryToken{"{{DICTIONARY}}"};
  static constexpr QLatin1StringView bakedAppContextFallback{"General text. No special formatting required."};
  static const QList<SpellingVariantOption>& bakedSpellingVariants();
  static const QString& bakedCloudSystemPrompt();

  QString cloudSystemPrompt = bakedCloudSystemPrompt();
  QString appContextFallback = bakedAppContextFallback;
  QList<AppContextRule> contextRules;
  QList<SpellingVariantOption> spellingVariants = bakedSpellingVariants();
  // Replace `cloudSystemPrompt` for their mode when not blank.
  std::optional<QString> cloudSystemPromptPushToTalk;
  std::optional<QString> cloudSystemPromptHandsFree;
  std::optional<QString> cloudSystemPromptLive;

  static SmartFormattingPromptConfig defaultValue() { return {}; }

  // Reads each field on its own; an unreadable field takes its default.
  // Fails only when `json` is not an object. Texts are kept exactly as sent.
  static std::expected<SmartFormattingPromptConfig, QString> decode(const QJsonValue& json);

  bool operator==(const SmartFormattingPromptConfig&) const = default;
};
