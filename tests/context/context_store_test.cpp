/*
 * Drives a ContextStore against real temporary directories: batches of paths go in through ingest,
 * the store works through them in the background, and the tests read back counts, generations,
 * snapshots and host focus. Because writes are queued, a test calls waitUntilIdle before it reads
 * a settled result; one test reads while batches are running, and another drops the store without
 * waiting. The Workspace helper creates its files first, since the store refuses a path with no
 * file behind it. Focus expiry and host recency are tested on a manual clock that moves only when
 * a test advances it.
 */
#include "context/context_store.h"

#include "core/notification_names.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// A non-repository root holding `count` small files named f<i>.ts under
// `folder`.
class Workspace {
 public:
  explicit Workspace(int count = 0, const QString& prefix = QStringLiteral("f")) {
    for (int i = 0; i < count; ++i) touch(name(i, prefix));
  }
  static QString name(int i, const QString& prefix = QStringLiteral("f")) {
    return QStringLiteral("src/%1%2.ts").arg(prefix).arg(i);
  }
  // The range is half open: names(1, 4) gives f1, f2 and f3. The order is numeric, which differs
  // from string order once an index has two digits.
  static QStringList names(int from, int to, const QString& prefix = QStringLiteral("f")) {
    QStringList out;
    for (int i = from; i < to; ++i) out.append(name(i, prefix));
    return out;
  }
  void touch(const QString& relative) const {
    const QString path = dir_.path() + QLatin1Char('/') + relative;
    // QFile::open does not create parent directories, so the folder has to exist before the file
    // is opened.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Opening for writing is enough to create an empty file; the QFile destructor closes it.
    file.open(QIODevice::WriteOnly);
  }
  QString root() const { return dir_.path(); }

 private:
  // Deletes the directory with the Workspace, so the object has to stay alive while the store may
  // still check its files.
  QTemporaryDir dir_;
};

// Sorts its own copy by string, so f10 comes before f2. Expected lists with indexes of two or more
// digits need the same sorting before they are compared.
QStringList sortedPaths(QStringList list) {
  list.sort();
  return list;
}

}  // namespace

TEST(ContextStore, BatchesAddOnlyNewPathsAndRaiseTheGenerationOncePerChange) {
  Workspace ws(4);
  ws.touch(QStringLiteral("Src/A.ts"));
  auto store = ContextStore::create({});
  const QString id = store->workspaceId(ws.root());

  store->ingest({ws.root(), Workspace::names(0, 2)});
  store->waitUntilIdle();
  EXPECT_EQ(store->workspaceGeneration(id), 1U);
  EXPECT_EQ(store->snapshotGeneration(id), 1U);

  // Half repeated, half new; refused and repeated paths change nothing.
  store->ingest({ws.root(), Workspace::names(1, 4) + QStringList{QStringLiteral("src/missing.ts")}});
  store->ingest({ws.root(), Workspace::names(0, 4)});
  store->ingest({ws.root(), {}});
  store->waitUntilIdle();
  // Of the three batches only the first adds anything, f2 and f3, so the generation goes from 1 to
  // 2 and not to 4.
  EXPECT_EQ(store->workspaceGeneration(id), 2U);
  EXPECT_EQ(store->globalCount(), 4);
  EXPECT_EQ(sortedPaths(store->snapshotAllOriginalFilenames(id)), Workspace::names(0, 4));
  // The second argument caps how many names are returned: 3 of the 4 held.
  EXPECT_EQ(store->snapshotAllOriginalFilenames(id, 3).size(), 3);
  EXPECT_EQ(store->snapshotSortedPaths(id), sortedPaths(Workspace::names(0, 4)));

  // Case folded: the first sent form wins. (The file on disk decides
  // admission; the index keeps the sent form.)
  store->ingest({ws.root(), {QStringLiteral("Src/A.ts"), QStringLiteral("src/a.ts")}});
  store->waitUntilIdle();
  // Both spellings fold to one key, so the pair adds a single path to the four already held.
  EXPECT_EQ(store->globalCount(), 5);
  EXPECT_TRUE(store->snapshotAllOriginalFilenames(id).contains(QStringLiteral("Src/A.ts")));
  EXPECT_FALSE(store->snapshotAllOriginalFilenames(id).contains(QStringLiteral("src/a.ts")));
}

