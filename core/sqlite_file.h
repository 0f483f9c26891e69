#pragma once

#include "core/damaged_store_notice.h"
#include "platform/base/kept_aside_file.h"
#include "platform/base/log.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSet>
#include <QString>

#include <sqlite3.h>

#include <expected>
#include <mutex>
#include <optional>

// Opening one of the application's SQLite files so that a damaged one does
// not fail every later call. Only code that links SQLite includes this.
namespace SqliteFile {

// SQLite's code for one statement prepared and stepped once.
inline int probe(sqlite3* db, const QByteArray& sql) {
  sqlite3_stmt* stmt = nullptr;
  int code = sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &stmt, nullptr);
  if (code == SQLITE_OK) code = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  return code;
}

// Why the open file is no usable database, or none. Looked at is what every
// call reads: the header (a file that is no database), the schema, and the
// way from each table's and index's root to its first row. Damage deeper in
// a table fails only the calls that read it and is not looked for: a check
// of every page costs about a second per gigabyte, on every start, before
// the first read. Only damage counts; a busy file or a failed read is no
// reason to replace it.
inline std::optional<QString> damage(sqlite3* db) {
  const auto damaged = [](int code) { return (code & 0xff) == SQLITE_NOTADB || (code & 0xff) == SQLITE_CORRUPT; };
  const auto finding = [&](int code) -> std::optional<QString> {
    if (damaged(code)) return QString::fromUtf8(sqlite3_errmsg(db));
    return std::nullopt;
  };
  if (auto found = finding(probe(db, "PRAGMA user_version;"))) return found;

  // Tables and indexes with pages of their own (virtual tables have none).
  QList<QByteArray> reads;
  {
    sqlite3_stmt* stmt = nullptr;
    int code = sqlite3_prepare_v2(db,
                                  "SELECT type, name, tbl_name FROM sqlite_master\n"
                                  "WHERE type IN ('table', 'index') AND rootpage > 0;",
                                  -1, &stmt, nullptr);
    const auto quoted = [](const unsigned char* text) {
      return '"' + QByteArray(reinterpret_cast<const char*>(text)).replace('"', "\"\"") + '"';
    };
    while (code == SQLITE_OK && (code = sqlite3_step(stmt)) == SQLITE_ROW) {
      const QByteArray type(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
      const QByteArray name = quoted(sqlite3_column_text(stmt, 1));
      // No column is read, so a long row's overflow pages are not either.
      reads.append(type == "table" ? "SELECT 1 FROM " + name + " NOT INDEXED LIMIT 1;"
                                   : "SELECT 1 FROM " + quoted(sqlite3_column_text(stmt, 2)) + " INDEXED BY " +
                                         name + " LIMIT 1;");
    }
    if (code == SQLITE_ROW || code == SQLITE_DONE) code = SQLITE_OK;
    if (damaged(code)) {
      QString message = QString::fromUtf8(sqlite3_errmsg(db));
      sqlite3_finalize(stmt);
      return message;
    }
    sqlite3_finalize(stmt);
  }
  // An index the planner cannot scan whole (a partial one) fails to
  // prepare, which is no damage.
  for (const QByteArray& sql : reads) {
    if (auto found = finding(probe(db, sql))) return found;
  }
  return std::nullopt;
}

// The file and what tells the user when it had to be replaced.
struct Store {
  QString path;
  const Log* log = nullptr;
  QString noticeSummary;  // the notification's title
  QString noticeCode;     // its text, from the error catalogue
};

// Opens the file read-write, creating it when missing. A file that is no
// database or is damaged is closed and moved aside with its journal files
// as "<path>.corrupt-<UTC time>" (and "-wal", "-shm", "-journal" after that
// name, so the kept copy opens as it was); one log line and a notice to the
// user say so, and a new file takes its place. The handle, or SQLite's code
// when no file could be opened.
inline std::expected<sqlite3*, int> open(const Store& store) {
  const QByteArray name = QFile::encodeName(store.path);
  const auto openHandle = [&name]() -> std::expected<sqlite3*, int> {
    sqlite3* handle = nullptr;
    const int code =
        sqlite3_open_v2(name.constData(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr);
    if (code == SQLITE_OK && handle) return handle;
    sqlite3_close_v2(handle);
    return std::unexpected(code == SQLITE_OK ? SQLITE_CANTOPEN : code);
  };
  auto handle = openHandle();
  if (!handle) return handle;
  const std::optional<QString> reason = damage(*handle);
  if (!reason) return handle;
  // Closing the last connection would fold the write-ahead log into the
  // damaged file and delete it: both are kept as they are.
  sqlite3_db_config(*handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_close_v2(*handle);

  const QString fileName = QFileInfo(store.path).fileName();
  const auto moved = KeptAside::move(store.path, QStringLiteral("corrupt"),
                                     {QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")});
  if (!moved) {
    // Every later call opens again and fails the same way: said once.
    static std::mutex mutex;
    static QSet<QString> reported;
    std::lock_guard lock(mutex);
    if (!reported.contains(store.path)) {
      reported.insert(store.path);
      store.log->error(QStringLiteral("%1 is damaged (%2) and could not be kept aside: %3")
                           .arg(fileName, *reason, moved.error()));
    }
    return std::unexpected(SQLITE_CORRUPT);
  }
  QString line = QStringLiteral("%1 is damaged (%2); kept as %3, a new one takes its place")
                     .arg(fileName, *reason, QFileInfo(moved->keptPath).fileName());
  if (!moved->companionFailure.isEmpty()) line += QStringLiteral(" (not moved: %1)").arg(moved->companionFailure);
  store.log->error(line);
  DamagedStoreNotice::show(store.noticeSummary, store.noticeCode);
  return openHandle();
}

// The settings every connection of ours uses: a write-ahead log, foreign
// keys, and deleted rows leave no text behind in free pages.
inline void useConnectionSettings(sqlite3* db) {
  for (const char* sql : {"PRAGMA journal_mode=WAL;", "PRAGMA synchronous=NORMAL;", "PRAGMA foreign_keys=ON;",
                          "PRAGMA secure_delete=ON;"}) {
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  }
}

}  // namespace SqliteFile
