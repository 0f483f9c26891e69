/*
 * Exercises the shared MeetingStore together with the meetings database: reloading on change
 * notices, paging, word corrections, speaker names, renaming and deleting. Most tests insert rows,
 * call startedStore() to wait out the first load, run a store operation to its end, and then
 * compare the store's answers with the stored rows, the notices, the telemetry and the log. Where
 * two operations must overlap, holdDatabase() blocks the database queue first and the test
 * releases it once both are under way. List changes that follow a notice arrive later, so they are
 * polled for, while a reload that must not come is given time by settle().
 */
#include "meetings/store/meeting_store.h"

#include "platform/base/main_queue.h"

#include "core/notification_names.h"
#include "meetings/store/meet_paths.h"
#include "meetings/store/meetstore_settings.h"
#include "tests/meetings/store/meet_store_test_support.h"
#include "tests/support/coro.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <future>

namespace {

// SetUp puts the configuration in place before a test body first asks for the store. gtest builds
// a new fixture for each test, so the reload count starts at zero every time.
class MeetingStoreTest : public ::testing::Test {
 protected:
  // Meeting notes on, so the store reads the database.
  void SetUp() override {
    useMeetConfig(service, R"({"feature":{"enabled":true,"transcriberEnabled":true}})");
  }

  // The store after its first reload; `reloads` counts the later ones.
  MeetingStore& startedStore() {
    // The connection is made once loading has ended, so the first reload stays out of the count.
    // Call this once per test: a second call would connect again and count each later reload
    // twice.
    MeetingStore& store = MeetingStore::shared();
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !store.isLoading(); }));
    QObject::connect(&store, &MeetingStore::reloadFinished, &context, [this] { ++reloads; });
    return store;
  }

  // Holds the database's queue until the returned release runs, so that
  // the store's next read waits while the test acts, however loaded the
  // machine is.
  static std::function<void()> holdDatabase() {
    // std::function needs a copyable callable and a promise can only be moved, so the gate sits
    // behind a shared_ptr. The queued task keeps its own shared_future and does not depend on this
    // frame.
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> opened = gate->get_future().share();
    MeetingDatabase::shared().enqueueForTesting([opened] { opened.wait(); });
    // Call the release once, since a second set_value throws. If a failed ASSERT leaves the test
    // early, destroying this function destroys the promise, which also ends the wait on the
    // database queue.
    return [gate] { gate->set_value(); };
  }

  // Runs the event loop until the notices posted so far have reached their
  // observers (they are delivered in order, after this one's).
  static void deliverPostedNotices() {
    // The marker is queued behind the notices already posted, so its arrival shows that they have
    // been delivered.
    bool delivered = false;
    MainQueue::async([&delivered] { delivered = true; });
    ASSERT_TRUE(TestEnvironment::waitUntil([&delivered] { return delivered; }));
  }

  // The predicate never holds, so the full 300 ms pass. Waiting for a count instead would return
  // at once and miss an extra reload that comes afterwards.
  static void settle() {
    // Long enough for any reload that was still to come to have run.
    TestEnvironment::waitUntil([] { return false; }, std::chrono::milliseconds(300));
  }

  TestService service;
  KeptTelemetry telemetry;
  int reloads = 0;
  // Declared after the counter, so it is destroyed first and cuts the connection while the counter
  // still exists.
  QObject context;  // ends the count with the test
};

}  // namespace

TEST_F(MeetingStoreTest, NoticesDuringAReloadFoldIntoExactlyOneMore) {
  // Stored before the store starts, so the first load already has to list it.
  const MeetItem transcribed = insert(storedItem(MeetJobKind::transcriber, 1));
  MeetingStore& store = startedStore();
  ASSERT_EQ(store.transcriberRows(), QList<MeetItem>{transcribed});
  const MeetItem later = insert(storedItem(MeetJobKind::transcriber, 2));

  // The first notice starts a reload that waits for the busy database; the
  // other three arrive while it runs.
  const auto release = holdDatabase();
  for (int i = 0; i < 4; ++i) NotificationCenter::defaultCenter().post(NotificationName::meetingHistoryDidChange);
  deliverPostedNotices();
  release();

  // Waiting for at least two, then settling, leaves room for a wrong third reload to show up in
  // the exact check below.
  ASSERT_TRUE(TestEnvironment::waitUntil([this] { return reloads >= 2; }));
  settle();
  EXPECT_EQ(reloads, 2) << "the reload and exactly one more for the three notices";
  // Newest first: the item created at second 2 stands before the one created at second 1.
  EXPECT_EQ(store.transcriberRows(), (QList<MeetItem>{later, transcribed}));
}

