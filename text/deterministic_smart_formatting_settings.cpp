/*
 * Reads and writes the formatting and clean-up switches directly in the user defaults, keeping no
 * copy in memory, so a reader sees a change at its next call. Writes go through StoredSetting, and
 * the shared object then emits the matching signal. Missing values fall back to on for the
 * switches and to English for the language.
 */
#include "text/deterministic_smart_formatting_settings.h"

#include "core/core_settings.h"
#include "core/stored_setting.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"

namespace {
const QString enabledKey = QStringLiteral("zoved.deterministicSmartFormatting.enabled");
const QString remoteDefaultKey = QStringLiteral("zoved.deterministicSmartFormatting.remoteDefault");
const QString localCleanupEnabledKey = QStringLiteral("LocalCleanup.enabled");
const QString localCleanupAggressivenessKey = QStringLiteral("LocalCleanup.aggressiveness");

using Settings = DeterministicSmartFormattingSettings;
}  // namespace

Settings::DeterministicSmartFormattingSettings() { StoredSetting::adoptMainThread(this); }

Settings& Settings::shared() { return SharedInstances::get<Settings>(); }

bool Settings::isEnabled() {
  const UserDefaults& defaults = UserDefaults::standard();
  // Only the absence of a stored choice lets the service's default count; a stored "off" is a
  // choice as well and ends the search here.
  if (auto chosen = defaults.storedBool(enabledKey)) return *chosen;
  if (auto remote = defaults.storedBool(remoteDefaultKey)) return *remote;
  return true;
}

void Settings::applyRemoteDefault(std::optional<bool> value) {
  const bool before = isEnabled();
  if (value) {
    StoredSetting::write(remoteDefaultKey, *value);
  } else {
    StoredSetting::remove(remoteDefaultKey);
  }
  // Compares the effective value, not the stored one: while the user's own choice exists, a new
  // service default changes nothing and is not announced.
  if (isEnabled() != before) Q_EMIT shared().enabledChanged();
}

void Settings::setEnabled(bool enabled) {
  if (StoredSetting::write(enabledKey, enabled)) Q_EMIT shared().enabledChanged();
}

bool Settings::isEnglishSelected() {
  const QString language = CoreSettings::shared().selectedLanguage().value_or(QStringLiteral("en"));
  return language.toLower() == QLatin1StringView("en");
}

bool Settings::localCleanupEnabled() {
  const UserDefaults& defaults = UserDefaults::standard();
  // Tests for presence first, so a missing value can be told from a stored "off".
  return defaults.contains(localCleanupEnabledKey) ? defaults.boolValue(localCleanupEnabledKey) : true;
}

std::optional<bool> Settings::storedLocalCleanupSwitch() {
  return UserDefaults::standard().storedBool(localCleanupEnabledKey);
}

void Settings::setLocalCleanupEnabled(bool enabled) {
  if (StoredSetting::write(localCleanupEnabledKey, enabled)) Q_EMIT shared().localCleanupEnabledChanged();
}

std::optional<QString> Settings::localCleanupAggressiveness() {
  return UserDefaults::standard().string(localCleanupAggressivenessKey);
}

void Settings::setLocalCleanupAggressiveness(const QString& level) {
  if (StoredSetting::write(localCleanupAggressivenessKey, level)) Q_EMIT shared().localCleanupAggressivenessChanged();
}
