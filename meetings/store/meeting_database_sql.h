#pragma once

// The pieces the meetings database's source files share; nothing outside
// them includes this.

#include "core/sqlite_values.h"
#include "core/uuid_text.h"
#include "meetings/store/meet_write_turn.h"
#include "meetings/store/meeting_database.h"
#include "platform/base/serial_queue.h"

#include <QByteArray>
#include <QList>
#include <QPromise>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <functional>
#include <memory>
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

namespace MeetingSql {

// Copies the write-ahead log into the file on a connection and thread of its
// own, once the log has grown past about 4 MB: done on commit by the
// database's own connection, a copy stalls whichever operation committed,
// and every one queued behind it, for tens of milliseconds.
class LogCopier {
 public:
  explicit LogCopier(QString path);
  // Stops after any copy under way.
  ~LogCopier();
  LogCopier(const LogCopier&) = delete;
  LogCopier& operator=(const LogCopier&) = delete;

  // For sqlite3_wal_hook: wakes the thread when the log holds enough pages.
  static int committed(void* copier, sqlite3* db, const char* name, int pages);
  // A copy is under way: the log starts again from its beginning only after
  // a copy that no commit overtook, so long runs of writes wait for it.
  bool isCopying() const { return copying_.load(); }

 private:
  void run();

  const QString path_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool due_ = false;
  bool stopping_ = false;
  std::atomic<bool> copying_ = false;
  std::thread thread_;
};

}  // namespace MeetingSql

struct MeetingDatabase::Connection : std::enable_shared_from_this<MeetingDatabase::Connection> {
  Connection(QString path, bool createsFolder) : filePath(std::move(path)), createsFolder(createsFolder) {}
  ~Connection();

  const QString filePath;
  // Only the application's own file gets its folder made (owner-only).
  const bool createsFolder;
  sqlite3* db = nullptr;
  // What the last failed migration statement reported, for the log line.
  QString failure;
  // Whether searches may read the search indexes (set on opening).
  bool searchIndexed = false;
  // Set once the file is open and migrated.
  std::unique_ptr<MeetingSql::LogCopier> logCopier;
  // The queue every operation runs on.
  SerialQueue* queue = nullptr;
  // The erasing steps run on a connection and queue of their own: FTS5
  // stops a merge only between terms, so one step writes the whole list of
  // a common trigram (megabytes at 10,000 meetings), and no query on the
  // database's queue may wait for that. A write there waits for the step's
  // transaction at most, and the next step waits for it (`writeTurn`).
  // Made on opening.
  std::unique_ptr<SerialQueue> eraseQueue;
  sqlite3* eraser = nullptr;
  MeetWriteTurn writeTurn;
  // Set when the database goes: no further erasing step is queued, and the
  // next start finishes the pass (the file remembers it is due).
  std::atomic<bool> closing = false;
  // For tests: run after each forgetting step; set and called on the
  // erasing thread only.
  std::function<void()> afterForgettingStep;

  // Opens the file and migrates it on the first successful open. A failed
  // open keeps no handle, so the next call tries again; a failed migration
  // is reported to this caller only and the handle stays.
  MeetingDatabaseResult<sqlite3*> openIfNeeded();
  // After rows were deleted: FTS5 (3.40) forgets a row by writing a delete
  // marker, so its words stay in older index segments until a merge that
  // reaches the oldest one. A pass merges every segment into one in small
  // steps on the erasing connection; then the write-ahead log, which still
  // holds the pages as they were, is emptied. The file records that a pass
  // is due until it ends, so one cut short by quitting is finished at the
  // next start.
  void eraseDeletedText();
  // Resolved once no pass is due or running.
  void whenErased(std::shared_ptr<QPromise<void>> done);
  // After `closing`: waits for the erasing step under way and ends the
  // erasing queue (a later step sees `closing`).
  void stopErasing();

 private:
  // On the erasing queue.
  void beginErasing();
  bool openEraser();
  void queueEraseStep();
  // One step, and the next queued behind whatever else the erasing waits for.
  void eraseOnce();
  // One step of the pass; false once it has ended.
  bool eraseStep();
  // One piece of a deleted item's text out of one index, or a row whose
  // text is out of both; false when none is left.
  MeetingDatabaseResult<bool> forgetStep();
  MeetingDatabaseResult<bool> forgetPiece();
  void endErasing();
  // Empties the log at the end of a pass; true while another step is due.
  bool truncateLog();

  // Deleted since the running pass began, so another pass follows it.
  bool eraseAgain = false;
  bool erasing = false;
  bool passStarted = false;
  bool truncating = false;
  int truncateTries = 0;
  int mergingIndex = 0;
  int eraseSteps = 0;
  // The upkeep note as the merge began: every delete noted up to it is
  // forgotten, and each later one changes it.
  qint64 passNote = 0;
  // Committed forgetting steps, for `afterForgettingStep`.
  int forgettingSteps = 0;
  std::vector<std::shared_ptr<QPromise<void>>> erasedWaiters;

 private:
  MeetingDatabaseResult<void> migrate();
  MeetingDatabaseResult<void> ensureReadyIndex();
  MeetingDatabaseResult<void> runSteps(int from, bool tableExisted);
  MeetingDatabaseResult<void> backupBeforeMigration(int from);
  MeetingDatabaseResult<void> inTransaction(const std::function<MeetingDatabaseResult<void>()>& body);
  // Runs each script in turn in one transaction; the first failure ends it.
  MeetingDatabaseResult<void> runInTransaction(const QList<QByteArray>& scripts);
  MeetingDatabaseResult<void> migrateToV1();
  MeetingDatabaseResult<void> migrateToV2();
  MeetingDatabaseResult<void> migrateToV3();
  MeetingDatabaseResult<void> migrateToV4();
  MeetingDatabaseResult<void> migrateToV5();
  MeetingDatabaseResult<void> migrateToV6();
  MeetingDatabaseResult<void> migrateToV7();
  bool hasSearchIndex();
  bool columnExists(const char* table, const char* column);
  MeetingDatabaseResult<void> addColumnIfMissing(const char* column, const char* alterSql);
};
