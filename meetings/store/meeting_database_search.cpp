// The search over ready items.

#include "meetings/store/meeting_database.h"
#include "core/uuid_text.h"

#include "meetings/store/meeting_database_sql.h"
#include "platform/serial_queue.h"

#include <algorithm>

using namespace MeetingSql;

namespace {

struct Filter {
  QByteArray sql;
  std::vector<Bind> binds;
};

// The search text as literal LIKE text: the escape character itself first,
// then the two wildcards.
QString likeEscaped(QString text) {
  text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  text.replace(QLatin1Char('%'), QStringLiteral("\\%"));
  text.replace(QLatin1Char('_'), QStringLiteral("\\_"));
  return text;
}

// SQLite's lower(): ASCII letters only, as the index was written.
QString asciiLower(QString text) {
  for (QChar& c : text) {
    if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + ('a' - 'A'));
  }
  return text;
}

// What one search looks for: the LIKE pattern, which decides, and the index
// query that finds the same items when the index can answer exactly.
struct SearchText {
  QString pattern;
  std::optional<QString> phrase;
};

std::optional<SearchText> searchTextFor(const std::optional<QString>& matching) {
  if (!matching || matching->isEmpty()) return std::nullopt;
  SearchText search{QLatin1Char('%') + likeEscaped(*matching) + QLatin1Char('%'), std::nullopt};
  // Trigrams hold three characters, so a shorter text has none to look up.
  // A NUL ends LIKE's pattern early, with a meaning no phrase has.
  const QByteArray utf8 = matching->toUtf8();
  const auto characters = std::count_if(utf8.begin(), utf8.end(), [](char b) { return (b & 0xC0) != 0x80; });
  if (characters >= 3 && !utf8.contains('\0')) {
    // One quoted phrase: inside quotes every character is text, a doubled
    // quote is a quote, and none of FTS5's query syntax applies.
    QString quoted = asciiLower(*matching);
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    search.phrase = QLatin1Char('"') + quoted + QLatin1Char('"');
  }
  return search;
}

const char* const speakerMatch =
    "EXISTS (SELECT 1 FROM meet_speaker_names n WHERE n.item_id = meet_items.id AND n.display_name LIKE ? ESCAPE '\\')";
const char* const correctionMatch =
    "EXISTS (SELECT 1 FROM meet_word_corrections c WHERE c.item_id = meet_items.id AND c.replacement LIKE ? "
    "ESCAPE '\\')";

// The item's own columns match in the index exactly as LIKE would. The edits
// row joins all of an item's names (and replacements) into one text, where a
// phrase could run from one name into the next, so LIKE confirms those.
QByteArray indexedMatch(const SearchText& search, std::vector<Bind>& binds) {
  binds.insert(binds.end(), {*search.phrase, *search.phrase, search.pattern, search.pattern});
  return QByteArray(
             " AND (meet_items.rowid IN (SELECT rowid FROM meet_search_items WHERE meet_search_items MATCH ?)"
             " OR (meet_items.rowid IN (SELECT rowid FROM meet_search_edits WHERE meet_search_edits MATCH ?) AND (") +
         speakerMatch + " OR " + correctionMatch + ")))";
}

QByteArray scannedMatch(const SearchText& search, std::vector<Bind>& binds) {
  for (int i = 0; i < 6; ++i) binds.emplace_back(search.pattern);
  return QByteArray(" AND (title LIKE ? ESCAPE '\\' OR source_filename LIKE ? ESCAPE '\\'") +
         " OR summary LIKE ? ESCAPE '\\' OR transcript LIKE ? ESCAPE '\\' OR " + speakerMatch + " OR " +
         correctionMatch + ")";
}

