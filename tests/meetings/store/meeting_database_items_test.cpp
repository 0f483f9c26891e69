/*
 * Tests how meeting items are stored, updated, listed and deleted, by writing them through the
 * database class and comparing what comes back. The calls go through one shared database, and each
 * result is waited for before the next step. Where the stored form itself matters, or rows are
 * needed that the class would not write, a second raw connection works on the same file. Exact
 * counts and lists appear throughout, so a test depends on finding no items left by another.
 */
#include "meetings/store/meeting_database.h"

#include "tests/meetings/store/meeting_database_support.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace MeetDbTest;

namespace {

// Chunks start 30 seconds apart, so three of them start at 0, 30 and 60. Records with different
// chunk counts compare unequal, which lets a test tell by the count alone which record is stored.
MeetLiveRecord liveRecord(qint64 chunks) {
  MeetLiveRecord record;
  record.phase = MeetLiveRecord::Phase::open;
  record.meetingID = QStringLiteral("live-7");
  for (qint64 n = 0; n < chunks; ++n) record.upsert(MeetLiveChunk{.number = n, .startSeconds = double(n) * 30});
  return record;
}

// Every field set to something other than its default.
MeetItem fullItem() {
  // The fraction .25 is exact in binary, so the time can be compared for equality after storage
  // and has a short, fixed decimal form in SQL.
  MeetItem full = item(MeetJobKind::transcriber, 1700000000.25, MeetItemStatus::processing, QStringLiteral("Interview"));
  full.durationSeconds = 93.5;
  full.sourceFilename = QStringLiteral("Interview.MP3");
  full.audioPath = QStringLiteral("/tmp/a b/audio.mp3");
  full.remoteJobID = QStringLiteral("job-9");
  // Quotes, a semicolon and a comment sign would break or change a statement that had the text
  // pasted into it. It must come back as plain text.
  full.transcript = QStringLiteral("Hello 'world'; DROP TABLE meet_items; --");
  full.transcriptJSON = QStringLiteral("{\"utterances\":[]}");
  full.summary = QStringLiteral("# Summary\nüñíçødé 🎙");
  full.failureReason = QString();  // empty text stays empty, not none
  full.finishedAt = at(1700000100.5);
  full.stopReason = QStringLiteral("meet_silence");
  full.attempts = 3;
  full.promptID = QStringLiteral("builtin.general");
  full.promptName = QStringLiteral("General");
  full.promptText = QStringLiteral("Summarise.");
  full.diarize = true;
  full.audioUploaded = true;
  full.lastError = QStringLiteral("network");
  full.live = liveRecord(2);
  return full;
}

class MeetingDatabaseItems : public ::testing::Test {
 protected:
  MeetingDatabase& db = MeetingDatabase::shared();

  // Hands back the value it wrote, so a test can go on with the id and compare whole items. A
  // failed write is recorded, but the test runs on.
  MeetItem stored(MeetItem value) {
    EXPECT_TRUE(wait(db.upsert(value)).has_value());
    return value;
  }
  // Two layers of result: value() throws if the query failed, so an empty optional means that
  // there is no such readable item.
  std::optional<MeetItem> fetched(const QUuid& id) { return wait(db.fetchItem(id)).value(); }
  QStringList titles(const QList<MeetItem>& items) {
    QStringList out;
    for (const MeetItem& each : items) out.append(each.title);
    return out;
  }
};

}  // namespace