TEST(ContextStore, WorkspaceIdsIgnoreTheRootsSpellingAndNamesFollowIt) {
  auto store = ContextStore::create({});
  const QString id = store->workspaceId(QStringLiteral("/Users/a/proj"));
  EXPECT_EQ(id.size(), 64);
  EXPECT_EQ(store->workspaceId(QStringLiteral("file:///Users/a/proj")), id);
  // This spelling differs in case as well as in the trailing slash, so it matches only because the
  // default configuration folds case.
  EXPECT_EQ(store->workspaceId(QStringLiteral("/Users/a/Proj/")), id);
  EXPECT_EQ(store->workspaceId(QStringLiteral("/Users/a/x/../proj/.")), id);
  EXPECT_NE(store->workspaceId(QStringLiteral("/Users/a/proj2")), id);
  auto exact = ContextStore::create(ContextConfig{.caseInsensitive = false});
  EXPECT_NE(exact->workspaceId(QStringLiteral("/Users/a/Proj")), exact->workspaceId(QStringLiteral("/Users/a/proj")));

  // Unlike the id, the name is not normalised first: a trailing slash, which the id ignores,
  // leaves an empty name here.
  EXPECT_EQ(ContextStore::humanReadableWorkspaceName(QStringLiteral("/Users/a/proj/")), QString());
  EXPECT_EQ(ContextStore::humanReadableWorkspaceName(QStringLiteral("file:///Users/a/proj")), QStringLiteral("proj"));
  EXPECT_EQ(ContextStore::humanReadableWorkspaceName(QStringLiteral("proj")), QStringLiteral("proj"));
  // Extensions are counted in lower case, so a.TS and b/c.ts together make ts=2. The result is
  // ordered by extension, not by input.
  EXPECT_EQ(ContextStore::extensionCountsString(
                {QStringLiteral("a.TS"), QStringLiteral("b/c.ts"), QStringLiteral("Makefile"), QStringLiteral("x.go")}),
            QStringLiteral("<noext>=1, go=1, ts=2"));
}

TEST(ContextStore, AWorkspaceKeepsItsNewestPathsUpToItsLimit) {
  Workspace ws(130);
  // The request limit is deliberately above the workspace limit, so one batch can overfill the
  // workspace and force a trim.
  auto store = ContextStore::create(ContextConfig{.maxFilesPerRequest = 120, .perWorkspaceMaxFiles = 100});
  const QString id = store->workspaceId(ws.root());

  // Only the first 120 of a batch are considered.
  store->ingest({ws.root(), Workspace::names(0, 130)});
  store->waitUntilIdle();
  EXPECT_EQ(store->workspaceFileCount(id), 100);
  // The batch is cut to f0 to f119, then the 20 oldest go to get back to 100, leaving f20 to f119.
  EXPECT_EQ(sortedPaths(store->snapshotAllOriginalFilenames(id)), sortedPaths(Workspace::names(20, 120)));
  EXPECT_EQ(store->workspaceGeneration(id), 2U);  // added, then trimmed

  store->ingest({ws.root(), Workspace::names(120, 130)});
  store->waitUntilIdle();
  EXPECT_EQ(store->globalCount(), 100);
  EXPECT_EQ(sortedPaths(store->snapshotAllOriginalFilenames(id)), sortedPaths(Workspace::names(30, 130)));
  // Ten new paths make 110 and the ten oldest, f20 to f29, are dropped. Adding and trimming each
  // raise the generation, from 2 to 4.
  EXPECT_EQ(store->workspaceGeneration(id), 4U);
  EXPECT_EQ(store->snapshotGeneration(id), 4U);
}

TEST(ContextStore, TheGlobalLimitTakesOneOldestPathPerRecentBatch) {
  // Six workspaces of ten paths with a global limit of 58: the sixth
  // batch's pass walks back from its own entry, one path per entry, and
  // stops once the total is no longer above the limit.
  std::vector<std::unique_ptr<Workspace>> workspaces;
  auto store = ContextStore::create(ContextConfig{.perWorkspaceMaxFiles = 10, .globalMaxFiles = 58});
  // Captures by reference, so it sees workspaces added after this point; the index must already be
  // filled when it is called.
  auto countOf = [&](std::size_t w) { return store->workspaceFileCount(store->workspaceId(workspaces[w]->root())); };
  for (int w = 0; w < 6; ++w) {
    workspaces.push_back(std::make_unique<Workspace>(10));
    store->ingest({workspaces.back()->root(), Workspace::names(0, 10)});
  }
  store->waitUntilIdle();
  // Five batches reach 50 with no trimming. The sixth makes 60, and taking one path each from
  // entries 5 and 4 brings it to 58, so entry 3 keeps all ten.
  EXPECT_EQ(store->globalCount(), 58);
  EXPECT_EQ(countOf(5), 9);
  EXPECT_EQ(countOf(4), 9);
  EXPECT_EQ(countOf(3), 10);
  EXPECT_FALSE(store->snapshotAllOriginalFilenames(store->workspaceId(workspaces[5]->root())).contains(Workspace::name(0)));

  // A seventh batch: one path from each of the seven entries, and the
  // total stays above the limit until later batches.
  workspaces.push_back(std::make_unique<Workspace>(10));
  store->ingest({workspaces.back()->root(), Workspace::names(0, 10)});
  store->waitUntilIdle();
  // 58 plus 10 is 68, and one pass over seven entries removes seven. Entry 5 had already lost a
  // path, so it falls to 8, while entry 0 loses its first.
  EXPECT_EQ(store->globalCount(), 61);
  EXPECT_EQ(countOf(6), 9);
  EXPECT_EQ(countOf(5), 8);
  EXPECT_EQ(countOf(0), 9);
}

