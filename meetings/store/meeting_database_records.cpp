// Templates, chat, speaker names and word corrections.

#include "meetings/store/meeting_database.h"
#include "core/uuid_text.h"

#include "meetings/store/meeting_database_sql.h"
#include "platform/base/clock.h"
#include "platform/base/serial_queue.h"

using namespace MeetingSql;

// Sorted by name without regard to case. NOCASE folds the 26 ASCII letters alone, so "apple" and
// "Apple" compare equal while "É" and "é" do not.
QFuture<MeetingDatabaseResult<QList<MeetPromptTemplate>>> MeetingDatabase::fetchTemplates() {
  return queue_->submit([connection = connection_]() -> MeetingDatabaseResult<QList<MeetPromptTemplate>> {
    const auto db = connection->openIfNeeded();
    if (!db) return std::unexpected(db.error());
    Statement stmt(*db, "SELECT id, name, prompt FROM meet_prompt_templates ORDER BY name COLLATE NOCASE ASC;");
    if (!stmt) return std::unexpected(Error::prepareFailed);
    QList<MeetPromptTemplate> templates;
    while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
      auto id = columnText(stmt.get(), 0);
      auto name = columnText(stmt.get(), 1);
      auto prompt = columnText(stmt.get(), 2);
      // A row with a missing text is left out, and the rest of the list is still returned.
      if (!id || !name || !prompt) continue;
      // The closing false is the same for each template read here; no column stands behind it.
      templates.append(MeetPromptTemplate{std::move(*id), std::move(*name), std::move(*prompt), false});
    }
    return templates;
  });
}

// Creates the template or overwrites the one with the same id. The time is taken in the capture
// list, so it tells when the caller asked, not when the job got its turn.
QFuture<MeetingDatabaseResult<void>> MeetingDatabase::upsertTemplate(MeetPromptTemplate item) {
  return queue_->submit([connection = connection_, item = std::move(item),
                         now = secondsSince1970(Clock::shared().now())]() -> MeetingDatabaseResult<void> {
    const auto db = connection->openIfNeeded();
    if (!db) return std::unexpected(db.error());
    Statement stmt(*db,
                   "INSERT INTO meet_prompt_templates (id, name, prompt, created_at, updated_at)\n"
                   "VALUES (?, ?, ?, ?, ?)\n"
                   "ON CONFLICT(id) DO UPDATE SET name = excluded.name,\n"
                   "                              prompt = excluded.prompt,\n"
                   "                              updated_at = excluded.updated_at;");
    if (!stmt) return std::unexpected(Error::prepareFailed);
    // The same time goes to both created_at and updated_at, but the conflict branch leaves
    // created_at alone. A template saved at 100 and again at 200 ends with 100 and 200.
    stmt.bind({item.id, item.name, item.prompt, now, now});
    if (sqlite3_step(stmt.get()) != SQLITE_DONE) return std::unexpected(Error::stepFailed);
    return {};
  });
}

// The id is a plain text here, bound as given and not brought to upper case as UUIDs are, so it
// must match the stored one exactly.
QFuture<MeetingDatabaseResult<void>> MeetingDatabase::deleteTemplate(QString id) {
  return queue_->submit([connection = connection_, id = std::move(id)]() -> MeetingDatabaseResult<void> {
    const auto db = connection->openIfNeeded();
    if (!db) return std::unexpected(db.error());
    return execute(*db, "DELETE FROM meet_prompt_templates WHERE id = ?;", id);
  });
}

// Lists an item's threads, newest first. The id is bound in the same upper-case form that
// insertThread writes; in another form the text comparison would find nothing.
QFuture<MeetingDatabaseResult<QList<MeetChatThread>>> MeetingDatabase::fetchThreads(QUuid itemID) {
  return queue_->submit([connection = connection_, itemID]() -> MeetingDatabaseResult<QList<MeetChatThread>> {
    const auto db = connection->openIfNeeded();
    if (!db) return std::unexpected(db.error());
    Statement stmt(*db,
                   "SELECT id, item_id, created_at, title FROM meet_chat_threads\n"
                   "WHERE item_id = ? ORDER BY created_at DESC;");
    if (!stmt) return std::unexpected(Error::prepareFailed);
    stmt.bindText(1, upperUuidText(itemID));
    QList<MeetChatThread> threads;
    while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
      const auto id = uuidFrom(columnText(stmt.get(), 0));
      const auto item = uuidFrom(columnText(stmt.get(), 1));
      auto title = columnText(stmt.get(), 3);
      // The title is result column 3, after the time in column 2. A row whose ids don't parse or
      // whose title is NULL is skipped; a NULL time is not checked and reads as 0 seconds.
      if (!id || !item || !title) continue;
      threads.append(MeetChatThread{*id, *item, dateFromSeconds(sqlite3_column_double(stmt.get(), 2)),
                                    std::move(*title)});
    }
    return threads;
  });
}

