// The search over ready items.

#include "meetings/store/meeting_database.h"
#include "core/uuid_text.h"

#include "meetings/store/meeting_database_sql.h"
#include "platform/base/serial_queue.h"

#include <QSet>
#include <QStringList>

#include <algorithm>
#include <chrono>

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

// What one search looks for: the LIKE patterns, which decide (a row
// matches where a column is like any of them), and the index query that
// finds the same items, or a few more the patterns then refuse.
struct SearchText {
  QStringList patterns;
  std::optional<QString> indexQuery;
  // A short text: its words' beginnings, through the words index, whose
  // candidates the patterns confirm. Otherwise the trigram index, exact.
  bool words = false;
  // As the trigram index holds it (ASCII letters lowered).
  QString lowered;
};

// Trigrams hold three characters, so a shorter text matches where a word
// begins with it; a substring that short is in nearly every meeting.
constexpr int shortestPhrase = 3;

std::optional<SearchText> searchTextFor(const std::optional<QString>& matching) {
  if (!matching || matching->isEmpty()) return std::nullopt;
  const QString literal = likeEscaped(*matching);
  // A NUL ends LIKE's pattern early, with a meaning no index query has.
  const QByteArray utf8 = matching->toUtf8();
  const bool indexable = !utf8.contains('\0');
  const auto characters = std::count_if(utf8.begin(), utf8.end(), [](char b) { return (b & 0xC0) != 0x80; });
  // Only letters and digits make words: a short text of neither (a "%", a
  // "--") is looked for anywhere, reading every text.
  const bool hasWord = std::any_of(matching->cbegin(), matching->cend(), [](QChar c) { return c.isLetterOrNumber(); });
  if (characters < shortestPhrase && hasWord) {
    SearchText search{{literal + QLatin1Char('%'), QStringLiteral("% ") + literal + QLatin1Char('%'),
                       QStringLiteral("%\n") + literal + QLatin1Char('%')},
                      std::nullopt,
                      true};
    if (indexable) {
      QString quoted = *matching;
      quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
      search.indexQuery = QLatin1Char('"') + quoted + QStringLiteral("\"*");
    }
    return search;
  }
  SearchText search{{QLatin1Char('%') + literal + QLatin1Char('%')}, std::nullopt, false};
  if (characters < shortestPhrase) return search;
  if (indexable) {
    // One quoted phrase: inside quotes every character is text, a doubled
    // quote is a quote, and none of FTS5's query syntax applies.
    search.lowered = asciiLower(*matching);
    QString quoted = search.lowered;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    search.indexQuery = QLatin1Char('"') + quoted + QLatin1Char('"');
  }
  return search;
}

// `column` like any of the patterns.
QByteArray likeAny(const QByteArray& column, const SearchText& search, std::vector<Bind>& binds) {
  QByteArrayList terms;
  for (const QString& pattern : search.patterns) {
    terms.append(column + " LIKE ? ESCAPE '\\'");
    binds.emplace_back(pattern);
  }
  return "(" + terms.join(" OR ") + ")";
}

QByteArray speakerMatch(const SearchText& search, std::vector<Bind>& binds) {
  return "EXISTS (SELECT 1 FROM meet_speaker_names n WHERE n.item_id = meet_items.id AND " +
         likeAny("n.display_name", search, binds) + ")";
}

QByteArray correctionMatch(const SearchText& search, std::vector<Bind>& binds) {
  return "EXISTS (SELECT 1 FROM meet_word_corrections c WHERE c.item_id = meet_items.id AND " +
         likeAny("c.replacement", search, binds) + ")";
}

// The item's own columns, qualified: the index tables have columns of the
// same names.
QByteArray ownColumnsMatch(const SearchText& search, std::vector<Bind>& binds) {
  QByteArrayList terms;
  for (const char* column : {"title", "source_filename", "summary", "transcript"}) {
    terms.append(likeAny(QByteArray("meet_items.") + column, search, binds));
  }
  return "(" + terms.join(" OR ") + ")";
}

// Items whose speakers' names or corrections' replacements hold a short
// text's word: both tables are small, each read once.
QByteArray editsWordsMatch(const SearchText& search, std::vector<Bind>& binds) {
  return "meet_items.id IN (SELECT item_id FROM meet_speaker_names WHERE " +
         likeAny("display_name", search, binds) +
         ") OR meet_items.id IN (SELECT item_id FROM meet_word_corrections WHERE " +
         likeAny("replacement", search, binds) + ")";
}