TEST_F(MeetingDatabaseItems, ANewFileHasTheItemColumnsInOrderAndTheIndexes) {
  // Runs a query through the class first, so the file and its tables exist before the raw
  // connection looks at them.
  ASSERT_TRUE(wait(db.totalCount(MeetJobKind::meeting)).has_value());
  RawDb raw(MeetingDatabase::defaultPath());
  // The order is part of the comparison: a column added in the middle fails here just as a missing
  // one does.
  EXPECT_EQ(raw.columns(QStringLiteral("meet_items")),
            QStringList({"id", "kind", "created_at", "status", "title", "duration_seconds", "source_filename",
                         "audio_path", "remote_job_id", "transcript", "summary", "failure_reason", "transcript_json",
                         "finished_at", "stop_reason", "attempts", "prompt_id", "prompt_name", "prompt_text",
                         "diarize", "audio_uploaded", "last_error", "live_json"}));
  // The name filter leaves out the indexes SQLite makes by itself for keys, whose names begin with
  // sqlite_autoindex. Sorting makes the list independent of the order of creation.
  EXPECT_EQ(raw.rows(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_meet%' "
                                    "ORDER BY name;")),
            QStringList({"idx_meet_chat_messages_thread", "idx_meet_chat_threads_item", "idx_meet_items_kind_created",
                         "idx_meet_items_ready", "idx_meet_items_status"}));
}

TEST_F(MeetingDatabaseItems, ItemsReadBackAsWrittenWithIdsInUpperCase) {
  const MeetItem full = stored(fullItem());
  const MeetItem bare = stored(item(MeetJobKind::meeting, 5));
  EXPECT_EQ(fetched(full.id), full);
  EXPECT_EQ(fetched(bare.id), bare);
  EXPECT_EQ(fetched(QUuid::createUuid()), std::nullopt);

  RawDb raw(MeetingDatabase::defaultPath());
  // The item written second is of the other kind, so this condition picks exactly the full one.
  EXPECT_EQ(raw.value(QStringLiteral("SELECT id FROM meet_items WHERE kind = 'transcriber';")), idText(full.id));
  // Joining the columns into one text shows the stored form: flags as 1, and the time as seconds
  // with its fraction.
  EXPECT_EQ(raw.value(QStringLiteral("SELECT diarize || '|' || audio_uploaded || '|' || created_at FROM meet_items "
                                     "WHERE kind = 'transcriber';")),
            QStringLiteral("1|1|1700000000.25"));
}

TEST_F(MeetingDatabaseItems, UpsertOfAnExistingIdKeepsKindCreationTimeAndLiveRecord) {
  const MeetItem first = stored(fullItem());
  // Kind, time and live record all differ from the stored ones, so an upsert that wrote any of
  // them would show. Fields left unset here, such as the transcript, must clear the old values.
  MeetItem second = item(MeetJobKind::meeting, 42, MeetItemStatus::ready, QStringLiteral("Renamed"));
  second.id = first.id;
  second.live = liveRecord(5);
  ASSERT_TRUE(wait(db.upsert(second)).has_value());

  MeetItem expected = second;  // every other column, NULL included, is the new value
  expected.kind = first.kind;
  expected.createdAt = first.createdAt;
  expected.live = first.live;
  EXPECT_EQ(fetched(first.id), expected);
  // A count of one shows two things: the second write added no row, and the row is still of its
  // first kind.
  EXPECT_EQ(wait(db.totalCount(MeetJobKind::transcriber)), qint64(1));
}

TEST_F(MeetingDatabaseItems, GuardedUpdatesChangeOnlyRowsInTheGivenStatuses) {
  struct Case {
    const char* name;
    QSet<MeetItemStatus> guard;
    bool changes;
  };
  // An empty guard means any status here. Renaming treats an empty set the other way round and
  // changes nothing, so the two must not be mixed up.
  for (const Case& c : {Case{"no guard", {}, true},
                        Case{"other statuses", {MeetItemStatus::queued, MeetItemStatus::uploading}, false},
                        Case{"its status", {MeetItemStatus::uploading, MeetItemStatus::ready}, true}}) {
    SCOPED_TRACE(c.name);
    const MeetItem row = stored(item(MeetJobKind::meeting, 10, MeetItemStatus::ready, QStringLiteral("Before")));
    MeetItem changed = row;
    // The guard is compared with the status in the stored row, which is ready, and not with this
    // new one. That is why the last case, whose guard lacks failed, still changes the row.
    changed.status = MeetItemStatus::failed;
    changed.title = QStringLiteral("After");
    changed.live = liveRecord(1);  // never written by update
    EXPECT_EQ(wait(db.update(changed, c.guard)), c.changes);
    MeetItem expected = c.changes ? changed : row;
    // The row was stored without a live record and the update must not add one, so none is
    // expected in any of the cases.
    expected.live = std::nullopt;
    EXPECT_EQ(fetched(row.id), expected);
  }
  // A deleted item is not an error, only no change.
  EXPECT_EQ(wait(db.update(item(MeetJobKind::meeting, 1))), false);
}

