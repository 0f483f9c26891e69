#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <sqlite3.h>

#include <cmath>
#include <optional>

// The value forms the application's SQLite files share: times as REAL
// seconds since 1970, kept to the millisecond, and text columns that may be
// NULL. Only code that links SQLite includes this.
namespace SqliteValues {

inline double secondsSince1970(const QDateTime& date) { return double(date.toMSecsSinceEpoch()) / 1000.0; }

inline QDateTime dateFromSeconds(double seconds) {
  return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)), QTimeZone::utc());
}

inline std::optional<QString> columnText(sqlite3_stmt* stmt, int column) {
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return QString::fromUtf8(text, sqlite3_column_bytes(stmt, column));
}

}  // namespace SqliteValues
