#include "meetings/store/meeting_database.h"
#include "core/uuid_text.h"

#include "core/diagnostics_log.h"
#include "core/sqlite_file.h"
#include "meetings/store/meeting_database_sql.h"
#include "platform/base/app_paths.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/serial_queue.h"
#include "platform/base/shared_instances.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <chrono>
#include <cmath>
#include <thread>

namespace MeetingSql {

const Log& meetingDatabaseLog() {
  static const Log l(QStringLiteral("meet.database"));
  return l;
}

Statement::Statement(sqlite3* db, const QByteArray& sql) {
  if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::bindText(int index, const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  sqlite3_bind_text(stmt_, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

void Statement::bindText(int index, const std::optional<QString>& text) {
  if (text) {
    bindText(index, *text);
  } else {
    sqlite3_bind_null(stmt_, index);
  }
}

void Statement::bindDouble(int index, std::optional<double> value) {
  if (value) {
    sqlite3_bind_double(stmt_, index, *value);
  } else {
    sqlite3_bind_null(stmt_, index);
  }
}

void Statement::bindInt(int index, qint64 value) { sqlite3_bind_int64(stmt_, index, value); }

void Statement::bind(const std::vector<Bind>& binds, int first) {
  int index = first;
  for (const Bind& value : binds) {
    if (const auto* text = std::get_if<QString>(&value)) {
      bindText(index, *text);
    } else if (const auto* real = std::get_if<double>(&value)) {
      bindDouble(index, *real);
    } else {
      bindInt(index, std::get<qint64>(value));
    }
    ++index;
  }
}

std::optional<QUuid> uuidFrom(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  const QUuid id = QUuid::fromString(*text);
  // fromString also takes braces; only the bare 36-character form is an id.
  if (id.isNull() || text->size() != 36) return std::nullopt;
  return id;
}

MeetingDatabaseResult<void> exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    meetingDatabaseLog().error(QStringLiteral("meet sqlite exec failed: %1")
                    .arg(message ? QString::fromUtf8(message) : QString::fromUtf8(sqlite3_errmsg(db))));
    sqlite3_free(message);
    return std::unexpected(Error::execFailed);
  }
  return {};
}

MeetingDatabaseResult<qint64> scalar(sqlite3* db, const char* sql) {
  Statement stmt(db, sql);
  if (!stmt) return std::unexpected(Error::prepareFailed);
  if (sqlite3_step(stmt.get()) == SQLITE_ROW) return sqlite3_column_int64(stmt.get(), 0);
  return 0;
}

MeetingDatabaseResult<void> execute(sqlite3* db, const char* sql, const QString& text) {
  Statement stmt(db, sql);
  if (!stmt) return std::unexpected(Error::prepareFailed);
  stmt.bindText(1, text);
  if (sqlite3_step(stmt.get()) != SQLITE_DONE) return std::unexpected(Error::stepFailed);
  return {};
}

MeetingDatabaseResult<bool> stepChanged(sqlite3* db, Statement& stmt) {
  if (sqlite3_step(stmt.get()) != SQLITE_DONE) return std::unexpected(Error::stepFailed);
  return sqlite3_changes(db) > 0;
}

namespace {

// SQLite's own threshold for copying the log back.
constexpr int logPagesBeforeCopy = 1000;

}  // namespace

LogCopier::LogCopier(QString path) : path_(std::move(path)), thread_([this] { run(); }) {}

LogCopier::~LogCopier() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

int LogCopier::committed(void* copier, sqlite3*, const char*, int pages) {
  if (pages >= logPagesBeforeCopy) {
    auto* self = static_cast<LogCopier*>(copier);
    {
      std::lock_guard lock(self->mutex_);
      self->due_ = true;
      // At once, so that the next step already waits.
      self->copying_ = true;
    }
    self->wake_.notify_one();
  }
  return SQLITE_OK;
}

void LogCopier::run() {
  sqlite3* db = nullptr;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return due_ || stopping_; });
      if (stopping_) break;
      due_ = false;
    }
    if (!db && sqlite3_open_v2(QFile::encodeName(path_).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      db = nullptr;
      copying_ = false;
      continue;
    }
    // A connection learns that the file keeps a log on its first read.
    sqlite3_exec(db, "PRAGMA schema_version;", nullptr, nullptr, nullptr);
    // Passive: readers and the writer go on meanwhile; a busy log is copied
    // at the next wake.
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    copying_ = false;
  }
  sqlite3_close(db);
}

}  // namespace MeetingSql

using namespace MeetingSql;

