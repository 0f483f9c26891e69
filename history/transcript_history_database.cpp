/*
 * Keeps transcripts in one SQLite table and reads them back newest first. Each operation packs its
 * work into a job for the serial queue; the job opens the file if necessary, runs its SQL and
 * hands back a value or an error kind through the future. The jobs share one connection and use it
 * without a lock, which holds only while nothing outside the queue touches it. The SQL texts, the
 * bind positions and the column numbers in collectEntries depend on one another and must change
 * together.
 */
#include "history/transcript_history_database.h"
#include "core/uuid_text.h"

#include "core/sqlite_file.h"
#include "core/sqlite_values.h"

#include "platform/base/app_paths.h"
#include "platform/base/log.h"
#include "platform/base/serial_queue.h"
#include "platform/base/shared_instances.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <cmath>

#include <sqlite3.h>

namespace {

// Built on first use, so it does not depend on the order in which static objects of different
// source files are initialised.
const Log& historyLog() {
  static const Log log(QStringLiteral("transcript.history"));
  return log;
}

// Runs at each open, on new and existing files alike, hence IF NOT EXISTS. An existing table keeps
// the columns it has, so a column added here would not reach a file already on disk without an
// ALTER TABLE. The index serves the ordering and the cursor test on created_at, which spares the
// queries below a sort of the whole table.
const char* const schemaSql =
    "CREATE TABLE IF NOT EXISTS transcript_entries (\n"
    "    id TEXT PRIMARY KEY NOT NULL,\n"
    "    created_at REAL NOT NULL,\n"
    "    text TEXT NOT NULL,\n"
    "    source_app_bundle_id TEXT,\n"
    "    source_app_name TEXT,\n"
    "    word_count INTEGER,\n"
    "    duration_seconds REAL\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_transcript_created_at ON transcript_entries (created_at);";

// The placeholders are numbered from 1 in this column order; append binds by those numbers.
const char* const insertSql =
    "INSERT INTO transcript_entries (\n"
    "    id, created_at, text, source_app_bundle_id, source_app_name, word_count, duration_seconds\n"
    ") VALUES (?, ?, ?, ?, ?, ?, ?);";

// collectEntries reads these columns by position, counted from 0, and pageBeforeSql repeats the
// same list. SQLite takes a negative LIMIT as no limit at all.
const char* const recentSql =
    "SELECT id, created_at, text, source_app_bundle_id, source_app_name, word_count, duration_seconds\n"
    "FROM transcript_entries\n"
    "ORDER BY created_at DESC\n"
    "LIMIT ?;";

// The strict comparison keeps the cursor row itself out of the next page: with a cursor of 100.0,
// a row at 100.0 is left out and one at 99.5 is returned.
const char* const pageBeforeSql =
    "SELECT id, created_at, text, source_app_bundle_id, source_app_name, word_count, duration_seconds\n"
    "FROM transcript_entries\n"
    "WHERE created_at < ?\n"
    "ORDER BY created_at DESC\n"
    "LIMIT ?;";

const char* const latestTextSql = "SELECT text FROM transcript_entries ORDER BY created_at DESC LIMIT 1;";
const char* const deleteAllSql = "DELETE FROM transcript_entries;";
const char* const deleteOneSql = "DELETE FROM transcript_entries WHERE id = ?;";

using Error = TranscriptHistoryDBError;

// Finalises its statement whatever the outcome of the operation.
class Statement {
 public:
  // A failed prepare leaves stmt_ null, which callers must test through operator bool before they
  // bind or step. Finalising a null statement does nothing, so the destructor needs no check.
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  // A copy would finalise the same statement a second time.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  explicit operator bool() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }

