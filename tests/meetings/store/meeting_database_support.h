/*
 * These helpers build fully specified items, block on a QFuture, and run raw SQL through a
 * separate sqlite3 handle. In RawDb the reads of single values, of the schema version and of
 * column names go through rows(), so they share its rendering of NULL and its handling of a
 * statement that does not compile. SQL errors are recorded as non-fatal gtest failures, so the
 * calling test carries on after them.
 */
#pragma once

// Helpers of the meetings database tests: waiting for results, items with
// every field chosen, and a second connection that reads and writes the file
// the way the application never would.

#include "meetings/store/meeting_database.h"
#include "tests/support/qt_printers.h"

#include <QDateTime>
#include <QFile>
#include <QFuture>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QUuid>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace MeetDbTest {

// Blocks the calling thread without running its event loop, so a future that needs this thread's
// events to finish would never return.
template <class T>
T wait(QFuture<T> future) {
  future.waitForFinished();
  return future.result();
}

// The cast drops anything below a millisecond: at(1.5) is 1500 ms after the epoch, at(0.0004) is
// the epoch itself.
inline QDateTime at(double seconds) {
  return QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000), QTimeZone::utc());
}

// QUuid prints lower-case hex, and SQLite compares text by case unless told otherwise, hence the
// conversion.
inline QString idText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// Each call draws a new random id, so two items with the same arguments are still different rows.
inline MeetItem item(MeetJobKind kind, double createdAt, MeetItemStatus status = MeetItemStatus::ready,
                     QString title = QStringLiteral("Weekly sync")) {
  return MeetItem{.id = QUuid::createUuid(),
                  .kind = kind,
                  .createdAt = at(createdAt),
                  .status = status,
                  .title = std::move(title),
                  .durationSeconds = std::nullopt,
                  .sourceFilename = std::nullopt,
                  .audioPath = std::nullopt,
                  .remoteJobID = std::nullopt,
                  .transcript = std::nullopt,
                  .transcriptJSON = std::nullopt,
                  .summary = std::nullopt,
                  .failureReason = std::nullopt,
                  .finishedAt = std::nullopt,
                  .stopReason = std::nullopt,
                  .promptID = std::nullopt,
                  .promptName = std::nullopt,
                  .promptText = std::nullopt,
                  .lastError = std::nullopt};
}

// A plain connection of the test's own on a database file.
class RawDb {
 public:
  explicit RawDb(const QString& path) {
    EXPECT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db_), SQLITE_OK);
  }
  // sqlite3_close refuses while a statement is still open, which is why rows() finalizes its own.
  ~RawDb() { sqlite3_close(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  void exec(const QString& sql) {
    char* message = nullptr;
    const int result = sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &message);
    EXPECT_EQ(result, SQLITE_OK) << (message ? message : "") << "\n" << sql.toStdString();
    // SQLite allocated the message; freeing a null one does nothing.
    sqlite3_free(message);
  }

  // Every row's columns joined by "|", NULL as "∅".
  QStringList rows(const QString& sql) {
    QStringList out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db_) << "\n" << sql.toStdString();
      return out;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      QStringList columns;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        // The type is asked first, because sqlite3_column_text may convert the value and leave its
        // type undefined.
        columns.append(sqlite3_column_type(stmt, i) == SQLITE_NULL
                           ? QStringLiteral("∅")
                           : QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i))));
      }
      out.append(columns.join(QLatin1Char('|')));
    }
    sqlite3_finalize(stmt);
    return out;
  }

  // No row gives a null QString, while a row holding NULL gives "∅", so the two can be told apart.
  QString value(const QString& sql) {
    const QStringList all = rows(sql);
    return all.isEmpty() ? QString() : all.first();
  }

  int userVersion() { return value(QStringLiteral("PRAGMA user_version;")).toInt(); }

  // An unknown table gives an empty list, not an error.
  QStringList columns(const QString& table) {
    QStringList names;
    for (const QString& row : rows(QStringLiteral("SELECT name FROM pragma_table_info('%1');").arg(table))) {
      names.append(row);
    }
    return names;
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace MeetDbTest