namespace {

const char* const migrateV1Tables =
    "CREATE TABLE IF NOT EXISTS meet_items (\n"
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
    "CREATE INDEX IF NOT EXISTS idx_meet_items_kind_created ON meet_items (kind, created_at);\n"
    "CREATE INDEX IF NOT EXISTS idx_meet_items_status ON meet_items (status);\n"
    "\n"
    "CREATE TABLE IF NOT EXISTS meet_prompt_templates (\n"
    "    id TEXT PRIMARY KEY NOT NULL,\n"
    "    name TEXT NOT NULL,\n"
    "    prompt TEXT NOT NULL,\n"
    "    created_at REAL NOT NULL,\n"
    "    updated_at REAL NOT NULL\n"
    ");\n"
    "\n"
    "CREATE TABLE IF NOT EXISTS meet_chat_threads (\n"
    "    id TEXT PRIMARY KEY NOT NULL,\n"
    "    item_id TEXT NOT NULL,\n"
    "    created_at REAL NOT NULL,\n"
    "    title TEXT NOT NULL\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_meet_chat_threads_item ON meet_chat_threads (item_id, created_at);\n"
    "\n"
    "CREATE TABLE IF NOT EXISTS meet_chat_messages (\n"
    "    id TEXT PRIMARY KEY NOT NULL,\n"
    "    thread_id TEXT NOT NULL,\n"
    "    role TEXT NOT NULL,\n"
    "    content TEXT NOT NULL,\n"
    "    created_at REAL NOT NULL\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_meet_chat_messages_thread ON meet_chat_messages (thread_id, created_at);\n"
    "\n"
    "CREATE TABLE IF NOT EXISTS meet_speaker_names (\n"
    "    item_id TEXT NOT NULL,\n"
    "    speaker_key TEXT NOT NULL,\n"
    "    display_name TEXT NOT NULL,\n"
    "    PRIMARY KEY (item_id, speaker_key)\n"
    ");";

struct AddedColumn {
  const char* name;
  const char* sql;
};

const AddedColumn v1Columns[] = {
    {"transcript_json", "ALTER TABLE meet_items ADD COLUMN transcript_json TEXT;"},
    {"finished_at", "ALTER TABLE meet_items ADD COLUMN finished_at REAL;"},
    {"stop_reason", "ALTER TABLE meet_items ADD COLUMN stop_reason TEXT;"},
    {"attempts", "ALTER TABLE meet_items ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0;"},
    {"prompt_id", "ALTER TABLE meet_items ADD COLUMN prompt_id TEXT;"},
    {"prompt_name", "ALTER TABLE meet_items ADD COLUMN prompt_name TEXT;"},
    {"prompt_text", "ALTER TABLE meet_items ADD COLUMN prompt_text TEXT;"},
    {"diarize", "ALTER TABLE meet_items ADD COLUMN diarize INTEGER;"},
};

const char* const markUploadedSql =
    "UPDATE meet_items SET audio_uploaded = 1\n"
    "WHERE remote_job_id IS NOT NULL AND remote_job_id != '';";

// Child tables rebuilt with cascading references; orphans are not copied.
// Threads go first, so messages of a dropped thread are dropped too.
const char* const rebuildChildrenSql =
    "CREATE TABLE meet_chat_threads_v2 (\n"
    "    id TEXT PRIMARY KEY NOT NULL,\n"
    "    item_id TEXT NOT NULL REFERENCES meet_items(id) ON DELETE CASCADE,\n"
    "    created_at REAL NOT NULL,\n"
    "    title TEXT NOT NULL\n"
    ");\n"
    "INSERT INTO meet_chat_threads_v2 (id, item_id, created_at, title)\n"
    "    SELECT id, item_id, created_at, title FROM meet_chat_threads\n"
    "    WHERE item_id IN (SELECT id FROM meet_items);\n"
    "DROP TABLE meet_chat_threads;\n"
    "ALTER TABLE meet_chat_threads_v2 RENAME TO meet_chat_threads;\n"
    "CREATE INDEX IF NOT EXISTS idx_meet_chat_threads_item ON meet_chat_threads (item_id, created_at);\n"
    "\n"
    "CREATE TABLE meet_chat_messages_v2 (\n"
    "    id TEXT PRIMARY KEY NOT NULL,\n"
    "    thread_id TEXT NOT NULL REFERENCES meet_chat_threads(id) ON DELETE CASCADE,\n"
    "    role TEXT NOT NULL,\n"
    "    content TEXT NOT NULL,\n"
    "    created_at REAL NOT NULL\n"
    ");\n"
    "INSERT INTO meet_chat_messages_v2 (id, thread_id, role, content, created_at)\n"
    "    SELECT id, thread_id, role, content, created_at FROM meet_chat_messages\n"
    "    WHERE thread_id IN (SELECT id FROM meet_chat_threads);\n"
    "DROP TABLE meet_chat_messages;\n"
    "ALTER TABLE meet_chat_messages_v2 RENAME TO meet_chat_messages;\n"
    "CREATE INDEX IF NOT EXISTS idx_meet_chat_messages_thread ON meet_chat_messages (thread_id, created_at);\n"
    "\n"
    "CREATE TABLE meet_speaker_names_v2 (\n"
    "    item_id TEXT NOT NULL REFERENCES meet_items(id) ON DELETE CASCADE,\n"
    "    speaker_key TEXT NOT NULL,\n"
    "    display_name TEXT NOT NULL,\n"
    "    PRIMARY KEY (item_id, speaker_key)\n"
    ");\n"
    "INSERT INTO meet_speaker_names_v2 (item_id, speaker_key, display_name)\n"
    "    SELECT item_id, speaker_key, display_name FROM meet_speaker_names\n"
    "    WHERE item_id IN (SELECT id FROM meet_items);\n"
    "DROP TABLE meet_speaker_names;\n"
    "ALTER TABLE meet_speaker_names_v2 RENAME TO meet_speaker_names;";

const char* const createCorrectionsSql =
    "CREATE TABLE IF NOT EXISTS meet_word_corrections (\n"
    "    item_id TEXT NOT NULL REFERENCES meet_items(id) ON DELETE CASCADE,\n"
    "    heard_key TEXT NOT NULL,\n"
    "    heard TEXT NOT NULL,\n"
    "    replacement TEXT NOT NULL,\n"
    "    created_at REAL NOT NULL,\n"
    "    PRIMARY KEY (item_id, heard_key)\n"
    ");";

// The search index: trigrams of the searched texts, so a search reads the
// index instead of every transcript. SQLite's lower() folds ASCII letters
// only, and the trigrams themselves keep case, which together is LIKE's
// matching: ASCII letters without regard to case, everything else exactly.
// Contentless for the item's own columns (no second copy of transcripts);
// speaker names and replacements, one row per item, keep their text, so an
// edit can rewrite the row without knowing what it held before. FTS5 (3.40)
// forgets a row by writing a delete marker: the row's trigrams stay in older
// segments until a merge of every segment drops both, which deleting an item
// asks for (eraseDeletedText).
const char* const dropSearchIndexSql =
    "DROP TRIGGER IF EXISTS meet_search_item_added;\n"
    "DROP TRIGGER IF EXISTS meet_search_item_changed;\n"
    "DROP TRIGGER IF EXISTS meet_search_item_removed;\n"
    "DROP TRIGGER IF EXISTS meet_search_speaker_added;\n"
    "DROP TRIGGER IF EXISTS meet_search_speaker_changed;\n"
    "DROP TRIGGER IF EXISTS meet_search_speaker_removed;\n"
    "DROP TRIGGER IF EXISTS meet_search_correction_added;\n"
    "DROP TRIGGER IF EXISTS meet_search_correction_changed;\n"
    "DROP TRIGGER IF EXISTS meet_search_correction_removed;\n"
    "DROP TABLE IF EXISTS meet_search_items;\n"
    "DROP TABLE IF EXISTS meet_search_edits;";

const char* const createSearchIndexSql =
    "CREATE VIRTUAL TABLE meet_search_items USING fts5(\n"
    "    title, source_filename, summary, transcript, content='', tokenize='trigram case_sensitive 1');\n"
    "CREATE VIRTUAL TABLE meet_search_edits USING fts5(\n"
    "    speakers, corrections, tokenize='trigram case_sensitive 1');";

// The item's own columns in the index; `%1` is "new." or "old.".
const char* const itemIndexAddSql =
    "INSERT INTO meet_search_items (rowid, title, source_filename, summary, transcript)\n"
    "VALUES (%1rowid, lower(%1title), lower(%1source_filename), lower(%1summary), lower(%1transcript));\n";
// A contentless index forgets a row only when told the values it indexed.
const char* const itemIndexForgetSql =
    "INSERT INTO meet_search_items (meet_search_items, rowid, title, source_filename, summary, transcript)\n"
    "VALUES ('delete', %1rowid, lower(%1title), lower(%1source_filename), lower(%1summary), lower(%1transcript));\n";

// Words of the item's own columns with their first one and two letters
// indexed, for searches too short for trigrams: candidates only, which the
// search confirms (meeting_database_search.cpp). Unicode61 folds case and
// splits at punctuation itself. Only which column holds a word is kept.
const char* const createWordsIndexSql =
    "DROP TABLE IF EXISTS meet_search_words;\n"
    "CREATE VIRTUAL TABLE meet_search_words USING fts5(\n"
    "    title, source_filename, summary, transcript, content='', detail='column',\n"
    "    tokenize='unicode61 remove_diacritics 0', prefix='1 2');\n"
    "CREATE TABLE IF NOT EXISTS meet_search_upkeep (erase_pending INTEGER NOT NULL);";
const char* const wordsIndexAddSql =
    "INSERT INTO meet_search_words (rowid, title, source_filename, summary, transcript)\n"
    "VALUES (%1rowid, %1title, %1source_filename, %1summary, %1transcript);\n";
const char* const wordsIndexForgetSql =
    "INSERT INTO meet_search_words (meet_search_words, rowid, title, source_filename, summary, transcript)\n"
    "VALUES ('delete', %1rowid, %1title, %1source_filename, %1summary, %1transcript);\n";
const char* const fillWordsIndexSql =
    "INSERT INTO meet_search_words (rowid, title, source_filename, summary, transcript)\n"
    "SELECT rowid, title, source_filename, summary, transcript FROM meet_items;";
const char* const dropItemTriggersSql =
    "DROP TRIGGER IF EXISTS meet_search_item_added;\n"
    "DROP TRIGGER IF EXISTS meet_search_item_changed;\n"
    "DROP TRIGGER IF EXISTS meet_search_item_removed;";

// The edits rows of the items (alias i) that `%1` selects, from the speaker
// names and corrections as they are now; an item with neither has none.
const char* const editsIndexAddSql =
    "INSERT INTO meet_search_edits (rowid, speakers, corrections)\n"
    "SELECT i.rowid,\n"
    "    (SELECT group_concat(lower(display_name), char(10)) FROM meet_speaker_names WHERE item_id = i.id),\n"
    "    (SELECT group_concat(lower(replacement), char(10)) FROM meet_word_corrections WHERE item_id = i.id)\n"
    "FROM meet_items i WHERE %1\n"
    "    AND (EXISTS (SELECT 1 FROM meet_speaker_names WHERE item_id = i.id)\n"
    "         OR EXISTS (SELECT 1 FROM meet_word_corrections WHERE item_id = i.id));\n";

QByteArray filled(const char* sql, const char* value) {
  return QString::fromLatin1(sql).arg(QLatin1String(value)).toLatin1();
}

// Rewrites the edits row of the item whose id is `itemID` (an SQL term).
QByteArray editsRefresh(const char* itemID) {
  const QByteArray id(itemID);
  return "DELETE FROM meet_search_edits WHERE rowid = (SELECT rowid FROM meet_items WHERE id = " + id + ");\n" +
         filled(editsIndexAddSql, ("i.id = " + id).constData());
}

// Deleted items' texts, kept until the erase pass has told both indexes to
// forget them piece by piece (a contentless index forgets a row only when
// given the text it indexed, which for a long meeting takes longer than a
// delete may keep the user waiting). `items_from` and `words_from` are how
// far into the transcript each index has forgotten, in characters; -1 before
// the first piece, which also carries the other columns. Searches join the
// items, so a row here is found by none. Secure deletion clears its pages.
const char* const createForgetTableSql =
    "CREATE TABLE IF NOT EXISTS meet_search_forget (\n"
    "    rowid INTEGER PRIMARY KEY,\n"
    "    title TEXT,\n"
    "    source_filename TEXT,\n"
    "    summary TEXT,\n"
    "    transcript TEXT,\n"
    "    items_from INTEGER NOT NULL DEFAULT -1,\n"
    "    words_from INTEGER NOT NULL DEFAULT -1\n"
    ");";

// What is left of the deleted text under a new item's rowid, forgotten at
// once before the new item is indexed: a rowid can be taken again (after the
// newest row was deleted), and its index entries must not find the new item.
// A piece already forgotten left the index one row short, which the empty
// row puts back (the erase pass does the same between its pieces).
QByteArray forgetRestSql(const char* table, const char* from, bool lowered) {
  const QByteArray t(table), f(from);
  const auto text = [lowered](const QByteArray& term) { return lowered ? "lower(" + term + ")" : term; };
  const auto first = [&](const char* column) {
    return "CASE WHEN " + f + " < 0 THEN " + text(column) + " END";
  };
  const QByteArray rest = "(" + f + " < 0 OR " + f + " < length(transcript))";
  return "INSERT INTO " + t + " (rowid, title, source_filename, summary, transcript)\n"
         "SELECT rowid, NULL, NULL, NULL, NULL FROM meet_search_forget WHERE rowid = new.rowid AND " + f +
         " >= 0 AND " + rest + ";\n"
         "INSERT INTO " + t + " (" + t + ", rowid, title, source_filename, summary, transcript)\n"
         "SELECT 'delete', rowid, " + first("title") + ", " + first("source_filename") + ", " + first("summary") +
         ", " + text("substr(transcript, max(" + f + ", 0) + 1)") + "\nFROM meet_search_forget WHERE rowid = new.rowid AND " +
         rest + ";\n";
}

enum class ItemTriggers { trigramsOnly, withWords, deferredForget };

// The item triggers keep the trigram index, from the words step on the words
// index too, and from the forget step a delete leaves the forgetting to the
// erase pass.
QByteArray itemTriggersSql(ItemTriggers version) {
  const bool words = version != ItemTriggers::trigramsOnly;
  const auto add = [words](const char* prefix) {
    return filled(itemIndexAddSql, prefix) + (words ? filled(wordsIndexAddSql, prefix) : QByteArray());
  };
  const auto forget = [words](const char* prefix) {
    return filled(itemIndexForgetSql, prefix) + (words ? filled(wordsIndexForgetSql, prefix) : QByteArray());
  };
  const bool deferred = version == ItemTriggers::deferredForget;
  const QByteArray forgetRest =
      deferred ? forgetRestSql("meet_search_items", "items_from", true) +
                     forgetRestSql("meet_search_words", "words_from", false) +
                     "DELETE FROM meet_search_forget WHERE rowid = new.rowid;\n"
               : QByteArray();
  QByteArray sql = "CREATE TRIGGER meet_search_item_added AFTER INSERT ON meet_items BEGIN\n" + forgetRest +
                   add("new.") + "END;\n";
  // Every item write sets these columns, mostly to what they were; only a
  // change is reindexed.
  sql += "CREATE TRIGGER meet_search_item_changed AFTER UPDATE OF title, source_filename, summary, transcript "
         "ON meet_items\n"
         "WHEN old.title IS NOT new.title OR old.source_filename IS NOT new.source_filename\n"
         "    OR old.summary IS NOT new.summary OR old.transcript IS NOT new.transcript BEGIN\n" +
         forget("old.") + add("new.") + "END;\n";
  const QByteArray removed =
      deferred ? QByteArray("INSERT INTO meet_search_forget (rowid, title, source_filename, summary, transcript)\n"
                            "VALUES (old.rowid, old.title, old.source_filename, old.summary, old.transcript);\n")
               : forget("old.");
  sql += "CREATE TRIGGER meet_search_item_removed AFTER DELETE ON meet_items BEGIN\n" + removed +
         "DELETE FROM meet_search_edits WHERE rowid = old.rowid;\nEND;\n";
  return sql;
}

QByteArray searchTriggersSql() {
  QByteArray sql = itemTriggersSql(ItemTriggers::trigramsOnly);
  // Rewritten from the table after the write, so a row that REPLACE removed
  // is gone from the index without a delete trigger of its own.
  const std::pair<const char*, const char*> editTables[] = {{"speaker", "meet_speaker_names"},
                                                            {"correction", "meet_word_corrections"}};
  for (const auto& [name, table] : editTables) {
    const QByteArray trigger = "CREATE TRIGGER meet_search_" + QByteArray(name);
    const QByteArray on = QByteArray(" ON ") + table + " BEGIN\n";
    sql += trigger + "_added AFTER INSERT" + on + editsRefresh("new.item_id") + "END;\n";
    sql += trigger + "_changed AFTER UPDATE" + on + editsRefresh("old.item_id") + editsRefresh("new.item_id") +
           "END;\n";
    sql += trigger + "_removed AFTER DELETE" + on + editsRefresh("old.item_id") + "END;\n";
  }
  return sql;
}

// Every row there is, for a file that had meetings before the index.
QByteArray fillSearchIndexSql() {
  return "INSERT INTO meet_search_items (rowid, title, source_filename, summary, transcript)\n"
         "SELECT rowid, lower(title), lower(source_filename), lower(summary), lower(transcript) FROM meet_items;\n" +
         filled(editsIndexAddSql, "1");
}

QString backupPath(const QString& filePath, int from) {
  return filePath + QStringLiteral(".bak-v") + QString::number(from);
}

}  // namespace