  void bindText(int index, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy; utf8 is destroyed on return, before the
    // statement is stepped.
    sqlite3_bind_text(stmt_, index, utf8.constData(), -1, SQLITE_TRANSIENT);
  }
  void bindText(int index, const std::optional<QString>& text) {
    if (text) {
      bindText(index, *text);
    } else {
      sqlite3_bind_null(stmt_, index);
    }
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

using SqliteValues::columnText;
using SqliteValues::dateFromSeconds;
using SqliteValues::secondsSince1970;

// Reads the seven columns of each row; rows without a readable id or a text
// are left out, and a stepping error discards everything read.
TranscriptHistoryResult<QList<TranscriptEntry>> collectEntries(sqlite3_stmt* stmt) {
  QList<TranscriptEntry> entries;
  int result = SQLITE_ROW;
  while ((result = sqlite3_step(stmt)) == SQLITE_ROW) {
    const std::optional<QString> idText = columnText(stmt, 0);
    if (!idText) continue;
    const QUuid id = QUuid::fromString(*idText);
    if (id.isNull()) continue;
    std::optional<QString> text = columnText(stmt, 2);
    if (!text) continue;
    TranscriptEntry entry{.id = id,
                          .createdAt = dateFromSeconds(sqlite3_column_double(stmt, 1)),
                          .text = std::move(*text),
                          .sourceAppBundleId = columnText(stmt, 3),
                          .sourceAppName = columnText(stmt, 4)};
    // SQLite reads a NULL number as 0, so the type is tested first: an unknown word count stays
    // unset and does not turn into a count of 0.
    if (sqlite3_column_type(stmt, 5) != SQLITE_NULL) entry.wordCount = sqlite3_column_int64(stmt, 5);
    if (sqlite3_column_type(stmt, 6) != SQLITE_NULL) entry.durationSeconds = sqlite3_column_double(stmt, 6);
    entries.append(std::move(entry));
  }
  // The loop ends on any code but SQLITE_ROW. Only SQLITE_DONE means that the rows were read to
  // the end; without this test an interrupted read would pass for a short history.
  if (result != SQLITE_DONE) return std::unexpected(Error::stepFailed);
  return entries;
}

}  // namespace

QString transcriptHistoryDBErrorName(TranscriptHistoryDBError error) {
  switch (error) {
    case Error::openFailed: return QStringLiteral("openFailed");
    case Error::execFailed: return QStringLiteral("execFailed");
    case Error::prepareFailed: return QStringLiteral("prepareFailed");
    case Error::stepFailed: return QStringLiteral("stepFailed");
  }
  // Reached only by a value outside the enum. With no default case above, the compiler can warn
  // when a new error kind is not handled.
  return {};
}

// Owns the database handle. db is set only after the schema has run, so a non-null db means that
// the table was found or created at open. Closing a null handle does nothing, which covers a
// connection that was never opened.
struct TranscriptHistoryDatabase::Connection {
  sqlite3* db = nullptr;

  ~Connection() { sqlite3_close_v2(db); }

