#pragma once

#include <QString>

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// One input device as listed to the user. On this platform a device is a
// PulseAudio source: its unique id is the source name, which also names it
// for capture.
struct MicrophoneDeviceInfo {
  QString uid;
  QString name;
  bool isBuiltIn = false;

  bool operator==(const MicrophoneDeviceInfo&) const = default;
};

// The user's microphone choice.
struct MicrophoneSelection {
  enum class Kind { automatic, builtIn, specific };
  Kind kind = Kind::automatic;
  QString deviceUID;  // specific only

  static MicrophoneSelection autoSelection() { return {}; }
  static MicrophoneSelection builtInSelection() { return {Kind::builtIn, {}}; }
  static MicrophoneSelection specific(QString uid) { return {Kind::specific, std::move(uid)}; }

  QString analyticsDescription() const;  // "auto", "builtin", "specific:<uid>"
  QString rowID() const;                 // "auto", "builtin", "<uid>"

  bool operator==(const MicrophoneSelection& other) const {
    return kind == other.kind && (kind != Kind::specific || deviceUID == other.deviceUID);
  }
};

// The keeper of the microphone choice: lists the usable input devices,
// stores the choice, resolves it to a device, falls back to automatic when
// the chosen device goes and restores it when it returns.
class MicrophoneRoutingManager {
 public:
  MicrophoneRoutingManager();
  static MicrophoneRoutingManager& shared();

  MicrophoneSelection savedSelection();
  std::optional<MicrophoneDeviceInfo> builtInDevice();
  std::vector<MicrophoneDeviceInfo> currentDevices();
  // The source to capture for the saved choice.
  std::optional<QString> resolvedInputDeviceID();
  std::optional<QString> resolvedDeviceDisplayName();
  std::vector<std::pair<QString, QString>> menuOptionRows();
  static bool selectionMatches(const QString& id, const MicrophoneSelection& saved);
  void setSelectionFromMenu(const QString& id, const QString& source = QStringLiteral("unknown"));
  void setSavedSelection(const MicrophoneSelection& selection);
  void refreshDeviceListQuietly();
  void refreshAndNotify();
  std::optional<QString> lastExplicitDeviceUID();

  // The channels the source records (its sample spec); 0 when it cannot be
  // asked about or has none.
  static int inputChannelCount(const QString& sourceName);
  // The source exists and can be recorded; false for an empty name or when
  // the server cannot be asked.
  static bool isDeviceAlive(const QString& sourceName);

 private:
  MicrophoneSelection savedSelectionUnlocked() const;
  void setSavedSelectionUnlocked(const MicrophoneSelection& selection, bool clearPendingRestoreOnUserChoice);
  std::optional<QString> resolveInputDeviceIDUnlocked(const MicrophoneSelection& selection) const;
  void refreshDeviceListInternal();
  void applyIdleFallbackIfNeeded();
  std::optional<MicrophoneDeviceInfo> builtInUnlocked() const;
  std::optional<MicrophoneDeviceInfo> systemDefaultListedUnlocked() const;
  static void postStateChange();

  std::mutex mutex_;
  std::vector<MicrophoneDeviceInfo> cachedDevices_;
  std::optional<QString> cachedBuiltInID_;
};