QString meetingDatabaseErrorName(MeetingDatabaseError error) {
  switch (error) {
    case Error::openFailed: return QStringLiteral("openFailed");
    case Error::execFailed: return QStringLiteral("execFailed");
    case Error::prepareFailed: return QStringLiteral("prepareFailed");
    case Error::stepFailed: return QStringLiteral("stepFailed");
    case Error::migrationFailed: return QStringLiteral("migrationFailed");
    case Error::unencodable: return QStringLiteral("unencodable");
  }
  return {};
}

MeetingDatabase::Connection::~Connection() {
  sqlite3_close_v2(eraser);
  sqlite3_close_v2(db);
}

namespace {

// Longer than any write or log copy takes: an erasing step waits for the
// other connection's transaction instead of failing (the database's own
// writes wait as long, through its write turn).
constexpr int busyMilliseconds = 10'000;

}  // namespace

MeetingDatabaseResult<sqlite3*> MeetingDatabase::Connection::openIfNeeded() {
  if (db) return db;
  if (createsFolder &&
      (!AppPaths::ensureDir(AppPaths::applicationSupportDir()) ||
       !AppPaths::ensureDir(QFileInfo(filePath).absolutePath()))) {
    meetingDatabaseLog().error(QStringLiteral("meet database folder could not be created"));
    return std::unexpected(Error::openFailed);
  }
  const auto opened = SqliteFile::open({.path = filePath,
                                        .log = &meetingDatabaseLog(),
                                        .noticeSummary = QStringLiteral("Your meetings could not be read"),
                                        .noticeCode = QStringLiteral("meetings_file_damaged")});
  if (!opened) {
    meetingDatabaseLog().error(QStringLiteral("meet sqlite open failed: %1").arg(opened.error()));
    return std::unexpected(Error::openFailed);
  }
  db = *opened;
  SqliteFile::useConnectionSettings(db);
  // Runs once: later calls of this instance use the file as it is.
  auto migrated = migrate();
  searchIndexed = hasSearchIndex();
  sqlite3_busy_handler(db, &MeetWriteTurn::busy, &writeTurn);
  sqlite3_commit_hook(db, &MeetWriteTurn::committed, &writeTurn);
  sqlite3_rollback_hook(db, &MeetWriteTurn::rolledBack, &writeTurn);
  logCopier = std::make_unique<LogCopier>(filePath);
  sqlite3_wal_hook(db, &LogCopier::committed, logCopier.get());
  eraseQueue = std::make_unique<SerialQueue>(QStringLiteral("zoved.meet.database.erase"));
  if (!migrated) return std::unexpected(migrated.error());
  // A pass that quitting cut short is finished now.
  if (searchIndexed) {
    if (const auto due = scalar(db, "SELECT COUNT(*) FROM meet_search_upkeep;"); due && *due > 0) eraseDeletedText();
  }
  return db;
}

