/*
 * Tests the store that holds a preview of the newest entries and a paged history list on top of
 * the shared database, and the setting that switches storage on and off. Rows are written straight
 * to the database first; then the store is created and its preview awaited, so it starts from
 * known content. From there it is driven by awaited coroutine tasks or by posted notices, while
 * counters on signals and notices show how often it updated. Notices are followed through the
 * event loop, so those tests poll for the outcome instead of checking at once.
 */
#include "history/transcript_history_store.h"

#include "core/notification_names.h"
#include "history/transcript_history_database.h"
#include "history/transcript_history_settings.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// Rows created one second apart, oldest first at second 1; returns them newest first.
QList<TranscriptEntry> seed(int count, int firstSecond = 1) {
  // Prepending turns the insertion order round, so that index 0 is the newest. For seed(120),
  // rows[0] has second 120 and rows[119] has second 1, and rows.mid(0, 50) is exactly what the
  // first page should hold.
  QList<TranscriptEntry> newestFirst;
  for (int i = 0; i < count; ++i) {
    TranscriptEntry entry{.id = QUuid::createUuid(),
                          .createdAt = QDateTime::fromSecsSinceEpoch(firstSecond + i, QTimeZone::utc()),
                          .text = QStringLiteral("entry %1").arg(firstSecond + i)};
    QFuture<TranscriptHistoryResult<void>> appended = TranscriptHistoryDatabase::shared().append(entry);
    appended.waitForFinished();
    EXPECT_TRUE(appended.result().has_value());
    newestFirst.prepend(entry);
  }
  return newestFirst;
}

// The store after its start-up refresh.
TranscriptHistoryStore& startedStore() {
  // The first call to shared() creates the store, which begins a refresh of its own. Awaiting
  // another refresh here makes sure the preview is filled before a test reads it, so rows must be
  // seeded beforehand.
  TranscriptHistoryStore& store = TranscriptHistoryStore::shared();
  QCoro::waitFor(store.refreshHomePreview());
  return store;
}

// Blocks the thread, which is enough for database futures. The store's coroutines are awaited with
// QCoro::waitFor instead, as that keeps an event loop running while it waits.
template <class T>
T finished(QFuture<T> future) {
  future.waitForFinished();
  return future.result();
}

// Queues inserts of rows older than any other, so that a read queued next
// really waits for the database (a read already finished is taken at once).
void keepDatabaseBusy() {
  // The futures are not waited for, so the inserts are still pending on return. Their times run
  // from second -1000 down to -1199, behind all seeded rows, so the newest pages keep their
  // content.
  for (int i = 0; i < 200; ++i) {
    TranscriptHistoryDatabase::shared().append(
        TranscriptEntry{.id = QUuid::createUuid(),
                        .createdAt = QDateTime::fromSecsSinceEpoch(-1000 - i, QTimeZone::utc()),
                        .text = QStringLiteral("old")});
  }
}

// Stands in for a row coming into view. It returns when the task has ended, so the caller can
// check the list straight away.
void showRow(TranscriptHistoryStore& store, const TranscriptEntry& entry) {
  QCoro::waitFor(store.loadMoreHistoryIfNeeded(entry));
}

}  // namespace

TEST(TranscriptHistoryStore, AnEmptyHistoryStartsEmptyAndStillAsksTheTrayToRebuild) {
  // The counter has to exist before the store does, or the notice from the start-up refresh could
  // be missed.
  PostCounter menu(NotificationName::transcriptHistoryMenuRefreshNeeded);
  TranscriptHistoryStore& store = TranscriptHistoryStore::shared();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return menu.count == 1; }));
  EXPECT_TRUE(store.homePreview().isEmpty());
  EXPECT_TRUE(store.historyRows().isEmpty());
  EXPECT_FALSE(store.historyHasMore());
}

