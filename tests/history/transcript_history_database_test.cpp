/*
 * Runs the transcript history database through its asynchronous calls and checks what comes back,
 * what lands on disk and how failures are reported. The tests block on each returned future, so
 * one step has ended before the next begins. Results carry either a value or an error, and a
 * failed call is expected as a result, not as a crash. Where the API cannot show or produce a
 * state, a second, raw SQLite connection to the same file does so. Expected rows are complete
 * lists, so a test depends on starting with an empty history.
 */
#include "history/transcript_history_database.h"

#include "tests/support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

// The cast drops anything below a millisecond; 20.5 becomes 20500 ms, which lets a cursor fall
// between two whole seconds.
QDateTime at(double seconds) {
  return QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000), QTimeZone::utc());
}

// A fresh id is drawn on each call, so two entries made here do not collide; a test that wants a
// duplicate id has to copy an entry. The optional fields stay unset.
TranscriptEntry entryAt(double seconds, QString text = QStringLiteral("text")) {
  return TranscriptEntry{.id = QUuid::createUuid(), .createdAt = at(seconds), .text = std::move(text)};
}

// Blocks the calling thread without running its event loop, so it suits futures that are completed
// elsewhere. The future must end with a result, because result() is read straight after the wait.
template <class T>
T wait(QFuture<T> future) {
  future.waitForFinished();
  return future.result();
}

// Undoes at(), so expected lists can be written in seconds. The values compared are whole seconds,
// which a double holds exactly, so plain equality works.
QList<double> times(const QList<TranscriptEntry>& entries) {
  QList<double> seconds;
  for (const TranscriptEntry& entry : entries) seconds.append(entry.createdAt.toMSecsSinceEpoch() / 1000.0);
  return seconds;
}

// Writes rows the application never would, straight into the file.
void execDirectly(const char* sql) {
  sqlite3* db = nullptr;
  // sqlite3_open creates a missing file but not a missing folder, so a caller that runs before the
  // database's first use must make the folder itself. A fatal assertion here leaves this helper,
  // not the test that called it.
  ASSERT_EQ(sqlite3_open(QFile::encodeName(TranscriptHistoryDatabase::databasePath()).constData(), &db), SQLITE_OK);
  char* message = nullptr;
  const int result = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  EXPECT_EQ(result, SQLITE_OK) << (message ? message : "");
  // The message was allocated by SQLite and has to go back through its own allocator; on success
  // the pointer is still null, which sqlite3_free accepts.
  sqlite3_free(message);
  sqlite3_close(db);
}

}  // namespace

TEST(TranscriptHistoryDatabase, TheFileLivesUnderTheDataFolderOwnerOnlyWithTheTableAndIndex) {
  TranscriptHistoryDatabase& db = TranscriptHistoryDatabase::shared();
  // The append has to finish before the path is inspected, so that the folder, file and schema are
  // there to be found.
  ASSERT_TRUE(wait(db.append(entryAt(1))).has_value());
  const QString path = TranscriptHistoryDatabase::databasePath();
  EXPECT_TRUE(path.startsWith(TestEnvironment::homeDir()));
  EXPECT_TRUE(path.endsWith(QStringLiteral("/transcripts/transcripts.sqlite")));
  EXPECT_TRUE(QFileInfo::exists(path));
  // Masks the folder's mode down to the read and write bits of group and others: 0700 leaves
  // nothing, while 0755 would leave two read bits and fail.
  EXPECT_EQ(QFileInfo(QFileInfo(path).absolutePath()).permissions() & (QFile::ReadGroup | QFile::ReadOther |
                                                                         QFile::WriteGroup | QFile::WriteOther),
            QFile::Permissions());
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &raw), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  // An index cannot exist without its table, so one row found here stands for both.
  sqlite3_prepare_v2(raw, "SELECT name FROM sqlite_master WHERE name = 'idx_transcript_created_at';", -1, &stmt,
                     nullptr);
  EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  sqlite3_finalize(stmt);
  sqlite3_close(raw);
}

TEST(TranscriptHistoryDatabase, EmptyTableGivesNoRowsAndNoLatestText) {
  TranscriptHistoryDatabase& db = TranscriptHistoryDatabase::shared();
  EXPECT_EQ(wait(db.fetchRecent(5)).value(), QList<TranscriptEntry>());
  EXPECT_EQ(wait(db.fetchPage(50, at(100))).value(), QList<TranscriptEntry>());
  // Two layers are involved: the outer value says the query succeeded, the inner nullopt says
  // there was no row. An empty table is therefore not an error.
  EXPECT_EQ(wait(db.latestText()).value(), std::nullopt);
}

