// The search over ready items.

#include "meetstore/meeting_database.h"
#include "core/uuid_text.h"

#include "meetstore/meeting_database_sql.h"
#include "platform/serial_queue.h"

using namespace MeetingSql;

namespace {

// A WHERE clause and its values. The nth "?" in sql takes the nth entry of binds, so whatever
// extends one must extend the other in the same order.
struct Filter {
  QByteArray sql;
  std::vector<Bind> binds;
};

// The search text as literal LIKE text: the escape character itself first,
// then the two wildcards.
QString likeEscaped(QString text) {
  // With "50%" the result is "50\%". Escaping the backslash last would double the one just added,
  // and the percent sign would be a wildcard again.
  text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  text.replace(QLatin1Char('%'), QStringLiteral("\\%"));
  text.replace(QLatin1Char('_'), QStringLiteral("\\_"));
  return text;
}

// Empty text means no search, not a search that matches everything. "a_b" becomes "%a\_b%", a
// match anywhere in the column.
std::optional<QString> patternFor(const std::optional<QString>& matching) {
  if (!matching || matching->isEmpty()) return std::nullopt;
  return QLatin1Char('%') + likeEscaped(*matching) + QLatin1Char('%');
}

// Refers to meet_items.id of the outer query, so it works only where that table is named without
// an alias. EXISTS yields 0 or 1, so an item with several matching names still gives one row.
// Takes one bind.
const char* const speakerMatch =
    "EXISTS (SELECT 1 FROM meet_speaker_names n WHERE n.item_id = meet_items.id AND n.display_name LIKE ? ESCAPE '\\')";
const char* const correctionMatch =
    "EXISTS (SELECT 1 FROM meet_word_corrections c WHERE c.item_id = meet_items.id AND c.replacement LIKE ? "
    "ESCAPE '\\')";

// Builds the conditions that the page query and the count share, so both select by the same rules.
// The result stays open to further " AND ..." parts, even in the "0" case.
Filter readyFilter(const QList<MeetJobKind>& kinds, const std::optional<QDateTime>& from,
                   const std::optional<QDateTime>& to, const std::optional<QString>& pattern) {
  // No kinds: nothing matches, whatever the other filters say.
  if (kinds.isEmpty()) return {"0", {}};
  Filter filter;
  QByteArrayList marks;
  // The status comes first because its placeholder does: two kinds give "status = ? AND kind IN
  // (?,?)" and three binds.
  filter.binds.emplace_back(rawValue(MeetItemStatus::ready));
  for (MeetJobKind kind : kinds) {
    marks.append("?");
    filter.binds.emplace_back(rawValue(kind));
  }
  filter.sql = "status = ? AND kind IN (" + marks.join(",") + ")";
  if (from) {
    filter.sql += " AND created_at >= ?";
    filter.binds.emplace_back(secondsSince1970(*from));
  }
  if (to) {
    // The end is exclusive and the start inclusive, so adjoining ranges never share an item.
    filter.sql += " AND created_at < ?";
    filter.binds.emplace_back(secondsSince1970(*to));
  }
  if (pattern) {
    filter.sql += QByteArray(" AND (title LIKE ? ESCAPE '\\' OR source_filename LIKE ? ESCAPE '\\'") +
                  " OR summary LIKE ? ESCAPE '\\' OR transcript LIKE ? ESCAPE '\\' OR " + speakerMatch + " OR " +
                  correctionMatch + ")";
    // One bind for each of the six LIKEs above: title, file name, summary, transcript, speaker,
    // correction.
    for (int i = 0; i < 6; ++i) filter.binds.emplace_back(*pattern);
  }
  return filter;
}

}  // namespace

