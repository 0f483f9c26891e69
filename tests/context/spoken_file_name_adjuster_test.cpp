#include "context/spoken_file_name_adjuster.h"

#include "context/context_store.h"
#include "text/icu_regex.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <utility>

namespace {

// A workspace index as a table of paths.
class TableQuery : public ContextQuerying {
 public:
  std::optional<QString> rootId = QStringLiteral("root-1");
  quint64 generation = 1;
  QStringList paths;
  mutable int snapshots = 0;
  // While set, a snapshot waits for it: a build that takes as long as the
  // test wants.
  std::optional<std::shared_future<void>> gate;

  std::optional<QString> storeActiveRootId() const override { return rootId; }
  QStringList snapshotFilenames(const QString& id, int limit) const override {
    ++snapshots;
    if (gate) gate->wait();
    return id == rootId ? paths.mid(0, limit) : QStringList();
  }
  std::optional<quint64> workspaceGeneration(const QString& id) const override {
    return id == rootId ? std::optional<quint64>(generation) : std::nullopt;
  }
};

std::shared_ptr<TableQuery> workspace(QStringList paths) {
  auto query = std::make_shared<TableQuery>();
  query->paths = std::move(paths);
  return query;
}

// Generous: these tests check what is replaced, not how fast.
constexpr int testBudgetMs = 2000;

struct Case {
  const char* text;
  const char* expected;
};

// Lets the background build of the lexicons finish first, as it has by the
// time a user speaks.
void expectAdjusted(ContextAdjuster& adjuster, std::initializer_list<Case> cases) {
  adjuster.prepare();
  adjuster.waitUntilIdle();
  for (const Case& c : cases) {
    EXPECT_EQ(adjuster.adjustIfLikelyFileReference(QString::fromUtf8(c.text)), QString::fromUtf8(c.expected))
        << c.text;
  }
}

}  // namespace

TEST(ContextAdjuster, RewritesSpokenNamesOfTheActiveWorkspace) {
  // dist/out.js is ignored by the repository and so never indexed.
  ContextAdjuster adjuster(workspace({QStringLiteral("src/UserService.ts"), QStringLiteral("src/components/Card.tsx"),
                                      QStringLiteral("main.go"), QStringLiteral("docs/README.md"),
                                      QStringLiteral("src/UserModel.ts")}),
                           testBudgetMs);
  expectAdjusted(adjuster, {
                               {"open the file user service dot ts ", "open the file @UserService.ts "},
                               {"open file user service", "open file @UserService.ts"},
                               {"Open the file User Service, dot TS.", "Open the file @UserService.ts."},
                               {"open folder component", "open folder @components"},
                               {"open folder src", "open folder @src"},
                               {"open the directory source components", "open the directory source @components"},
                               {"open the file readme", "open the file @README.md"},
                               // Four characters are too few for a lone file word.
                               {"open file main", "open file main"},
                               {"open file main dot go", "open file @main.go"},
                               {"open the file out dot js", "open the file out dot js"},
                               {"the file is ready", "the file is ready"},
                               {"user service dot ts", "user service dot ts"},
                               {"file", "file"},
                               {"open the file", "open the file"},
                               {"open files user service and user model",
                                "open files @UserService.ts and @UserModel.ts"},
                               // Already a reference: left as it is.
                               {"see file @UserService.ts", "see file @UserService.ts"},
                           });
}

TEST(ContextAdjuster, OverlappingReplacementsKeepTheEarlierLongerOne) {
  ContextAdjuster adjuster(workspace({QStringLiteral("user/notes.md"), QStringLiteral("src/UserService.ts")}),
                           testBudgetMs);
  // The folder's "user" and the file's "user service" both match at the
  // start; the longer one is written.
  expectAdjusted(adjuster, {{"user service: folder user, file user service",
                             "@UserService.ts: folder user, file user service"}});
}

TEST(ContextAdjuster, FollowsTheWorkspaceAndItsGeneration) {
  auto query = workspace({QStringLiteral("src/UserService.ts")});
  ContextAdjuster adjuster(query, testBudgetMs);
  expectAdjusted(adjuster, {{"open file user service", "open file @UserService.ts"}});
  EXPECT_EQ(adjuster.cachedRootId(), QStringLiteral("root-1"));
  EXPECT_EQ(adjuster.cachedGeneration(), 1u);

  // Unchanged generation: no new snapshot, even though the paths moved.
  query->paths = {QStringLiteral("src/AccountService.ts")};
  expectAdjusted(adjuster, {{"open file account service", "open file account service"}});
  EXPECT_EQ(query->snapshots, 1);

  query->generation = 2;
  expectAdjusted(adjuster, {{"open file account service", "open file @AccountService.ts"},
                            {"open file user service", "open file user service"}});
  EXPECT_EQ(query->snapshots, 2);

  query->rootId.reset();
  expectAdjusted(adjuster, {{"open file account service", "open file account service"}});
  EXPECT_FALSE(adjuster.cachedRootId());
  EXPECT_FALSE(adjuster.cachedGeneration());

  // Back again: the same pair as before, but the lexicons were cleared.
  query->rootId = QStringLiteral("root-1");
  expectAdjusted(adjuster, {{"open file account service", "open file @AccountService.ts"}});
  EXPECT_EQ(query->snapshots, 3);
}