TEST(TranscriptHistoryDatabase, PagesAreNewestFirstAndTheCursorIsStrict) {
  TranscriptHistoryDatabase& db = TranscriptHistoryDatabase::shared();
  // The insertion order differs from the time order, so a result sorted by insertion would fail
  // below.
  for (double seconds : {20.0, 10.0, 30.0}) ASSERT_TRUE(wait(db.append(entryAt(seconds))).has_value());

  // The row at the cursor itself is left out, so passing the last row's time as the next cursor
  // does not repeat that row. With the cursor at 20.5 instead, the row at 20 is included.
  EXPECT_EQ(times(wait(db.fetchPage(10, at(20.0))).value()), QList<double>({10.0}));
  EXPECT_EQ(times(wait(db.fetchPage(10, at(20.5))).value()), QList<double>({20.0, 10.0}));
  EXPECT_EQ(times(wait(db.fetchPage(2, std::nullopt)).value()), QList<double>({30.0, 20.0}));
  EXPECT_EQ(wait(db.fetchPage(50, std::nullopt)).value(), wait(db.fetchRecent(50)).value());
}

TEST(TranscriptHistoryDatabase, EveryFieldRoundTripsAndAbsentOnesStayAbsent) {
  TranscriptHistoryDatabase& db = TranscriptHistoryDatabase::shared();
  // The values are picked at the edges: 123 ms tests the fraction of a second, quotes and SQL
  // inside the text must come back as plain data, and 5,000,000,000 words do not fit in 32 bits.
  const TranscriptEntry full{.id = QUuid::createUuid(),
                             .createdAt = QDateTime::fromMSecsSinceEpoch(1'765'000'000'123, QTimeZone::utc()),
                             .text = QString::fromUtf8("It's \"quoted\"; DROP TABLE transcript_entries;\n–\u65e5\u672c\u8a9e"),
                             .sourceAppBundleId = QStringLiteral("org.gnome.TextEditor"),
                             .sourceAppName = QStringLiteral("Text Editor"),
                             .wordCount = 5'000'000'000LL,
                             .durationSeconds = 3.25};
  // Sets just id, time and text. Equality after the fetch then requires the other fields to return
  // as absent, not as empty strings or zeros. Second 1 also sorts it behind the full entry.
  const TranscriptEntry bare = entryAt(1);
  ASSERT_TRUE(wait(db.append(full)).has_value());
  ASSERT_TRUE(wait(db.append(bare)).has_value());
  EXPECT_EQ(wait(db.fetchRecent(10)).value(), QList<TranscriptEntry>({full, bare}));
  EXPECT_EQ(wait(db.latestText()).value(), full.text);

  // The id is stored upper-case.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(TranscriptHistoryDatabase::databasePath()).constData(), &raw), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  // The full entry has the latest creation time, so the first row in this order is the one whose
  // id is compared.
  sqlite3_prepare_v2(raw, "SELECT id FROM transcript_entries ORDER BY created_at DESC LIMIT 1;", -1, &stmt, nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  // QUuid prints lower-case digits, hence the toUpper() on the expected side.
  EXPECT_EQ(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))),
            full.id.toString(QUuid::WithoutBraces).toUpper());
  sqlite3_finalize(stmt);
  sqlite3_close(raw);
}

TEST(TranscriptHistoryDatabase, UnreadableRowsAreSkippedAndTheRowsAroundThemKept) {
  TranscriptHistoryDatabase& db = TranscriptHistoryDatabase::shared();
  ASSERT_TRUE(wait(db.append(entryAt(10, QStringLiteral("older")))).has_value());
  ASSERT_TRUE(wait(db.append(entryAt(30, QStringLiteral("newer")))).has_value());
  // Second 20 places the bad row between the two good ones, so a read that stopped at it would
  // lose "older". For the limit of 2 further down, seconds 30 and 20 use up the limit and the
  // second of them is dropped, leaving one row.
  execDirectly("INSERT INTO transcript_entries (id, created_at, text) VALUES ('not-a-uuid', 20.0, 'lost');");

  const QList<TranscriptEntry> rows = wait(db.fetchRecent(10)).value();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].text, "newer");
  EXPECT_EQ(rows[1].text, "older");
  // The skipped row still counts towards the limit.
  EXPECT_EQ(wait(db.fetchRecent(2)).value().size(), 1);
}

TEST(TranscriptHistoryDatabase, ADuplicateIdFailsAndLeavesTheStoredRow) {
  TranscriptHistoryDatabase& db = TranscriptHistoryDatabase::shared();
  const TranscriptEntry first = entryAt(10, QStringLiteral("first"));
  ASSERT_TRUE(wait(db.append(first)).has_value());
  // The copy keeps the id and differs in its text alone, so finding the first entry unchanged
  // afterwards rules out a silent replacement.
  TranscriptEntry again = first;
  again.text = QStringLiteral("second");
  const auto result = wait(db.append(again));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), TranscriptHistoryDBError::stepFailed);
  EXPECT_EQ(wait(db.fetchRecent(10)).value(), QList<TranscriptEntry>({first}));
}

TEST(TranscriptHistoryDatabase, DeletesOneRowOrAllAndAnUnknownIdIsNoError) {
  TranscriptHistoryDatabase& db = TranscriptHistoryDatabase::shared();
  const TranscriptEntry a = entryAt(10), b = entryAt(20);
  ASSERT_TRUE(wait(db.append(a)).has_value());
  ASSERT_TRUE(wait(db.append(b)).has_value());
  // No row matches this random id; deleting nothing counts as success, so callers need not check
  // for existence first.
  EXPECT_TRUE(wait(db.deleteEntry(QUuid::createUuid())).has_value());
  EXPECT_TRUE(wait(db.deleteEntry(b.id)).has_value());
  EXPECT_EQ(wait(db.fetchRecent(10)).value(), QList<TranscriptEntry>({a}));
  EXPECT_TRUE(wait(db.deleteAll()).has_value());
  EXPECT_EQ(wait(db.latestText()).value(), std::nullopt);
}