TEST(ContextStore, TheActiveWorkspaceAndHostsFollowTheirLastReport) {
  Workspace ws(1);
  auto store = ContextStore::create({});
  const QString never = store->workspaceId(QStringLiteral("/never/ingested"));
  store->setActiveWorkspace(QStringLiteral("/never/ingested"));
  store->waitUntilIdle();
  EXPECT_EQ(store->getActiveWorkspaceId(), never);
  // Being active does not create an index entry: the id is reported, but there is no generation,
  // as opposed to a generation of zero.
  EXPECT_EQ(store->workspaceGeneration(never), std::nullopt);
  EXPECT_TRUE(store->snapshotAllOriginalFilenames(never).isEmpty());

  ContextQuery query(store, {});
  // The batch names the root as a file URL and the next call uses a trailing slash; both must
  // resolve to the same id for the checks below to hold.
  store->ingest({QUrl::fromLocalFile(ws.root()).toString(), Workspace::names(0, 1)});
  store->setActiveWorkspace(ws.root() + QLatin1Char('/'));
  store->waitUntilIdle();
  // An ASSERT, because the lines below dereference the optional and must not run if it is empty.
  ASSERT_EQ(query.storeActiveRootId(), store->workspaceId(ws.root()));
  EXPECT_EQ(query.snapshotFilenames(*query.storeActiveRootId(), 10), Workspace::names(0, 1));
  EXPECT_EQ(query.workspaceGeneration(*query.storeActiveRootId()), 1U);

  EXPECT_FALSE(store->anyFocusedHost());
  // A link for a host that never sent a status creates none.
  store->noteActiveWorkspaceForHost(ws.root(), QStringLiteral("Code"), QStringLiteral("1.9"), QStringLiteral("linux"));
  store->upsertHostStatus(QStringLiteral("Code"), QStringLiteral("1.9"), QStringLiteral("linux"), std::nullopt);
  store->waitUntilIdle();
  EXPECT_FALSE(store->anyFocusedHost());
  store->upsertHostStatus(QStringLiteral("Code"), QStringLiteral("1.9"), QStringLiteral("linux"), true);
  // A report without a focus value leaves the earlier true in place; only the explicit false
  // further down clears it.
  store->upsertHostStatus(QStringLiteral("Code"), QStringLiteral("1.9"), QStringLiteral("linux"), std::nullopt);
  store->waitUntilIdle();
  EXPECT_TRUE(store->anyFocusedHost());
  store->upsertHostStatus(QStringLiteral("Code"), QStringLiteral("1.9"), QStringLiteral("linux"), false);
  store->waitUntilIdle();
  EXPECT_FALSE(store->anyFocusedHost());
}

TEST(ContextStore, OnlyTheNewestRebuildIsInstalledAndAnnounced) {
  Workspace ws(200);
  auto store = ContextStore::create({});
  const QString id = store->workspaceId(ws.root());
  // Has to exist before the first batch, or early announcements would go uncounted.
  PostCounter rebuilt(NotificationName::contextWorkspaceSnapshotRebuilt);
  for (int i = 0; i < 200; i += 20) store->ingest({ws.root(), Workspace::names(i, i + 20)});
  store->waitUntilIdle();
  TestEnvironment::processEvents();
  // Each of the ten batches adds 20 new paths, so the installed snapshot must carry generation 10,
  // whatever happened to the rebuilds before it.
  EXPECT_EQ(store->snapshotGeneration(id), 10U);
  EXPECT_EQ(store->snapshotSortedPaths(id).size(), 200);
  EXPECT_GE(rebuilt.count, 1);
  // How many rebuilds are overtaken by a newer one depends on timing, so the count is only
  // bounded: at least the last one, at most one per batch.
  EXPECT_LE(rebuilt.count, 10);
}

