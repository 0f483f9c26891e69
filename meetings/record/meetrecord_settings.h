#pragma once

#include <QtGlobal>

// Meeting recording's user-defaults keys: how many failed recordings still
// keep their audio on this computer and how many bytes it takes. Getters
// read the user defaults at each call (0 when unset) and are safe from any
// thread; nothing binds to them, so there are no change signals: the one
// writer (MeetDiskUsage::publish) posts appSettingsDidChange.
class MeetRecordSettings {
 public:
  MeetRecordSettings() = delete;

  static qint64 failedRecordingCount();
  static qint64 failedAudioBytes();
  // Writes both values; each only when it differs from what is stored.
  static void setFailedUsage(qint64 count, qint64 bytes);
};