// The page load is held at the database while both notices arrive, so they have to be remembered
// until it ends. Two notices then cost one reload, not two.
TEST_F(MeetingStoreTest, ANoticeDuringAPageLoadReloadsBothListsOnceAfterIt) {
  MeetingStore& store = startedStore();
  const auto release = holdDatabase();
  auto task = store.loadPage(MeetJobKind::transcriber, true);
  NotificationCenter::defaultCenter().post(NotificationName::meetingHistoryDidChange);
  NotificationCenter::defaultCenter().post(NotificationName::meetingHistoryDidChange);
  deliverPostedNotices();
  release();
  EXPECT_TRUE(runTask(std::move(task)));
  ASSERT_TRUE(TestEnvironment::waitUntil([this] { return reloads >= 1; }));
  settle();
  EXPECT_EQ(reloads, 1);
}

// A page of exactly pageSize rows cannot tell whether another row follows, so the list has to
// claim more until a further read comes back empty.
TEST_F(MeetingStoreTest, AFullFirstPageMayHaveMoreAndAnEmptyNextPageEndsIt) {
  QList<MeetItem> newestFirst;
  // The loop index is the creation second, so prepending gives the newest-first order the store is
  // expected to list.
  for (int i = 0; i < MeetingStore::pageSize; ++i) newestFirst.prepend(insert(storedItem(MeetJobKind::transcriber, i)));
  MeetingStore& store = startedStore();
  ASSERT_EQ(store.transcriberRows(), newestFirst);
  EXPECT_TRUE(store.transcriberHasMore());
  // No meetings are stored, and a first page shorter than pageSize already settles that nothing
  // follows.
  EXPECT_FALSE(store.meetingHasMore());

  // Only the last row asks for the next page; none asks for nothing.
  EXPECT_TRUE(runTask(store.loadMoreIfNeeded(MeetJobKind::transcriber, newestFirst.first())));
  EXPECT_TRUE(runTask(store.loadMoreIfNeeded(MeetJobKind::transcriber, std::nullopt)));
  // Still true because neither call above read a page; reading the empty second page would have
  // turned it false.
  EXPECT_TRUE(store.transcriberHasMore());

  EXPECT_TRUE(runTask(store.loadMoreIfNeeded(MeetJobKind::transcriber, newestFirst.last())));
  // The empty page adds nothing and must not clear the rows already shown.
  EXPECT_EQ(store.transcriberRows(), newestFirst);
  EXPECT_FALSE(store.transcriberHasMore());
}

// The list shown again asks for its first page while the next page is
// still loading: that start is kept, not dropped, and the list ends at its
// first page.
TEST_F(MeetingStoreTest, AStartFromTheFirstPageDuringAPageLoadRunsAfterIt) {
  // Two full pages and ten rows more, so that a third page is really there to be loading when the
  // list starts over.
  for (int i = 0; i < 2 * MeetingStore::pageSize + 10; ++i) insert(storedItem(MeetJobKind::meeting, i));
  MeetingStore& store = startedStore();
  ASSERT_EQ(store.meetingRows().size(), MeetingStore::pageSize);
  EXPECT_TRUE(runTask(store.loadMoreIfNeeded(MeetJobKind::meeting, store.meetingRows().last())));
  ASSERT_EQ(store.meetingRows().size(), 2 * MeetingStore::pageSize);

  // With the queue held, neither read can finish before both have been asked for. The next page is
  // asked for first, which makes the start from the first page the one that has to wait.
  const auto release = holdDatabase();
  auto next = store.loadMoreIfNeeded(MeetJobKind::meeting, store.meetingRows().last());
  auto first = store.loadPage(MeetJobKind::meeting, true);
  release();
  EXPECT_TRUE(runTask(std::move(next)));
  EXPECT_TRUE(runTask(std::move(first)));
  // The size is polled rather than read once, so the check does not rely on the kept start being
  // finished when its task returns.
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return store.meetingRows().size() == MeetingStore::pageSize; }))
      << store.meetingRows().size() << " rows";
  settle();
  // Checked again after a pause: a third page appended late would make the list longer than one
  // page.
  EXPECT_EQ(store.meetingRows().size(), MeetingStore::pageSize);
}