TEST(TranscriptHistoryStore, StartUpFillsOnlyThePreviewWithTheFiveNewest) {
  const QList<TranscriptEntry> rows = seed(7);
  TranscriptHistoryStore& store = startedStore();
  // Seven rows are seeded, so the preview holds seconds 7 to 3. The paged list stays empty until a
  // page is asked for.
  EXPECT_EQ(store.homePreview(), rows.mid(0, 5));
  EXPECT_TRUE(store.historyRows().isEmpty());
}

TEST(TranscriptHistoryStore, PagesOfFiftyLoadOnlyFromTheLastRow) {
  const QList<TranscriptEntry> rows = seed(120);
  TranscriptHistoryStore& store = startedStore();
  int appends = 0;
  // Connected after start-up, so the count covers the page loads of this test alone.
  QObject::connect(&store, &TranscriptHistoryStore::historyRowsChanged, [&] { ++appends; });

  // Passing true starts the list from its top; further pages follow when the last loaded row is
  // shown.
  QCoro::waitFor(store.loadHistoryPage(true));
  EXPECT_EQ(store.historyRows(), rows.mid(0, 50));
  EXPECT_TRUE(store.historyHasMore());

  showRow(store, rows[10]);  // not the last: nothing
  // rows[49] is the last row of the first page, so it brings in rows 50 to 99. The next step, from
  // rows[99], gets the remaining 20, and a page shorter than 50 ends the paging.
  showRow(store, rows[49]);
  EXPECT_EQ(store.historyRows(), rows.mid(0, 100));
  EXPECT_TRUE(store.historyHasMore());

  showRow(store, rows[99]);
  EXPECT_EQ(store.historyRows(), rows);
  EXPECT_FALSE(store.historyHasMore());

  showRow(store, rows[119]);  // nothing more to load
  EXPECT_EQ(store.historyRows().size(), 120);
  // Three loads, three signals: showing rows[10] and rows[119] neither loaded nor notified.
  EXPECT_EQ(appends, 3);
}

TEST(TranscriptHistoryStore, ExactlyOnePageLoadsOneMoreEmptyPage) {
  const QList<TranscriptEntry> rows = seed(50);
  TranscriptHistoryStore& store = startedStore();
  int appends = 0;
  QObject::connect(&store, &TranscriptHistoryStore::historyRowsChanged, [&] { ++appends; });
  QCoro::waitFor(store.loadHistoryPage(true));
  // A full page of 50 cannot tell whether more rows follow, so the flag stays true until the next
  // page comes back empty.
  EXPECT_TRUE(store.historyHasMore());
  showRow(store, rows.last());
  EXPECT_EQ(store.historyRows(), rows);
  EXPECT_FALSE(store.historyHasMore());
  EXPECT_EQ(appends, 2);  // the empty page still notifies
}

TEST(TranscriptHistoryStore, ALoadDuringAnotherIsDroppedAndTheFlagHoldsUntilTheFirstEnds) {
  const QList<TranscriptEntry> rows = seed(60);
  TranscriptHistoryStore& store = startedStore();
  // Must come before the load, so that its read queues behind the inserts and is still pending
  // when the flag is checked.
  keepDatabaseBusy();
  // The coroutine runs at once up to its first suspension and then returns, which is why the flag
  // can be checked without awaiting anything.
  QCoro::Task<> first = store.loadHistoryPage(true);
  EXPECT_TRUE(store.historyLoadInFlight());
  // This call ends without waiting for the first one. The flag and the empty list afterwards show
  // that it neither cleared the state of the running load nor added rows.
  QCoro::waitFor(store.loadHistoryPage(false));
  EXPECT_TRUE(store.historyLoadInFlight());
  EXPECT_TRUE(store.historyRows().isEmpty());
  QCoro::waitFor(first);
  EXPECT_FALSE(store.historyLoadInFlight());
  EXPECT_EQ(store.historyRows(), rows.mid(0, 50));
}