TEST_F(MeetingDatabaseItems, RenameNeedsAStatusAndAnEmptySetRunsNothing) {
  const MeetItem row = stored(item(MeetJobKind::meeting, 10, MeetItemStatus::ready));
  // The row is ready, so a guard of recording alone turns the rename down. That is reported as
  // false, not as an error.
  EXPECT_EQ(wait(db.setTitle(row.id, QStringLiteral("New"), {MeetItemStatus::recording})), false);
  EXPECT_EQ(wait(db.setTitle(row.id, QStringLiteral("New"), {MeetItemStatus::ready, MeetItemStatus::failed})), true);
  EXPECT_EQ(fetched(row.id)->title, QStringLiteral("New"));

  // Without statuses not even the file is opened.
  const QString elsewhere = QDir(TestEnvironment::homeDir()).filePath(QStringLiteral("untouched.sqlite"));
  // A separate object on a path of its own, because the shared database's file already exists and
  // could not show whether a call opened it.
  MeetingDatabase other(elsewhere);
  EXPECT_EQ(wait(other.setTitle(row.id, QStringLiteral("New"), {})), false);
  EXPECT_FALSE(QFileInfo::exists(elsewhere));
}

TEST_F(MeetingDatabaseItems, AudioRaisesTheDurationAndLiveRecordsAreSetAndCleared) {
  MeetItem longer = item(MeetJobKind::meeting, 1);
  longer.durationSeconds = 300;
  stored(longer);
  const MeetItem unknown = stored(item(MeetJobKind::meeting, 2));

  EXPECT_EQ(wait(db.setAudio(longer.id, QStringLiteral("/a/mixed.m4a"), 120)), true);
  EXPECT_EQ(wait(db.setAudio(unknown.id, QStringLiteral("/b/mixed.m4a"), 120)), true);
  // The longer duration wins: 300 against 120 stays 300, while an unknown duration becomes 120.
  // The path is replaced in both cases, even when the duration is kept.
  EXPECT_EQ(fetched(longer.id)->durationSeconds, 300.0);
  EXPECT_EQ(fetched(longer.id)->audioPath, QStringLiteral("/a/mixed.m4a"));
  EXPECT_EQ(fetched(unknown.id)->durationSeconds, 120.0);
  EXPECT_EQ(wait(db.setAudio(QUuid::createUuid(), QStringLiteral("/c"), 1)), false);

  EXPECT_EQ(wait(db.setLive(unknown.id, liveRecord(3))), true);
  EXPECT_EQ(fetched(unknown.id)->live, liveRecord(3));
  EXPECT_EQ(wait(db.setLive(unknown.id, std::nullopt)), true);
  EXPECT_EQ(fetched(unknown.id)->live, std::nullopt);
  EXPECT_EQ(wait(db.setLive(QUuid::createUuid(), liveRecord(1))), false);

  // A record with no JSON form is refused and the stored one stays.
  ASSERT_EQ(wait(db.setLive(unknown.id, liveRecord(3))), true);
  MeetLiveRecord broken = liveRecord(4);
  // JSON has no way to write infinity, so this one field makes the whole record impossible to
  // encode.
  broken.recordingSeconds = qInf();
  EXPECT_EQ(wait(db.setLive(unknown.id, broken)), std::unexpected(MeetingDatabaseError::unencodable));
  // The stored record has 3 chunks and the refused one 4, so a partial or late write would be
  // seen.
  EXPECT_EQ(fetched(unknown.id)->live, liveRecord(3));
}