MeetingDatabaseResult<void> MeetingDatabase::Connection::migrate() {
  const auto version = scalar(db, "PRAGMA user_version;");
  if (!version) return std::unexpected(version.error());
  const int from = int(*version);
  if (from > schemaVersion) return {};  // a newer application's file stays as it is
  const auto tables = scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'meet_items';");
  if (!tables) return std::unexpected(tables.error());
  if (from == schemaVersion) return ensureReadyIndex();

  failure.clear();
  if (!runSteps(from, *tables > 0)) {
    meetingDatabaseLog().error(QStringLiteral("meet sqlite migration failed from v%1: %2").arg(from).arg(failure));
    DiagnosticsLog::event(QStringLiteral("MEET_DB_MIGRATE_FAIL from=%1 to=%2").arg(from).arg(schemaVersion),
                          DiagnosticsLog::Level::error);
    return std::unexpected(Error::migrationFailed);
  }
  const auto rows = scalar(db, "SELECT COUNT(*) FROM meet_items;");
  meetingDatabaseLog().info(QStringLiteral("meet sqlite migrated v%1 -> v%2").arg(from).arg(schemaVersion));
  DiagnosticsLog::event(QStringLiteral("MEET_DB_MIGRATE from=%1 to=%2 rows=%3")
                            .arg(from)
                            .arg(schemaVersion)
                            .arg(rows ? *rows : qint64(-1)));
  return ensureReadyIndex();
}