// The dictation never waits for a build: before the first lexicons are
// ready the text passes unchanged, and while a newer generation or another
// workspace builds the lexicons built last answer.
TEST(ContextAdjuster, ADictationDuringABuildReadsOnlyReadyLexicons) {
  auto query = workspace({QStringLiteral("src/UserService.ts")});
  std::promise<void> release;
  query->gate = release.get_future().share();
  ContextAdjuster adjuster(query, testBudgetMs);
  for (int dictation = 0; dictation < 2; ++dictation) {
    EXPECT_EQ(adjuster.adjustIfLikelyFileReference(QStringLiteral("open file user service")),
              QStringLiteral("open file user service"));
  }
  release.set_value();
  adjuster.waitUntilIdle();
  EXPECT_EQ(adjuster.adjustIfLikelyFileReference(QStringLiteral("open file user service")),
            QStringLiteral("open file @UserService.ts"));
  EXPECT_EQ(query->snapshots, 1) << "one build for the dictations that found none ready";

  std::promise<void> releaseSecond;
  query->gate = releaseSecond.get_future().share();
  query->paths = {QStringLiteral("src/UserService.ts"), QStringLiteral("src/AccountService.ts")};
  query->generation = 2;
  EXPECT_EQ(adjuster.adjustIfLikelyFileReference(QStringLiteral("open files user service and account service")),
            QStringLiteral("open files @UserService.ts and account service"));
  releaseSecond.set_value();
  adjuster.waitUntilIdle();
  EXPECT_EQ(adjuster.adjustIfLikelyFileReference(QStringLiteral("open files user service and account service")),
            QStringLiteral("open files @UserService.ts and @AccountService.ts"));
  EXPECT_EQ(query->snapshots, 2);

  // The editor moves to another project: the previous project's names
  // answer until the new one's are built, then only the new ones.
  std::promise<void> releaseThird;
  query->gate = releaseThird.get_future().share();
  query->rootId = QStringLiteral("root-2");
  query->paths = {QStringLiteral("src/BillingStore.ts")};
  EXPECT_EQ(adjuster.adjustIfLikelyFileReference(QStringLiteral("open files user service and billing store")),
            QStringLiteral("open files @UserService.ts and billing store"));
  EXPECT_EQ(adjuster.cachedRootId(), QStringLiteral("root-1"));
  releaseThird.set_value();
  adjuster.waitUntilIdle();
  EXPECT_EQ(adjuster.adjustIfLikelyFileReference(QStringLiteral("open files user service and billing store")),
            QStringLiteral("open files user service and @BillingStore.ts"));
  EXPECT_EQ(query->snapshots, 3);
}

