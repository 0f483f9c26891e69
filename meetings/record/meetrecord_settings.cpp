/*
 * Keeps the offer's switch and the two figures on failed recordings in the user defaults, reading
 * them directly and writing them through StoredSetting.
 */
#include "meetings/record/meetrecord_settings.h"

#include "core/stored_setting.h"
#include "platform/base/user_defaults.h"

namespace {

// A renamed key would leave the values already stored unread.
const QString kFailedCountKey = QStringLiteral("zoved.meet.cache.failedRecordings");
const QString kFailedBytesKey = QStringLiteral("zoved.meet.cache.failedAudioBytes");

}  // namespace

std::optional<bool> MeetRecordSettings::detectionSwitch() {
  return UserDefaults::standard().storedBool(detectionEnabledKey);
}

bool MeetRecordSettings::setDetectionSwitch(bool enabled) {
  return StoredSetting::write(detectionEnabledKey, QVariant(enabled));
}

qint64 MeetRecordSettings::failedRecordingCount() { return UserDefaults::standard().integer(kFailedCountKey); }

qint64 MeetRecordSettings::failedAudioBytes() { return UserDefaults::standard().integer(kFailedBytesKey); }

void MeetRecordSettings::setFailedUsage(qint64 count, qint64 bytes) {
  // Two separate writes, count first, so they are not stored as one step.
  StoredSetting::write(kFailedCountKey, QVariant(count));
  StoredSetting::write(kFailedBytesKey, QVariant(bytes));
}