TEST(TranscriptHistoryDatabase, DeletedTextLeavesNoTraceInTheFileOrItsLog) {
  TranscriptHistoryDatabase& db = TranscriptHistoryDatabase::shared();
  const QString marker = QStringLiteral("zq-private-words-");
  // Forty entries of more than 300 characters make over 12 kB of text, so the marker is spread
  // widely through the file.
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(wait(db.append(entryAt(i, marker + QString::number(i) + QString(300, u'x')))).has_value());
  }
  // Reads the main file together with the write-ahead log, because committed rows can sit in the
  // log until a checkpoint copies them over. A file that is absent adds nothing.
  const auto onDisk = [] {
    QByteArray bytes;
    for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
      QFile file(TranscriptHistoryDatabase::databasePath() + suffix);
      if (file.open(QIODevice::ReadOnly)) bytes += file.readAll();
    }
    return bytes;
  };
  // Without this check the later absence could pass for the wrong reason, such as looking at the
  // wrong path.
  ASSERT_TRUE(onDisk().contains(marker.toUtf8())) << "the fixture must reach the disk";

  ASSERT_TRUE(wait(db.deleteAll()).has_value());
  // SQLite normally leaves deleted content in free pages and in the log, so an ordinary DELETE is
  // not enough here: the bytes must be gone by the time the future of deleteAll finishes.
  EXPECT_FALSE(onDisk().contains(marker.toUtf8()));
  EXPECT_EQ(wait(db.latestText()).value(), std::nullopt);
}

TEST(TranscriptHistoryDatabase, AnUnopenableFileFailsEveryCallUntilTheObstacleGoes) {
  const QString path = TranscriptHistoryDatabase::databasePath();
  ASSERT_TRUE(QDir().mkpath(path));  // a folder where the file belongs
  TranscriptHistoryDatabase& db = TranscriptHistoryDatabase::shared();
  {
    // The inner block limits the capture to the six failing calls, so the count of open failures
    // is not mixed with later steps.
    LogCapture logs;
    const auto appended = wait(db.append(entryAt(1)));
    const auto recent = wait(db.fetchRecent(5));
    const auto page = wait(db.fetchPage(5, at(2)));
    const auto latest = wait(db.latestText());
    const auto cleared = wait(db.deleteAll());
    const auto deleted = wait(db.deleteEntry(QUuid::createUuid()));
    for (TranscriptHistoryDBError error : {appended.error(), recent.error(), page.error(), latest.error(),
                                           cleared.error(), deleted.error()}) {
      EXPECT_EQ(error, TranscriptHistoryDBError::openFailed);
    }
    int openLines = 0;
    for (const Log::Record& record : logs.records()) {
      if (record.message.startsWith(QStringLiteral("sqlite open failed: "))) {
        ++openLines;
        EXPECT_EQ(record.level, Log::Level::Error);
        EXPECT_EQ(record.category, QStringLiteral("transcript.history"));
      }
    }
    // One line for each of the six calls shows that the open is tried anew each time; a remembered
    // failure would log once.
    EXPECT_EQ(openLines, 6);
  }
  // The same instance is used after the folder is gone, so the earlier failures must not have left
  // it unusable.
  ASSERT_TRUE(QDir(path).removeRecursively());
  const TranscriptEntry entry = entryAt(3);
  EXPECT_TRUE(wait(db.append(entry)).has_value());
  EXPECT_EQ(wait(db.fetchRecent(5)).value(), QList<TranscriptEntry>({entry}));
}

TEST(TranscriptHistoryDatabase, AFailedSchemaAtTheFirstOpenIsRetriedByTheNextCall) {
  // A sound database whose table is a view: the schema's index cannot be
  // made on it. (A file that is no database is kept aside instead.)
  const QString path = TranscriptHistoryDatabase::databasePath();
  // The raw connection below creates the file but needs this folder, since the database object has
  // not been used yet.
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
  execDirectly("CREATE VIEW transcript_entries AS SELECT 1 AS created_at;");
  TranscriptHistoryDatabase& db = TranscriptHistoryDatabase::shared();
  const auto failed = wait(db.fetchRecent(5));
  ASSERT_FALSE(failed.has_value());
  // The file itself opens, so the error is that of running the schema and not openFailed.
  EXPECT_EQ(failed.error(), TranscriptHistoryDBError::execFailed);

  // The append can succeed only if the schema is run again after the view is gone, which shows
  // that the failed attempt was not taken as done.
  execDirectly("DROP VIEW transcript_entries;");
  const TranscriptEntry entry = entryAt(3);
  EXPECT_TRUE(wait(db.append(entry)).has_value());
  EXPECT_EQ(wait(db.fetchRecent(5)).value(), QList<TranscriptEntry>({entry}));
}