TEST_F(MeetingDatabaseItems, PagesAreNewestFirstPerKindAndTiesNeitherRepeatNorGoMissing) {
  // Stored neither in rising nor in falling order of time, so the order of insertion can't pass
  // for the right one.
  stored(item(MeetJobKind::meeting, 10, MeetItemStatus::ready, QStringLiteral("oldest")));
  stored(item(MeetJobKind::meeting, 30, MeetItemStatus::ready, QStringLiteral("newest")));
  const MeetItem middle = stored(item(MeetJobKind::meeting, 20, MeetItemStatus::ready, QStringLiteral("middle")));
  stored(item(MeetJobKind::transcriber, 40, MeetItemStatus::ready, QStringLiteral("file")));

  EXPECT_EQ(titles(wait(db.fetchPage(MeetJobKind::meeting, 2)).value()), QStringList({"newest", "middle"}));
  // The cursor names the last item already seen, and the page starts strictly after it: "middle"
  // is not returned again.
  EXPECT_EQ(titles(wait(db.fetchPage(MeetJobKind::meeting, 2, MeetPageCursor{middle.createdAt, middle.id})).value()),
            QStringList({"oldest"}));

  // Five items created at one instant, read two at a time.
  QSet<QUuid> tied;
  // With the time alone as cursor, a page after the first two would either skip the other three or
  // repeat those two. The id in the cursor settles the order among equal times.
  for (int i = 0; i < 5; ++i) tied.insert(stored(item(MeetJobKind::transcriber, 50)).id);
  QList<QUuid> seen;
  std::optional<MeetPageCursor> cursor;
  // Two items a page give 2, 2, 2 and then none. The fixed limit also ends the loop if the cursor
  // should fail to move on.
  for (int page = 0; page < 4; ++page) {
    const QList<MeetItem> items = wait(db.fetchPage(MeetJobKind::transcriber, 2, cursor)).value();
    for (const MeetItem& each : items) seen.append(each.id);
    if (items.isEmpty()) break;
    // Comes after the check for an empty page, since an empty list has no last item.
    cursor = MeetPageCursor{items.last().createdAt, items.last().id};
  }
  ASSERT_EQ(seen.size(), 6);  // the five, then the older file
  // The order among the tied items is left open, so sets are compared. Five places that cover five
  // different ids leave no room for a repeat.
  EXPECT_EQ(QSet<QUuid>(seen.begin(), seen.begin() + 5), tied);
}

TEST_F(MeetingDatabaseItems, ResumableAndPerStatusListsAreOldestFirst) {
  const QList<MeetItemStatus> all = {MeetItemStatus::ready,     MeetItemStatus::processing, MeetItemStatus::failed,
                                     MeetItemStatus::recording, MeetItemStatus::cancelled,  MeetItemStatus::waitingForNetwork,
                                     MeetItemStatus::queued,    MeetItemStatus::mixing,     MeetItemStatus::uploading};
  for (int i = 0; i < all.size(); ++i) {
    // The time falls as the index rises, so oldest first is this list backwards: uploading at 92
    // comes first, ready at 100 last. The kinds alternate, which shows that the resumable list
    // covers both.
    stored(item(i % 2 ? MeetJobKind::meeting : MeetJobKind::transcriber, 100 - i, all[i], rawValue(all[i])));
  }
  // Ready, failed and cancelled are left out, being the statuses with nothing to take up again.
  EXPECT_EQ(titles(wait(db.fetchResumable()).value()),
            QStringList({"uploading", "mixing", "queued", "waitingForNetwork", "recording", "processing"}));
  stored(item(MeetJobKind::meeting, 200, MeetItemStatus::failed, QStringLiteral("later failure")));
  EXPECT_EQ(titles(wait(db.fetchItems(MeetItemStatus::failed)).value()), QStringList({"failed", "later failure"}));
}