// The store's notices start the build: a workspace that an editor reports,
// or names active, is indexed before anyone dictates.
TEST(ContextAdjuster, BuildsWhenTheStoreReportsAWorkspace) {
  QTemporaryDir first;
  QTemporaryDir second;
  for (const auto& [root, relative] : {std::pair{&first, "src/UserService.ts"}, std::pair{&first, "src/Account.ts"},
                                       std::pair{&second, "main.go"}}) {
    const QString path = root->filePath(QString::fromUtf8(relative));
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  const ContextConfig config = ContextConfig::defaults();
  auto store = ContextStore::create(config);
  ContextAdjuster adjuster(std::make_shared<ContextQuery>(store, config), testBudgetMs);
  const auto settle = [&] {
    store->waitUntilIdle();
    adjuster.waitUntilIdle();
  };
  store->setActiveWorkspace(first.path());
  store->ingest({first.path(), {QStringLiteral("src/UserService.ts")}});
  settle();
  EXPECT_EQ(adjuster.cachedRootId(), store->workspaceId(first.path()));
  EXPECT_EQ(adjuster.cachedGeneration(), store->workspaceGeneration(store->workspaceId(first.path())));

  store->ingest({first.path(), {QStringLiteral("src/Account.ts")}});
  settle();
  EXPECT_EQ(adjuster.cachedGeneration(), store->workspaceGeneration(store->workspaceId(first.path())));

  store->ingest({second.path(), {QStringLiteral("main.go")}});
  store->setActiveWorkspace(second.path());
  settle();
  EXPECT_EQ(adjuster.cachedRootId(), store->workspaceId(second.path()));
  EXPECT_EQ(adjuster.adjustIfLikelyFileReference(QStringLiteral("open file main dot go")),
            QStringLiteral("open file @main.go"));
}

TEST(ContextAdjuster, NoWorkspaceOrNoTextFilesLeaveFilesAlone) {
  auto none = std::make_shared<TableQuery>();
  none->rootId.reset();
  ContextAdjuster withoutWorkspace(none, testBudgetMs);
  expectAdjusted(withoutWorkspace, {{"open file user service", "open file user service"}});
  EXPECT_EQ(none->snapshots, 0);

  ContextAdjuster withoutQuery(nullptr, testBudgetMs);
  expectAdjusted(withoutQuery, {{"open file user service", "open file user service"}});

  ContextAdjuster images(workspace({QStringLiteral("assets/brand/logo.png"), QStringLiteral("assets/archive.zip")}),
                         testBudgetMs);
  expectAdjusted(images, {{"open file logo dot png", "open file logo dot png"},
                          {"open folder assets", "open folder @assets"},
                          {"open folder assets slash brand", "open folder @brand"}});
}

TEST(ContextAdjuster, TellsTextFilesByExtensionOrName) {
  ContextAdjuster adjuster(nullptr, 5);
  const struct {
    const char* path;
    bool text;
  } cases[] = {
      {"src/UserService.ts", true}, {"src/Card.tsx", true}, {"lib.rs", true}, {"App.vue", true},     {"main.go", true},      {"tool.py", true},
      {"app.js", true},             {"package.json", true},     {"pom.xml", true},      {"run.sh", true},
      {"notes.MD", true},           {"build.log", true},        {"Makefile", true},     {"docs/README", true},
      {"logo.png", false},          {"archive.zip", false},     {"a.out.unknownext", false},
      {"makefile", false},          {"notes", false},           {".gitignore", false},  {"trailing.", false},
  };
  for (int round = 0; round < 2; ++round) {  // the second from the decision cache
    for (const auto& c : cases) EXPECT_EQ(adjuster.isProbablyTextFile(QString::fromUtf8(c.path)), c.text) << c.path;
  }
}

TEST(ContextAdjuster, ListsEveryDirectoryOnce) {
  QStringList directories = ContextAdjuster::uniqueDirectories(
      {QStringLiteral("src/components/Card.tsx"), QStringLiteral("src\\lib\\a.ts"), QStringLiteral("main.go"),
       QStringLiteral("/src/components/Button.tsx")});
  directories.sort();
  EXPECT_EQ(directories, (QStringList{"src", "src/components", "src/lib"}));
}

TEST(ContextAdjuster, FlexiblePatternFindsTheSpokenWordsAgain) {
  const IcuRegex pattern =
      ContextAdjuster::buildFlexibleSpanRegex({"user", "service", ".", "ts", "/", "a", "-", "b", "_", "c"});
  ASSERT_TRUE(pattern.isValid());
  for (const char* text : {"User Service.ts/a-b_c", "user, service dot TS forward slash a dash b underscore c",
                           "userservice dot ts back slash a minus b_c"}) {
    EXPECT_TRUE(pattern.matchesAnywhere(QString::fromUtf8(text))) << text;
  }
  EXPECT_FALSE(pattern.matchesAnywhere(QStringLiteral("user service ts a b c")));
  // Metacharacters in a word stay literal.
  EXPECT_TRUE(ContextAdjuster::buildFlexibleSpanRegex({"a+b"}).matchesAnywhere(QStringLiteral("A+B")));
  EXPECT_FALSE(ContextAdjuster::buildFlexibleSpanRegex({"a+b"}).matchesAnywhere(QStringLiteral("aab")));
}

// The whole road from an editor's report: a git repository whose ignored
// build output the store leaves out, the active-workspace hint, and the
// adjuster reading the store through its query adapter.
TEST(ContextAdjuster, CorrectsAgainstTheRealStore) {
  QTemporaryDir repository;
  ASSERT_EQ(QProcess::execute(QStringLiteral("git"), {QStringLiteral("-C"), repository.path(), QStringLiteral("init"),
                                                      QStringLiteral("-q")}),
            0);
  const QStringList files{QStringLiteral("src/UserService.ts"), QStringLiteral("src/components/Card.tsx"),
                          QStringLiteral("main.go"), QStringLiteral("dist/out.js"), QStringLiteral(".gitignore")};
  for (const QString& relative : files) {
    const QString path = repository.filePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    if (relative == u".gitignore") file.write("dist/\n");
  }

  const ContextConfig config = ContextConfig::defaults();
  auto store = ContextStore::create(config);
  store->ingest({repository.path(), files});
  store->setActiveWorkspace(repository.path());
  store->waitUntilIdle();

  ContextAdjuster adjuster(std::make_shared<ContextQuery>(store, config), testBudgetMs);
  expectAdjusted(adjuster, {
                               {"open the file user service dot ts ", "open the file @UserService.ts "},
                               {"open folder component", "open folder @components"},
                               {"open file main", "open file main"},
                               {"open the file out dot js", "open the file out dot js"},
                               {"open folder dist", "open folder dist"},
                           });
}
