#include "ui/settings/settings_tab_settings.h"

#include "core/notification_names.h"
#include "core/stored_setting.h"
#include "platform/notification_center.h"
#include "platform/shared_instances.h"
#include "platform/user_defaults.h"
#include "text/deterministic_smart_formatting_settings.h"

namespace {
const QString hideFromDockKey = QStringLiteral("zoved.hideFromDock");
const QString smartFormattingEnabledKey = QStringLiteral("zoved.smartFormatting.enabled");
const QString liveDictationAIFormattingKey = QStringLiteral("zoved.liveDictation.aiFormattingEnabled");
const QString smartFormattingBackendKey = QStringLiteral("zoved.smartFormatting.backend");
const QString transcriptHistoryStorageKey = QStringLiteral("zoved.storeTranscriptHistoryOnDevice");
const QString legacyTranscriptHistoryStorageKey = QStringLiteral("zoved.transcriptHistory.storageEnabled");

UserDefaults& defaults() { return UserDefaults::standard(); }
}  // namespace

SettingsTabSettings::SettingsTabSettings() { StoredSetting::adoptMainThread(this); }

SettingsTabSettings& SettingsTabSettings::shared() { return SharedInstances::get<SettingsTabSettings>(); }

bool SettingsTabSettings::hideFromDock() { return defaults().boolValue(hideFromDockKey); }

void SettingsTabSettings::setHideFromDock(bool hide) {
  if (StoredSetting::write(hideFromDockKey, hide)) Q_EMIT hideFromDockChanged();
}

bool SettingsTabSettings::smartFormattingEnabled() { return defaults().boolValue(smartFormattingEnabledKey); }

void SettingsTabSettings::setSmartFormattingEnabled(bool on) {
  const bool wasOn = smartFormattingEnabled();
  if (StoredSetting::write(smartFormattingEnabledKey, on)) Q_EMIT smartFormattingEnabledChanged();
  // Only a real switch-off hands the text to the on-device clean-up; writing
  // "off" over "off" must not undo a user's choice to turn that off too.
  if (wasOn && !on) DeterministicSmartFormattingSettings::setLocalCleanupEnabled(true);
  NotificationCenter::defaultCenter().post(NotificationName::appSettingsDidChange);
}

bool SettingsTabSettings::liveDictationAIFormattingEnabled() {
  return defaults().boolValue(liveDictationAIFormattingKey);
}

void SettingsTabSettings::setLiveDictationAIFormattingEnabled(bool on) {
  if (StoredSetting::write(liveDictationAIFormattingKey, on)) Q_EMIT liveDictationAIFormattingEnabledChanged();
}

bool SettingsTabSettings::smartFormattingForAllModes() {
  return smartFormattingEnabled() || liveDictationAIFormattingEnabled();
}

void SettingsTabSettings::setSmartFormattingForAllModes(bool on) {
  setSmartFormattingEnabled(on);
  setLiveDictationAIFormattingEnabled(on);
}

std::optional<QString> SettingsTabSettings::storedSmartFormattingBackend() {
  return defaults().string(smartFormattingBackendKey);
}

QString SettingsTabSettings::smartFormattingBackend() {
  return storedSmartFormattingBackend() == QStringLiteral("cloud") ? QStringLiteral("cloud")
                                                                     : QStringLiteral("local");
}

bool SettingsTabSettings::transcriptHistoryStorageEnabled() {
  for (const QString& key : {transcriptHistoryStorageKey, legacyTranscriptHistoryStorageKey}) {
    if (defaults().contains(key)) return defaults().boolValue(key);
  }
  return true;
}

void SettingsTabSettings::setTranscriptHistoryStorageEnabled(bool on) {
  if (StoredSetting::write(transcriptHistoryStorageKey, on)) Q_EMIT transcriptHistoryStorageEnabledChanged();
  NotificationCenter::defaultCenter().post(NotificationName::transcriptHistoryPersistenceDidChange);
}