// Ready items of the kinds in [from, to), before any text is matched.
Filter readyFilter(const QList<MeetJobKind>& kinds, const std::optional<QDateTime>& from,
                   const std::optional<QDateTime>& to) {
  // No kinds: nothing matches, whatever the other filters say.
  if (kinds.isEmpty()) return {"0", {}};
  Filter filter;
  QByteArrayList marks;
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
    filter.sql += " AND created_at < ?";
    filter.binds.emplace_back(secondsSince1970(*to));
  }
  return filter;
}

void addTextMatch(Filter& filter, const std::optional<SearchText>& search, bool indexed) {
  if (!search) return;
  filter.sql += indexed && search->phrase ? indexedMatch(*search, filter.binds) : scannedMatch(*search, filter.binds);
}

// Where the text was found, in MeetReadyRow::Field order: title or file
// name, summary, transcript or a correction's replacement, a speaker's name.
// Together they are the text match itself.
Filter matchColumns(const std::optional<SearchText>& search) {
  if (!search) return {"0, 0, 0, 0", {}};
  Filter columns{QByteArray("(title LIKE ? ESCAPE '\\' OR source_filename LIKE ? ESCAPE '\\'), ") +
                     "summary LIKE ? ESCAPE '\\', (transcript LIKE ? ESCAPE '\\' OR " + correctionMatch + "), " +
                     speakerMatch,
                 {}};
  for (int i = 0; i < 6; ++i) columns.binds.emplace_back(search->pattern);
  return columns;
}

// Ready rows newest first: the match columns, then the filter, then a LIMIT.
QByteArray readyRowsSql(const Filter& columns, const Filter& filter) {
  return "SELECT id, kind, created_at, title, duration_seconds, summary, " + columns.sql +
         "\nFROM meet_items WHERE " + filter.sql + " ORDER BY created_at DESC, id DESC LIMIT ?;";
}

std::vector<Bind> readyRowsBinds(const Filter& columns, const Filter& filter, qint64 limit) {
  std::vector<Bind> binds = columns.binds;
  binds.insert(binds.end(), filter.binds.begin(), filter.binds.end());
  binds.emplace_back(limit);
  return binds;
}

struct StepRow {
  bool matched = false;
  std::optional<MeetReadyRow> ready;  // none when unreadable: skipped, yet counted by LIMIT
};

StepRow stepRow(sqlite3_stmt* row) {
  const MeetReadyRow::Field fields[] = {MeetReadyRow::Field::title, MeetReadyRow::Field::summary,
                                        MeetReadyRow::Field::transcript, MeetReadyRow::Field::speaker};
  QList<MeetReadyRow::Field> matchedIn;
  for (int i = 0; i < 4; ++i) {
    if (sqlite3_column_int64(row, 6 + i) != 0) matchedIn.append(fields[i]);
  }
  StepRow step{.matched = !matchedIn.isEmpty(), .ready = std::nullopt};
  const auto id = uuidFrom(columnText(row, 0));
  const auto kindText = columnText(row, 1);
  const auto kind = kindText ? fromRawValue<MeetJobKind>(*kindText) : std::nullopt;
  auto title = columnText(row, 3);
  if (!id || !kind || !title) return step;
  step.ready = MeetReadyRow{.id = *id,
                            .kind = *kind,
                            .createdAt = dateFromSeconds(sqlite3_column_double(row, 2)),
                            .title = std::move(*title),
                            .durationSeconds = std::nullopt,
                            .summary = columnText(row, 5),
                            .matchedIn = std::move(matchedIn)};
  if (sqlite3_column_type(row, 4) != SQLITE_NULL) step.ready->durationSeconds = sqlite3_column_double(row, 4);
  return step;
}

// Pages up to this size look at the newest rows before the index.
constexpr int largestNewestFirstPage = 100;