TEST(ContextStore, ReadsFromTheMainThreadDoNotWaitForIndexing) {
  Workspace ws(2000);
  auto store = ContextStore::create({});
  const QString id = store->workspaceId(ws.root());
  // All five batches are identical, so only the first changes the index and 2000 is the only
  // non-zero size a read may see.
  for (int i = 0; i < 5; ++i) store->ingest({ws.root(), Workspace::names(0, 2000)});
  // Reads during the batches see either nothing or a whole batch.
  for (int i = 0; i < 200; ++i) {
    const int count = int(store->snapshotAllOriginalFilenames(id).size());
    ASSERT_TRUE(count == 0 || count == 2000) << count;
  }
  store->waitUntilIdle();
  EXPECT_EQ(store->workspaceFileCount(id), 2000);
}

TEST(ContextStore, WorkQueuedBeforeTheStoreWentAwayDoesNothing) {
  Workspace ws(1000);
  auto store = ContextStore::create({});
  for (int i = 0; i < 3; ++i) store->ingest({ws.root(), Workspace::names(0, 1000)});
  // There is no waitUntilIdle before this, so batches may still be queued or running when the test
  // lets go of the store.
  store.reset();  // must neither crash nor hang
  SUCCEED();
}

// A focus report counts for a few minutes; an editor that was killed
// without reporting "not focused" stops counting then.
TEST(ContextStore, AFocusWithoutFreshReportsExpires) {
  ManualClock& clock = installManualClock();
  const ContextConfig config;
  auto store = ContextStore::create(config);
  // Waits for each report to be applied, so it is stamped with the current manual time before the
  // test advances the clock.
  const auto report = [&store](std::optional<bool> focused) {
    store->upsertHostStatus(QStringLiteral("Code"), QStringLiteral("1.9"), QStringLiteral("linux"), focused);
    store->waitUntilIdle();
  };
  report(true);
  clock.advance(config.focusExpiry - std::chrono::milliseconds(1));
  EXPECT_TRUE(store->anyFocusedHost());
  // The limit is exclusive: one millisecond short of focusExpiry still counts, and an age of
  // exactly focusExpiry does not. No new report is needed for the focus to lapse.
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(store->anyFocusedHost());
  // Any report from it, even one without a focus value, renews it.
  report(std::nullopt);
  // The remembered true survives its expiry, so a report with no value brings the focus back and
  // starts a new full period.
  EXPECT_TRUE(store->anyFocusedHost());
  clock.advance(config.focusExpiry);
  EXPECT_FALSE(store->anyFocusedHost());
}

// Editor instances and workspaces come and go over a long session; the
// ones heard from least recently make room.
TEST(ContextStore, HostsAndWorkspacesAreBoundedByRecency) {
  ManualClock& clock = installManualClock();
  auto store = ContextStore::create(ContextConfig{.maxWorkspaces = 2, .maxHosts = 2});
  const auto report = [&](const QString& version, bool focused) {
    store->upsertHostStatus(QStringLiteral("Code"), version, QStringLiteral("linux"), focused);
    store->waitUntilIdle();
    // Gives every report its own time, so the order of recency is unambiguous.
    clock.advance(std::chrono::seconds(1));
  };
  report(QStringLiteral("1"), true);
  report(QStringLiteral("2"), false);
  report(QStringLiteral("1"), true);  // heard from again: now the most recent
  report(QStringLiteral("3"), false);
  // With room for two hosts, version 3 pushes out version 2, because version 1 was renewed just
  // before.
  EXPECT_TRUE(store->anyFocusedHost()) << "the quiet one went, not the focused one";
  report(QStringLiteral("4"), false);
  report(QStringLiteral("5"), false);
  // Version 4 pushes out the focused version 1. Only six seconds have passed in all, so the focus
  // is lost through eviction and not through expiry.
  EXPECT_FALSE(store->anyFocusedHost());

  std::vector<std::unique_ptr<Workspace>> workspaces;
  for (int w = 0; w < 3; ++w) {
    workspaces.push_back(std::make_unique<Workspace>(3));
    store->ingest({workspaces.back()->root(), Workspace::names(0, 3)});
    // The first is changed again, so the second is the least recent.
    if (w == 1) store->ingest({workspaces[0]->root(), {}, {Workspace::name(2)}});
  }
  store->waitUntilIdle();
  const auto idOf = [&](int w) { return store->workspaceId(workspaces[std::size_t(w)]->root()); };
  EXPECT_EQ(store->workspaceFileCount(idOf(0)), 2);
  // The evicted workspace reads like one that was never ingested, and its three files leave the
  // global count, which is 2 plus 3.
  EXPECT_EQ(store->workspaceGeneration(idOf(1)), std::nullopt);
  EXPECT_EQ(store->workspaceFileCount(idOf(2)), 3);
  EXPECT_EQ(store->globalCount(), 5);
}