TEST_F(MeetingStoreTest, PagesFollowEachOtherWithoutGapsOrRepeatsAcrossEqualTimes) {
  // 60 items created at the same moment: the second page continues exactly
  // where the first ended.
  QSet<QUuid> stored;
  // With one creation time for all 60, the time alone cannot mark where a page ended: asking for
  // rows older than the last one shown would find none. The id set lets the test recognise each
  // row without knowing the order among equals.
  for (int i = 0; i < 60; ++i) stored.insert(insert(storedItem(MeetJobKind::transcriber, 0)).id);
  MeetingStore& store = startedStore();
  ASSERT_EQ(store.transcriberRows().size(), MeetingStore::pageSize);
  EXPECT_TRUE(runTask(store.loadMoreIfNeeded(MeetJobKind::transcriber, store.transcriberRows().last())));
  QSet<QUuid> shown;
  for (const MeetItem& item : store.transcriberRows()) shown.insert(item.id);
  // Both checks are needed. The set alone would hide a row listed twice, and the count alone would
  // hide a repeat that took the place of a missing row.
  EXPECT_EQ(store.transcriberRows().size(), 60);
  EXPECT_EQ(shown, stored);
}

// Follows one correction through its life: stored, refused as a repeat, and removed when the
// replacement equals the heard text. The notice counter separates calls that changed something
// from calls that did not.
TEST_F(MeetingStoreTest, CorrectWordTrimsRefusesARepeatAndUndoesOnEquality) {
  const MeetItem item = insert(storedItem(MeetJobKind::meeting, 1));
  MeetingStore& store = startedStore();
  LogCapture log;
  PostCounter changes(NotificationName::meetingHistoryDidChange);

  // Trimmed and stored; the words of the heard text are counted.
  EXPECT_TRUE(runTask(store.correctWord(item.id, QStringLiteral("  kubo   netes \n"), QStringLiteral(" Kubernetes "), 3)));
  QList<MeetWordCorrection> corrections = runTask(store.wordCorrections(item.id));
  ASSERT_EQ(corrections.size(), 1);
  // Only the ends are trimmed; the three spaces inside the heard text are stored as they came.
  EXPECT_EQ(corrections[0].heard, QStringLiteral("kubo   netes"));
  EXPECT_EQ(corrections[0].replacement, QStringLiteral("Kubernetes"));
  // The run of spaces separates two words, so words is 2, while places repeats the 3 passed in.
  EXPECT_TRUE(log.contains(QStringLiteral("MEET_WORD_CORRECTED id=%1 places=3 words=2")
                               .arg(item.id.toString(QUuid::WithoutBraces).toUpper())));
  ASSERT_EQ(telemetry.of(EventType::meetingWordCorrected).size(), 1u);
  // Nothing was stored for this text before, so the first correction is not an edit.
  EXPECT_EQ(telemetry.of(EventType::meetingWordCorrected)[0].value(QStringLiteral("edited")), false);

  struct Case {
    const char* name;
    const char* heard;
    const char* replacement;
    bool changes;
  };
  // These cases write the heard text with one space although it was stored with three. That the
  // first is refused as a repeat shows that runs of spaces do not matter when heard texts are
  // matched.
  const Case refused[] = {
      {"the same replacement again", "kubo netes", "Kubernetes", false},
      {"an empty replacement", "kubo netes", "   ", false},
      {"an empty heard text", "\t", "Kubernetes", false},
  };
  for (const Case& c : refused) {
    EXPECT_FALSE(runTask(store.correctWord(item.id, QString::fromUtf8(c.heard), QString::fromUtf8(c.replacement), 1)))
        << c.name;
  }
  // The three refused calls neither added a second correction nor posted a notice; the single one
  // counted comes from the first call.
  EXPECT_EQ(runTask(store.wordCorrections(item.id)).size(), 1);
  EXPECT_EQ(changes.count, 1);

  // Back to what was heard: the correction goes, and it counts as an edit.
  EXPECT_TRUE(runTask(store.correctWord(item.id, QStringLiteral("kubo netes"), QStringLiteral("kubo netes"), 1)));
  // The single-space spelling finds and removes the correction stored with three spaces.
  EXPECT_TRUE(runTask(store.wordCorrections(item.id)).isEmpty());
  EXPECT_EQ(telemetry.of(EventType::meetingWordCorrected).back().value(QStringLiteral("edited")), true);
  EXPECT_EQ(changes.count, 2);

  // With nothing stored, "correcting" a word to itself changes nothing.
  EXPECT_FALSE(runTask(store.correctWord(item.id, QStringLiteral("Hello"), QStringLiteral("Hello"), 1)));
}