// Lists a thread's messages oldest first, in reading order, whereas fetchThreads puts the newest
// first.
QFuture<MeetingDatabaseResult<QList<MeetChatMessage>>> MeetingDatabase::fetchMessages(QUuid threadID) {
  return queue_->submit([connection = connection_, threadID]() -> MeetingDatabaseResult<QList<MeetChatMessage>> {
    const auto db = connection->openIfNeeded();
    if (!db) return std::unexpected(db.error());
    Statement stmt(*db,
                   "SELECT id, thread_id, role, content, created_at FROM meet_chat_messages\n"
                   "WHERE thread_id = ? ORDER BY created_at ASC;");
    if (!stmt) return std::unexpected(Error::prepareFailed);
    stmt.bindText(1, upperUuidText(threadID));
    QList<MeetChatMessage> messages;
    while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
      const auto id = uuidFrom(columnText(stmt.get(), 0));
      const auto thread = uuidFrom(columnText(stmt.get(), 1));
      const auto roleText = columnText(stmt.get(), 2);
      // An absent role and a role text that isn't known both end up as none, and the test below
      // then skips the message.
      const auto role = roleText ? fromRawValue<MeetChatTurn::Role>(*roleText) : std::nullopt;
      auto content = columnText(stmt.get(), 3);
      if (!id || !thread || !role || !content) continue;
      // The closing true is set for each message read from the table; it is not a stored column.
      messages.append(MeetChatMessage{*id, *thread, *role, std::move(*content),
                                      dateFromSeconds(sqlite3_column_double(stmt.get(), 4)), true});
    }
    return messages;
  });
}

// Saving a thread whose id exists replaces the whole row, so the item id, time and title all come
// from the new value. This differs from upsertTemplate, which keeps the first creation time.
QFuture<MeetingDatabaseResult<void>> MeetingDatabase::insertThread(MeetChatThread thread) {
  return queue_->submit([connection = connection_, thread = std::move(thread)]() -> MeetingDatabaseResult<void> {
    const auto db = connection->openIfNeeded();
    if (!db) return std::unexpected(db.error());
    Statement stmt(*db, "INSERT OR REPLACE INTO meet_chat_threads (id, item_id, created_at, title) VALUES (?, ?, ?, ?);");
    if (!stmt) return std::unexpected(Error::prepareFailed);
    // The values follow the column list of the INSERT by position. The time is stored as seconds
    // since 1970, the form fetchThreads turns back into a date and sorts by.
    stmt.bind({upperUuidText(thread.id), upperUuidText(thread.itemID), secondsSince1970(thread.createdAt), thread.title});
    if (sqlite3_step(stmt.get()) != SQLITE_DONE) return std::unexpected(Error::stepFailed);
    return {};
  });
}

// Replaces the whole row when the message id is already stored, so saving a message again with
// longer content leaves one row holding the new text.
QFuture<MeetingDatabaseResult<void>> MeetingDatabase::insertMessage(MeetChatMessage message) {
  return queue_->submit([connection = connection_, message = std::move(message)]() -> MeetingDatabaseResult<void> {
    const auto db = connection->openIfNeeded();
    if (!db) return std::unexpected(db.error());
    Statement stmt(*db,
                   "INSERT OR REPLACE INTO meet_chat_messages (id, thread_id, role, content, created_at)\n"
                   "VALUES (?, ?, ?, ?, ?);");
    if (!stmt) return std::unexpected(Error::prepareFailed);
    // The role is stored as its raw text, which fetchMessages parses again. Changing a raw value
    // would make the older messages unreadable there, and they would drop out of the list.
    stmt.bind({upperUuidText(message.id), upperUuidText(message.threadID), rawValue(message.role), message.content,
               secondsSince1970(message.createdAt)});
    if (sqlite3_step(stmt.get()) != SQLITE_DONE) return std::unexpected(Error::stepFailed);
    return {};
  });
}

// Uses the upper-case id text that insertThread stored.
QFuture<MeetingDatabaseResult<void>> MeetingDatabase::deleteThread(QUuid id) {
  return queue_->submit([connection = connection_, id]() -> MeetingDatabaseResult<void> {
    const auto db = connection->openIfNeeded();
    if (!db) return std::unexpected(db.error());
    return execute(*db, "DELETE FROM meet_chat_threads WHERE id = ?;", upperUuidText(id));
  });
}