TEST(TranscriptHistoryStore, AChangeNoticeDuringAPageLoadEndsOnTheNewestPage) {
  const QList<TranscriptEntry> rows = seed(120);
  TranscriptHistoryStore& store = startedStore();
  QCoro::waitFor(store.loadHistoryPage(true));
  showRow(store, rows[49]);
  ASSERT_EQ(store.historyRows().size(), 100);

  // A single row at second 1000, newer than the seeded 1 to 120, so it belongs at the top of the
  // refreshed lists.
  const QList<TranscriptEntry> added = seed(1, 1000);
  // The refresh reads the preview first; the user scrolls just then, so a
  // page load is running when the refresh empties the list.
  QMetaObject::Connection scroll = QObject::connect(&store, &TranscriptHistoryStore::homePreviewChanged, [&] {
    // Disconnecting first lets this run once; a later preview change would otherwise start another
    // load.
    QObject::disconnect(scroll);
    keepDatabaseBusy();
    // The task is left to finish on the event loop. Its last row is rows[99], so it asks for a
    // third page whose rows must not end up in the refreshed list.
    store.loadMoreHistoryIfNeeded(store.historyRows().last());
    EXPECT_TRUE(store.historyLoadInFlight());
  });
  PostCounter menu(NotificationName::transcriptHistoryMenuRefreshNeeded);
  NotificationCenter::defaultCenter().post(NotificationName::transcriptHistoryDidChange);
  // Both conditions are needed: the notice alone could come while a load is running, and an idle
  // store alone could mean that the refresh has not begun.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return menu.count >= 1 && !store.historyLoadInFlight(); }));

  // The new row and the 49 newest old ones make up one page of 50; neither the 100 rows from
  // before nor the late third page may remain.
  const QList<TranscriptEntry> newest = added + rows.mid(0, 49);
  EXPECT_EQ(store.historyRows(), newest);
  EXPECT_TRUE(store.historyHasMore());
  EXPECT_EQ(store.homePreview(), newest.mid(0, 5));
}

TEST(TranscriptHistoryStore, DeletingFromTheThirdPageReloadsTheFirst) {
  QList<TranscriptEntry> rows = seed(120);
  TranscriptHistoryStore& store = startedStore();
  QCoro::waitFor(store.loadHistoryPage(true));
  showRow(store, rows[49]);
  showRow(store, rows[99]);
  ASSERT_EQ(store.historyRows().size(), 120);

  PostCounter changed(NotificationName::transcriptHistoryDidChange);
  PostCounter menu(NotificationName::transcriptHistoryMenuRefreshNeeded);
  // Index 110 lies in the third page, which covers 100 to 119, so the list falls back from 120
  // rows to the first 50.
  QCoro::waitFor(store.deleteEntry(rows[110].id));
  rows.removeAt(110);
  EXPECT_EQ(store.historyRows(), rows.mid(0, 50));
  EXPECT_EQ(menu.count, 1);
  // The store updates itself after its own deletion, so it asks for a menu refresh without also
  // posting the general change notice.
  EXPECT_EQ(changed.count, 0);
  // The limit of 200 exceeds the 119 rows left, so the comparison covers the whole table.
  const auto stored = finished(TranscriptHistoryDatabase::shared().fetchRecent(200));
  EXPECT_EQ(stored.value(), rows);
}

TEST(TranscriptHistoryStore, ClearAllEmptiesTheDatabaseAndBothLists) {
  // Eight rows are more than the preview takes and fewer than a page, so both lists hold something
  // to clear.
  seed(8);
  TranscriptHistoryStore& store = startedStore();
  QCoro::waitFor(store.loadHistoryPage(true));
  PostCounter menu(NotificationName::transcriptHistoryMenuRefreshNeeded);
  QCoro::waitFor(store.clearAll());
  EXPECT_TRUE(store.homePreview().isEmpty());
  EXPECT_TRUE(store.historyRows().isEmpty());
  EXPECT_FALSE(store.historyHasMore());
  EXPECT_EQ(menu.count, 1);
  EXPECT_EQ(finished(TranscriptHistoryDatabase::shared().latestText()).value(), std::nullopt);
}