TEST_F(MeetingStoreTest, ABlankSpeakerNameRemovesTheNameAndDoesNotCountAsNaming) {
  const MeetItem item = insert(storedItem(MeetJobKind::meeting, 1));
  MeetingStore& store = startedStore();
  LogCapture log;

  // The name is trimmed like a correction: " Dana " is stored as "Dana".
  EXPECT_TRUE(runTask(store.renameSpeaker(item.id, QStringLiteral("speaker_0"), QStringLiteral(" Dana "))));
  EXPECT_EQ(runTask(store.speakerNames(item.id)).value(QStringLiteral("speaker_0")), QStringLiteral("Dana"));
  // The store and the saved setting have to agree that a speaker has been named.
  EXPECT_TRUE(store.hasNamedASpeaker());
  EXPECT_TRUE(MeetStoreSettings::hasNamedASpeaker());

  // Three spaces trim to an empty name, which deletes the entry instead of storing a blank one.
  // The log and the telemetry mark this as cleared.
  EXPECT_TRUE(runTask(store.renameSpeaker(item.id, QStringLiteral("speaker_0"), QStringLiteral("   "))));
  EXPECT_TRUE(runTask(store.speakerNames(item.id)).isEmpty());
  EXPECT_TRUE(log.contains(QStringLiteral("key=speaker_0 cleared=1")));
  EXPECT_EQ(telemetry.of(EventType::meetingSpeakerRenamed).back().value(QStringLiteral("cleared")), true);
}

TEST_F(MeetingStoreTest, RevertingNothingReportsNothing) {
  const MeetItem item = insert(storedItem(MeetJobKind::meeting, 1));
  MeetingStore& store = startedStore();
  PostCounter changes(NotificationName::meetingHistoryDidChange);
  // True here does not mean that something changed: with no correction stored the call still
  // succeeds, and the missing notice and event are what show that nothing was done.
  EXPECT_TRUE(runTask(store.revertCorrections(item.id, std::nullopt)));
  EXPECT_EQ(changes.count, 0);
  EXPECT_TRUE(telemetry.of(EventType::meetingCorrectionReverted).empty());
}