// Counts the threads of all items together, not those of one item.
QFuture<MeetingDatabaseResult<qint64>> MeetingDatabase::totalChatThreadCount() {
  return queue_->submit([connection = connection_]() -> MeetingDatabaseResult<qint64> {
    const auto db = connection->openIfNeeded();
    if (!db) return std::unexpected(db.error());
    return scalar(*db, "SELECT COUNT(*) FROM meet_chat_threads;");
  });
}

// Gives the display names of one item by speaker key. A speaker without a row is absent from the
// result, so the caller has to choose what to show for it.
QFuture<MeetingDatabaseResult<MeetSpeakerNames>> MeetingDatabase::speakerNames(QUuid itemID) {
  return queue_->submit([connection = connection_, itemID]() -> MeetingDatabaseResult<MeetSpeakerNames> {
    const auto db = connection->openIfNeeded();
    if (!db) return std::unexpected(db.error());
    Statement stmt(*db, "SELECT speaker_key, display_name FROM meet_speaker_names WHERE item_id = ?;");
    if (!stmt) return std::unexpected(Error::prepareFailed);
    stmt.bindText(1, upperUuidText(itemID));
    MeetSpeakerNames names;
    while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
      auto key = columnText(stmt.get(), 0);
      auto name = columnText(stmt.get(), 1);
      if (key && name) names.insert(std::move(*key), std::move(*name));
    }
    return names;
  });
}

// A name is stored or replaced; no name removes the row, after which speakerNames no longer lists
// the key. An empty text still counts as a name and is stored.
QFuture<MeetingDatabaseResult<void>> MeetingDatabase::setSpeakerName(QUuid itemID, QString speakerKey,
                                                                     std::optional<QString> displayName) {
  return queue_->submit([connection = connection_, itemID, speakerKey = std::move(speakerKey),
                         displayName = std::move(displayName)]() -> MeetingDatabaseResult<void> {
    const auto db = connection->openIfNeeded();
    if (!db) return std::unexpected(db.error());
    Statement stmt(*db, displayName ? "INSERT OR REPLACE INTO meet_speaker_names (item_id, speaker_key, display_name) "
                                      "VALUES (?, ?, ?);"
                                    : "DELETE FROM meet_speaker_names WHERE item_id = ? AND speaker_key = ?;");
    if (!stmt) return std::unexpected(Error::prepareFailed);
    // Both statements take the item id as parameter 1 and the speaker key as 2, so these two lines
    // serve either one. Changing the order in one text means changing it in the other.
    stmt.bindText(1, upperUuidText(itemID));
    stmt.bindText(2, speakerKey);
    // The DELETE has two parameters, so the third is bound for the INSERT alone.
    if (displayName) stmt.bindText(3, *displayName);
    if (sqlite3_step(stmt.get()) != SQLITE_DONE) return std::unexpected(Error::stepFailed);
    return {};
  });
}

namespace {

using CorrectionsByItem = QHash<QUuid, QList<MeetWordCorrection>>;

// Shared by both forms of wordCorrections and called from inside their queued jobs, which keep the
// connection for the length of the call. It opens the connection itself, so the callers don't.
MeetingDatabaseResult<CorrectionsByItem> readCorrections(MeetingDatabase::Connection& connection,
                                                         const QList<QUuid>& itemIDs) {
  const auto db = connection.openIfNeeded();
  if (!db) return std::unexpected(db.error());
  QByteArrayList marks;
  // Three ids give "?,?,?". The ids are bound as parameters and not written into the SQL; an id
  // given twice still yields its rows once, because IN tests membership.
  for (qsizetype i = 0; i < itemIDs.size(); ++i) marks.append("?");
  // One statement for any number of ids; more than SQLite's parameter limit
  // fails to prepare.
  Statement stmt(*db,
                 "SELECT item_id, heard, replacement, created_at FROM meet_word_corrections\n"
                 "WHERE item_id IN (" +
                     marks.join(",") + ") ORDER BY created_at, heard_key;");
  if (!stmt) return std::unexpected(Error::prepareFailed);
  int index = 1;
  for (const QUuid& id : itemIDs) stmt.bindText(index++, upperUuidText(id));
  CorrectionsByItem corrections;
  while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
    const auto item = uuidFrom(columnText(stmt.get(), 0));
    auto heard = columnText(stmt.get(), 1);
    auto replacement = columnText(stmt.get(), 2);
    if (!item || !heard || !replacement) continue;
    // The operator creates an empty list at an item's first row and appends to it from then on.
    // Rows arrive sorted by time and then by key across all items, so each item's own list keeps
    // that order too. An item without corrections gets no entry.
    corrections[*item].append(MeetWordCorrection{std::move(*heard), std::move(*replacement),
                                                 dateFromSeconds(sqlite3_column_double(stmt.get(), 3))});
  }
  return corrections;
}

}  // namespace

