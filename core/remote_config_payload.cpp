/*
 * Decodes in two stages. A parse error or a wrong top-level shape fails the whole call; after
 * that, each section is read on its own and its errors go no further. The two map helpers here
 * answer with an empty map on bad input, while the other sections are left to their own types'
 * decoders.
 */
#include "core/remote_config_payload.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// A single value that is not a boolean empties the whole map.
QMap<QString, bool> decodeFlags(const QJsonValue& json) {
  QMap<QString, bool> flags;
  // toObject() gives an empty object for a missing or non-object value, so both end as an empty
  // map.
  const QJsonObject object = json.toObject();
  for (auto it = object.begin(); it != object.end(); ++it) {
    // With {"a": true, "b": 1}, "a" is already inserted when "b" is met; returning a fresh map
    // drops it again.
    if (!it.value().isBool()) return {};
    flags.insert(it.key(), it.value().toBool());
  }
  return flags;
}

// A single array or object value empties the whole map.
QMap<QString, JSONValue> decodeSettings(const QJsonValue& json) {
  QMap<QString, JSONValue> settings;
  const QJsonObject object = json.toObject();
  for (auto it = object.begin(); it != object.end(); ++it) {
    auto value = JSONValue::decode(it.value());
    if (!value) return {};
    settings.insert(it.key(), *value);
  }
  return settings;
}

}  // namespace

std::expected<RemoteConfigPayload, QString> RemoteConfigPayload::decode(const QByteArray& bytes) {
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
  if (parseError.error != QJsonParseError::NoError) {
    return std::unexpected(QStringLiteral("The data could not be read as a JSON object: %1 at offset %2")
                               .arg(parseError.errorString())
                               .arg(parseError.offset));
  }
  // Qt's parser accepts only an object or an array at the top level, so what remains here is an
  // array.
  if (!document.isObject())
    return std::unexpected(QStringLiteral("Expected a JSON object at the top level but found an array"));

  const QJsonObject root = document.object();
  RemoteConfigPayload payload;
  payload.flags = decodeFlags(root.value(QStringLiteral("flags")));
  payload.settings = decodeSettings(root.value(QStringLiteral("settings")));
  // On failure the error text is dropped and the member keeps the default from its initialiser.
  if (auto onboarding = OnboardingFlowConfig::decode(root.value(QStringLiteral("onboarding"))))
    payload.onboarding = std::move(*onboarding);
  if (auto prompts = SmartFormattingPromptConfig::decode(root.value(QStringLiteral("smart_formatting"))))
    payload.smartFormatting = std::move(*prompts);
  payload.webAppLabels = WebAppLabelsConfig::decode(root.value(QStringLiteral("web_app_labels")));
  return payload;
}