TEST(TranscriptHistoryStore, TheSwitchOffAndOnKeepsEveryEntryInView) {
  const QList<TranscriptEntry> rows = seed(3);
  TranscriptHistoryStore& store = startedStore();
  QCoro::waitFor(store.loadHistoryPage(true));
  PostCounter menu(NotificationName::transcriptHistoryMenuRefreshNeeded);
  TranscriptHistorySettings::shared().setStorageEnabled(false);
  TranscriptHistorySettings::shared().setStorageEnabled(true);
  // Each of the two setter calls leads to one menu refresh. Waiting for both means the rows are
  // compared after the switch has gone full circle.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return menu.count == 2; }));
  EXPECT_EQ(store.homePreview(), rows);
  EXPECT_EQ(store.historyRows(), rows);
  EXPECT_EQ(finished(TranscriptHistoryDatabase::shared().fetchRecent(10)).value(), rows);
}

TEST(TranscriptHistoryStore, AnUnopenableHistoryShowsEmptyListsAndStillRefreshesTheTray) {
  seed(3);
  TranscriptHistoryDatabase::shared();
  SharedInstances::reset();  // a fresh connection, opened after the obstacle
  // The reset above has to come first: a connection that is already open would go on using the
  // renamed file. The folder made next at the old path then keeps the new connection from opening.
  ASSERT_TRUE(QFile::rename(TranscriptHistoryDatabase::databasePath(),
                            TranscriptHistoryDatabase::databasePath() + QStringLiteral(".aside")));
  ASSERT_TRUE(QDir().mkpath(TranscriptHistoryDatabase::databasePath()));
  PostCounter menu(NotificationName::transcriptHistoryMenuRefreshNeeded);
  TranscriptHistoryStore& store = startedStore();
  QCoro::waitFor(store.loadHistoryPage(true));
  NotificationCenter::defaultCenter().post(NotificationName::transcriptHistoryDidChange);
  // One refresh comes from start-up and one from the posted notice; a failed read must not swallow
  // either.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return menu.count == 2; }));
  EXPECT_TRUE(store.homePreview().isEmpty());
  EXPECT_TRUE(store.historyRows().isEmpty());
  EXPECT_FALSE(store.historyHasMore());
}

TEST(TranscriptHistorySettings, ReadsTheCurrentKeyThenTheOlderOneThenOn) {
  const QString current = QStringLiteral("zoved.storeTranscriptHistoryOnDevice");
  const QString older = QStringLiteral("zoved.transcriptHistory.storageEnabled");
  UserDefaults& defaults = UserDefaults::standard();
  // Neither key is set yet, so this is the default.
  EXPECT_TRUE(TranscriptHistorySettings::isStorageEnabled());
  defaults.setBool(older, false);
  EXPECT_FALSE(TranscriptHistorySettings::isStorageEnabled());
  defaults.setBool(current, true);
  EXPECT_TRUE(TranscriptHistorySettings::isStorageEnabled());
  // Swaps the two values from the step before. The current key has now won both as true over false
  // and as false over true, so precedence decides and not one of the values.
  defaults.setBool(current, false);
  defaults.setBool(older, true);
  EXPECT_FALSE(TranscriptHistorySettings::isStorageEnabled());

  // The setter writes only the current key and posts even without a change.
  PostCounter posts(NotificationName::transcriptHistoryPersistenceDidChange);
  int changes = 0;
  QObject::connect(&TranscriptHistorySettings::shared(), &TranscriptHistorySettings::storageEnabledChanged,
                   [&] { ++changes; });
  // The stored value is already false, so this posts a notice but emits no change signal. The next
  // call goes from false to true and does both, giving two posts and one change.
  TranscriptHistorySettings::shared().setStorageEnabled(false);
  TranscriptHistorySettings::shared().setStorageEnabled(true);
  EXPECT_EQ(posts.count, 2);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(defaults.boolValue(older));
}