// The finished items in listing order, with their kind: pages of the ready
// list walk it instead of sorting every ready row, and counts read only it.
// Not part of any version's schema, so any file of this version may lack it.
MeetingDatabaseResult<void> MeetingDatabase::Connection::ensureReadyIndex() {
  if (!exec(db, "CREATE INDEX IF NOT EXISTS idx_meet_items_ready ON meet_items (status, created_at, id, kind);")) {
    // Only slower without it.
    meetingDatabaseLog().error(QStringLiteral("meet sqlite ready index not created"));
  }
  return {};
}

MeetingDatabaseResult<void> MeetingDatabase::Connection::runSteps(int from, bool tableExisted) {
  const auto step = [this](int target) {
    switch (target) {
      case 1: return migrateToV1();
      case 2: return migrateToV2();
      case 3: return migrateToV3();
      case 4: return migrateToV4();
      case 5: return migrateToV5();
      case 6: return migrateToV6();
      default: return migrateToV7();
    }
  };
  for (int target = std::max(from, 0) + 1; target <= schemaVersion; ++target) {
    // Copies only of a file that held meetings before; the first step only
    // creates tables.
    if (target >= 2 && tableExisted) {
      if (auto copied = backupBeforeMigration(target - 1); !copied) return copied;
    }
    if (auto stepped = step(target); !stepped) return stepped;
    const QByteArray setVersion = "PRAGMA user_version = " + QByteArray::number(target) + ";";
    if (auto written = exec(db, setVersion.constData()); !written) {
      failure = QString::fromUtf8(sqlite3_errmsg(db));
      return written;
    }
  }
  return {};
}

MeetingDatabaseResult<void> MeetingDatabase::Connection::backupBeforeMigration(int from) {
  const QString copy = backupPath(filePath, from);
  if (QFileInfo::exists(copy)) return {};  // an earlier copy for this step is never overwritten
  if (auto checkpointed = exec(db, "PRAGMA wal_checkpoint(TRUNCATE);"); !checkpointed) {
    failure = QString::fromUtf8(sqlite3_errmsg(db));
    return checkpointed;
  }
  if (!QFile::copy(filePath, copy)) {
    failure = QStringLiteral("copy to %1 failed").arg(QFileInfo(copy).fileName());
    return std::unexpected(Error::execFailed);
  }
  return {};
}

MeetingDatabaseResult<void> MeetingDatabase::Connection::inTransaction(
    const std::function<MeetingDatabaseResult<void>()>& body) {
  if (auto begun = exec(db, "BEGIN IMMEDIATE;"); !begun) {
    failure = QString::fromUtf8(sqlite3_errmsg(db));
    return begun;
  }
  auto done = body();
  if (done) {
    done = exec(db, "COMMIT;");
    if (!done) failure = QString::fromUtf8(sqlite3_errmsg(db));
  }
  if (!done) sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
  return done;
}

// Only this version's index is known to match as LIKE does; a file that
// missed the step or comes from a newer version is searched without it.
bool MeetingDatabase::Connection::hasSearchIndex() {
  const auto version = scalar(db, "PRAGMA user_version;");
  const auto tables = scalar(db,
                             "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' "
                             "AND name IN ('meet_search_items', 'meet_search_edits', 'meet_search_words', "
                             "'meet_search_upkeep', 'meet_search_forget');");
  return version && *version == schemaVersion && tables && *tables == 5;
}

namespace {

// The large indexes, merged step by step; the speakers' and corrections'
// index is small and merged at once.
constexpr const char* mergedIndexes[] = {"meet_search_items", "meet_search_words"};
// About a few milliseconds of merging at 10,000 meetings.
constexpr int pagesPerStep = 16;
// A pass that never ends would be a fault of the engine: it stops there and
// the next delete or start begins anew.
constexpr int mostStepsPerPass = 1'000'000;

QByteArray mergeSql(const char* table, int pages) {
  return "INSERT INTO " + QByteArray(table) + " (" + table + ", rank) VALUES ('merge', " + QByteArray::number(pages) +
         ");";
}

}  // namespace

void MeetingDatabase::Connection::eraseDeletedText() {
  // A file without this version's indexes may hold others: they are left
  // as they are, and only the log is emptied.
  if (!searchIndexed) {
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
    return;
  }
  eraseQueue->async([self = shared_from_this()] { self->beginErasing(); });
}

void MeetingDatabase::Connection::beginErasing() {
  eraseAgain = true;
  if (erasing || closing.load()) return;
  if (!openEraser()) return;
  erasing = true;
  eraseSteps = 0;
  eraseOnce();
}