TEST_F(MeetingStoreTest, OnlyAReadyItemIsRenamedAndOnlyToANewTitle) {
  // One item in the state that may be renamed and one that is still queued, so that status and
  // title are tested separately.
  const MeetItem ready = insert(storedItem(MeetJobKind::transcriber, 1, MeetItemStatus::ready, QStringLiteral("Old")));
  const MeetItem queued = insert(storedItem(MeetJobKind::transcriber, 2, MeetItemStatus::queued, QStringLiteral("Q")));
  MeetingStore& store = startedStore();
  PostCounter changes(NotificationName::meetingHistoryDidChange);

  // The three refused renames return true as well, so only the notice count reveals them: a queued
  // item, a title equal to the old one once trimmed, and a blank title.
  EXPECT_TRUE(runTask(store.renameItem(queued, QStringLiteral("New"))));
  EXPECT_TRUE(runTask(store.renameItem(ready, QStringLiteral("  Old "))));
  EXPECT_TRUE(runTask(store.renameItem(ready, QStringLiteral("  "))));
  EXPECT_EQ(changes.count, 0);

  EXPECT_TRUE(runTask(store.renameItem(ready, QStringLiteral(" New title "))));
  EXPECT_EQ(changes.count, 1);
  // Read from the database, so the check does not depend on when the list reloads.
  EXPECT_EQ(finished(MeetingDatabase::shared().fetchItem(ready.id)).value()->title, QStringLiteral("New title"));
  EXPECT_EQ(telemetry.of(EventType::meetingRenamed).back().value(QStringLiteral("kind")), QStringLiteral("transcriber"));
}

// The warning is computed from the item passed in; nothing is inserted and no store is started.
TEST_F(MeetingStoreTest, TheDeleteWarningIsLongerWhileTheUploadQueueOwnsTheItem) {
  const QString shortText =
      QStringLiteral("The transcript, the summary and any chat about it will be permanently deleted. This cannot be undone.");
  for (const MeetItemStatus status : {MeetItemStatus::ready, MeetItemStatus::failed, MeetItemStatus::cancelled}) {
    EXPECT_EQ(MeetingStore::deleteWarning(storedItem(MeetJobKind::meeting, 0, status)), shortText);
  }
  // In these four states the text is the short warning with one sentence put in front, so the part
  // about permanent loss stays the same.
  for (const MeetItemStatus status : {MeetItemStatus::queued, MeetItemStatus::uploading, MeetItemStatus::processing,
                                      MeetItemStatus::waitingForNetwork}) {
    EXPECT_EQ(MeetingStore::deleteWarning(storedItem(MeetJobKind::meeting, 0, status)),
              QStringLiteral("This item is still being uploaded or processed; that stops now. ") + shortText);
  }
}

TEST_F(MeetingStoreTest, DeletingStopsTheWorkThenRemovesTheRowThenTheFolder) {
  const MeetItem item = insert(storedItem(MeetJobKind::transcriber, 1, MeetItemStatus::queued));
  const QString folder = MeetPaths::createSessionDirectory(item.id).value();
  MeetingStore& store = startedStore();
  ASSERT_EQ(store.transcriberRows().size(), 1);

  QStringList steps;
  // Looking up the row inside the callback proves the order: the queued work is told to stop while
  // its item still exists. Deleting the row first would make this lookup come back empty.
  store.cancelQueuedWork = [&](QUuid id) {
    steps << QStringLiteral("queue");
    EXPECT_EQ(id, item.id);
    EXPECT_TRUE(finished(MeetingDatabase::shared().fetchItem(id)).value().has_value()) << "the row is still there";
  };
  store.forgetLiveWork = [&](QUuid) { steps << QStringLiteral("live"); };

  EXPECT_TRUE(runTask(store.deleteItem(item)));
  EXPECT_EQ(steps, (QStringList{QStringLiteral("queue"), QStringLiteral("live")}));
  EXPECT_FALSE(finished(MeetingDatabase::shared().fetchItem(item.id)).value().has_value());
  EXPECT_FALSE(QFileInfo::exists(folder));
  // The list catches up through a later reload, so it is polled, unlike the row and the folder,
  // which must be gone when the task ends.
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return store.transcriberRows().isEmpty(); }));
}

