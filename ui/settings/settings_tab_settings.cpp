#include "ui/settings/settings_tab_settings.h"

#include "core/notification_names.h"
#include "core/stored_setting.h"
#include "platform/notification_center.h"
#include "platform/shared_instances.h"
#include "platform/user_defaults.h"

namespace {
const QString hideFromDockKey = QStringLiteral("zoved.hideFromDock");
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