// The page from the newest 2 × limit rows matched with LIKE, or none when
// those hold fewer matches than the page needs while more rows follow. A
// word in most meetings fills the page here, which costs a few LIKEs, where
// the index would gather every meeting that holds it.
MeetingDatabaseResult<std::optional<QList<MeetReadyRow>>> newestFirstPage(sqlite3* db, const Filter& columns,
                                                                          const Filter& filter, int limit) {
  const qint64 window = 2 * qint64(limit);
  Statement stmt(db, readyRowsSql(columns, filter));
  if (!stmt) return std::unexpected(Error::prepareFailed);
  stmt.bind(readyRowsBinds(columns, filter, window));
  QList<MeetReadyRow> rows;
  qint64 seen = 0;
  int matched = 0;
  int result = SQLITE_ROW;
  while (matched < limit && (result = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    ++seen;
    StepRow step = stepRow(stmt.get());
    if (!step.matched) continue;
    ++matched;
    if (step.ready) rows.append(std::move(*step.ready));
  }
  if (matched == limit) return rows;
  if (result != SQLITE_DONE) return std::unexpected(Error::stepFailed);
  if (seen < window) return rows;  // every row there is was looked at
  return std::nullopt;
}

}  // namespace

QFuture<MeetingDatabaseResult<QList<MeetReadyRow>>> MeetingDatabase::fetchReadyRows(
    QList<MeetJobKind> kinds, std::optional<QDateTime> from, std::optional<QDateTime> to,
    std::optional<QString> matching, int limit, std::optional<MeetPageCursor> after) {
  return queue_->submit([connection = connection_, kinds = std::move(kinds), from = std::move(from),
                         to = std::move(to), search = searchTextFor(matching), limit,
                         after = std::move(after)]() -> MeetingDatabaseResult<QList<MeetReadyRow>> {
    const auto db = connection->openIfNeeded();
    if (!db) return std::unexpected(db.error());
    Filter filter = readyFilter(kinds, from, to);
    if (after) {
      filter.sql += " AND (created_at < ? OR (created_at = ? AND id < ?))";
      const double seconds = secondsSince1970(after->createdAt);
      filter.binds.insert(filter.binds.end(), {seconds, seconds, upperUuidText(after->id)});
    }
    const Filter columns = matchColumns(search);
    const bool indexed = connection->searchIndexed && search && search->phrase;
    if (indexed && limit > 0 && limit <= largestNewestFirstPage) {
      auto page = newestFirstPage(*db, columns, filter, limit);
      if (!page) return std::unexpected(page.error());
      if (*page) return std::move(**page);
    }
    addTextMatch(filter, search, connection->searchIndexed);
    Statement stmt(*db, readyRowsSql(columns, filter));
    if (!stmt) return std::unexpected(Error::prepareFailed);
    stmt.bind(readyRowsBinds(columns, filter, limit));
    QList<MeetReadyRow> rows;
    int result = SQLITE_ROW;
    while ((result = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      if (StepRow step = stepRow(stmt.get()); step.ready) rows.append(std::move(*step.ready));
    }
    if (result != SQLITE_DONE) return std::unexpected(Error::stepFailed);
    return rows;
  });
}

QFuture<MeetingDatabaseResult<qint64>> MeetingDatabase::countReady(QList<MeetJobKind> kinds,
                                                                   std::optional<QDateTime> from,
                                                                   std::optional<QDateTime> to,
                                                                   std::optional<QString> matching) {
  return queue_->submit([connection = connection_, kinds = std::move(kinds), from = std::move(from),
                         to = std::move(to), search = searchTextFor(matching)]() -> MeetingDatabaseResult<qint64> {
    const auto db = connection->openIfNeeded();
    if (!db) return std::unexpected(db.error());
    Filter filter = readyFilter(kinds, from, to);
    addTextMatch(filter, search, connection->searchIndexed);
    Statement stmt(*db, "SELECT COUNT(*) FROM meet_items WHERE " + filter.sql + ";");
    if (!stmt) return std::unexpected(Error::prepareFailed);
    stmt.bind(filter.binds);
    if (sqlite3_step(stmt.get()) == SQLITE_ROW) return sqlite3_column_int64(stmt.get(), 0);
    return qint64(0);
  });
}