TEST_F(MeetingStoreTest, ARowThatCannotBeDeletedKeepsItsFolder) {
  const MeetItem item = insert(storedItem(MeetJobKind::transcriber, 1, MeetItemStatus::failed));
  const QString folder = MeetPaths::createSessionDirectory(item.id).value();
  // The trigger lives in the database file, so it also fires for the store's own connection and
  // makes its DELETE fail.
  execOnMeetingsFile(QStringLiteral(
      "CREATE TRIGGER keep_items BEFORE DELETE ON meet_items BEGIN SELECT RAISE(ABORT, 'kept'); END;"));
  MeetingStore& store = startedStore();
  PostCounter changes(NotificationName::meetingHistoryDidChange);

  EXPECT_FALSE(runTask(store.deleteItem(item)));
  EXPECT_TRUE(finished(MeetingDatabase::shared().fetchItem(item.id)).value().has_value());
  // Had the folder gone before the row, the failed delete would have left an item listed without
  // its audio.
  EXPECT_TRUE(QFileInfo(folder).isDir());
  EXPECT_EQ(changes.count, 0);
}

TEST_F(MeetingStoreTest, ARecordingOrMixingItemIsNotDeletedAtAll) {
  MeetingStore& store = startedStore();
  for (const MeetItemStatus status : {MeetItemStatus::recording, MeetItemStatus::mixing}) {
    const MeetItem item = insert(storedItem(MeetJobKind::meeting, 1, status));
    const QString folder = MeetPaths::createSessionDirectory(item.id).value();
    bool touched = false;
    // Set anew in each round because the flag it writes belongs to that round. It must stay false:
    // the refusal has to come before any work is cancelled.
    store.cancelQueuedWork = [&](QUuid) { touched = true; };
    EXPECT_FALSE(runTask(store.deleteItem(item)));
    EXPECT_FALSE(touched);
    EXPECT_TRUE(finished(MeetingDatabase::shared().fetchItem(item.id)).value().has_value());
    EXPECT_TRUE(QFileInfo(folder).isDir());
  }
}

// The finisher may hold a stopped recording for want of space that the full
// volume did not let its row say: the list shows it waiting from the
// recording's stop on, and only while it is still being recorded or mixed.
TEST_F(MeetingStoreTest, ARowTheFinisherHoldsForSpaceIsListedWaitingWhateverItsRowSays) {
  MeetingStore& store = startedStore();
  const MeetItem recording = insert(storedItem(MeetJobKind::meeting, 1, MeetItemStatus::recording));
  const MeetItem mixing = insert(storedItem(MeetJobKind::meeting, 2, MeetItemStatus::mixing));
  // Also named in the held set below although it is past mixing, to show that the status in the
  // row then wins. The fourth item is being recorded but not held.
  const MeetItem queued = insert(storedItem(MeetJobKind::meeting, 3, MeetItemStatus::queued));
  const MeetItem other = insert(storedItem(MeetJobKind::meeting, 4, MeetItemStatus::recording));
  const QSet<QUuid> held{recording.id, mixing.id, queued.id};
  // The set is captured by copy, so the callback does not depend on the local one.
  store.waitsForSpace = [held](QUuid id) { return held.contains(id); };
  // Posted after the callback is set, so that the reload it causes can ask the callback.
  NotificationCenter::defaultCenter().post(NotificationName::meetingHistoryDidChange);
  QMap<QUuid, MeetItem> listed;
  // Runs at each poll and rebuilds the map from the current rows. It is satisfied when the four
  // rows are listed and the held recording shows as waiting, so the checks below read that same
  // list.
  const auto list = [&] {
    listed.clear();
    for (const MeetItem& row : store.meetingRows()) listed.insert(row.id, row);
    return listed.size() == 4 && listed.value(recording.id).waitsForSpace();
  };
  EXPECT_TRUE(TestEnvironment::waitUntil(list));
  EXPECT_TRUE(listed.value(mixing.id).waitsForSpace());
  EXPECT_EQ(listed.value(queued.id).status, MeetItemStatus::queued) << "moved on: the row rules";
  EXPECT_FALSE(listed.value(queued.id).waitsForSpace());
  EXPECT_FALSE(listed.value(other.id).waitsForSpace());
  store.waitsForSpace = nullptr;
}