  // Opens the file when no connection is held. Every failure leaves none,
  // so the next operation tries again from the start.
  TranscriptHistoryResult<sqlite3*> openIfNeeded() {
    if (db) return db;
    const QString path = databasePath();
    // SQLite creates a missing file but not missing folders, so the data folder and the subfolder
    // holding the file are both ensured first.
    if (!AppPaths::ensureDir(AppPaths::applicationSupportDir()) ||
        !AppPaths::ensureDir(QFileInfo(path).absolutePath())) {
      historyLog().error(QStringLiteral("transcript history folder could not be created"));
      return std::unexpected(Error::openFailed);
    }
    const auto opened = SqliteFile::open({.path = path,
                                          .log = &historyLog(),
                                          .noticeSummary = QStringLiteral("Your dictation history could not be read"),
                                          .noticeCode = QStringLiteral("history_file_damaged")});
    if (!opened) {
      historyLog().error(QStringLiteral("sqlite open failed: %1").arg(opened.error()));
      return std::unexpected(Error::openFailed);
    }
    sqlite3* handle = *opened;
    SqliteFile::useConnectionSettings(handle);
    char* message = nullptr;
    if (sqlite3_exec(handle, schemaSql, nullptr, nullptr, &message) != SQLITE_OK) {
      // SQLite allocates the message, so it has to be released with sqlite3_free.
      sqlite3_free(message);
      // Keeping a connection without its table would leave the history dead
      // until a restart; closing it lets the next call run the whole open again.
      sqlite3_close_v2(handle);
      historyLog().error(QStringLiteral("transcript history schema failed"));
      return std::unexpected(Error::execFailed);
    }
    db = handle;
    return db;
  }
};

TranscriptHistoryDatabase& TranscriptHistoryDatabase::shared() { return SharedInstances::get<TranscriptHistoryDatabase>(); }

// Opens nothing: the file is first touched by the first queued operation, so an open failure shows
// up in that operation's result and not here.
TranscriptHistoryDatabase::TranscriptHistoryDatabase()
    : connection_(std::make_shared<Connection>()),
      queue_(std::make_unique<SerialQueue>(QStringLiteral("zoved.transcriptHistory.db"))) {}

// Each queued job also holds its own shared reference to the connection, so the handle closes only
// after the last job has let go of it.
TranscriptHistoryDatabase::~TranscriptHistoryDatabase() {
  queue_.reset();  // finishes the queued work before the connection goes
}

QString TranscriptHistoryDatabase::databasePath() {
  return QDir(AppPaths::applicationSupportDir()).filePath(QStringLiteral("transcripts/transcripts.sqlite"));
}

// A job's own early failures, from opening or preparing, end it before anything is written. A
// repeated id breaks the primary key, which surfaces at the step and not at the prepare.
QFuture<TranscriptHistoryResult<void>> TranscriptHistoryDatabase::append(TranscriptEntry entry) {
  return queue_->submit([connection = connection_, entry = std::move(entry)]() -> TranscriptHistoryResult<void> {
    const auto db = connection->openIfNeeded();
    if (!db) return std::unexpected(db.error());
    Statement stmt(*db, insertSql);
    if (!stmt) return std::unexpected(Error::prepareFailed);
    // SQLite compares the key text case-sensitively, so the id must be written in the spelling
    // that deleteEntry looks up. Changing one side alone would make deletes match no row and still
    // report success.
    stmt.bindText(1, upperUuidText(entry.id));
    sqlite3_bind_double(stmt.get(), 2, secondsSince1970(entry.createdAt));
    stmt.bindText(3, entry.text);
    stmt.bindText(4, entry.sourceAppBundleId);
    stmt.bindText(5, entry.sourceAppName);
    // A missing count or duration is stored as NULL, which collectEntries turns back into an unset
    // value.
    if (entry.wordCount) {
      sqlite3_bind_int64(stmt.get(), 6, *entry.wordCount);
    } else {
      sqlite3_bind_null(stmt.get(), 6);
    }
    if (entry.durationSeconds) {
      sqlite3_bind_double(stmt.get(), 7, *entry.durationSeconds);
    } else {
      sqlite3_bind_null(stmt.get(), 7);
    }
    if (sqlite3_step(stmt.get()) != SQLITE_DONE) return std::unexpected(Error::stepFailed);
    return {};
  });
}

QFuture<TranscriptHistoryResult<QList<TranscriptEntry>>> TranscriptHistoryDatabase::fetchRecent(int limit) {
  return fetchPage(limit, std::nullopt);
}

QFuture<TranscriptHistoryResult<QList<TranscriptEntry>>> TranscriptHistoryDatabase::fetchPage(
    int limit, std::optional<QDateTime> before) {
  return queue_->submit([connection = connection_, limit,
                         before = std::move(before)]() -> TranscriptHistoryResult<QList<TranscriptEntry>> {
    const auto db = connection->openIfNeeded();
    if (!db) return std::unexpected(db.error());
    Statement stmt(*db, before ? pageBeforeSql : recentSql);
    if (!stmt) return std::unexpected(Error::prepareFailed);
    // The two statements number their placeholders differently: with a cursor, the time is 1 and
    // the limit 2; without one, the limit is 1. The cursor goes through the same conversion as the
    // stored created_at, so the two compare on one scale.
    if (before) {
      sqlite3_bind_double(stmt.get(), 1, secondsSince1970(*before));
      sqlite3_bind_int64(stmt.get(), 2, limit);
    } else {
      sqlite3_bind_int64(stmt.get(), 1, limit);
    }
    return collectEntries(stmt.get());
  });
}

// The result has two levels: an error says that the read failed, while a success without a value
// says that the table is empty.
QFuture<TranscriptHistoryResult<std::optional<QString>>> TranscriptHistoryDatabase::latestText() {
  return queue_->submit([connection = connection_]() -> TranscriptHistoryResult<std::optional<QString>> {
    const auto db = connection->openIfNeeded();
    if (!db) return std::unexpected(db.error());
    Statement stmt(*db, latestTextSql);
    if (!stmt) return std::unexpected(Error::prepareFailed);
    const int result = sqlite3_step(stmt.get());
    if (result == SQLITE_DONE) return std::optional<QString>();
    if (result != SQLITE_ROW) return std::unexpected(Error::stepFailed);
    std::optional<QString> text = columnText(stmt.get(), 0);
    // A row without readable text is an error here, whereas collectEntries skips such a row and
    // goes on.
    if (!text) return std::unexpected(Error::stepFailed);
    return text;
  });
}

// No transaction is open here, so the DELETE commits on its own before the checkpoint starts;
// SQLite refuses a checkpoint inside a write transaction.
QFuture<TranscriptHistoryResult<void>> TranscriptHistoryDatabase::deleteAll() {
  return queue_->submit([connection = connection_]() -> TranscriptHistoryResult<void> {
    const auto db = connection->openIfNeeded();
    if (!db) return std::unexpected(db.error());
    char* message = nullptr;
    if (sqlite3_exec(*db, deleteAllSql, nullptr, nullptr, &message) != SQLITE_OK) {
      sqlite3_free(message);
      return std::unexpected(Error::execFailed);
    }
    // The write-ahead log still holds the deleted pages as they were; fold
    // it into the file and empty it. A reader still open may hold it back, so
    // a failure here is no failure of the deletion.
    sqlite3_exec(*db, "PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
    return {};
  });
}

QFuture<TranscriptHistoryResult<void>> TranscriptHistoryDatabase::deleteEntry(QUuid id) {
  return queue_->submit([connection = connection_, id]() -> TranscriptHistoryResult<void> {
    const auto db = connection->openIfNeeded();
    if (!db) return std::unexpected(db.error());
    Statement stmt(*db, deleteOneSql);
    if (!stmt) return std::unexpected(Error::prepareFailed);
    stmt.bindText(1, upperUuidText(id));
    if (sqlite3_step(stmt.get()) != SQLITE_DONE) return std::unexpected(Error::stepFailed);
    return {};
  });
}
