/*
 * Writes SQLite files the way earlier schema versions left them, lets MeetingDatabase open them,
 * and then looks at the result through a separate raw connection. A test builds and fills the file
 * before it runs an operation, because the first operation opens and migrates the file, not the
 * constructor. The outcome is judged by the stored version, the column lists, the surviving rows,
 * the copies beside the file and the captured log lines. The tests of failed opens and of copy
 * clean-up work in the same folder, which the fixture creates before each test.
 */
#include "meetings/store/meeting_database.h"

#include "platform/base/app_paths.h"
#include "tests/meetings/store/meeting_database_support.h"
#include "tests/support/test_environment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace MeetDbTest;

namespace {

// The schema of each earlier version, written as that version wrote it.
const char* const v1Base =
    "CREATE TABLE meet_items (\n"
    "    id TEXT PRIMARY KEY NOT NULL,\n"
    "    kind TEXT NOT NULL,\n"
    "    created_at REAL NOT NULL,\n"
    "    status TEXT NOT NULL,\n"
    "    title TEXT NOT NULL,\n"
    "    duration_seconds REAL,\n"
    "    source_filename TEXT,\n"
    "    audio_path TEXT,\n"
    "    remote_job_id TEXT,\n"
    "    transcript TEXT,\n"
    "    summary TEXT,\n"
    "    failure_reason TEXT\n"
    ");\n"
    "CREATE INDEX idx_meet_items_kind_created ON meet_items (kind, created_at);\n"
    "CREATE INDEX idx_meet_items_status ON meet_items (status);\n";

// None of these tables refers to another by a foreign key, which is why fillVersion1 can store
// chat rows of an item that has no row. The added columns land after the twelve of v1Base in this
// order, and attempts needs its default because SQLite refuses to add a NOT NULL column without
// one.
const char* const v1Children =
    "CREATE TABLE meet_prompt_templates (\n"
    "    id TEXT PRIMARY KEY NOT NULL,\n"
    "    name TEXT NOT NULL,\n"
    "    prompt TEXT NOT NULL,\n"
    "    created_at REAL NOT NULL,\n"
    "    updated_at REAL NOT NULL\n"
    ");\n"
    "CREATE TABLE meet_chat_threads (\n"
    "    id TEXT PRIMARY KEY NOT NULL,\n"
    "    item_id TEXT NOT NULL,\n"
    "    created_at REAL NOT NULL,\n"
    "    title TEXT NOT NULL\n"
    ");\n"
    "CREATE INDEX idx_meet_chat_threads_item ON meet_chat_threads (item_id, created_at);\n"
    "CREATE TABLE meet_chat_messages (\n"
    "    id TEXT PRIMARY KEY NOT NULL,\n"
    "    thread_id TEXT NOT NULL,\n"
    "    role TEXT NOT NULL,\n"
    "    content TEXT NOT NULL,\n"
    "    created_at REAL NOT NULL\n"
    ");\n"
    "CREATE INDEX idx_meet_chat_messages_thread ON meet_chat_messages (thread_id, created_at);\n"
    "CREATE TABLE meet_speaker_names (\n"
    "    item_id TEXT NOT NULL,\n"
    "    speaker_key TEXT NOT NULL,\n"
    "    display_name TEXT NOT NULL,\n"
    "    PRIMARY KEY (item_id, speaker_key)\n"
    ");\n"
    "ALTER TABLE meet_items ADD COLUMN transcript_json TEXT;\n"
    "ALTER TABLE meet_items ADD COLUMN finished_at REAL;\n"
    "ALTER TABLE meet_items ADD COLUMN stop_reason TEXT;\n"
    "ALTER TABLE meet_items ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0;\n"
    "ALTER TABLE meet_items ADD COLUMN prompt_id TEXT;\n"
    "ALTER TABLE meet_items ADD COLUMN prompt_name TEXT;\n"
    "ALTER TABLE meet_items ADD COLUMN prompt_text TEXT;\n"
    "ALTER TABLE meet_items ADD COLUMN diarize INTEGER;\n";

// SQLite cannot add a foreign key to a column that exists, so the three tables are dropped and
// made again with one. Dropping a table takes its indexes along, which frees the index names for
// reuse. Rows in these tables would be lost here, so this script has to run before a fixture is
// filled.
const char* const v2Changes =
    "ALTER TABLE meet_items ADD COLUMN audio_uploaded INTEGER NOT NULL DEFAULT 0;\n"
    "ALTER TABLE meet_items ADD COLUMN last_error TEXT;\n"
    "DROP TABLE meet_chat_messages;\n"
    "DROP TABLE meet_chat_threads;\n"
    "DROP TABLE meet_speaker_names;\n"
    "CREATE TABLE meet_chat_threads (\n"
    "    id TEXT PRIMARY KEY NOT NULL,\n"
    "    item_id TEXT NOT NULL REFERENCES meet_items(id) ON DELETE CASCADE,\n"
    "    created_at REAL NOT NULL,\n"
    "    title TEXT NOT NULL\n"
    ");\n"
    "CREATE INDEX idx_meet_chat_threads_item ON meet_chat_threads (item_id, created_at);\n"
    "CREATE TABLE meet_chat_messages (\n"
    "    id TEXT PRIMARY KEY NOT NULL,\n"
    "    thread_id TEXT NOT NULL REFERENCES meet_chat_threads(id) ON DELETE CASCADE,\n"
    "    role TEXT NOT NULL,\n"
    "    content TEXT NOT NULL,\n"
    "    created_at REAL NOT NULL\n"
    ");\n"
    "CREATE INDEX idx_meet_chat_messages_thread ON meet_chat_messages (thread_id, created_at);\n"
    "CREATE TABLE meet_speaker_names (\n"
    "    item_id TEXT NOT NULL REFERENCES meet_items(id) ON DELETE CASCADE,\n"
    "    speaker_key TEXT NOT NULL,\n"
    "    display_name TEXT NOT NULL,\n"
    "    PRIMARY KEY (item_id, speaker_key)\n"
    ");\n";

const char* const v3Changes = "ALTER TABLE meet_items ADD COLUMN live_json TEXT;\n";

const char* const v4Changes =
    "CREATE TABLE meet_word_corrections (\n"
    "    item_id TEXT NOT NULL REFERENCES meet_items(id) ON DELETE CASCADE,\n"
    "    heard_key TEXT NOT NULL,\n"
    "    heard TEXT NOT NULL,\n"
    "    replacement TEXT NOT NULL,\n"
    "    created_at REAL NOT NULL,\n"
    "    PRIMARY KEY (item_id, heard_key)\n"
    ");\n";

// Compared as an ordered list, so a migration that adds the right columns in another order fails
// too. The order is the twelve of v1Base, eight from v1Children, two from v2Changes and live_json,
// 23 in sum; the steps after version 4 leave this table's columns alone.
const QStringList currentItemColumns = {
    "id",          "kind",          "created_at",     "status",      "title",         "duration_seconds",
    "source_filename", "audio_path", "remote_job_id", "transcript",  "summary",       "failure_reason",
    "transcript_json", "finished_at", "stop_reason",  "attempts",    "prompt_id",     "prompt_name",
    "prompt_text", "diarize",       "audio_uploaded", "last_error",  "live_json"};

// A file as the given version left it. Version 0 here is a file that has the
// first item table but never recorded a version.
void writeFixture(const QString& path, int version) {
  RawDb raw(path);
  raw.exec(QString::fromUtf8(v1Base));
  if (version >= 1) raw.exec(QString::fromUtf8(v1Children));
  if (version >= 2) raw.exec(QString::fromUtf8(v2Changes));
  if (version >= 3) raw.exec(QString::fromUtf8(v3Changes));
  if (version >= 4) raw.exec(QString::fromUtf8(v4Changes));
  // Written last, once the tables match the number. For version 0 this stores the value a new
  // SQLite file has anyway, so the migration has to tell such a file from an empty one by its
  // tables.
  raw.exec(QStringLiteral("PRAGMA user_version = %1;").arg(version));
}

// The ids start with rising digits, so ORDER BY id returns the items in the order they are
// declared here.
const QString itemWithJob = QStringLiteral("11111111-1111-1111-1111-111111111111");
const QString itemEmptyJob = QStringLiteral("22222222-2222-2222-2222-222222222222");
const QString itemNoJob = QStringLiteral("33333333-3333-3333-3333-333333333333");
// Never gets a row in meet_items, so rows that carry this id are orphans from the start.
const QString deletedItem = QStringLiteral("44444444-4444-4444-4444-444444444444");
const QString keptThread = QStringLiteral("AAAAAAAA-AAAA-AAAA-AAAA-AAAAAAAAAAAA");
const QString orphanThread = QStringLiteral("BBBBBBBB-BBBB-BBBB-BBBB-BBBBBBBBBBBB");

// Three items (one with a service job, one with an empty job id, one
// without), a thread with a message on the first, and a thread, message and
// speaker name left behind by a deleted item.
void fillVersion1(const QString& path) {
  RawDb raw(path);
  // With two items of kind meeting and one transcriber, a count of meetings gives 2 while the
  // migration log reports 3 rows. The multi-argument arg call fills the six places in one pass, in
  // the order of its arguments.
  raw.exec(QStringLiteral(
               "INSERT INTO meet_items (id, kind, created_at, status, title, remote_job_id) VALUES "
               "('%1', 'meeting', 10, 'ready', 'a', 'job-1'), ('%2', 'meeting', 20, 'queued', 'b', ''), "
               "('%3', 'transcriber', 30, 'failed', 'c', NULL);"
               "INSERT INTO meet_chat_threads VALUES ('%4', '%1', 1, 't'), ('%5', '%6', 2, 'orphan');"
               "INSERT INTO meet_chat_messages VALUES ('CCCCCCCC-CCCC-CCCC-CCCC-CCCCCCCCCCCC', '%4', 'user', 'q', 1),"
               " ('DDDDDDDD-DDDD-DDDD-DDDD-DDDDDDDDDDDD', '%5', 'user', 'q', 2);"
               "INSERT INTO meet_speaker_names VALUES ('%1', 'speaker_0', 'Ann'), ('%6', 'speaker_0', 'Bo');")
               .arg(itemWithJob, itemEmptyJob, itemNoJob, keptThread, orphanThread, deletedItem));
}

QByteArray digest(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

bool logged(const LogCapture& capture, const QString& category, const QString& message) {
  for (const Log::Record& record : capture.records()) {
    if (record.category == category && record.message == message) return true;
  }
  return false;
}

class MeetingDatabaseMigration : public ::testing::Test {
 protected:
  // Makes the folder but no file. A database at a given path does not create its own folder, so
  // without this the open would fail.
  void SetUp() override {
    folder = QDir(TestEnvironment::homeDir()).filePath(QStringLiteral("meetdb"));
    ASSERT_TRUE(QDir().mkpath(folder));
    path = QDir(folder).filePath(QStringLiteral("meetings.sqlite"));
  }

  // Opens the file through the first operation of a fresh instance.
  MeetingDatabaseResult<qint64> openThroughAnOperation() {
    MeetingDatabase db(path);
    return wait(db.totalCount(MeetJobKind::meeting));
  }

  // The number is the version the file had when it was copied: backup(1) is meetings.sqlite.bak-v1
  // and holds a version 1 database.
  QString backup(int from) const { return path + QStringLiteral(".bak-v%1").arg(from); }

  QString folder;
  QString path;
};

}  // namespace

TEST_F(MeetingDatabaseMigration, ANewInstallationGetsTheCurrentSchemaWithoutCopiesInAnOwnerOnlyFolder) {
  LogCapture capture;
  MeetingDatabase& db = MeetingDatabase::shared();
  ASSERT_EQ(wait(db.totalCount(MeetJobKind::meeting)), qint64(0));

  const QString file = MeetingDatabase::defaultPath();
  EXPECT_EQ(file, QDir(AppPaths::applicationSupportDir()).filePath(QStringLiteral("meetnotetaker/meetings.sqlite")));
  ASSERT_TRUE(QFileInfo::exists(file));
  // Keeps just the group and other bits and expects none. A mode of 0700 leaves nothing, while
  // 0750 would leave ReadGroup and ExeGroup and fail.
  EXPECT_EQ(QFileInfo(QFileInfo(file).absolutePath()).permissions() &
                (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther | QFile::ExeGroup |
                 QFile::ExeOther),
            QFile::Permissions());
  // The version goes from 0 to 7 here, yet there was no item table whose data could be lost, so no
  // step leaves a copy.
  EXPECT_TRUE(QDir(QFileInfo(file).absolutePath())
                  .entryList({QStringLiteral("*.bak-v*")}, QDir::Files)
                  .isEmpty());
  RawDb raw(file);
  EXPECT_EQ(raw.userVersion(), MeetingDatabase::schemaVersion);
  EXPECT_EQ(raw.value(QStringLiteral("PRAGMA journal_mode;")), QStringLiteral("wal"));
  EXPECT_TRUE(logged(capture, QStringLiteral("meet.database"), QStringLiteral("meet sqlite migrated v0 -> v7")));
  EXPECT_TRUE(capture.contains(QStringLiteral("MEET_DB_MIGRATE from=0 to=7 rows=0")));
}

TEST_F(MeetingDatabaseMigration, AVersionOneFileIsBroughtUpWithCopiesOrphansDroppedAndTheUploadBackfill) {
  writeFixture(path, 1);
  fillVersion1(path);
  // An earlier run's copy before step two stays as it is.
  {
    QFile earlier(backup(2));
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier copy");
  }

  LogCapture capture;
  ASSERT_EQ(openThroughAnOperation(), qint64(2));

  RawDb raw(path);
  EXPECT_EQ(raw.userVersion(), 7);
  EXPECT_EQ(raw.columns(QStringLiteral("meet_items")), currentItemColumns);
  // The second value is audio_uploaded after the backfill. The item with job-1 gets 1; an empty
  // job id counts the same as NULL, and both stay at 0.
  EXPECT_EQ(raw.rows(QStringLiteral("SELECT id, audio_uploaded FROM meet_items ORDER BY id;")),
            QStringList({itemWithJob + "|1", itemEmptyJob + "|0", itemNoJob + "|0"}));
  // The thread of deletedItem is gone, and so must be its message and speaker name below, because
  // keeping them in tables with foreign keys would leave references without a target.
  EXPECT_EQ(raw.rows(QStringLiteral("SELECT id FROM meet_chat_threads;")), QStringList({keptThread}));
  EXPECT_EQ(raw.rows(QStringLiteral("SELECT thread_id FROM meet_chat_messages;")), QStringList({keptThread}));
  EXPECT_EQ(raw.rows(QStringLiteral("SELECT item_id, display_name FROM meet_speaker_names;")),
            QStringList({itemWithJob + "|Ann"}));
  EXPECT_EQ(raw.rows(QStringLiteral("SELECT COUNT(*) FROM pragma_foreign_key_check;")), QStringList({"0"}));

  // Each copy holds the file as it was before its step.
  ASSERT_TRUE(QFileInfo::exists(backup(1)));
  ASSERT_TRUE(QFileInfo::exists(backup(3)));
  ASSERT_TRUE(QFileInfo::exists(backup(4)));
  EXPECT_EQ(RawDb(backup(1)).userVersion(), 1);
  // Both threads are still in this copy, the orphan included, so what the migration drops can
  // still be read from it.
  EXPECT_EQ(RawDb(backup(1)).rows(QStringLiteral("SELECT COUNT(*) FROM meet_chat_threads;")), QStringList({"2"}));
  EXPECT_EQ(RawDb(backup(3)).userVersion(), 3);
  EXPECT_EQ(RawDb(backup(4)).userVersion(), 4);
  QFile earlier(backup(2));
  ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
  EXPECT_EQ(earlier.readAll(), QByteArray("earlier copy"));

  EXPECT_TRUE(logged(capture, QStringLiteral("meet.database"), QStringLiteral("meet sqlite migrated v1 -> v7")));
  EXPECT_TRUE(capture.contains(QStringLiteral("MEET_DB_MIGRATE from=1 to=7 rows=3")));
}

TEST_F(MeetingDatabaseMigration, ReopeningACurrentFileWritesNothing) {
  writeFixture(path, 1);
  fillVersion1(path);
  // The first open does the migration and leaves its copies; the digests are taken after it, so
  // they describe a file that is already current.
  ASSERT_TRUE(openThroughAnOperation().has_value());
  const QByteArray before = digest(path);
  const QByteArray copies[] = {digest(backup(1)), digest(backup(2)), digest(backup(3)), digest(backup(4)),
                               digest(backup(5))};

  LogCapture capture;
  {
    MeetingDatabase db(path);
    ASSERT_EQ(wait(db.totalCount(MeetJobKind::meeting)), qint64(2));
    ASSERT_TRUE(wait(db.fetchResumable()).has_value());
  }
  EXPECT_EQ(digest(path), before);
  EXPECT_EQ(digest(backup(1)), copies[0]);
  EXPECT_EQ(digest(backup(2)), copies[1]);
  EXPECT_EQ(digest(backup(3)), copies[2]);
  EXPECT_EQ(digest(backup(4)), copies[3]);
  EXPECT_EQ(digest(backup(5)), copies[4]);
  EXPECT_FALSE(capture.contains(QStringLiteral("migrated")));
  EXPECT_FALSE(capture.contains(QStringLiteral("MEET_DB_MIGRATE")));
}

TEST_F(MeetingDatabaseMigration, EveryEarlierVersionReachesTheCurrentSchemaWithACopyBeforeEachLaterStep) {
  struct Case {
    int version;
    QList<int> copies;
  };
  // Version 0 with an item table already there: step one adds only the
  // missing columns, and the table's existence asks for copies.
  for (const Case& c :
       {Case{0, {1, 2, 3, 4, 5, 6}}, Case{1, {1, 2, 3, 4, 5, 6}}, Case{2, {2, 3, 4, 5, 6}}, Case{3, {3, 4, 5, 6}},
        Case{4, {4, 5, 6}}}) {
    SCOPED_TRACE(c.version);
    // A copy that exists is left as it is, so copies of the previous case would be mistaken for
    // this one's unless the folder is emptied.
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    writeFixture(path, c.version);
    // Names the five columns that are required and have no default, so the same statement works
    // for the tables of versions 0 to 4.
    RawDb(path).exec(QStringLiteral("INSERT INTO meet_items (id, kind, created_at, status, title) "
                                    "VALUES ('%1', 'meeting', 1, 'ready', 'kept');")
                         .arg(itemWithJob));

    LogCapture capture;
    ASSERT_EQ(openThroughAnOperation(), qint64(1));
    RawDb raw(path);
    EXPECT_EQ(raw.userVersion(), 7);
    EXPECT_EQ(raw.columns(QStringLiteral("meet_items")), currentItemColumns);
    EXPECT_EQ(raw.value(QStringLiteral("SELECT title FROM meet_items;")), QStringLiteral("kept"));
    // Files of versions 0 and 1 start without these references, so finding them proves that the
    // chat table was rebuilt or created with its key. Each of the two tables has one foreign key,
    // which makes two rows.
    EXPECT_EQ(raw.rows(QStringLiteral("SELECT \"table\", on_delete FROM pragma_foreign_key_list('meet_chat_threads') "
                                      "UNION ALL SELECT \"table\", on_delete FROM "
                                      "pragma_foreign_key_list('meet_word_corrections');")),
              QStringList({"meet_items|CASCADE", "meet_items|CASCADE"}));
    QList<int> copies;
    // Looks at the versions from 0 to 6 rather than just the expected ones, so an extra copy fails
    // the case as well. A version 3 file must leave 3, 4, 5 and 6, and backup(0) must be absent
    // even when starting from 0.
    for (int from = 0; from <= 6; ++from) {
      if (QFileInfo::exists(backup(from))) copies.append(from);
    }
    EXPECT_EQ(copies, c.copies);
    EXPECT_TRUE(capture.contains(QStringLiteral("MEET_DB_MIGRATE from=%1 to=7 rows=1").arg(c.version)));
  }
}

TEST_F(MeetingDatabaseMigration, AVersionFourFileIsIndexedAndItsMeetingsAreFound) {
  writeFixture(path, 4);
  {
    RawDb raw(path);
    // The rows go into an empty table, so they get rowids 1, 2 and 3. The first two are ready and
    // the third is processing; it holds both quarterly and kubernetes, so a search that ignored
    // the status would return it.
    raw.exec(QStringLiteral(
                 "INSERT INTO meet_items (id, kind, created_at, status, title, source_filename, summary, transcript) "
                 "VALUES ('%1', 'meeting', 10, 'ready', 'Quarterly Planning', NULL, 'The ROADMAP decision', "
                 "'we move the kubernetes cluster'),"
                 " ('%2', 'transcriber', 20, 'ready', 'Call', 'Invoice-2024.m4a', NULL, 'hello'),"
                 " ('%3', 'meeting', 30, 'processing', 'Quarterly draft', NULL, NULL, 'kubernetes');"
                 "INSERT INTO meet_speaker_names VALUES ('%2', 'speaker_0', 'Ann Rivera');"
                 "INSERT INTO meet_word_corrections VALUES ('%1', 'roadmap', 'roadmap', 'road map', 1);")
                 .arg(itemWithJob, itemEmptyJob, itemNoJob));
    // An index left by a step whose version was never written.
    raw.exec(QStringLiteral("CREATE VIRTUAL TABLE meet_search_items USING fts5(title, source_filename, summary, "
                            "transcript, content='', tokenize='trigram case_sensitive 1');"
                            "INSERT INTO meet_search_items (rowid, transcript) VALUES (1, 'ghost story');"));
  }

  MeetingDatabase db(path);
  const QList<MeetJobKind> kinds = {MeetJobKind::meeting, MeetJobKind::transcriber};
  using Field = MeetReadyRow::Field;
  struct Case {
    QString text;
    QList<QPair<QString, QList<Field>>> found;
  };
  // Expected rows pair a title with the fields that matched. The match ignores case, and a hit in
  // the file name is reported as a title hit, as invoice-2024 shows. The text road map stands
  // nowhere in the transcript; it comes from the correction's replacement and is reported as a
  // transcript hit. Trigrams need at least three characters, so shorter texts match the start of a
  // word instead: an finds Ann but not Planning, and ub finds nothing although kubernetes contains
  // it.
  for (const Case& c : {Case{"kubernetes", {{"Quarterly Planning", {Field::transcript}}}},
                        Case{"quarterly", {{"Quarterly Planning", {Field::title}}}},
                        Case{"invoice-2024", {{"Call", {Field::title}}}},
                        Case{"roadmap decision", {{"Quarterly Planning", {Field::summary}}}},
                        Case{"ann rivera", {{"Call", {Field::speaker}}}},
                        Case{"road map", {{"Quarterly Planning", {Field::transcript}}}},
                        Case{"ghost", {}},
                        // Short texts through the words index: the start of a
                        // title, a file name, a speaker's name.
                        Case{"qu", {{"Quarterly Planning", {Field::title}}}},
                        Case{"IN", {{"Call", {Field::title}}}},
                        Case{"an", {{"Call", {Field::speaker}}}},
                        Case{"ub", {}}}) {
    SCOPED_TRACE(c.text.toStdString());
    const auto rows = wait(db.fetchReadyRows(kinds, std::nullopt, std::nullopt, c.text, 1000));
    ASSERT_TRUE(rows.has_value());
    QList<QPair<QString, QList<Field>>> found;
    for (const MeetReadyRow& row : *rows) found.append({row.title, row.matchedIn});
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(wait(db.countReady(kinds, std::nullopt, std::nullopt, c.text)), qint64(c.found.size()));
  }

  RawDb raw(path);
  EXPECT_EQ(raw.userVersion(), 7);
  EXPECT_TRUE(QFileInfo::exists(backup(4)));
  EXPECT_TRUE(QFileInfo::exists(backup(5)));
  // Compares rowids rather than text, since an index row leads back to its item by rowid. The
  // prefix query must give the same items as a plain LIKE over the table, here rows 1 and 3.
  EXPECT_EQ(raw.rows(QStringLiteral("SELECT rowid FROM meet_search_words WHERE meet_search_words MATCH "
                                    "'\"kub\"*' ORDER BY rowid;")),
            raw.rows(QStringLiteral("SELECT rowid FROM meet_items WHERE transcript LIKE '%kubernetes%' ORDER BY rowid;")));
  // Filled from the rows there were, the processing item's too.
  EXPECT_EQ(raw.rows(QStringLiteral("SELECT rowid FROM meet_search_items WHERE meet_search_items MATCH "
                                    "'\"kubernetes\"' ORDER BY rowid;")),
            raw.rows(QStringLiteral("SELECT rowid FROM meet_items WHERE transcript LIKE '%kubernetes%' ORDER BY rowid;")));
  // The fixture has one speaker name on the second item and one correction on the first, hence two
  // rows.
  EXPECT_EQ(raw.value(QStringLiteral("SELECT COUNT(*) FROM meet_search_edits;")), QStringLiteral("2"));
}

TEST_F(MeetingDatabaseMigration, AFileOfANewerVersionIsUsedWithoutChange) {
  writeFixture(path, 4);
  {
    RawDb raw(path);
    raw.exec(QStringLiteral("PRAGMA journal_mode=WAL; ALTER TABLE meet_items ADD COLUMN future TEXT;"
                            "CREATE TABLE meet_future (x TEXT); PRAGMA user_version = 8;"
                            "INSERT INTO meet_items (id, kind, created_at, status, title) "
                            "VALUES ('%1', 'meeting', 1, 'ready', 'Future plans');")
                 .arg(itemWithJob));
  }
  RawDb before(path);
  // The sql text is part of the snapshot, so an added column shows up as well as an added table or
  // index.
  const QStringList schema = before.rows(QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY name;"));

  LogCapture capture;
  ASSERT_EQ(openThroughAnOperation(), qint64(1));
  {
    // Searched without an index of this version's making.
    MeetingDatabase db(path);
    // There is no search index in this file, and the comparison below shows that none is made. The
    // search still finds Future plans, so matching a title does not depend on the index being
    // there.
    EXPECT_EQ(wait(db.countReady({MeetJobKind::meeting}, std::nullopt, std::nullopt, QStringLiteral("future"))),
              qint64(1));
  }
  RawDb raw(path);
  EXPECT_EQ(raw.userVersion(), 8);
  EXPECT_EQ(raw.rows(QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY name;")), schema);
  EXPECT_TRUE(QDir(folder).entryList({QStringLiteral("*.bak-v*")}, QDir::Files).isEmpty());
  EXPECT_FALSE(capture.contains(QStringLiteral("MEET_DB_MIGRATE")));
}

// A version 1 file gets a row in a table the migration knows nothing about, pointing at an item
// that has no row. The orphan chat rows are dropped on the way, but this one stays, so the foreign
// key check fails and the step is undone as a whole. Storing the row takes a connection that does
// not enforce foreign keys.
TEST_F(MeetingDatabaseMigration, AForeignKeyViolationRollsTheStepBackAndTheNextLaunchResumes) {
  writeFixture(path, 1);
  fillVersion1(path);
  // A table of some later feature whose row points at no item.
  RawDb(path).exec(QStringLiteral("CREATE TABLE meet_attachments (item_id TEXT REFERENCES meet_items(id));"
                                  "INSERT INTO meet_attachments VALUES ('%1');")
                       .arg(deletedItem));

  {
    LogCapture capture;
    MeetingDatabase db(path);
    // The operation that triggered the migration gets the error; the next one on the same instance
    // reads the version 1 tables and succeeds.
    EXPECT_EQ(wait(db.totalCount(MeetJobKind::meeting)), std::unexpected(MeetingDatabaseError::migrationFailed));
    EXPECT_TRUE(capture.contains(QStringLiteral("meet sqlite migration failed from v1: ")));
    EXPECT_TRUE(capture.contains(QStringLiteral("MEET_DB_MIGRATE_FAIL from=1 to=7")));
    // The connection stays open on the file as it is; no second migration.
    EXPECT_EQ(wait(db.totalCount(MeetJobKind::meeting)), qint64(2));
  }
  {
    RawDb raw(path);
    EXPECT_EQ(raw.userVersion(), 1);
    // Schema changes in SQLite are part of the transaction, so the rollback takes back the new
    // column as well as the changed rows.
    EXPECT_FALSE(raw.columns(QStringLiteral("meet_items")).contains(QStringLiteral("audio_uploaded")));
    EXPECT_EQ(raw.rows(QStringLiteral("SELECT COUNT(*) FROM meet_chat_threads;")), QStringList({"2"}));
    // The underscore is a wildcard in LIKE, so it is escaped to match names that really end in
    // _v2.
    EXPECT_TRUE(raw.rows(QStringLiteral("SELECT name FROM sqlite_master WHERE name LIKE '%\\_v2' ESCAPE '\\';"))
                    .isEmpty());
    EXPECT_TRUE(QFileInfo::exists(backup(1)));
    // Removes the row that blocked the step, so the next launch can start again from version 1 and
    // get through.
    raw.exec(QStringLiteral("DELETE FROM meet_attachments;"));
  }

  ASSERT_EQ(openThroughAnOperation(), qint64(2));
  EXPECT_EQ(RawDb(path).userVersion(), 7);
}

TEST_F(MeetingDatabaseMigration, AFailedOpenKeepsNoConnectionAndTheNextOperationRetries) {
  const QString missingFolder = QDir(folder).filePath(QStringLiteral("later"));
  // Constructing the instance does not open the file, so a capture started afterwards still gets
  // the message of the failed open.
  MeetingDatabase db(QDir(missingFolder).filePath(QStringLiteral("meetings.sqlite")));
  LogCapture capture;
  EXPECT_EQ(wait(db.totalCount(MeetJobKind::meeting)), std::unexpected(MeetingDatabaseError::openFailed));
  EXPECT_TRUE(capture.contains(QStringLiteral("meet sqlite open failed: ")));
  // A fixed location's folder is not created.
  EXPECT_FALSE(QFileInfo::exists(missingFolder));

  ASSERT_TRUE(QDir().mkpath(missingFolder));
  // This is still the same instance: the failure was not remembered, and with the folder in place
  // the file is created and holds no meetings.
  EXPECT_EQ(wait(db.totalCount(MeetJobKind::meeting)), qint64(0));
}

TEST_F(MeetingDatabaseMigration, StaleCopiesGoByAgeAndNothingElseIsTouched) {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  // The age becomes whole seconds before now: 8 days gives -691200. The file has to be open for
  // setFileTime, so the time is set before the QFile goes out of scope.
  const auto place = [this, &now](const QString& name, double daysOld) {
    QFile file(QDir(folder).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.flush();  // a later write would stamp the time again
    ASSERT_TRUE(file.setFileTime(now.addSecs(qint64(-daysOld * 86400)), QFileDevice::FileModificationTime));
  };
  // At 40 days these are past each limit used below, so their names alone keep them: the database
  // and its WAL file have no .bak-v part, and the last two do not begin with
  // meetings.sqlite.bak-v.
  const QStringList untouched = {"meetings.sqlite", "meetings.sqlite-wal", "other.sqlite.bak-v1", "meetings.bak-v1"};

  struct Case {
    double days;
    QStringList left;  // of the three copies
  };
  // NaN is neither above nor below any number, so a bare comparison of ages would not settle it;
  // the expected result is the same as for 0.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The copies are 8, 6 and 0 days old. A limit of 7 removes the first, and 30 removes none. With
  // 0 even the copy stamped with now goes, and -3 gives the same result as 0.
  for (const Case& c : {Case{7, {"meetings.sqlite.bak-v2", "meetings.sqlite.bak-v3"}}, Case{0, {}}, Case{-3, {}}, Case{nan, {}},
                        Case{30, {"meetings.sqlite.bak-v1", "meetings.sqlite.bak-v2", "meetings.sqlite.bak-v3"}}}) {
    SCOPED_TRACE(c.days);
    for (const QString& name : untouched) place(name, 40);
    place(QStringLiteral("meetings.sqlite.bak-v1"), 8);
    place(QStringLiteral("meetings.sqlite.bak-v2"), 6);
    place(QStringLiteral("meetings.sqlite.bak-v3"), 0);  // made a moment ago

    MeetingDatabase db(path);
    // Passing the same now that stamped the files keeps the ages exact however long the test runs.
    const auto removed = wait(db.removeStaleBackups(c.days, now));
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(*removed, 3 - c.left.size());
    QStringList present = QDir(folder).entryList({QStringLiteral("meetings.sqlite.bak-v*")}, QDir::Files, QDir::Name);
    EXPECT_EQ(present, c.left);
    for (const QString& name : untouched) EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath(name))) << name.toStdString();
  }
}

// A limit of 0 would take any copy there is, so the result of 0 comes from finding nothing, and a
// missing folder is not an error.
TEST_F(MeetingDatabaseMigration, StaleCopiesOfAMissingFolderAreNone) {
  MeetingDatabase db(QDir(folder).filePath(QStringLiteral("absent/meetings.sqlite")));
  EXPECT_EQ(wait(db.removeStaleBackups(0)), 0);
}