bool MeetingDatabase::Connection::openEraser() {
  if (eraser) return true;
  if (sqlite3_open_v2(QFile::encodeName(filePath).constData(), &eraser, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    meetingDatabaseLog().error(QStringLiteral("meet sqlite deleted text not erased (open): %1")
                                   .arg(QString::fromUtf8(sqlite3_errmsg(eraser))));
    sqlite3_close(eraser);
    eraser = nullptr;
    return false;
  }
  // secure_delete above all: the merge frees the pages the deleted text was on.
  SqliteFile::useConnectionSettings(eraser);
  sqlite3_busy_timeout(eraser, busyMilliseconds);
  sqlite3_wal_hook(eraser, &LogCopier::committed, logCopier.get());
  return true;
}

void MeetingDatabase::Connection::whenErased(std::shared_ptr<QPromise<void>> done) {
  if (!eraseQueue) {
    done->finish();
    return;
  }
  // Behind the start of any pass that the operations before asked for.
  eraseQueue->async([self = shared_from_this(), done] {
    if (!self->erasing) {
      done->finish();
      return;
    }
    self->erasedWaiters.push_back(done);
  });
}

void MeetingDatabase::Connection::stopErasing() {
  if (!eraseQueue) return;
  // The step under way ends first; the one it queued meanwhile sees
  // `closing`. Joined, the queue holds nothing of this connection, which
  // then closes with the database instead of later on the erasing thread.
  eraseQueue->sync([] {});
  eraseQueue.reset();
}

void MeetingDatabase::Connection::queueEraseStep() {
  eraseQueue->async([self = shared_from_this()] { self->eraseOnce(); });
}

void MeetingDatabase::Connection::eraseOnce() {
  if (closing.load()) return endErasing();
  const int forgotten = forgettingSteps;
  writeTurn.beginStep();
  const bool more = eraseStep();
  writeTurn.endStep();
  // Outside the step: a hook that holds the thread keeps no write waiting.
  if (forgettingSteps != forgotten && afterForgettingStep) afterForgettingStep();
  if (more) {
    queueEraseStep();
  } else {
    endErasing();
  }
}

bool MeetingDatabase::Connection::eraseStep() {
  const auto failed = [this](const QByteArray& sql) {
    meetingDatabaseLog().error(QStringLiteral("meet sqlite deleted text not erased (%1): %2")
                                   .arg(QString::fromUtf8(sql), QString::fromUtf8(sqlite3_errmsg(eraser))));
    passStarted = false;
    truncating = false;
    return false;
  };
  if (++eraseSteps > mostStepsPerPass) return failed("too many steps");
  // Writing on while the log is copied would keep it growing: a step waits,
  // a millisecond at a time.
  if (logCopier && logCopier->isCopying()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }
  if (truncating) return truncateLog();
  if (!passStarted) {
    // Deleted items' texts leave the indexes first, a piece a step.
    const auto forgot = forgetStep();
    if (!forgot) return failed("forget");
    if (*forgot) return true;
    // A negative budget starts a merge of every segment into one, which
    // drops the delete markers together with what they hide.
    passStarted = true;
    eraseAgain = false;
    mergingIndex = 0;
    const QByteArray edits = "INSERT INTO meet_search_edits (meet_search_edits) VALUES ('optimize');";
    if (sqlite3_exec(eraser, edits.constData(), nullptr, nullptr, nullptr) != SQLITE_OK) return failed(edits);
    for (const char* table : mergedIndexes) {
      const QByteArray sql = mergeSql(table, -pagesPerStep);
      if (sqlite3_exec(eraser, sql.constData(), nullptr, nullptr, nullptr) != SQLITE_OK) return failed(sql);
    }
    return true;
  }
  // A merge with nothing left to do changes nothing but its own row.
  const QByteArray sql = mergeSql(mergedIndexes[mergingIndex], pagesPerStep);
  const int before = sqlite3_total_changes(eraser);
  if (sqlite3_exec(eraser, sql.constData(), nullptr, nullptr, nullptr) != SQLITE_OK) return failed(sql);
  if (sqlite3_total_changes(eraser) - before < 2) ++mergingIndex;
  if (mergingIndex < int(std::size(mergedIndexes))) return true;
  passStarted = false;
  // Rows deleted during the pass left markers it did not merge.
  if (eraseAgain) return true;
  // A delete on the database's connection since the merge began changed the
  // note, which then stays for the next pass (here or at the next open).
  const QByteArray done = "DELETE FROM meet_search_upkeep WHERE erase_pending = " + QByteArray::number(passNote) + ";";
  if (sqlite3_exec(eraser, done.constData(), nullptr, nullptr, nullptr) != SQLITE_OK) return failed(done);
  const auto left = scalar(eraser, "SELECT COUNT(*) FROM meet_search_upkeep;");
  if (!left) return failed("upkeep");
  if (*left > 0) {
    eraseAgain = false;
    return true;
  }
  truncating = true;
  return truncateLog();
}

bool MeetingDatabase::Connection::truncateLog() {
  // The log copier or a query may hold the log for a moment: tried again a
  // step later, without waiting on the lock meanwhile. A reader left open
  // may hold it back for good; the rows are deleted anyway.
  sqlite3_busy_timeout(eraser, 0);
  const int truncated = sqlite3_wal_checkpoint_v2(eraser, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(eraser, busyMilliseconds);
  if (truncated == SQLITE_BUSY && ++truncateTries < 1000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }
  truncating = false;
  truncateTries = 0;
  // Rows deleted meanwhile start another pass.
  return eraseAgain;
}

namespace {

// About a millisecond or two of tokenising for either index.
constexpr qsizetype forgetPieceCharacters = 16'384;

bool separatesWords(char32_t c) { return c == U' ' || c == U'\n' || c == U'\t' || c == U'\r'; }

}  // namespace

MeetingDatabaseResult<bool> MeetingDatabase::Connection::forgetStep() {
  // The row is read in the step's transaction: an item written meanwhile on
  // the database's connection may take its rowid and forget the rest.
  if (auto begun = exec(eraser, "BEGIN IMMEDIATE;"); !begun) return std::unexpected(begun.error());
  auto stepped = forgetPiece();
  if (stepped) {
    if (auto committed = exec(eraser, "COMMIT;"); !committed) stepped = std::unexpected(committed.error());
  }
  if (!stepped) sqlite3_exec(eraser, "ROLLBACK;", nullptr, nullptr, nullptr);
  if (stepped && *stepped) ++forgettingSteps;
  return stepped;
}

MeetingDatabaseResult<bool> MeetingDatabase::Connection::forgetPiece() {
  qint64 rowid = 0;
  std::optional<QString> title, sourceFilename, summary, transcript;
  qint64 itemsFrom = 0, wordsFrom = 0;
  {
    Statement row(eraser, "SELECT rowid, title, source_filename, summary, transcript, items_from, words_from\n"
                      "FROM meet_search_forget ORDER BY rowid LIMIT 1;");
    if (!row) return std::unexpected(Error::prepareFailed);
    const int stepped = sqlite3_step(row.get());
    if (stepped == SQLITE_DONE) {
      // Every delete noted before this is forgotten: the merge that follows
      // drops their markers. One after it changes the note.
      const auto note = scalar(eraser, "SELECT erase_pending FROM meet_search_upkeep;");
      if (!note) return std::unexpected(note.error());
      passNote = *note;
      return false;
    }
    if (stepped != SQLITE_ROW) return std::unexpected(Error::stepFailed);
    rowid = sqlite3_column_int64(row.get(), 0);
    title = columnText(row.get(), 1);
    sourceFilename = columnText(row.get(), 2);
    summary = columnText(row.get(), 3);
    transcript = columnText(row.get(), 4);
    itemsFrom = sqlite3_column_int64(row.get(), 5);
    wordsFrom = sqlite3_column_int64(row.get(), 6);
  }
  // Positions count characters, as SQLite's substr() and the tokenisers do.
  const QList<uint> characters = transcript ? transcript->toUcs4() : QList<uint>();
  const qsizetype length = characters.size();
  const auto text = [&characters](qsizetype from, qsizetype to) {
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(characters.constData()) + from, to - from);
  };

  const bool trigrams = itemsFrom < 0 || itemsFrom < length;
  const qint64 from = trigrams ? itemsFrom : wordsFrom;
  if (!trigrams && from >= 0 && from >= length) {
    Statement gone(eraser, "DELETE FROM meet_search_forget WHERE rowid = ?;");
    if (!gone) return std::unexpected(Error::prepareFailed);
    gone.bindInt(1, rowid);
    if (sqlite3_step(gone.get()) != SQLITE_DONE) return std::unexpected(Error::stepFailed);
    return true;
  }
  const qsizetype start = std::max<qint64>(from, 0);
  qsizetype end = std::min(start + forgetPieceCharacters, length);
  std::optional<QString> piece;
  if (transcript) {
    if (trigrams) {
      // The next piece starts two characters back: every trigram is in
      // exactly one piece.
      piece = text(start, std::min(end + 2, length));
    } else {
      // Words are whole in exactly one piece.
      while (end < length && !separatesWords(char32_t(characters[end]))) ++end;
      piece = text(start, end);
    }
  }
  const QByteArray table = trigrams ? "meet_search_items" : "meet_search_words";
  const QByteArray value = trigrams ? "lower(?)" : "?";
  const QByteArray progress = trigrams ? "items_from" : "words_from";

  const auto done = [&]() -> MeetingDatabaseResult<void> {
    if (from >= 0) {
      // Each forgetting counts a row out of the index: the empty row puts
      // back what the piece before took, so the counts end as one delete
      // of the whole row leaves them.
      Statement back(eraser, "INSERT INTO " + table + " (rowid, title, source_filename, summary, transcript)\n"
                         "VALUES (?, NULL, NULL, NULL, NULL);");
      if (!back) return std::unexpected(Error::prepareFailed);
      back.bindInt(1, rowid);
      if (sqlite3_step(back.get()) != SQLITE_DONE) return std::unexpected(Error::stepFailed);
    }
    Statement forget(eraser, "INSERT INTO " + table + " (" + table +
                             ", rowid, title, source_filename, summary, transcript)\n"
                             "VALUES ('delete', ?, " + value + ", " + value + ", " + value + ", " + value + ");");
    if (!forget) return std::unexpected(Error::prepareFailed);
    forget.bindInt(1, rowid);
    // The other columns go with the first piece.
    const bool first = from < 0;
    forget.bindText(2, first ? title : std::nullopt);
    forget.bindText(3, first ? sourceFilename : std::nullopt);
    forget.bindText(4, first ? summary : std::nullopt);
    forget.bindText(5, piece);
    if (sqlite3_step(forget.get()) != SQLITE_DONE) return std::unexpected(Error::stepFailed);
    Statement advance(eraser, "UPDATE meet_search_forget SET " + progress + " = ? WHERE rowid = ?;");
    if (!advance) return std::unexpected(Error::prepareFailed);
    advance.bindInt(1, end);
    advance.bindInt(2, rowid);
    if (sqlite3_step(advance.get()) != SQLITE_DONE) return std::unexpected(Error::stepFailed);
    return {};
  }();
  if (!done) return std::unexpected(done.error());
  return true;
}

void MeetingDatabase::Connection::endErasing() {
  erasing = false;
  for (const auto& waiter : erasedWaiters) waiter->finish();
  erasedWaiters.clear();
}

bool MeetingDatabase::Connection::columnExists(const char* table, const char* column) {
  Statement stmt(db, "PRAGMA table_info(" + QByteArray(table) + ");");
  if (!stmt) return false;
  while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 1));
    if (name && qstrcmp(name, column) == 0) return true;
  }
  return false;
}

