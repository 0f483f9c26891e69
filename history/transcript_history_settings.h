#pragma once

#include <QObject>

// The history switch: whether delivered dictations are stored on the device.
// Readable from any thread; the setter posts
// transcriptHistoryPersistenceDidChange on the calling thread.
class TranscriptHistorySettings : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isStorageEnabled READ isStorageEnabled WRITE setStorageEnabled NOTIFY storageEnabledChanged)

 public:
  TranscriptHistorySettings();
  static TranscriptHistorySettings& shared();

  // The current key, else the older one (never written), else true.
  static bool isStorageEnabled();
  // Writes the current key and posts the notice, also when nothing changed.
  void setStorageEnabled(bool on);

 Q_SIGNALS:
  void storageEnabledChanged();
};
