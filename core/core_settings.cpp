/*
 * Gives typed access to four user-defaults entries and announces their changes through Qt signals.
 * Getters read the defaults directly and no member holds a copy, so there is no cached state to
 * keep in step. Setters go through StoredSetting and emit only when it returns true. The signals
 * carry no value, so a receiver calls the getter again.
 */
#include "core/core_settings.h"

#include "core/english_variant.h"
#include "core/stored_setting.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"

namespace {
// These strings identify data already stored on users' machines: after a rename, the value under
// the old key would no longer be read.
const QString remoteConfigKey = QStringLiteral("zoved.remoteConfig.payload.v1");
const QString errorMessagesKey = QStringLiteral("zoved.errorMessages.payload.v1");
const QString englishVariantKey = QStringLiteral("zoved.englishVariant");
const QString selectedLanguageKey = QStringLiteral("zoved.selectedLanguage");

UserDefaults& defaults() { return UserDefaults::standard(); }
}  // namespace

CoreSettings::CoreSettings() { StoredSetting::adoptMainThread(this); }

CoreSettings& CoreSettings::shared() { return SharedInstances::get<CoreSettings>(); }

std::optional<QByteArray> CoreSettings::remoteConfigPayload() const { return defaults().data(remoteConfigKey); }

bool CoreSettings::hasRemoteConfigEntry() const { return defaults().contains(remoteConfigKey); }

void CoreSettings::setRemoteConfigPayload(const QByteArray& body) {
  // The signal comes after the write, so that a slot reading the payload back does not run ahead
  // of it.
  if (StoredSetting::write(remoteConfigKey, body)) Q_EMIT remoteConfigPayloadChanged();
}

void CoreSettings::clearRemoteConfigPayload() {
  if (StoredSetting::remove(remoteConfigKey)) Q_EMIT remoteConfigPayloadChanged();
}

std::optional<QByteArray> CoreSettings::errorMessagesPayload() const { return defaults().data(errorMessagesKey); }

void CoreSettings::setErrorMessagesPayload(const QByteArray& body) {
  if (StoredSetting::write(errorMessagesKey, body)) Q_EMIT errorMessagesPayloadChanged();
}

std::optional<QString> CoreSettings::englishVariant() const { return defaults().string(englishVariantKey); }

// Only an unset entry becomes the automatic id; a stored empty text is returned as it is.
QString CoreSettings::englishVariantOrAuto() const { return englishVariant().value_or(EnglishVariant::autoId); }

void CoreSettings::setEnglishVariant(const QString& id) {
  if (StoredSetting::write(englishVariantKey, id)) Q_EMIT englishVariantChanged();
}

std::optional<QString> CoreSettings::selectedLanguage() const { return defaults().string(selectedLanguageKey); }

void CoreSettings::setSelectedLanguage(const QString& code) {
  if (StoredSetting::write(selectedLanguageKey, code)) Q_EMIT selectedLanguageChanged();
}
