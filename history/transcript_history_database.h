#pragma once

#include "core/transcript_entry.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QString>
#include <QUuid>

#include <expected>
#include <memory>
#include <optional>

class SerialQueue;

enum class TranscriptHistoryDBError { openFailed, execFailed, prepareFailed, stepFailed };

// The case name, for log lines.
QString transcriptHistoryDBErrorName(TranscriptHistoryDBError error);

template <class T>
using TranscriptHistoryResult = std::expected<T, TranscriptHistoryDBError>;

// The on-device transcript history: one SQLite file under the data folder.
// Every operation runs on one serial queue, the only thread that touches the
// connection; the futures finish there. Each operation first opens the file
// when no connection is held, so a failed open is retried by the next call.
// Once open, the connection stays open until the service is destroyed. A
// file that is damaged or no database is kept aside at open and a new one
// started (SqliteFile::open), and the user is told.
class TranscriptHistoryDatabase {
 public:
  static TranscriptHistoryDatabase& shared();

  TranscriptHistoryDatabase();
  ~TranscriptHistoryDatabase();
  TranscriptHistoryDatabase(const TranscriptHistoryDatabase&) = delete;
  TranscriptHistoryDatabase& operator=(const TranscriptHistoryDatabase&) = delete;

  // $XDG_DATA_HOME/<bundle id>/transcripts/transcripts.sqlite
  static QString databasePath();

  // Inserts one row; an id already stored fails with stepFailed.
  QFuture<TranscriptHistoryResult<void>> append(TranscriptEntry entry);
  // The newest `limit` rows, newest first.
  QFuture<TranscriptHistoryResult<QList<TranscriptEntry>>> fetchRecent(int limit);
  // The newest `limit` rows created strictly before `before` (all rows without it).
  QFuture<TranscriptHistoryResult<QList<TranscriptEntry>>> fetchPage(int limit, std::optional<QDateTime> before);
  // The newest row's text; none when nothing is stored.
  QFuture<TranscriptHistoryResult<std::optional<QString>>> latestText();
  QFuture<TranscriptHistoryResult<void>> deleteAll();
  // Deleting an id that is not stored succeeds.
  QFuture<TranscriptHistoryResult<void>> deleteEntry(QUuid id);

 private:
  struct Connection;
  std::shared_ptr<Connection> connection_;  // used only on queue_
  std::unique_ptr<SerialQueue> queue_;
};
