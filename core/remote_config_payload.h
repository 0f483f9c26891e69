#pragma once

#include "core/json_value.h"
#include "core/smart_formatting_prompt_config.h"
#include "core/web_app_label.h"
#include "core/onboarding_flow_config.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <expected>

// The remote configuration document: switches, scalar settings, the
// onboarding flow, the smart-formatting prompts and the web-app keywords.
struct RemoteConfigPayload {
  QMap<QString, bool> flags;
  QMap<QString, JSONValue> settings;
  OnboardingFlowConfig onboarding = OnboardingFlowConfig::defaultConfig();
  SmartFormattingPromptConfig smartFormatting = SmartFormattingPromptConfig::defaultValue();
  WebAppLabelsConfig webAppLabels = WebAppLabelsConfig::defaultValue();

  // In force before any cached or fetched document has been read.
  static RemoteConfigPayload defaultValue() { return {}; }

  // Only a document that is not a JSON object fails; a section that is
  // missing or unreadable takes its built-in value and the others keep what
  // the document says.
  static std::expected<RemoteConfigPayload, QString> decode(const QByteArray& bytes);

  bool operator==(const RemoteConfigPayload&) const = default;
};
