#pragma once

#include "meetings/store/meet_chat.h"
#include "meetings/store/meet_item.h"
#include "meetings/store/meet_prompt_template.h"
#include "meetings/store/meet_word_correction.h"

#include <QDateTime>
#include <QFuture>

#include <functional>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <expected>
#include <memory>
#include <optional>

class SerialQueue;

// Callers treat every failure alike; the case is for log lines and tests.
// unencodable: a value with no stored form (a live record holding a number
// that is not finite); nothing was written.
enum class MeetingDatabaseError { openFailed, execFailed, prepareFailed, stepFailed, migrationFailed, unencodable };

QString meetingDatabaseErrorName(MeetingDatabaseError error);

template <class T>
using MeetingDatabaseResult = std::expected<T, MeetingDatabaseError>;

// Where a page ends: the creation time and id of its last row. The next page
// starts strictly after it in (created_at, id) order, so rows that share a
// creation time are neither skipped nor repeated across a page boundary.
struct MeetPageCursor {
  QDateTime createdAt;
  QUuid id;

  bool operator==(const MeetPageCursor&) const = default;
};

// Speaker key (the transcript's label) to the name the user gave it.
using MeetSpeakerNames = QHash<QString, QString>;

// All meeting data: items, summary templates, chat threads and messages,
// speaker names and word corrections, in one SQLite file. Every operation
// runs on one serial queue, the only thread that touches the connection; the
// futures finish there. (Deleted text is erased afterwards on a connection
// and queue of their own.) The first operation opens the file and brings its
// schema up to date (a failed open is retried by the next call, a migration
// runs once per instance). A file that is damaged or no database is kept
// aside at open and a new one started (SqliteFile::open), and the user is
// told. Ids are stored as upper-case UUID text, times as seconds since 1970.
class MeetingDatabase {
 public:
  static constexpr int schemaVersion = 7;

  // The application's file; nothing is created before the first operation.
  static MeetingDatabase& shared();

  // An instance on the application's file.
  MeetingDatabase();
  // An instance on `filePath`, whose folder is not created.
  explicit MeetingDatabase(QString filePath);
  ~MeetingDatabase();
  MeetingDatabase(const MeetingDatabase&) = delete;
  MeetingDatabase& operator=(const MeetingDatabase&) = delete;

  // <application support>/meetnotetaker/meetings.sqlite
  static QString defaultPath();
  // This instance's file.
  QString filePath() const;

  // Deletes the copies taken before migrations ("<file>.bak-v<N>") that are
  // at least `olderThanDays` old at `now` (the clock's time without one; a
  // negative or NaN count deletes all); returns how many went. An unreadable
  // folder deletes nothing.
  QFuture<MeetingDatabaseResult<int>> removeStaleBackups(double olderThanDays,
                                                         std::optional<QDateTime> now = std::nullopt);

  // Copies the write-ahead log into the file and syncs both (ordinary
  // commits are not synced): what was committed before survives a power
  // cut. For the rare write whose loss would strand files, such as a
  // finished meeting's row before its tracks are removed.
  QFuture<MeetingDatabaseResult<void>> syncToDisk();

  // ---- Items

  // Inserts the item, or overwrites every column of its row but the id,
  // kind, creation time and live record.
  QFuture<MeetingDatabaseResult<void>> upsert(MeetItem item);
  // Overwrites the same columns, with a non-empty set only while the row's
  // status is in it. True when a row changed; false means the item is gone
  // or its status moved on.
  QFuture<MeetingDatabaseResult<bool>> update(MeetItem item, QSet<MeetItemStatus> ifStatusIn = {});
  // Renames while the status is in the set; an empty set changes nothing.
  QFuture<MeetingDatabaseResult<bool>> setTitle(QUuid itemID, QString title, QSet<MeetItemStatus> ifStatusIn);
  // Stores the live record's JSON, or none. A record with no JSON form is
  // refused with `unencodable` and the stored one stays.
  QFuture<MeetingDatabaseResult<bool>> setLive(QUuid itemID, std::optional<MeetLiveRecord> record);
  // Sets the audio path and raises the stored duration to at least
  // `durationSeconds`.
  QFuture<MeetingDatabaseResult<bool>> setAudio(QUuid itemID, QString path, double durationSeconds);
  // Its chat threads and messages, speaker names and corrections go with it;
  // an id without a row is no error. Its text leaves the search indexes'
  // files afterwards, in small steps while nothing else waits.
  QFuture<MeetingDatabaseResult<void>> deleteItem(QUuid id);
  // Finishes once no deleted item's text is left in the file or its log.
  QFuture<void> whenDeletedTextErased();

  // Up to `limit` items of the kind, newest first, after the cursor, as a
  // list shows them: without transcript, transcript JSON, summary and the
  // summary style's prompt, which fetchItem reads for the item's page.
  QFuture<MeetingDatabaseResult<QList<MeetItem>>> fetchPage(MeetJobKind kind, int limit,
                                                            std::optional<MeetPageCursor> after = std::nullopt);
  QFuture<MeetingDatabaseResult<std::optional<MeetItem>>> fetchItem(QUuid id);
  // Items whose work is unfinished (every status but ready, failed and
  // cancelled), oldest first.
  QFuture<MeetingDatabaseResult<QList<MeetItem>>> fetchResumable();
  // Oldest first.
  QFuture<MeetingDatabaseResult<QList<MeetItem>>> fetchItems(MeetItemStatus status);
  // Rows of the kind in every status, unreadable ones included.
  QFuture<MeetingDatabaseResult<qint64>> totalCount(MeetJobKind kind);

  // ---- Summary templates (the user's own)