QFuture<MeetingDatabaseResult<QList<MeetReadyRow>>> MeetingDatabase::fetchReadyRows(
    QList<MeetJobKind> kinds, std::optional<QDateTime> from, std::optional<QDateTime> to,
    std::optional<QString> matching, int limit, std::optional<MeetPageCursor> after) {
  // The pattern is built before the work is queued, and the task captures the connection and its
  // own arguments instead of this.
  return queue_->submit([connection = connection_, kinds = std::move(kinds), from = std::move(from),
                         to = std::move(to), pattern = patternFor(matching), limit,
                         after = std::move(after)]() -> MeetingDatabaseResult<QList<MeetReadyRow>> {
    const auto db = connection->openIfNeeded();
    if (!db) return std::unexpected(db.error());
    Filter filter = readyFilter(kinds, from, to, pattern);
    // Continues strictly after the cursor in the ORDER BY below, with the id breaking ties. After
    // a cursor at second 100 with id "B...", a row at 100 with "A..." follows and one with "C..."
    // does not.
    if (after) {
      filter.sql += " AND (created_at < ? OR (created_at = ? AND id < ?))";
      const double seconds = secondsSince1970(after->createdAt);
      filter.binds.insert(filter.binds.end(), {seconds, seconds, upperUuidText(after->id)});
    }
    // Binds follow the placeholders' order in the statement: SELECT list, WHERE, LIMIT. A search
    // over one kind without dates or cursor has 6 + 8 + 1 = 15.
    std::vector<Bind> binds;
    // Constant zeros keep columns 6 to 9 in place without a search, so the reading loop needs no
    // special case and matchedIn stays empty.
    QByteArray matchColumns = "0, 0, 0, 0";
    if (pattern) {
      // Where the text was found: title or file name, summary, transcript or
      // a correction's replacement, a speaker's name.
      matchColumns = QByteArray("(title LIKE ? ESCAPE '\\' OR source_filename LIKE ? ESCAPE '\\'), ") +
                     "summary LIKE ? ESCAPE '\\', (transcript LIKE ? ESCAPE '\\' OR " + correctionMatch + "), " +
                     speakerMatch;
      for (int i = 0; i < 6; ++i) binds.emplace_back(*pattern);
    }
    binds.insert(binds.end(), filter.binds.begin(), filter.binds.end());
    // SQLite takes a negative limit as no limit.
    binds.emplace_back(qint64(limit));
    Statement stmt(*db, "SELECT id, kind, created_at, title, duration_seconds, summary, " + matchColumns +
                            "\nFROM meet_items WHERE " + filter.sql + " ORDER BY created_at DESC, id DESC LIMIT ?;");
    if (!stmt) return std::unexpected(Error::prepareFailed);
    stmt.bind(binds);

    QList<MeetReadyRow> rows;
    int result = SQLITE_ROW;
    while ((result = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      sqlite3_stmt* row = stmt.get();
      const auto id = uuidFrom(columnText(row, 0));
      const auto kindText = columnText(row, 1);
      const auto kind = kindText ? fromRawValue<MeetJobKind>(*kindText) : std::nullopt;
      auto title = columnText(row, 3);
      // Skipped rows have already used up part of the limit, so a page can be shorter than asked
      // while more rows follow.
      if (!id || !kind || !title) continue;
      MeetReadyRow ready{.id = *id,
                         .kind = *kind,
                         .createdAt = dateFromSeconds(sqlite3_column_double(row, 2)),
                         .title = std::move(*title),
                         .durationSeconds = std::nullopt,
                         .summary = columnText(row, 5),
                         .matchedIn = {}};
      // SQLite reads NULL as 0.0, so the type check keeps an unknown duration apart from zero.
      if (sqlite3_column_type(row, 4) != SQLITE_NULL) ready.durationSeconds = sqlite3_column_double(row, 4);
      const MeetReadyRow::Field fields[] = {MeetReadyRow::Field::title, MeetReadyRow::Field::summary,
                                            MeetReadyRow::Field::transcript, MeetReadyRow::Field::speaker};
      // The order of fields must match that of matchColumns. A NULL summary makes its LIKE NULL,
      // which reads as 0: no match.
      for (int i = 0; i < 4; ++i) {
        if (sqlite3_column_int64(row, 6 + i) != 0) ready.matchedIn.append(fields[i]);
      }
      rows.append(std::move(ready));
    }
    // An error midway discards the rows read so far instead of passing them off as a full page.
    if (result != SQLITE_DONE) return std::unexpected(Error::stepFailed);
    return rows;
  });
}

// Takes neither cursor nor limit, so the count covers all pages of the same search.
QFuture<MeetingDatabaseResult<qint64>> MeetingDatabase::countReady(QList<MeetJobKind> kinds,
                                                                   std::optional<QDateTime> from,
                                                                   std::optional<QDateTime> to,
                                                                   std::optional<QString> matching) {
  return queue_->submit([connection = connection_, kinds = std::move(kinds), from = std::move(from),
                         to = std::move(to), pattern = patternFor(matching)]() -> MeetingDatabaseResult<qint64> {
    const auto db = connection->openIfNeeded();
    if (!db) return std::unexpected(db.error());
    const Filter filter = readyFilter(kinds, from, to, pattern);
    Statement stmt(*db, "SELECT COUNT(*) FROM meet_items WHERE " + filter.sql + ";");
    if (!stmt) return std::unexpected(Error::prepareFailed);
    stmt.bind(filter.binds);
    if (sqlite3_step(stmt.get()) == SQLITE_ROW) return sqlite3_column_int64(stmt.get(), 0);
    return qint64(0);
  });
}