// Reads through the same path as the form for many items, with a list of one.
QFuture<MeetingDatabaseResult<QList<MeetWordCorrection>>> MeetingDatabase::wordCorrections(QUuid itemID) {
  return queue_->submit([connection = connection_, itemID]() -> MeetingDatabaseResult<QList<MeetWordCorrection>> {
    auto corrections = readCorrections(*connection, {itemID});
    if (!corrections) return std::unexpected(corrections.error());
    // An item without corrections has no entry, and value then gives an empty list, so the caller
    // sees no difference between none and not found.
    return corrections->value(itemID);
  });
}

QFuture<MeetingDatabaseResult<QHash<QUuid, QList<MeetWordCorrection>>>> MeetingDatabase::wordCorrections(
    QList<QUuid> itemIDs) {
  // Nothing to read: no need to open (or create) the file.
  if (itemIDs.isEmpty()) return QtFuture::makeReadyFuture(MeetingDatabaseResult<CorrectionsByItem>());
  // An empty list was answered above with a finished future, which doesn't wait for jobs queued
  // earlier. From here on the read takes its turn in the queue.
  return queue_->submit([connection = connection_, itemIDs = std::move(itemIDs)]() {
    return readCorrections(*connection, itemIDs);
  });
}

// The key computed from the heard text decides what counts as the same correction, not the text
// itself. If one text is corrected to X at time 10 and another with the same key to Y at time 20,
// the row keeps the first text and time 10 but now has Y. The given time thus matters for a new
// key alone.
QFuture<MeetingDatabaseResult<void>> MeetingDatabase::setWordCorrection(QUuid itemID, QString heard,
                                                                        QString replacement,
                                                                        std::optional<QDateTime> when) {
  return queue_->submit([connection = connection_, itemID, heard = std::move(heard), replacement = std::move(replacement),
                         at = when.value_or(Clock::shared().now())]() -> MeetingDatabaseResult<void> {
    const auto db = connection->openIfNeeded();
    if (!db) return std::unexpected(db.error());
    // A second correction of the same key keeps the first heard text and
    // time, and so its place in the list.
    Statement stmt(*db,
                   "INSERT INTO meet_word_corrections (item_id, heard_key, heard, replacement, created_at)\n"
                   "VALUES (?, ?, ?, ?, ?)\n"
                   "ON CONFLICT (item_id, heard_key) DO UPDATE SET replacement = excluded.replacement;");
    if (!stmt) return std::unexpected(Error::prepareFailed);
    // The key goes in beside the original text: heard_key finds the row again, and heard is what
    // readCorrections returns.
    stmt.bind({upperUuidText(itemID), MeetCorrector::key(heard), heard, replacement, secondsSince1970(at)});
    if (sqlite3_step(stmt.get()) != SQLITE_DONE) return std::unexpected(Error::stepFailed);
    return {};
  });
}

// Removes one correction, or those of the whole item when no key is given, and returns how many
// went. The key is compared with heard_key as it is, so it has to be the result of
// MeetCorrector::key and not the heard text.
QFuture<MeetingDatabaseResult<qint64>> MeetingDatabase::deleteWordCorrections(QUuid itemID,
                                                                              std::optional<QString> key) {
  return queue_->submit([connection = connection_, itemID, key = std::move(key)]() -> MeetingDatabaseResult<qint64> {
    const auto db = connection->openIfNeeded();
    if (!db) return std::unexpected(db.error());
    Statement stmt(*db, key ? "DELETE FROM meet_word_corrections WHERE item_id = ? AND heard_key = ?;"
                            : "DELETE FROM meet_word_corrections WHERE item_id = ?;");
    if (!stmt) return std::unexpected(Error::prepareFailed);
    stmt.bindText(1, upperUuidText(itemID));
    // The statement for the whole item has no second parameter.
    if (key) stmt.bindText(2, *key);
    if (sqlite3_step(stmt.get()) != SQLITE_DONE) return std::unexpected(Error::stepFailed);
    // Read straight after the step, before another statement on this connection changes the count.
    // With a key it is 0 or 1, since the ON CONFLICT clause in setWordCorrection requires item and
    // key to be unique together; 0 means that nothing matched and is not an error.
    return qint64(sqlite3_changes(*db));
  });
}
