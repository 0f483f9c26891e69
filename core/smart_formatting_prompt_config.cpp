/*
 * Reads the section field by field with two helpers that answer with a value or nothing. Each
 * type's decoder returns an error text for input it rejects; list() turns an element's error into
 * nothing for the whole list, and the config then keeps its default list. How easily that happens
 * depends on the element: a spelling variant fails without its two texts, a context rule only when
 * it is not an object.
 */
#include "core/smart_formatting_prompt_config.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace {

std::optional<QString> text(const QJsonObject& object, const QString& key) {
  const QJsonValue value = object.value(key);
  // A missing key reads as undefined and fails this test like a wrong type does. An empty string
  // passes and is returned.
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

// The whole list is unreadable when a single element is.
template <class T>
std::optional<QList<T>> list(const QJsonObject& object, const QString& key) {
  const QJsonValue value = object.value(key);
  // An empty array passes and yields an empty list, which is not the same as nothing: the caller
  // decides whether it may replace a default.
  if (!value.isArray()) return std::nullopt;
  QList<T> out;
  for (const QJsonValue& element : value.toArray()) {
    auto decoded = T::decode(element);
    if (!decoded) return std::nullopt;
    out.append(std::move(*decoded));
  }
  return out;
}

}  // namespace

std::expected<AppContextRule, QString> AppContextRule::decode(const QJsonValue& json) {
  if (!json.isObject()) return std::unexpected(QStringLiteral("app context rule: expected an object"));
  const QJsonObject object = json.toObject();
  AppContextRule rule;
  const QJsonValue ids = object.value(QStringLiteral("bundle_ids"));
  if (ids.isArray()) {
    const QJsonArray array = ids.toArray();
    // All elements are checked before the first is appended, so ["a", 5] leaves no ids at all
    // instead of just "a".
    if (std::all_of(array.begin(), array.end(), [](const QJsonValue& v) { return v.isString(); })) {
      for (const QJsonValue& id : array) rule.bundleIDs.append(id.toString());
    }
  }
  rule.titleKeyword = text(object, QStringLiteral("title_keyword"));
  // Missing instructions become an empty text, whereas a missing title keyword above stays absent
  // and can be told from an empty one.
  rule.instructions = text(object, QStringLiteral("instructions")).value_or(QString());
  return rule;
}

std::expected<SpellingVariantOption, QString> SpellingVariantOption::decode(const QJsonValue& json) {
  const QJsonObject object = json.toObject();
  auto id = text(object, QStringLiteral("id"));
  auto label = text(object, QStringLiteral("label"));
  // A non-object was read as an empty object above, so the lookups found nothing and this one test
  // covers every failure.
  if (!json.isObject() || !id || !label)
    return std::unexpected(QStringLiteral("spelling variant: expected an object with text \"id\" and \"label\""));
  return SpellingVariantOption{*id, *label};
}

const QList<SpellingVariantOption>& SmartFormattingPromptConfig::bakedSpellingVariants() {
  // Built on the first call, so it is ready for the default member initialiser of
  // `spellingVariants` whenever a config is created.
  static const QList<SpellingVariantOption> variants{
      {QStringLiteral("british"), QStringLiteral("British English")},
      {QStringLiteral("american"), QStringLiteral("American English")},
  };
  return variants;
}

std::expected<SmartFormattingPromptConfig, QString> SmartFormattingPromptConfig::decode(const QJsonValue& json) {
  if (!json.isObject()) return std::unexpected(QStringLiteral("smart_formatting: expected an object"));
  const QJsonObject object = json.toObject();
  SmartFormattingPromptConfig config;
  // An empty text counts as sent and replaces the default; only a missing or non-text field leaves
  // it in place.
  if (auto v = text(object, QStringLiteral("cloud_system_prompt"))) config.cloudSystemPrompt = *v;
  if (auto v = text(object, QStringLiteral("app_context_fallback"))) config.appContextFallback = *v;
  if (auto v = list<AppContextRule>(object, QStringLiteral("context_rules"))) config.contextRules = *v;
  // An empty list would leave the picker with nothing but its automatic entry.
  if (auto v = list<SpellingVariantOption>(object, QStringLiteral("spelling_variants")); v && !v->isEmpty())
    config.spellingVariants = *v;
  // Assigned without a test, since these three start as nothing, which is also what text() answers
  // for an unreadable field.
  config.cloudSystemPromptPushToTalk = text(object, QStringLiteral("cloud_system_prompt_push_to_talk"));
  config.cloudSystemPromptHandsFree = text(object, QStringLiteral("cloud_system_prompt_hands_free"));
  config.cloudSystemPromptLive = text(object, QStringLiteral("cloud_system_prompt_live"));
  return config;
}