MeetingDatabaseResult<void> MeetingDatabase::Connection::addColumnIfMissing(const char* column, const char* alterSql) {
  if (columnExists("meet_items", column)) return {};
  auto added = exec(db, alterSql);
  if (!added) failure = QString::fromUtf8(sqlite3_errmsg(db));
  return added;
}

MeetingDatabaseResult<void> MeetingDatabase::Connection::migrateToV1() {
  return inTransaction([this]() -> MeetingDatabaseResult<void> {
    if (auto created = exec(db, migrateV1Tables); !created) {
      failure = QString::fromUtf8(sqlite3_errmsg(db));
      return created;
    }
    for (const AddedColumn& column : v1Columns) {
      if (auto added = addColumnIfMissing(column.name, column.sql); !added) return added;
    }
    return {};
  });
}

MeetingDatabaseResult<void> MeetingDatabase::Connection::migrateToV2() {
  // Rebuilding a referenced table needs enforcement off; it is switched on
  // again whatever happens after this.
  if (auto off = exec(db, "PRAGMA foreign_keys=OFF;"); !off) {
    failure = QString::fromUtf8(sqlite3_errmsg(db));
    return off;
  }
  auto done = inTransaction([this]() -> MeetingDatabaseResult<void> {
    if (auto added = addColumnIfMissing("audio_uploaded",
                                        "ALTER TABLE meet_items ADD COLUMN audio_uploaded INTEGER NOT NULL DEFAULT 0;");
        !added) {
      return added;
    }
    if (auto added = addColumnIfMissing("last_error", "ALTER TABLE meet_items ADD COLUMN last_error TEXT;"); !added) {
      return added;
    }
    for (const char* sql : {markUploadedSql, rebuildChildrenSql}) {
      if (auto ran = exec(db, sql); !ran) {
        failure = QString::fromUtf8(sqlite3_errmsg(db));
        return ran;
      }
    }
    const auto violations = scalar(db, "SELECT COUNT(*) FROM pragma_foreign_key_check;");
    if (!violations) {
      failure = QString::fromUtf8(sqlite3_errmsg(db));
      return std::unexpected(violations.error());
    }
    if (*violations > 0) {
      failure = QStringLiteral("%1 foreign key violations").arg(*violations);
      return std::unexpected(Error::migrationFailed);
    }
    return {};
  });
  sqlite3_exec(db, "PRAGMA foreign_keys=ON;", nullptr, nullptr, nullptr);
  return done;
}