// The item's own columns match in the trigram index exactly as LIKE would;
// the words index only offers candidates. The edits row joins all of an
// item's names (and replacements) into one text, where a phrase could run
// from one name into the next, so LIKE confirms those.
QByteArray indexedMatch(const SearchText& search, std::vector<Bind>& binds) {
  if (search.words) {
    binds.emplace_back(*search.indexQuery);
    QByteArray sql =
        " AND ((meet_items.rowid IN (SELECT rowid FROM meet_search_words WHERE meet_search_words MATCH ?) AND ";
    sql += ownColumnsMatch(search, binds) + ") OR ";
    return sql + editsWordsMatch(search, binds) + ")";
  }
  binds.insert(binds.end(), {*search.indexQuery, *search.indexQuery});
  QByteArray sql =
      " AND (meet_items.rowid IN (SELECT rowid FROM meet_search_items WHERE meet_search_items MATCH ?)"
      " OR (meet_items.rowid IN (SELECT rowid FROM meet_search_edits WHERE meet_search_edits MATCH ?) AND (";
  sql += speakerMatch(search, binds);
  sql += " OR ";
  return sql + correctionMatch(search, binds) + ")))";
}

QByteArray scannedMatch(const SearchText& search, std::vector<Bind>& binds) {
  QByteArray sql = " AND (" + ownColumnsMatch(search, binds) + " OR ";
  sql += speakerMatch(search, binds);
  sql += " OR ";
  return sql + correctionMatch(search, binds) + ")";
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

bool usesIndex(const std::optional<SearchText>& search, bool indexed) {
  return indexed && search && search->indexQuery;
}

void addTextMatch(Filter& filter, const std::optional<SearchText>& search, bool indexed) {
  if (!search) return;
  filter.sql += usesIndex(search, indexed) ? indexedMatch(*search, filter.binds) : scannedMatch(*search, filter.binds);
}

// Where the text was found, in MeetReadyRow::Field order: title or file
// name, summary, transcript or a correction's replacement, a speaker's name.
// Together they are the text match itself.
Filter matchColumns(const std::optional<SearchText>& search) {
  if (!search) return {"0, 0, 0, 0", {}};
  Filter columns;
  columns.sql = "(" + likeAny("meet_items.title", *search, columns.binds) + " OR " +
                likeAny("meet_items.source_filename", *search, columns.binds) + "), ";
  columns.sql += likeAny("meet_items.summary", *search, columns.binds) + ", ";
  columns.sql += "(" + likeAny("meet_items.transcript", *search, columns.binds) + " OR ";
  columns.sql += correctionMatch(*search, columns.binds) + "), ";
  columns.sql += speakerMatch(*search, columns.binds);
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

Filter pagedFilter(const QList<MeetJobKind>& kinds, const std::optional<QDateTime>& from,
                   const std::optional<QDateTime>& to, const std::optional<MeetPageCursor>& after) {
  Filter filter = readyFilter(kinds, from, to);
  if (after) {
    filter.sql += " AND (created_at < ? OR (created_at = ? AND id < ?))";
    const double seconds = secondsSince1970(after->createdAt);
    filter.binds.insert(filter.binds.end(), {seconds, seconds, upperUuidText(after->id)});
  }
  return filter;
}

MeetingDatabaseResult<QList<MeetReadyRow>> readyRowsOn(sqlite3* db, bool indexed, const QList<MeetJobKind>& kinds,
                                                       const std::optional<QDateTime>& from,
                                                       const std::optional<QDateTime>& to,
                                                       const std::optional<SearchText>& search, int limit,
                                                       const std::optional<MeetPageCursor>& after) {
  Filter filter = pagedFilter(kinds, from, to, after);
  const Filter columns = matchColumns(search);
  if (usesIndex(search, indexed) && limit > 0 && limit <= largestNewestFirstPage) {
    auto page = newestFirstPage(db, columns, filter, limit);
    if (!page) return std::unexpected(page.error());
    if (*page) return std::move(**page);
  }
  addTextMatch(filter, search, indexed);
  Statement stmt(db, readyRowsSql(columns, filter));
  if (!stmt) return std::unexpected(Error::prepareFailed);
  stmt.bind(readyRowsBinds(columns, filter, limit));
  QList<MeetReadyRow> rows;
  int result = SQLITE_ROW;
  while ((result = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    if (StepRow step = stepRow(stmt.get()); step.ready) rows.append(std::move(*step.ready));
  }
  if (result != SQLITE_DONE) return std::unexpected(Error::stepFailed);
  return rows;
}

MeetingDatabaseResult<qint64> countReadyOn(sqlite3* db, bool indexed, const QList<MeetJobKind>& kinds,
                                           const std::optional<QDateTime>& from, const std::optional<QDateTime>& to,
                                           const std::optional<SearchText>& search, std::optional<qint64> atMost) {
  // Past the cap nothing is counted: SQLite's "no limit" otherwise.
  const qint64 limit = atMost ? std::max<qint64>(0, *atMost) + 1 : -1;
  if (kinds.isEmpty()) return qint64(0);
  const Filter ready = readyFilter(kinds, from, to);
  if (!usesIndex(search, indexed)) {
    Filter filter = ready;
    addTextMatch(filter, search, false);
    Statement stmt(db, "SELECT COUNT(*) FROM (SELECT 1 FROM meet_items WHERE " + filter.sql + " LIMIT ?);");
    if (!stmt) return std::unexpected(Error::prepareFailed);
    filter.binds.emplace_back(limit);
    stmt.bind(filter.binds);
    if (sqlite3_step(stmt.get()) == SQLITE_ROW) return sqlite3_column_int64(stmt.get(), 0);
    return qint64(0);
  }
  // Read from the index side, so the count stops at the cap instead of
  // gathering every item the index holds the text in: the items found by
  // their own columns, and those found by a speaker's name or a
  // correction (few), each item once.
  const char* const table = search->words ? "meet_search_words" : "meet_search_items";
  Filter own;
  own.binds.emplace_back(*search->indexQuery);
  own.sql = "SELECT meet_items.rowid FROM " + QByteArray(table) + " CROSS JOIN meet_items ON meet_items.rowid = " +
            table + ".rowid WHERE " + table + " MATCH ? AND " + ready.sql;
  own.binds.insert(own.binds.end(), ready.binds.begin(), ready.binds.end());
  if (search->words) own.sql += " AND " + ownColumnsMatch(*search, own.binds);
  own.sql += " LIMIT ?;";
  own.binds.emplace_back(limit);

  Filter edits;
  if (search->words) {
    edits.sql = "SELECT meet_items.rowid FROM meet_items WHERE " + ready.sql;
    edits.binds = ready.binds;
    edits.sql += " AND (" + editsWordsMatch(*search, edits.binds) + ");";
  } else {
    edits.binds.emplace_back(*search->indexQuery);
    edits.sql = "SELECT meet_items.rowid FROM meet_search_edits CROSS JOIN meet_items ON meet_items.rowid = "
                "meet_search_edits.rowid WHERE meet_search_edits MATCH ? AND " +
                ready.sql;
    edits.binds.insert(edits.binds.end(), ready.binds.begin(), ready.binds.end());
    edits.sql += " AND (" + speakerMatch(*search, edits.binds) + " OR ";
    edits.sql += correctionMatch(*search, edits.binds) + ");";
  }

  QSet<qint64> found;
  for (const Filter* part : {&own, &edits}) {
    Statement stmt(db, part->sql);
    if (!stmt) return std::unexpected(Error::prepareFailed);
    stmt.bind(part->binds);
    int result = SQLITE_ROW;
    while ((limit < 0 || found.size() < limit) && (result = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      found.insert(sqlite3_column_int64(stmt.get(), 0));
    }
    if (result != SQLITE_ROW && result != SQLITE_DONE) return std::unexpected(Error::stepFailed);
  }
  return qint64(found.size());
}

// Rows holding every trigram of a phrase, counted up to this many, beyond
// which the index would read most of itself to match the phrase.
constexpr qint64 commonTrigramRows = 1'000;
// The trigrams asked for: a longer phrase's rest only narrows the count.
constexpr qsizetype checkedTrigrams = 16;

// Trigrams looked up one by one before they are asked for together: a rare
// one among them (a name, a rare word) settles it at once.
constexpr qsizetype singlyCheckedTrigrams = 3;

// Whether the trigram index would read too much to match this phrase: its
// trigrams (up to `checkedTrigrams` different ones) together are in at
// least `commonTrigramRows` rows. Reading that far costs about as much as
// matching the phrase in that many rows, and each count stops there.
MeetingDatabaseResult<bool> inMostRows(sqlite3* db, const SearchText& search) {
  const QList<uint> characters = search.lowered.toUcs4();
  QStringList trigrams;
  for (qsizetype i = 0; i + 3 <= characters.size() && trigrams.size() < checkedTrigrams; ++i) {
    QString trigram = QString::fromUcs4(reinterpret_cast<const char32_t*>(characters.constData() + i), 3);
    trigram.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    trigram = QLatin1Char('"') + trigram + QLatin1Char('"');
    if (!trigrams.contains(trigram)) trigrams.append(trigram);
  }
  if (trigrams.isEmpty()) return false;
  Statement stmt(db, "SELECT COUNT(*) FROM (SELECT rowid FROM meet_search_items WHERE meet_search_items MATCH ? "
                     "LIMIT ?);");
  if (!stmt) return std::unexpected(Error::prepareFailed);
  const auto rowsHolding = [&](const QString& query) -> MeetingDatabaseResult<qint64> {
    sqlite3_reset(stmt.get());
    stmt.bind({Bind(query), Bind(commonTrigramRows)});
    if (sqlite3_step(stmt.get()) != SQLITE_ROW) return std::unexpected(Error::stepFailed);
    return sqlite3_column_int64(stmt.get(), 0);
  };
  for (qsizetype i = 0; i < std::min(singlyCheckedTrigrams, trigrams.size()); ++i) {
    const auto rows = rowsHolding(trigrams[i]);
    if (!rows) return std::unexpected(rows.error());
    if (*rows < commonTrigramRows) return false;
  }
  if (trigrams.size() <= singlyCheckedTrigrams) return true;
  const auto rows = rowsHolding(trigrams.join(QLatin1Char(' ')));
  if (!rows) return std::unexpected(rows.error());
  return *rows >= commonTrigramRows;
}

// How long a common text's search reads before it stops, besides the
// window: a long meeting's text costs what dozens of short ones do.
constexpr std::chrono::milliseconds commonTextReading{7};

// The common text's search: the newest `window` ready rows after the
// cursor, each matched with LIKE, which reads only their texts, for as long
// as `commonTextReading` allows.
MeetingDatabaseResult<MeetingDatabase::ReadySearch> windowSearch(sqlite3* db, const Filter& filter,
                                                                 const SearchText& search, int limit,
                                                                 std::optional<qint64> atMost, int window) {
  const Filter columns = matchColumns(search);
  Statement stmt(db, readyRowsSql(columns, filter));
  if (!stmt) return std::unexpected(Error::prepareFailed);
  stmt.bind(readyRowsBinds(columns, filter, window));
  MeetingDatabase::ReadySearch found;
  qint64 count = 0;
  const qint64 countTo = atMost ? std::max<qint64>(0, *atMost) + 1 : window;
  int seen = 0;
  std::optional<MeetPageCursor> last;
  const auto stopAt = std::chrono::steady_clock::now() + commonTextReading;
  bool stopped = false;
  int result = SQLITE_ROW;
  while (!(stopped = seen > 0 && std::chrono::steady_clock::now() >= stopAt) &&
         (result = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    ++seen;
    const auto id = uuidFrom(columnText(stmt.get(), 0));
    if (id) last = MeetPageCursor{dateFromSeconds(sqlite3_column_double(stmt.get(), 2)), *id};
    StepRow step = stepRow(stmt.get());
    if (!step.matched) continue;
    if (count < countTo) ++count;
    if (step.ready && found.rows.size() < limit) found.rows.append(std::move(*step.ready));
  }
  if (!stopped && result != SQLITE_DONE) return std::unexpected(Error::stepFailed);
  found.count = count;
  if (stopped || seen == window) found.searchedThrough = last;
  return found;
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
    return readyRowsOn(*db, connection->searchIndexed, kinds, from, to, search, limit, after);
  });
}

QFuture<MeetingDatabaseResult<qint64>> MeetingDatabase::countReady(QList<MeetJobKind> kinds,
                                                                   std::optional<QDateTime> from,
                                                                   std::optional<QDateTime> to,
                                                                   std::optional<QString> matching,
                                                                   std::optional<qint64> atMost) {
  return queue_->submit([connection = connection_, kinds = std::move(kinds), from = std::move(from),
                         to = std::move(to), search = searchTextFor(matching),
                         atMost]() -> MeetingDatabaseResult<qint64> {
    const auto db = connection->openIfNeeded();
    if (!db) return std::unexpected(db.error());
    return countReadyOn(*db, connection->searchIndexed, kinds, from, to, search, atMost);
  });
}

QFuture<MeetingDatabaseResult<MeetingDatabase::ReadySearch>> MeetingDatabase::searchReady(
    QList<MeetJobKind> kinds, std::optional<QDateTime> from, std::optional<QDateTime> to, QString matching,
    int limit, std::optional<qint64> atMost, std::optional<MeetPageCursor> after) {
  return queue_->submit([connection = connection_, kinds = std::move(kinds), from = std::move(from),
                         to = std::move(to), search = searchTextFor(matching), limit, atMost,
                         after = std::move(after)]() -> MeetingDatabaseResult<ReadySearch> {
    const auto db = connection->openIfNeeded();
    if (!db) return std::unexpected(db.error());
    const bool indexed = connection->searchIndexed;
    if (usesIndex(search, indexed) && !search->words && !kinds.isEmpty()) {
      const auto common = inMostRows(*db, *search);
      if (!common) return std::unexpected(common.error());
      if (*common) return windowSearch(*db, pagedFilter(kinds, from, to, after), *search, limit, atMost, commonTextWindow);
    }
    ReadySearch found;
    auto rows = readyRowsOn(*db, indexed, kinds, from, to, search, limit, after);
    if (!rows) return std::unexpected(rows.error());
    found.rows = std::move(*rows);
    if (!atMost) return found;
    // Every match is counted, whatever the cursor.
    auto count = countReadyOn(*db, indexed, kinds, from, to, search, atMost);
    if (!count) return std::unexpected(count.error());
    found.count = *count;
    return found;
  });
}
