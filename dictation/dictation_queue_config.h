/*
 * Holds the queue's limits together with the remote keys that can replace them and the function
 * that merges the two.
 */
#pragma once

#include <QString>

#include <functional>
#include <optional>

// The remote-tunable limits of the dictation queue. Every missing or
// negative remote value falls back to its built-in one.
struct DictationQueueConfig {
  // resolve() does not read this key; its caller passes the switch in as flag.
  static inline const QString flagKey = QStringLiteral("dictation.queue.enabled");
  static inline const QString waitLimitKey = QStringLiteral("dictation.queue.wait_limit_seconds");
  static inline const QString maxWaitingKey = QStringLiteral("dictation.queue.max_waiting");
  static inline const QString maxQueuedAudioKey = QStringLiteral("dictation.queue.max_queued_audio_seconds");
  static inline const QString keyReleaseWaitKey = QStringLiteral("dictation.queue.key_release_wait_ms");
  static inline const QString pasteGapKey = QStringLiteral("dictation.queue.paste_gap_ms");
  static inline const QString stuckKey = QStringLiteral("dictation.queue.stuck_seconds");
  static inline const QString busyNoteKey = QStringLiteral("dictation.queue.busy_note");
  static inline const QString busyNoteSecondsKey = QStringLiteral("dictation.queue.busy_note_seconds");

  bool enabled = false;
  // These initial values are the fallbacks, since resolve() starts from a default-constructed
  // config. With stuckSeconds at 120, a remote -1 keeps 120 and a remote 0 sets 0.
  int waitLimitSeconds = 30;
  int maxWaiting = 5;
  int maxQueuedAudioSeconds = 600;
  int keyReleaseWaitMs = 600;
  int pasteGapMs = 150;
  int stuckSeconds = 120;
  QString busyNote = QStringLiteral("Still working, one moment");
  int busyNoteSeconds = 2;

  bool operator==(const DictationQueueConfig&) const = default;

  static const DictationQueueConfig& baked();

  using IntReader = std::function<std::optional<qint64>(const QString& key)>;
  using StringReader = std::function<std::optional<QString>(const QString& key)>;
  // Both readers must hold a function, as calling an empty std::function throws. They report a
  // missing value with an empty optional; an empty busy note counts as missing too.
  static DictationQueueConfig resolve(std::optional<bool> flag, const IntReader& intValue,
                                      const StringReader& stringValue);
};