MeetingDatabaseResult<void> MeetingDatabase::Connection::migrateToV3() {
  return inTransaction(
      [this]() { return addColumnIfMissing("live_json", "ALTER TABLE meet_items ADD COLUMN live_json TEXT;"); });
}

MeetingDatabaseResult<void> MeetingDatabase::Connection::migrateToV4() {
  return inTransaction([this]() -> MeetingDatabaseResult<void> {
    auto created = exec(db, createCorrectionsSql);
    if (!created) failure = QString::fromUtf8(sqlite3_errmsg(db));
    return created;
  });
}

MeetingDatabaseResult<void> MeetingDatabase::Connection::runInTransaction(const QList<QByteArray>& scripts) {
  return inTransaction([this, &scripts]() -> MeetingDatabaseResult<void> {
    for (const QByteArray& sql : scripts) {
      if (auto ran = exec(db, sql.constData()); !ran) {
        failure = QString::fromUtf8(sqlite3_errmsg(db));
        return ran;
      }
    }
    return {};
  });
}

MeetingDatabaseResult<void> MeetingDatabase::Connection::migrateToV5() {
  // An index left by a step whose version write failed is built again.
  return runInTransaction({QByteArray(dropSearchIndexSql), QByteArray(createSearchIndexSql), searchTriggersSql(),
                           fillSearchIndexSql()});
}

MeetingDatabaseResult<void> MeetingDatabase::Connection::migrateToV6() {
  return runInTransaction({QByteArray(createWordsIndexSql), QByteArray(dropItemTriggersSql),
                           itemTriggersSql(ItemTriggers::withWords), QByteArray(fillWordsIndexSql)});
}

MeetingDatabaseResult<void> MeetingDatabase::Connection::migrateToV7() {
  return runInTransaction({QByteArray(createForgetTableSql), QByteArray(dropItemTriggersSql),
                           itemTriggersSql(ItemTriggers::deferredForget)});
}

MeetingDatabase& MeetingDatabase::shared() { return SharedInstances::get<MeetingDatabase>(); }

MeetingDatabase::MeetingDatabase() : MeetingDatabase(std::make_shared<Connection>(defaultPath(), true)) {}

MeetingDatabase::MeetingDatabase(QString filePath)
    : MeetingDatabase(std::make_shared<Connection>(std::move(filePath), false)) {}

MeetingDatabase::MeetingDatabase(std::shared_ptr<Connection> connection)
    : connection_(std::move(connection)),
      queue_(std::make_unique<SerialQueue>(QStringLiteral("zoved.meet.database"))) {
  connection_->queue = queue_.get();
}

MeetingDatabase::~MeetingDatabase() {
  connection_->closing = true;
  queue_.reset();  // finishes the queued work before the connection goes
  connection_->stopErasing();
}

QFuture<void> MeetingDatabase::whenDeletedTextErased() {
  auto done = std::make_shared<QPromise<void>>();
  QFuture<void> future = done->future();
  done->start();
  queue_->async([connection = connection_, done] { connection->whenErased(done); });
  return future;
}

QString MeetingDatabase::defaultPath() {
  return QDir(AppPaths::applicationSupportDir()).filePath(QStringLiteral("meetnotetaker/meetings.sqlite"));
}

QString MeetingDatabase::filePath() const { return connection_->filePath; }

QFuture<MeetingDatabaseResult<void>> MeetingDatabase::syncToDisk() {
  return queue_->submit([connection = connection_]() -> MeetingDatabaseResult<void> {
    const auto db = connection->openIfNeeded();
    if (!db) return std::unexpected(db.error());
    int logFrames = 0;
    int copiedFrames = 0;
    // A full checkpoint waits for readers on an older snapshot and syncs
    // the log before copying it and the file after.
    const int code = sqlite3_wal_checkpoint_v2(*db, nullptr, SQLITE_CHECKPOINT_FULL, &logFrames, &copiedFrames);
    if (code != SQLITE_OK || copiedFrames < logFrames) return std::unexpected(Error::execFailed);
    return {};
  });
}

QFuture<MeetingDatabaseResult<int>> MeetingDatabase::removeStaleBackups(double olderThanDays,
                                                                       std::optional<QDateTime> at) {
  return queue_->submit([path = connection_->filePath, olderThanDays,
                         now = at.value_or(Clock::shared().now())]() -> MeetingDatabaseResult<int> {
    const QFileInfo file(path);
    const QString prefix = file.fileName() + QStringLiteral(".bak-v");
    const QDir folder = file.absoluteDir();
    if (!folder.exists()) return 0;
    const double days = std::isnan(olderThanDays) || olderThanDays < 0 ? 0.0 : olderThanDays;
    const double limitSeconds = days * 86400.0;
    int removed = 0;
    const QFileInfoList entries =
        folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
      if (!entry.fileName().startsWith(prefix)) continue;
      const QDateTime modified = entry.lastModified();
      const double age = modified.isValid() ? double(modified.msecsTo(now)) / 1000.0 : 0.0;
      if (age < limitSeconds) continue;
      if (QFile::remove(entry.absoluteFilePath())) ++removed;
    }
    return removed;
  });
}

void MeetingDatabase::enqueueForTesting(std::function<void()> work) { queue_->async(std::move(work)); }

void MeetingDatabase::afterForgettingStepForTesting(std::function<void()> work) {
  enqueueErasingForTesting([connection = connection_, work = std::move(work)]() mutable {
    connection->afterForgettingStep = std::move(work);
  });
}

void MeetingDatabase::enqueueErasingForTesting(std::function<void()> work) {
  // Behind the operations queued so far, and what they asked of the erasing.
  queue_->async([connection = connection_, work = std::move(work)]() mutable {
    if (!connection->openIfNeeded()) return work();
    connection->eraseQueue->async(std::move(work));
  });
}
