#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

// Keys of subsystems that are not built yet (live dictation,
// the IDE extension), read for the app-state snapshot
// and the tray. Each moves to its subsystem's settings object when that
// subsystem is built.
class PendingSubsystemSettings {
 public:
  PendingSubsystemSettings() = delete;

  static bool ideExtensionOffered();
};
