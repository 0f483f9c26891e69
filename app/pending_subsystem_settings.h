#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

// Keys of subsystems that are not built yet (live dictation, updates,
// support chat, the IDE extension), read for the app-state snapshot
// and the tray. Each moves to its subsystem's settings object when that
// subsystem is built.
class PendingSubsystemSettings {
 public:
  PendingSubsystemSettings() = delete;

  // The last update check: seconds since the epoch (0 when unset), its
  // result and kind.
  static double updateLastCheckAt();
  static std::optional<QString> updateLastCheckResult();
  static std::optional<QString> updateLastCheckKind();

  static bool ideExtensionOffered();
};
