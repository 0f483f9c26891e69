#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

enum class AudioInterruptionMode;

// The audio subsystem's user-defaults keys: the feedback-sound mute, what
// happens to other audio while dictating, and the microphone choice with its
// bookkeeping. Reads go to the user defaults at every call, from any thread.
class AudioSettings : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool soundsMuted READ soundsMuted WRITE setSoundsMuted NOTIFY soundsMutedChanged)

 public:
  AudioSettings();
  static AudioSettings& shared();

  // False when unset.
  bool soundsMuted() const;
  // False is stored rather than removed, so the choice stays explicit.
  void setSoundsMuted(bool muted);

  // `none` when unset or not a known mode.
  AudioInterruptionMode interruptionMode() const;
  void setInterruptionMode(AudioInterruptionMode mode);

  // The microphone choice as its stored JSON envelope.
  std::optional<QByteArray> microphoneSelection() const;
  void setMicrophoneSelection(const QByteArray& envelope);
  // The device the user last chose by name.
  std::optional<QString> lastExplicitMicrophoneUID() const;
  void setLastExplicitMicrophoneUID(const QString& uid);
  // The chosen device that went away, to restore when it returns.
  std::optional<QString> pendingRestoreMicrophoneUID() const;
  void setPendingRestoreMicrophoneUID(const QString& uid);
  void clearPendingRestoreMicrophoneUID();
  // Whether the move to the system-default automatic choice has run.
  bool microphoneMigrationDone() const;
  void setMicrophoneMigrationDone();
  // The first-seen times of earlier versions; only ever cleared.
  void clearMicrophoneFirstSeenMap();

 Q_SIGNALS:
  void soundsMutedChanged();
  void interruptionModeChanged();
  // Sent while the routing manager holds its lock: connect queued.
  void microphoneSelectionChanged();
};
