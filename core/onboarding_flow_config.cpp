/*
 * Decodes an onboarding flow from JSON, supplies the built-in flow and puts screens in order.
 * OnboardingFlowConfig::decode checks the outer object, runs decodeEntry on the array elements and
 * reads the version last; the first failure returns at once and the partly filled flow is
 * discarded. The helpers receive the path read so far, so an error names the exact place. Decoding
 * keeps the list order and accepts identifiers outside renderable(); sorting is a separate step
 * through sortedScreens().
 */
#include "core/onboarding_flow_config.h"

#include "core/json_value.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace {

using Error = std::unexpected<QString>;

// A wrong order in the third screen gives "onboarding.screens[2].order: expected an integer"; a
// missing key reads the same.
Error missingOrWrong(const QString& path, const char* expected) {
  return Error(QStringLiteral("%1: expected %2").arg(path, QLatin1StringView(expected)));
}

// Whole numbers only, as the JSON reader keeps them (5 and 5.0 alike).
std::expected<qint64, QString> integer(const QJsonObject& object, const QString& key, const QString& path) {
  // An absent key reads as undefined, which decode() refuses, while 5.5 decodes as a double and
  // has no intValue(). Both end in the same error.
  const auto value = JSONValue::decode(object.value(key));
  const auto number = value ? value->intValue() : std::nullopt;
  if (!number) return missingOrWrong(path + key, "an integer");
  return *number;
}

std::expected<bool, QString> boolean(const QJsonObject& object, const QString& key, const QString& path) {
  const QJsonValue value = object.value(key);
  if (!value.isBool()) return missingOrWrong(path + key, "a boolean");
  return value.toBool();
}

std::expected<OnboardingFlowConfig::ScreenEntry, QString> decodeEntry(const QJsonValue& json, const QString& path) {
  if (!json.isObject()) return missingOrWrong(path, "an object");
  const QJsonObject object = json.toObject();
  // Member errors need the dot, while the error above names the element itself.
  const QString prefix = path + QLatin1Char('.');
  OnboardingFlowConfig::ScreenEntry entry;

  const QJsonValue id = object.value(QStringLiteral("id"));
  if (!id.isString()) return missingOrWrong(prefix + "id", "a string");
  entry.id = id.toString();

  auto order = integer(object, QStringLiteral("order"), prefix);
  if (!order) return Error(order.error());
  entry.order = *order;

  // Each pair ties a JSON key to the member it fills, so the three flags share one check and one
  // error path.
  for (auto [key, field] : {std::pair{"is_required", &OnboardingFlowConfig::ScreenEntry::isRequired},
                            std::pair{"can_skip", &OnboardingFlowConfig::ScreenEntry::canSkip},
                            std::pair{"can_go_back", &OnboardingFlowConfig::ScreenEntry::canGoBack}}) {
    auto flag = boolean(object, QLatin1StringView(key), prefix);
    if (!flag) return Error(flag.error());
    entry.*field = *flag;
  }

  // Absent and null both mean no minimum.
  const QJsonValue duration = object.value(QStringLiteral("minimum_duration"));
  // The number is taken as it is, so zero and negative values pass too.
  if (duration.isDouble()) {
    entry.minimumDuration = duration.toDouble();
  } else if (!duration.isUndefined() && !duration.isNull()) {
    return missingOrWrong(prefix + "minimum_duration", "a number");
  }
  return entry;
}

}  // namespace

const QSet<QString>& OnboardingFlowConfig::ScreenID::renderable() {
  // The identifiers model_selection, signup and tutorial exist but are left out of this set.
  static const QSet<QString> ids{welcome, userInfo, engineSelection, setup,         customize,
                                 pttTest, handsfreeTest, meetings,   referralSource};
  return ids;
}

OnboardingFlowConfig OnboardingFlowConfig::defaultConfig() {
  auto entry = [](qint64 order, QLatin1StringView id, bool required) {
    // Skipping is the reverse of required, so only the ptt_test and handsfree_test entries below
    // can be skipped. minimumDuration stays empty.
    return ScreenEntry{.id = id, .order = order, .isRequired = required, .canSkip = !required, .canGoBack = false};
  };
  return OnboardingFlowConfig{
      .screens =
          {
              entry(1, ScreenID::welcome, true),
              entry(2, ScreenID::userInfo, true),
              entry(3, ScreenID::engineSelection, true),
              entry(4, ScreenID::setup, true),
              entry(5, ScreenID::customize, true),
              entry(6, ScreenID::pttTest, false),
              entry(7, ScreenID::handsfreeTest, false),
              entry(8, ScreenID::meetings, true),
              entry(9, ScreenID::referralSource, true),
          },
      .version = 5,
  };
}

QList<OnboardingFlowConfig::ScreenEntry> OnboardingFlowConfig::sortedScreens() const {
  QList<ScreenEntry> sorted = screens;
  // Works on the copy, so screens keeps its order. Orders 2, 1, 2 become 1, 2, 2 with the first 2
  // still ahead of the other.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ScreenEntry& a, const ScreenEntry& b) { return a.order < b.order; });
  return sorted;
}

std::expected<OnboardingFlowConfig::ScreenEntry, QString> OnboardingFlowConfig::ScreenEntry::decode(
    const QJsonValue& json) {
  return decodeEntry(json, QStringLiteral("screen"));
}

std::expected<OnboardingFlowConfig, QString> OnboardingFlowConfig::decode(const QJsonValue& json) {
  if (!json.isObject()) return missingOrWrong(QStringLiteral("onboarding"), "an object");
  const QJsonObject object = json.toObject();
  OnboardingFlowConfig config;

  const QJsonValue screens = object.value(QStringLiteral("screens"));
  if (!screens.isArray()) return missingOrWrong(QStringLiteral("onboarding.screens"), "an array");
  const QJsonArray array = screens.toArray();
  // An empty array passes and gives a flow without screens.
  for (qsizetype i = 0; i < array.size(); ++i) {
    auto entry = decodeEntry(array.at(i), QStringLiteral("onboarding.screens[%1]").arg(i));
    if (!entry) return Error(entry.error());
    config.screens.append(std::move(*entry));
  }

  auto version = integer(object, QStringLiteral("version"), QStringLiteral("onboarding."));
  if (!version) return Error(version.error());
  config.version = *version;
  return config;
}
