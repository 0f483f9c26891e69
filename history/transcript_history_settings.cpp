/*
 * Reads the switch afresh from the user defaults on each call; a set emits the Qt signal only if
 * the write returns true, but posts the notice regardless.
 */
#include "history/transcript_history_settings.h"

#include "core/notification_names.h"
#include "core/stored_setting.h"
#include "platform/base/notification_center.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"

namespace {
const QString storageKey = QStringLiteral("zoved.storeTranscriptHistoryOnDevice");
const QString legacyStorageKey = QStringLiteral("zoved.transcriptHistory.storageEnabled");
}  // namespace

TranscriptHistorySettings::TranscriptHistorySettings() { StoredSetting::adoptMainThread(this); }

TranscriptHistorySettings& TranscriptHistorySettings::shared() {
  return SharedInstances::get<TranscriptHistorySettings>();
}

bool TranscriptHistorySettings::isStorageEnabled() {
  UserDefaults& defaults = UserDefaults::standard();
  // The order matters: a current key stored as false wins over a legacy true, so an old value
  // cannot switch storage back on.
  for (const QString& key : {storageKey, legacyStorageKey}) {
    if (defaults.contains(key)) return defaults.boolValue(key);
  }
  return true;
}

void TranscriptHistorySettings::setStorageEnabled(bool on) {
  if (StoredSetting::write(storageKey, on)) Q_EMIT storageEnabledChanged();
  NotificationCenter::defaultCenter().post(NotificationName::transcriptHistoryPersistenceDidChange);
}
