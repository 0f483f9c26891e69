/*
 * Reads and writes the speech settings in the user defaults, one key for each value. Getters go
 * straight to the store and keep no copy, so a change is visible at the next read. Setters write
 * through StoredSetting and, when it returns true, emit the matching signal on the shared
 * instance, which is the object listeners must connect to. The two cloud switches also post a
 * general notification.
 */
#include "recognition/recognition_settings.h"

#include "core/notification_names.h"
#include "core/stored_setting.h"
#include "platform/base/notification_center.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"

namespace {
// The keys name data already stored for users: after a rename the old value is no longer found and
// the setting reads as unset.
const QString selectedModelKey = QStringLiteral("zoved.selectedModel");
const QString performanceTierKey = QStringLiteral("zoved.performanceTier");
const QString cloudWhisperEnabledKey = QStringLiteral("zoved.cloudWhisper.enabled");
const QString engineChoiceKey = QStringLiteral("zoved.cloudWhisper.engineChoiceMade");
const QString hotwordsKey = QStringLiteral("zoved.hotwords");
const QString modelConfigCacheKey = QStringLiteral("zoved.modelConfig.cache.v1");

UserDefaults& defaults() { return UserDefaults::standard(); }
void postRecognitionSettingsChanged() { NotificationCenter::defaultCenter().post(NotificationName::appSettingsDidChange); }
}  // namespace

RecognitionSettings::RecognitionSettings() { StoredSetting::adoptMainThread(this); }

RecognitionSettings& RecognitionSettings::shared() { return SharedInstances::get<RecognitionSettings>(); }

std::optional<QString> RecognitionSettings::selectedModel() { return defaults().string(selectedModelKey); }

// The id is stored without a check against the catalogue, and the tier is left as it is.
void RecognitionSettings::setSelectedModel(const QString& modelId) {
  if (StoredSetting::write(selectedModelKey, modelId)) Q_EMIT shared().selectedModelChanged();
}

std::optional<QString> RecognitionSettings::performanceTier() { return defaults().string(performanceTierKey); }

void RecognitionSettings::setPerformanceTier(const QString& tier) {
  if (StoredSetting::write(performanceTierKey, tier)) Q_EMIT shared().performanceTierChanged();
}

bool RecognitionSettings::cloudWhisperEnabled() { return defaults().boolValue(cloudWhisperEnabledKey); }

void RecognitionSettings::setCloudWhisperEnabled(bool on) {
  if (StoredSetting::write(cloudWhisperEnabledKey, on)) Q_EMIT shared().cloudWhisperEnabledChanged();
  // Outside the condition and after the signal, so observers of the notification are told even
  // when no signal was emitted.
  postRecognitionSettingsChanged();
}

bool RecognitionSettings::hasChosenEngine() { return defaults().boolValue(engineChoiceKey); }

void RecognitionSettings::setHasChosenEngine(bool chosen) {
  if (StoredSetting::write(engineChoiceKey, chosen)) Q_EMIT shared().hasChosenEngineChanged();
  postRecognitionSettingsChanged();
}

std::optional<QString> RecognitionSettings::hotwords() { return defaults().string(hotwordsKey); }

void RecognitionSettings::setHotwords(const QString& words) {
  if (StoredSetting::write(hotwordsKey, words)) Q_EMIT shared().hotwordsChanged();
}

std::optional<QByteArray> RecognitionSettings::modelConfigCache() { return defaults().data(modelConfigCacheKey); }

void RecognitionSettings::setModelConfigCache(const QByteArray& body) {
  if (StoredSetting::write(modelConfigCacheKey, body)) Q_EMIT shared().modelConfigCacheChanged();
}

// Emits the same signal as storing a catalogue does, so a listener has to read the cache again to
// learn whether one is left.
void RecognitionSettings::clearModelConfigCache() {
  if (StoredSetting::remove(modelConfigCacheKey)) Q_EMIT shared().modelConfigCacheChanged();
}