TEST_F(MeetingDatabaseItems, UnreadableRowsAreInvisibleButCounted) {
  const MeetItem good = stored(item(MeetJobKind::meeting, 1, MeetItemStatus::queued));
  {
    RawDb raw(MeetingDatabase::defaultPath());
    // Written past the class, which would store only valid values. The first row has a status in
    // the wrong case, the second an id that can't be parsed, and the third is well formed and
    // shows that raw rows as such can be read.
    raw.exec(QStringLiteral("INSERT INTO meet_items (id, kind, created_at, status, title) VALUES "
                            "('%1', 'meeting', 2, 'Queued', 'capital status'),"
                            "('not-a-uuid', 'meeting', 3, 'queued', 'bad id'),"
                            "('%2', 'meeting', 4, 'queued', 'fine');")
                 .arg(idText(QUuid::createUuid()), idText(QUuid::createUuid())));
  }
  EXPECT_EQ(titles(wait(db.fetchPage(MeetJobKind::meeting, 10)).value()), QStringList({"fine", "Weekly sync"}));
  EXPECT_EQ(titles(wait(db.fetchResumable()).value()), QStringList({"Weekly sync", "fine"}));
  EXPECT_EQ(titles(wait(db.fetchItems(MeetItemStatus::queued)).value()), QStringList({"Weekly sync", "fine"}));
  // The good item and all three raw rows make 4, while the lists show 2. A total can therefore be
  // larger than the number of items that paging will ever deliver.
  EXPECT_EQ(wait(db.totalCount(MeetJobKind::meeting)), qint64(4));
  EXPECT_EQ(wait(db.totalCount(MeetJobKind::transcriber)), qint64(0));
  EXPECT_TRUE(fetched(good.id).has_value());
}

TEST_F(MeetingDatabaseItems, DeletingAnItemTakesItsThreadsMessagesNamesAndCorrections) {
  const MeetItem gone = stored(item(MeetJobKind::meeting, 1));
  const MeetItem kept = stored(item(MeetJobKind::meeting, 2));
  // Both items get the same set of dependent rows, so the checks below catch a deletion that
  // leaves rows behind as well as one that takes too many.
  for (const MeetItem& each : {gone, kept}) {
    const MeetChatThread thread{QUuid::createUuid(), each.id, at(3), QStringLiteral("Questions")};
    ASSERT_TRUE(wait(db.insertThread(thread)).has_value());
    ASSERT_TRUE(wait(db.insertMessage(MeetChatMessage{QUuid::createUuid(), thread.id, MeetChatTurn::Role::user,
                                                      QStringLiteral("What was decided?"), at(4)}))
                    .has_value());
    ASSERT_TRUE(wait(db.setSpeakerName(each.id, QStringLiteral("speaker_0"), QStringLiteral("Ann"))).has_value());
    ASSERT_TRUE(wait(db.setWordCorrection(each.id, QStringLiteral("kubo"), QStringLiteral("Kubernetes"))).has_value());
  }

  ASSERT_TRUE(wait(db.deleteItem(gone.id)).has_value());
  ASSERT_TRUE(wait(db.deleteItem(gone.id)).has_value());  // again: no row, no error

  RawDb raw(MeetingDatabase::defaultPath());
  const QString keptID = idText(kept.id);
  EXPECT_EQ(raw.rows(QStringLiteral("SELECT item_id FROM meet_chat_threads;")), QStringList({keptID}));
  // Messages carry only the id of their thread, so the item is reached through a join.
  EXPECT_EQ(raw.rows(QStringLiteral("SELECT t.item_id FROM meet_chat_messages m JOIN meet_chat_threads t "
                                    "ON t.id = m.thread_id;")),
            QStringList({keptID}));
  // The join above drops messages whose thread is gone. Counting the table by itself is what
  // reveals such orphans.
  EXPECT_EQ(raw.rows(QStringLiteral("SELECT COUNT(*) FROM meet_chat_messages;")), QStringList({"1"}));
  EXPECT_EQ(raw.rows(QStringLiteral("SELECT item_id FROM meet_speaker_names;")), QStringList({keptID}));
  EXPECT_EQ(raw.rows(QStringLiteral("SELECT item_id FROM meet_word_corrections;")), QStringList({keptID}));
}
