/*
 * Stores and reads the meeting items of meet_items in SQLite. A method packs its arguments into a
 * job for queue_ and hands back a future; the job normally opens the connection if needed, then
 * prepares, binds and steps a statement. Column ties the parts together: its values give the order
 * of the column names, the parameter numbers of the insert and the result positions that readItem
 * takes apart. Failures travel as error values inside the future, while a row that readItem can't
 * turn into an item is passed over.
 */
#include "meetings/store/meeting_database.h"
#include "core/uuid_text.h"

#include "meetings/store/meeting_database_sql.h"
#include "platform/base/serial_queue.h"

#include <QStringList>

#include <algorithm>

using namespace MeetingSql;

namespace {

// The item columns in the order every item SELECT reads them and the insert
// binds them.
enum class Column {
  id,
  kind,
  createdAt,
  status,
  title,
  durationSeconds,
  sourceFilename,
  audioPath,
  remoteJobID,
  transcript,
  transcriptJSON,
  summary,
  failureReason,
  finishedAt,
  stopReason,
  attempts,
  promptID,
  promptName,
  promptText,
  diarize,
  audioUploaded,
  lastError,
  // Must stay the last value: the assert below takes the column count from it, 22 + 1 = 23. A new
  // column goes in before it, with its name at the same place in columnNames.
  live,
};

// Entry i names Column(i). The assert compares the counts alone, so two swapped names would still
// build and then send values to the wrong columns.
constexpr const char* columnNames[] = {
    "id",          "kind",          "created_at",     "status",        "title",      "duration_seconds",
    "source_filename", "audio_path", "remote_job_id", "transcript",    "transcript_json", "summary",
    "failure_reason", "finished_at", "stop_reason",   "attempts",      "prompt_id",  "prompt_name",
    "prompt_text", "diarize",       "audio_uploaded", "last_error",    "live_json",
};
constexpr int columnCount = int(std::size(columnNames));
static_assert(columnCount == int(Column::live) + 1);

// Set at creation, or only through setLive: upsert and update leave them.
bool isUpdatable(Column column) {
  // Leaves 19 of the 23 columns. The conflict part of the upsert, the assignments of the update
  // and the update's parameter numbers go through this test, so a change here moves them together.
  return column != Column::id && column != Column::kind && column != Column::createdAt && column != Column::live;
}

// Built at the first call and kept from then on, as are the other static texts here; C++ makes
// that first initialisation thread-safe.
const QByteArray& columnList() {
  static const QByteArray list = [] {
    QByteArrayList names;
    for (const char* name : columnNames) names.append(name);
    return names.join(", ");
  }();
  return list;
}

// Fills in the name at each %1 of the format. For title, "%1 = excluded.%1" becomes "title =
// excluded.title" and "%1 = ?" becomes "title = ?". The parts keep Column order, which the binding
// loop in update relies on.
QByteArray joinedUpdatable(const char* format) {
  QByteArrayList parts;
  for (int i = 0; i < columnCount; ++i) {
    if (!isUpdatable(Column(i))) continue;
    parts.append(QByteArray(format).replace("%1", columnNames[i]));
  }
  return parts.join(", ");
}

// An unknown id inserts all 23 values, live_json among them. A known id takes the conflict branch,
// where excluded stands for the row that was to be inserted; the kind, creation time and live
// value bound for it then have no effect.
const QByteArray& upsertSql() {
  static const QByteArray sql = [] {
    QByteArrayList placeholders;
    for (int i = 0; i < columnCount; ++i) placeholders.append("?");
    return "INSERT INTO meet_items (" + columnList() + ")\nVALUES (" + placeholders.join(", ") +
           ")\nON CONFLICT(id) DO UPDATE SET " + joinedUpdatable("%1 = excluded.%1") + ";";
  }();
  return sql;
}

const QByteArray& updateAssignments() {
  static const QByteArray assignments = joinedUpdatable("%1 = ?");
  return assignments;
}

// The tail follows the last column name directly, so it has to begin with white space, as "\nFROM"
// does.
QByteArray selectItems(const char* tail) { return "SELECT " + columnList() + tail; }

// Long texts that only an item's page shows; a list reads none of them.
bool isListed(Column column) {
  return column != Column::transcript && column != Column::transcriptJSON && column != Column::summary &&
         column != Column::promptText;
}

// The list's columns in item SELECT order, NULL in the place of the others.
QByteArray selectListed(const char* tail) {
  // NULL holds the place of a column that is left out, so readItem can use the same positions for
  // both kinds of SELECT. Transcript, transcript_json and summary sit at 9 to 11, and
  // failure_reason is still found at 12.
  static const QByteArray list = [] {
    QByteArrayList names;
    for (int i = 0; i < columnCount; ++i) names.append(isListed(Column(i)) ? columnNames[i] : "NULL");
    return names.join(", ");
  }();
  return "SELECT " + list + tail;
}

// A count of 3 with ", " gives "?, ?, ?"; a count of 0 gives an empty text. The callers that build
// a status list therefore deal with an empty set before they get here.
QByteArray placeholders(qsizetype count, const char* separator) {
  QByteArrayList marks;
  for (qsizetype i = 0; i < count; ++i) marks.append("?");
  return marks.join(separator);
}

// Sorted by raw value, so equal sets give equal statements.
QStringList sortedStatuses(const QSet<MeetItemStatus>& statuses) {
  // The order in which a QSet is walked is unspecified. The callers run this in the capture list,
  // so the set is turned into a list before the job is queued, and that one list later gives both
  // the number of marks and the bound values.
  QStringList raw;
  for (MeetItemStatus status : statuses) raw.append(rawValue(status));
  std::sort(raw.begin(), raw.end());
  return raw;
}

// The index is SQLite's parameter number, counted from 1, and is passed apart from the column
// because the two differ by statement: title is parameter 5 in the upsert but 2 in the update,
// which skips id, kind and created_at. With no default case, a compiler can warn about a column
// that was added but isn't bound.
void bindColumn(Statement& stmt, const MeetItem& item, Column column, int index) {
  switch (column) {
    case Column::id: stmt.bindText(index, upperUuidText(item.id)); return;
    case Column::kind: stmt.bindText(index, rawValue(item.kind)); return;
    case Column::createdAt: stmt.bindDouble(index, secondsSince1970(item.createdAt)); return;
    case Column::status: stmt.bindText(index, rawValue(item.status)); return;
    case Column::title: stmt.bindText(index, item.title); return;
    case Column::durationSeconds: stmt.bindDouble(index, item.durationSeconds); return;
    case Column::sourceFilename: stmt.bindText(index, item.sourceFilename); return;
    case Column::audioPath: stmt.bindText(index, item.audioPath); return;
    case Column::remoteJobID: stmt.bindText(index, item.remoteJobID); return;
    case Column::transcript: stmt.bindText(index, item.transcript); return;
    case Column::transcriptJSON: stmt.bindText(index, item.transcriptJSON); return;
    case Column::summary: stmt.bindText(index, item.summary); return;
    case Column::failureReason: stmt.bindText(index, item.failureReason); return;
    case Column::finishedAt:
      // An item that hasn't finished stores NULL. The seconds are wrapped in an optional because
      // both arms of the choice need a common type.
      stmt.bindDouble(index, item.finishedAt ? std::optional(secondsSince1970(*item.finishedAt)) : std::nullopt);
      return;
    case Column::stopReason: stmt.bindText(index, item.stopReason); return;
    case Column::attempts: stmt.bindInt(index, item.attempts); return;
    case Column::promptID: stmt.bindText(index, item.promptID); return;
    case Column::promptName: stmt.bindText(index, item.promptName); return;
    case Column::promptText: stmt.bindText(index, item.promptText); return;
    case Column::diarize: stmt.bindInt(index, item.diarize ? 1 : 0); return;
    case Column::audioUploaded: stmt.bindInt(index, item.audioUploaded ? 1 : 0); return;
    case Column::lastError: stmt.bindText(index, item.lastError); return;
    // Reached from upsert alone, since update skips this column.
    case Column::live: {
      // A record without a JSON form is stored as none.
      const std::optional<QByteArray> json = item.live ? item.live->encode() : std::nullopt;
      stmt.bindText(index, json ? std::optional(QString::fromUtf8(*json)) : std::nullopt);
      return;
    }
  }
}

// The type is asked first because sqlite3_column_double turns NULL into 0.0, which would make an
// unknown duration look like a real one of zero seconds.
std::optional<double> columnDouble(sqlite3_stmt* stmt, Column column) {
  if (sqlite3_column_type(stmt, int(column)) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_double(stmt, int(column));
}

// None for a row no reader may see: an unusable id, kind, status or title.
std::optional<MeetItem> readItem(sqlite3_stmt* stmt) {
  // Result positions are taken straight from Column, so the statement has to come from selectItems
  // or selectListed. A SELECT with other columns or another order would be misread without an
  // error.
  const auto text = [stmt](Column column) { return columnText(stmt, int(column)); };
  const std::optional<QUuid> id = uuidFrom(text(Column::id));
  const std::optional<QString> kindText = text(Column::kind);
  const std::optional<QString> statusText = text(Column::status);
  std::optional<QString> title = text(Column::title);
  if (!id || !kindText || !statusText || !title) return std::nullopt;
  const auto kind = fromRawValue<MeetJobKind>(*kindText);
  const auto status = fromRawValue<MeetItemStatus>(*statusText);
  // A kind or status text that matches no known value drops the row here, so a new enum value must
  // have its raw text known to fromRawValue before stored rows can use it.
  if (!kind || !status) return std::nullopt;

  // The remaining columns don't reject a row: a NULL created_at or attempts reads as 0, and a NULL
  // diarize or audio_uploaded as false. Designated initialisers must follow the order in which
  // MeetItem declares its fields.
  MeetItem item{
      .id = *id,
      .kind = *kind,
      .createdAt = dateFromSeconds(sqlite3_column_double(stmt, int(Column::createdAt))),
      .status = *status,
      .title = std::move(*title),
      .durationSeconds = columnDouble(stmt, Column::durationSeconds),
      .sourceFilename = text(Column::sourceFilename),
      .audioPath = text(Column::audioPath),
      .remoteJobID = text(Column::remoteJobID),
      .transcript = text(Column::transcript),
      .transcriptJSON = text(Column::transcriptJSON),
      .summary = text(Column::summary),
      .failureReason = text(Column::failureReason),
      .finishedAt = std::nullopt,
      .stopReason = text(Column::stopReason),
      .attempts = sqlite3_column_int64(stmt, int(Column::attempts)),
      .promptID = text(Column::promptID),
      .promptName = text(Column::promptName),
      .promptText = text(Column::promptText),
      .diarize = sqlite3_column_type(stmt, int(Column::diarize)) != SQLITE_NULL &&
                 sqlite3_column_double(stmt, int(Column::diarize)) != 0.0,
      .audioUploaded = sqlite3_column_int64(stmt, int(Column::audioUploaded)) != 0,
      .lastError = text(Column::lastError),
  };
  if (const auto finished = columnDouble(stmt, Column::finishedAt)) item.finishedAt = dateFromSeconds(*finished);
  if (const auto json = text(Column::live)) item.live = MeetLiveRecord::decode(json->toUtf8());
  return item;
}

// Steps to the end; a stepping error discards what was read.
MeetingDatabaseResult<QList<MeetItem>> collectItems(Statement& stmt) {
  QList<MeetItem> items;
  int result = SQLITE_ROW;
  while ((result = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    // A refused row is left out without an error, so the list can be shorter than the number of
    // rows stepped over.
    if (auto item = readItem(stmt.get())) items.append(std::move(*item));
  }
  if (result != SQLITE_DONE) return std::unexpected(Error::stepFailed);
  return items;
}

}  // namespace

// The job captures connection_ and the item, not this, so running it doesn't touch the
// MeetingDatabase object. The other jobs here are built the same way.
QFuture<MeetingDatabaseResult<void>> MeetingDatabase::upsert(MeetItem item) {
  return queue_->submit([connection = connection_, item = std::move(item)]() -> MeetingDatabaseResult<void> {
    const auto db = connection->openIfNeeded();
    if (!db) return std::unexpected(db.error());
    Statement stmt(*db, upsertSql());
    if (!stmt) return std::unexpected(Error::prepareFailed);
    // Columns count from 0 and parameters from 1, so id goes to parameter 1 and live to parameter
    // 23.
    for (int i = 0; i < columnCount; ++i) bindColumn(stmt, item, Column(i), i + 1);
    if (sqlite3_step(stmt.get()) != SQLITE_DONE) return std::unexpected(Error::stepFailed);
    return {};
  });
}

// Writes 19 columns from the item, so it must carry the full texts: one read by fetchPage has no
// transcript, transcript JSON, summary or prompt text, and saving it would overwrite the stored
// ones. The status test is part of the UPDATE itself, so no other write can slip in between test
// and change. An empty set drops the test, while in setTitle it refuses the change.
QFuture<MeetingDatabaseResult<bool>> MeetingDatabase::update(MeetItem item, QSet<MeetItemStatus> ifStatusIn) {
  return queue_->submit([connection = connection_, item = std::move(item),
                         statuses = sortedStatuses(ifStatusIn)]() -> MeetingDatabaseResult<bool> {
    const auto db = connection->openIfNeeded();
    if (!db) return std::unexpected(db.error());
    QByteArray sql = "UPDATE meet_items SET " + updateAssignments() + " WHERE id = ?";
    if (!statuses.isEmpty()) sql += " AND status IN (" + placeholders(statuses.size(), ", ") + ")";
    sql += ";";
    Statement stmt(*db, sql);
    if (!stmt) return std::unexpected(Error::prepareFailed);
    // Parameters are numbered as they appear in the text: the assignments take 1 to 19, the id 20,
    // and the statuses start at 21. The loop must skip the same columns as joinedUpdatable, or the
    // values after the first difference land in the wrong place.
    int index = 1;
    for (int i = 0; i < columnCount; ++i) {
      if (isUpdatable(Column(i))) bindColumn(stmt, item, Column(i), index++);
    }
    stmt.bindText(index++, upperUuidText(item.id));
    for (const QString& status : statuses) stmt.bindText(index++, status);
    return stepChanged(*db, stmt);
  });
}

// Writes the title alone, so other columns that changed since the caller read the item keep their
// values.
QFuture<MeetingDatabaseResult<bool>> MeetingDatabase::setTitle(QUuid itemID, QString title,
                                                               QSet<MeetItemStatus> ifStatusIn) {
  return queue_->submit([connection = connection_, itemID, title = std::move(title),
                         statuses = sortedStatuses(ifStatusIn)]() -> MeetingDatabaseResult<bool> {
    // Without a status nothing may be renamed: no statement runs.
    if (statuses.isEmpty()) return false;
    const auto db = connection->openIfNeeded();
    if (!db) return std::unexpected(db.error());
    Statement stmt(*db, "UPDATE meet_items SET title = ? WHERE id = ? AND status IN (" +
                            placeholders(statuses.size(), ", ") + ");");
    if (!stmt) return std::unexpected(Error::prepareFailed);
    stmt.bindText(1, title);
    stmt.bindText(2, upperUuidText(itemID));
    int index = 3;
    for (const QString& status : statuses) stmt.bindText(index++, status);
    return stepChanged(*db, stmt);
  });
}

// Replaces the live record of an existing row, which upsert and update leave as it is. Passing no
// record sets live_json to NULL.
QFuture<MeetingDatabaseResult<bool>> MeetingDatabase::setLive(QUuid itemID, std::optional<MeetLiveRecord> record) {
  return queue_->submit([connection = connection_, itemID, record = std::move(record)]() -> MeetingDatabaseResult<bool> {
    // Writing NULL for a record we cannot encode would lose the stored one
    // and still report success.
    const std::optional<QByteArray> json = record ? record->encode() : std::nullopt;
    // The JSON is absent both when there is no record and when encoding failed, so the record has
    // to be tested too. This comes before the connection is opened, and the stored value stays as
    // it was.
    if (record && !json) return std::unexpected(Error::unencodable);
    const auto db = connection->openIfNeeded();
    if (!db) return std::unexpected(db.error());
    Statement stmt(*db, "UPDATE meet_items SET live_json = ? WHERE id = ?;");
    if (!stmt) return std::unexpected(Error::prepareFailed);
    stmt.bindText(1, json ? std::optional(QString::fromUtf8(*json)) : std::nullopt);
    stmt.bindText(2, upperUuidText(itemID));
    return stepChanged(*db, stmt);
  });
}

// Replaces the path but lets the duration only grow: a stored 120.5 with a new 90 stays 120.5, and
// a stored NULL with 90 becomes 90. COALESCE is needed because SQLite's MAX with several arguments
// gives NULL as soon as one of them is NULL.
QFuture<MeetingDatabaseResult<bool>> MeetingDatabase::setAudio(QUuid itemID, QString path, double durationSeconds) {
  return queue_->submit(
      [connection = connection_, itemID, path = std::move(path), durationSeconds]() -> MeetingDatabaseResult<bool> {
        const auto db = connection->openIfNeeded();
        if (!db) return std::unexpected(db.error());
        Statement stmt(*db,
                       "UPDATE meet_items SET audio_path = ?,\n"
                       "    duration_seconds = MAX(COALESCE(duration_seconds, 0), ?)\n"
                       "WHERE id = ?;");
        if (!stmt) return std::unexpected(Error::prepareFailed);
        stmt.bindText(1, path);
        stmt.bindDouble(2, durationSeconds);
        stmt.bindText(3, upperUuidText(itemID));
        return stepChanged(*db, stmt);
      });
}

QFuture<MeetingDatabaseResult<void>> MeetingDatabase::deleteItem(QUuid id) {
  return queue_->submit([connection = connection_, id]() -> MeetingDatabaseResult<void> {
    const auto db = connection->openIfNeeded();
    if (!db) return std::unexpected(db.error());
    // The row and the note that its text is still to be erased go together.
    if (auto begun = exec(*db, "BEGIN IMMEDIATE;"); !begun) return begun;
    auto deleted = execute(*db, "DELETE FROM meet_items WHERE id = ?;", upperUuidText(id));
    // Has to be read straight after the DELETE, since the statements below change the count. A
    // DELETE that matches no row is no error to SQLite, so an unknown id leaves this false and the
    // call still succeeds.
    const bool gone = deleted && sqlite3_changes(*db) > 0;
    // The counter row is made on first use. With an empty table the UPDATE touches nothing and the
    // INSERT adds a row with 1; the next delete raises it to 2 and the INSERT finds a row already
    // there. In the reverse order the first delete would count as 2.
    if (gone && connection->searchIndexed) {
      // Counted up, so a pass under way tells a later delete from those it erased.
      deleted = exec(*db, "UPDATE meet_search_upkeep SET erase_pending = erase_pending + 1;\n"
                          "INSERT INTO meet_search_upkeep (erase_pending) SELECT 1\n"
                          "WHERE NOT EXISTS (SELECT 1 FROM meet_search_upkeep);");
    }
    // Runs also when no row was deleted, as the transaction has to be closed either way. A failed
    // commit falls into the rollback below.
    if (deleted) deleted = exec(*db, "COMMIT;");
    if (!deleted) {
      // SQLite may already have rolled back by itself after some errors. This call then fails,
      // which is why its result is ignored and the first error is the one returned.
      sqlite3_exec(*db, "ROLLBACK;", nullptr, nullptr, nullptr);
      return deleted;
    }
    // Comes after the commit, so a delete that was rolled back erases nothing. The delete already
    // stands at this point, and the caller is told of success whatever happens here.
    if (gone) connection->eraseDeletedText();
    return {};
  });
}

// Pages from newest to oldest, starting just after the cursor. Take rows (20, B), (20, A) and (10,
// C) with a limit of 1: after (20, B) the tie branch finds (20, A), and after that the smaller
// time finds (10, C). LIMIT counts rows before readItem drops unusable ones, so a short page need
// not be the last. The items lack the long texts.
QFuture<MeetingDatabaseResult<QList<MeetItem>>> MeetingDatabase::fetchPage(MeetJobKind kind, int limit,
                                                                           std::optional<MeetPageCursor> after) {
  return queue_->submit([connection = connection_, kind, limit, after]() -> MeetingDatabaseResult<QList<MeetItem>> {
    const auto db = connection->openIfNeeded();
    if (!db) return std::unexpected(db.error());
    // Ties of creation time are ordered by id, and the cursor carries both,
    // so a page boundary inside a tie neither skips nor repeats a row.
    Statement stmt(*db, selectListed(after ? "\nFROM meet_items\nWHERE kind = ?"
                                            " AND (created_at < ? OR (created_at = ? AND id < ?))"
                                            " ORDER BY created_at DESC, id DESC LIMIT ?;"
                                          : "\nFROM meet_items\nWHERE kind = ?"
                                            " ORDER BY created_at DESC, id DESC LIMIT ?;"));
    if (!stmt) return std::unexpected(Error::prepareFailed);
    std::vector<Bind> binds{rawValue(kind)};
    if (after) {
      // The time is bound twice, for the "earlier" and the "same time" branch. The id must be in
      // the upper-case form used for storing, because SQLite compares it as text.
      const double seconds = secondsSince1970(after->createdAt);
      binds.insert(binds.end(), {seconds, seconds, upperUuidText(after->id)});
    }
    binds.emplace_back(qint64(limit));
    stmt.bind(binds);
    return collectItems(stmt);
  });
}

// Reads the full item, long texts included. No row with this id and a row that readItem refuses
// both give an empty optional, not an error.
QFuture<MeetingDatabaseResult<std::optional<MeetItem>>> MeetingDatabase::fetchItem(QUuid id) {
  return queue_->submit([connection = connection_, id]() -> MeetingDatabaseResult<std::optional<MeetItem>> {
    const auto db = connection->openIfNeeded();
    if (!db) return std::unexpected(db.error());
    Statement stmt(*db, selectItems("\nFROM meet_items\nWHERE id = ?;"));
    if (!stmt) return std::unexpected(Error::prepareFailed);
    stmt.bindText(1, upperUuidText(id));
    auto items = collectItems(stmt);
    if (!items) return std::unexpected(items.error());
    if (items->isEmpty()) return std::optional<MeetItem>();
    return std::optional<MeetItem>(items->takeFirst());
  });
}

// Gives the items whose status is one of the six listed here, oldest first and with their long
// texts. The names are written out in the SQL and must match the raw values that bindColumn
// stores; a status missing from the list is not picked up.
QFuture<MeetingDatabaseResult<QList<MeetItem>>> MeetingDatabase::fetchResumable() {
  return queue_->submit([connection = connection_]() -> MeetingDatabaseResult<QList<MeetItem>> {
    const auto db = connection->openIfNeeded();
    if (!db) return std::unexpected(db.error());
    Statement stmt(*db, selectItems("\nFROM meet_items\nWHERE status IN ('recording', 'mixing', 'queued', 'uploading', "
                                    "'processing', 'waitingForNetwork')\nORDER BY created_at ASC;"));
    if (!stmt) return std::unexpected(Error::prepareFailed);
    return collectItems(stmt);
  });
}

// Same order and same full columns as fetchResumable, but for a single status.
QFuture<MeetingDatabaseResult<QList<MeetItem>>> MeetingDatabase::fetchItems(MeetItemStatus status) {
  return queue_->submit([connection = connection_, status]() -> MeetingDatabaseResult<QList<MeetItem>> {
    const auto db = connection->openIfNeeded();
    if (!db) return std::unexpected(db.error());
    Statement stmt(*db, selectItems("\nFROM meet_items\nWHERE status = ?\nORDER BY created_at ASC;"));
    if (!stmt) return std::unexpected(Error::prepareFailed);
    stmt.bindText(1, rawValue(status));
    return collectItems(stmt);
  });
}

// Counts in SQL, so rows that readItem would refuse are included and the number can exceed what
// paging through fetchPage yields.
QFuture<MeetingDatabaseResult<qint64>> MeetingDatabase::totalCount(MeetJobKind kind) {
  return queue_->submit([connection = connection_, kind]() -> MeetingDatabaseResult<qint64> {
    const auto db = connection->openIfNeeded();
    if (!db) return std::unexpected(db.error());
    Statement stmt(*db, "SELECT COUNT(*) FROM meet_items WHERE kind = ?;");
    if (!stmt) return std::unexpected(Error::prepareFailed);
    stmt.bindText(1, rawValue(kind));
    if (sqlite3_step(stmt.get()) == SQLITE_ROW) return sqlite3_column_int64(stmt.get(), 0);
    return qint64(0);
  });
}
