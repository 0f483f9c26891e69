#pragma once

// The pieces the meetings database's source files share; nothing outside
// them includes this.

#include "core/sqlite_values.h"
#include "core/uuid_text.h"
#include "meetings/store/meeting_database.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <atomic>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include <sqlite3.h>

class Log;

namespace MeetingSql {

using Error = MeetingDatabaseError;

const Log& log();

// One statement parameter.
using Bind = std::variant<QString, double, qint64>;

// Finalises its statement whatever the outcome of the operation.
class Statement {
 public:
  Statement(sqlite3* db, const QByteArray& sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  explicit operator bool() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }

  void bindText(int index, const QString& text);
  void bindText(int index, const std::optional<QString>& text);
  void bindDouble(int index, std::optional<double> value);
  void bindInt(int index, qint64 value);
  // Parameters `first`, `first + 1`, ... in list order.
  void bind(const std::vector<Bind>& binds, int first = 1);

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// None unless the text is a UUID.
std::optional<QUuid> uuidFrom(const std::optional<QString>& text);
using SqliteValues::columnText;
using SqliteValues::dateFromSeconds;
using SqliteValues::secondsSince1970;

// Runs SQL without results; logs the engine's message on failure.
MeetingDatabaseResult<void> exec(sqlite3* db, const char* sql);
// Column 0 of the first row as an integer, 0 without a row.
MeetingDatabaseResult<qint64> scalar(sqlite3* db, const char* sql);
// Prepares, binds `text` as parameter 1 and steps to the end.
MeetingDatabaseResult<void> execute(sqlite3* db, const char* sql, const QString& text);
// Steps a write; true when it changed at least one row.
MeetingDatabaseResult<bool> stepChanged(sqlite3* db, Statement& stmt);

}  // namespace MeetingSql

struct MeetingDatabase::Connection {
  Connection(QString path, bool createsFolder) : filePath(std::move(path)), createsFolder(createsFolder) {}
  ~Connection();

  const QString filePath;
  // Only the application's own file gets its folder made (owner-only).
  const bool createsFolder;
  sqlite3* db = nullptr;
  // What the last failed migration statement reported, for the log line.
  QString failure;
  // Whether searches may read the search index (set on opening).
  bool searchIndexed = false;
  // Item deletes submitted and not yet run: only the last of a run of them
  // rewrites the search index.
  std::atomic<int> deletesQueued = 0;
  // Rows were deleted since the search index was last rewritten.
  bool deletedSinceRewrite = false;

  // Opens the file and migrates it on the first successful open. A failed
  // open keeps no handle, so the next call tries again; a failed migration
  // is reported to this caller only and the handle stays.
  MeetingDatabaseResult<sqlite3*> openIfNeeded();
  // Rewrites the search index without the deleted rows' trigrams, then
  // empties the write-ahead log, which still holds the pages as they were.
  void eraseDeletedText();

 private:
  MeetingDatabaseResult<void> migrate();
  MeetingDatabaseResult<void> ensureReadyIndex();
  MeetingDatabaseResult<void> runSteps(int from, bool tableExisted);
  MeetingDatabaseResult<void> backupBeforeMigration(int from);
  MeetingDatabaseResult<void> inTransaction(const std::function<MeetingDatabaseResult<void>()>& body);
  MeetingDatabaseResult<void> migrateToV1();
  MeetingDatabaseResult<void> migrateToV2();
  MeetingDatabaseResult<void> migrateToV3();
  MeetingDatabaseResult<void> migrateToV4();
  MeetingDatabaseResult<void> migrateToV5();
  bool hasSearchIndex();
  bool columnExists(const char* table, const char* column);
  MeetingDatabaseResult<void> addColumnIfMissing(const char* column, const char* alterSql);
};
