#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class SerialQueue;

// Turns an audio file the user hands to the Transcriber tab into a queued
// transcriber item: checks its type and size against the meeting
// configuration and the free space of the disk, copies it into a new session
// folder as "import.<ext>" on a worker thread (the size cap holds while it
// copies: a file may grow), writes the item row and hands the item to the
// upload queue. Keeps the tab's last speaker-identification choice. Called
// on the main thread.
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
      diskFull,         // no room for the copy on this computer
    };
    Kind kind = Kind::accepted;
    // With tooLarge: the limit in whole megabytes (truncated).
    int limitMB = 0;

    static ImportOutcome of(Kind kind, int limitMB = 0) { return {kind, limitMB}; }
    bool operator==(const ImportOutcome&) const = default;
  };

  // Called on the main thread with the bytes copied so far and the size the
  // file had when the import began: once with 0 when the copy is queued,
  // then as it moves, at most once per whole percent.
  using Progress = std::function<void(qint64 copied, qint64 total)>;

  TranscriberController();
  ~TranscriberController() override;
  static TranscriberController& shared();

  // Everything but the item's upload happens before the task ends: the copy,
  // the row, the notice and the hand-over. A row that cannot be written
  // leaves no copy behind and no hand-over; a refused or failed copy leaves
  // no part of itself. The copy needs the file's size free on the disk, plus
  // the floor below which recordings stop.
  QCoro::Task<ImportOutcome> importAudioFile(QString path, std::optional<QString> templateID,
                                             std::optional<bool> diarize, Progress onProgress = {});

  // The stored choice, else the configuration's default.
  bool lastDiarizeChoice() const;
  // Stores, reports and announces a choice that differs from the last one.
  void setDiarizeChoice(bool value);

  // The upload queue's intake; while unset the item stays queued.
  std::function<void(QUuid)> onItemQueued;

  // Items whose import has made its folder and not yet ended (copy, row,
  // hand-over): their folders are not to be taken for abandoned ones. Main
  // thread.
  static QSet<QUuid> importsInProgress();

  // "too_large", "accepted", ... as telemetry names them.
  static QString outcomeName(ImportOutcome::Kind kind);

  // For tests: runs `work` on the copying thread after everything queued
  // there before it, so a test can hold copies back as long as it needs.
  void enqueueForTesting(std::function<void()> work);

 private:
  // Set when the controller goes: a copy under way stops and is removed.
  std::shared_ptr<std::atomic_bool> stopping_ = std::make_shared<std::atomic_bool>(false);
  std::unique_ptr<SerialQueue> copyQueue_;
};
