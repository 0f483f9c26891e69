#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// Turns an audio file the user hands to the Transcriber tab into a queued
// transcriber item: checks its type and size against the meeting
// configuration, copies it into a new session folder as "import.<ext>",
// writes the item row and hands the item to the upload queue. Keeps the
// tab's last speaker-identification choice. Main thread only.
class TranscriberController : public QObject {
  Q_OBJECT

 public:
  struct ImportOutcome {
    enum class Kind {
      tooLarge,         // over the configured size limit
      accepted,         // copied, stored and handed over
      unsupportedType,  // the extension is not allowed
      copyFailed,       // unreadable, or the folder or the copy failed
      saveFailed,       // the item row could not be written
    };
    Kind kind = Kind::accepted;
    // With tooLarge: the limit in whole megabytes (truncated).
    int limitMB = 0;

    static ImportOutcome of(Kind kind, int limitMB = 0) { return {kind, limitMB}; }
    bool operator==(const ImportOutcome&) const = default;
  };

  TranscriberController();
  static TranscriberController& shared();

  // Everything but the item's upload happens before the task ends: the copy,
  // the row, the notice and the hand-over. A row that cannot be written
  // leaves no copy behind and no hand-over.
  QCoro::Task<ImportOutcome> importAudioFile(QString path, std::optional<QString> templateID,
                                             std::optional<bool> diarize);

  // The stored choice, else the configuration's default.
  bool lastDiarizeChoice() const;
  // Stores, reports and announces a choice that differs from the last one.
  void setDiarizeChoice(bool value);

  // The upload queue's intake; while unset the item stays queued.
  std::function<void(QUuid)> onItemQueued;

  // "too_large", "accepted", ... as telemetry names them.
  static QString outcomeName(ImportOutcome::Kind kind);
};