  // Ordered by name without regard to case; every one has isBuiltin false.
  QFuture<MeetingDatabaseResult<QList<MeetPromptTemplate>>> fetchTemplates();
  // Inserts, or updates name and prompt of the row with the id.
  QFuture<MeetingDatabaseResult<void>> upsertTemplate(MeetPromptTemplate item);
  QFuture<MeetingDatabaseResult<void>> deleteTemplate(QString id);

  // ---- Chat

  // Newest first.
  QFuture<MeetingDatabaseResult<QList<MeetChatThread>>> fetchThreads(QUuid itemID);
  // Oldest first, each with isPersisted true.
  QFuture<MeetingDatabaseResult<QList<MeetChatMessage>>> fetchMessages(QUuid threadID);
  // Insert or replace the row with the same id; a thread of a missing item
  // or a message of a missing thread fails.
  QFuture<MeetingDatabaseResult<void>> insertThread(MeetChatThread thread);
  QFuture<MeetingDatabaseResult<void>> insertMessage(MeetChatMessage message);
  // Its messages go with it.
  QFuture<MeetingDatabaseResult<void>> deleteThread(QUuid id);
  QFuture<MeetingDatabaseResult<qint64>> totalChatThreadCount();

  // ---- Speaker names

  QFuture<MeetingDatabaseResult<MeetSpeakerNames>> speakerNames(QUuid itemID);
  // Stores the name as given (trimming is the caller's), or removes the
  // key's name without one.
  QFuture<MeetingDatabaseResult<void>> setSpeakerName(QUuid itemID, QString speakerKey,
                                                      std::optional<QString> displayName);

  // ---- Word corrections

  // Ordered by creation time, then key.
  QFuture<MeetingDatabaseResult<QList<MeetWordCorrection>>> wordCorrections(QUuid itemID);
  // One statement for all ids; ids without corrections are absent. An empty
  // list answers at once without opening the file.
  QFuture<MeetingDatabaseResult<QHash<QUuid, QList<MeetWordCorrection>>>> wordCorrections(QList<QUuid> itemIDs);
  // Stored under MeetCorrector::key(heard) at `at` (the clock's time without
  // one); a second correction of the same key replaces only the replacement.
  QFuture<MeetingDatabaseResult<void>> setWordCorrection(QUuid itemID, QString heard, QString replacement,
                                                         std::optional<QDateTime> at = std::nullopt);
  // The correction under `key` (used as given), or all of the item's without
  // one; the number of rows deleted.
  QFuture<MeetingDatabaseResult<qint64>> deleteWordCorrections(QUuid itemID, std::optional<QString> key);

  // ---- Search over ready items

  // Ready items of the kinds, created in [from, to), whose title, file name,
  // summary, transcript, a speaker's name or a correction's replacement
  // contains `matching` literally (ASCII letters without regard to case);
  // a text of one or two characters with a letter or digit matches where a
  // word begins with it (at the start, or after a space or a line break).
  // Newest first, after the cursor. No kinds, no rows; an empty text matches everything and
  // reports no fields.
  QFuture<MeetingDatabaseResult<QList<MeetReadyRow>>> fetchReadyRows(
      QList<MeetJobKind> kinds, std::optional<QDateTime> from, std::optional<QDateTime> to,
      std::optional<QString> matching, int limit, std::optional<MeetPageCursor> after = std::nullopt);
  // How many rows fetchReadyRows finds without cursor and limit; with
  // `atMost`, counting stops past it (the result is then atMost + 1).
  QFuture<MeetingDatabaseResult<qint64>> countReady(QList<MeetJobKind> kinds, std::optional<QDateTime> from,
                                                    std::optional<QDateTime> to, std::optional<QString> matching,
                                                    std::optional<qint64> atMost = std::nullopt);

  // fetchReadyRows and countReady in one, with bounded work. A text whose
  // every trigram is in nearly every item (a phrase of common words) would
  // make the index read most of itself, whether or not any item holds the
  // text; such a search looks through at most `commonTextWindow` ready items
  // after the cursor, newest first, stops sooner once it has read for a few
  // milliseconds, and says where it stopped.
  struct ReadySearch {
    QList<MeetReadyRow> rows;  // up to `limit`
    // Up to atMost + 1, within the items looked through; without atMost
    // only a common text's search counts.
    std::optional<qint64> count;
    // Set when items older than this one were not looked at.
    std::optional<MeetPageCursor> searchedThrough;
  };
  static constexpr int commonTextWindow = 300;
  QFuture<MeetingDatabaseResult<ReadySearch>> searchReady(QList<MeetJobKind> kinds, std::optional<QDateTime> from,
                                                          std::optional<QDateTime> to, QString matching, int limit,
                                                          std::optional<qint64> atMost,
                                                          std::optional<MeetPageCursor> after = std::nullopt);

  struct Connection;

  // For tests: runs `work` on the database's queue after everything queued
  // before it, so a test can hold the database busy for as long as it needs.
  void enqueueForTesting(std::function<void()> work);
  // For tests: the same on the erasing steps' own queue, after what the
  // operations queued before it asked of the erasing.
  void enqueueErasingForTesting(std::function<void()> work);
  // For tests: from behind what the operations queued before it asked of
  // the erasing, `work` runs on the erasing thread after each step that
  // forgot a piece of a deleted item's text (committed, before the next
  // step): a fixed point of the pass, whatever else is on the erasing queue.
  void afterForgettingStepForTesting(std::function<void()> work);

 private:
  explicit MeetingDatabase(std::shared_ptr<Connection> connection);

  std::shared_ptr<Connection> connection_;  // used only on queue_
  std::unique_ptr<SerialQueue> queue_;
};
