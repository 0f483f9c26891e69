#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// Meeting recording's user-defaults keys: how many failed recordings still
// keep their audio on this computer and how many bytes it takes, and the
// user's switch for the offer to take notes when a call starts. Getters
// read the user defaults at each call and are safe from any thread; nothing
// binds to them, so there are no change signals: the writers
// (MeetDiskUsage::publish, MeetingSuggestionCoordinator::setEnabled) post
// their own notifications.
class MeetRecordSettings {
 public:
  MeetRecordSettings() = delete;

  static inline const QString detectionEnabledKey = QStringLiteral("zoved.meet.detectionEnabled");
  // The stored switch; none while the user never set it, or when the key
  // holds something other than a Boolean (the configuration's default then
  // rules, and the app-state report reads true).
  static std::optional<bool> detectionSwitch();
  // True when the value was written (it differed from what was stored).
  static bool setDetectionSwitch(bool enabled);

  static qint64 failedRecordingCount();
  static qint64 failedAudioBytes();
  // Writes both values; each only when it differs from what is stored.
  static void setFailedUsage(qint64 count, qint64 bytes);
};
