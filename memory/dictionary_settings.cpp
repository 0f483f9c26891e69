/*
 * Reads and writes two values in user defaults; a setter emits its signal on the shared object
 * only when StoredSetting::write returns true.
 */
#include "memory/dictionary_settings.h"

#include "core/stored_setting.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"

namespace {

const QString metaKey = QStringLiteral("zoved.dictionary.meta");
const QString defaultsSeededKey = QStringLiteral("zoved.dictionary.defaultsSeeded");

UserDefaults& defaults() { return UserDefaults::standard(); }

}  // namespace

DictionarySettings::DictionarySettings() { StoredSetting::adoptMainThread(this); }

DictionarySettings& DictionarySettings::shared() { return SharedInstances::get<DictionarySettings>(); }

std::optional<QByteArray> DictionarySettings::meta() { return defaults().data(metaKey); }

void DictionarySettings::setMeta(const QByteArray& json) {
  if (StoredSetting::write(metaKey, json)) Q_EMIT shared().metaChanged();
}

bool DictionarySettings::defaultsSeeded() { return defaults().boolValue(defaultsSeededKey); }

void DictionarySettings::setDefaultsSeeded(bool seeded) {
  // The flag has a key of its own, so emptying the word list does not make the defaults count as
  // unseeded.
  if (StoredSetting::write(defaultsSeededKey, seeded)) Q_EMIT shared().defaultsSeededChanged();
}
