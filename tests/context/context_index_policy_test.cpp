/*
 * Checks which relative paths under a root may be indexed, using real temporary folders and the
 * git found on PATH, or a shell script put in front of it. Where git can list a repository, its
 * list alone decides; where git fails, containment under the root and file size decide; in a plain
 * folder, deny globs read from editor settings and ignore files apply as well. Tests lay out the
 * files first and build the policy last, because it judges what it finds on disk.
 */
#include "context/context_index_policy.h"

#include "tests/support/test_environment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// QFile::open creates no folders, so the parents are made first. A failed ASSERT returns from this
// helper only; the calling test records the failure and runs on.
void writeFile(const QString& path, const QByteArray& content = "x") {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(content);
}

// Runs git synchronously with -C, so the working directory of the test process stays as it is. A
// non-zero exit fails the test and shows what git wrote to its error output.
void git(const QString& root, const QStringList& arguments) {
  QProcess process;
  process.setProgram(QStandardPaths::findExecutable(QStringLiteral("git")));
  process.setArguments(QStringList{QStringLiteral("-C"), root} + arguments);
  process.start();
  ASSERT_TRUE(process.waitForFinished(10000));
  ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

// A repository with a tracked file, an untracked one, an ignored one and a
// tracked file later deleted from the disk.
void makeRepository(const QString& root) {
  git(root, {QStringLiteral("init"), QStringLiteral("-q")});
  writeFile(root + QStringLiteral("/.gitignore"), "dist/\n");
  writeFile(root + QStringLiteral("/src/App.ts"));
  writeFile(root + QStringLiteral("/src/gone.ts"));
  writeFile(root + QStringLiteral("/dist/out.js"));
  // The ignore file must already exist here, otherwise "add ." would track dist/out.js too.
  // src/gone.ts must still be on disk so that it enters the index.
  git(root, {QStringLiteral("add"), QStringLiteral(".")});
  // Written after the add and so untracked. Moving it up would turn it into a second tracked file,
  // and the untracked case would go untested.
  writeFile(root + QStringLiteral("/notes.md"));
  QFile::remove(root + QStringLiteral("/src/gone.ts"));
}

// Puts a directory holding only `script` as `git` at the front of PATH for
// the test's life.
class FakeGit {
 public:
  // The old PATH stays behind the new folder, so the script still finds commands such as sleep and
  // dirname. The execute permission matters because a lookup passes over files that cannot be run.
  explicit FakeGit(const QByteArray& script) {
    const QString path = dir_.path() + QStringLiteral("/git");
    writeFile(path, "#!/bin/sh\n" + script);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    savedPath_ = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(dir_.path()) + ":" + savedPath_);
  }
  // The body runs before the members are destroyed, so PATH is restored before the temporary
  // folder is deleted.
  ~FakeGit() { qputenv("PATH", savedPath_); }
  QString dir() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
  QByteArray savedPath_;
};

}  // namespace

TEST(Glob, PatternsDescribeWholePathsWithAFolderBeforeThem) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  const Case cases[] = {
      {"*.log", "logs/debug.log", true},
      {"*.log", "debug.log", false},  // "**/" needs a folder before the rest
      {"*.log", "logs/deep/debug.log", true},
      {"**/dist", "pkg/dist", true},
      {"**/dist", "pkg/dist/index.js", false},
      {"/build", "/build", true},
      {"/build", "build", false},
      {"src/?.ts", "x/src/a.ts", true},
      {"src/?.ts", "x/src/ab.ts", false},
      {"a*b", "x/a/b", false},  // one star stays within a folder
      {"a**b", "x/a/c/b", true},
      {"(x)+.ts", "d/(x)+.ts", true},  // other characters are literal
      {"(x)+.ts", "d/xx.ts", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Glob(QString::fromUtf8(c.pattern), true).matches(QString::fromUtf8(c.path)), c.matches)
        << c.pattern << " on " << c.path;
  }
  // A leading slash replaces the required folder prefix: "/build" becomes an expression anchored
  // at both ends and so accepts neither "build" nor "x/build".
  EXPECT_EQ(Glob::convertGlobToRegex(QStringLiteral("/build")), QStringLiteral("^/build$"));
  // The second argument makes matching ignore case: "*.LOG" accepts a/x.log with true and refuses
  // it with false.
  EXPECT_TRUE(Glob(QStringLiteral("*.LOG"), true).matches(QStringLiteral("a/x.log")));
  EXPECT_FALSE(Glob(QStringLiteral("*.LOG"), false).matches(QStringLiteral("a/x.log")));
}

TEST(ContextIndexPolicy, ARepositoryAdmitsExactlyWhatGitListsIgnoringCaseAndSeparators) {
  QTemporaryDir dir;
  const QString root = dir.path();
  makeRepository(root);
  // Editor excludes do not apply to a repository.
  writeFile(root + QStringLiteral("/.ignore"), "*.md\n");

  const ContextIndexPolicy policy(root);
  // An ASSERT, since without the list the policy would fall back to containment and size, and the
  // checks below would exercise other rules.
  ASSERT_TRUE(policy.gitAllowSet().has_value());
  EXPECT_FALSE(policy.hasDenyGlobs());
  EXPECT_TRUE(policy.shouldIndex(QStringLiteral("src/App.ts")));
  EXPECT_TRUE(policy.shouldIndex(QStringLiteral("Src/app.TS")));
  EXPECT_TRUE(policy.shouldIndex(QStringLiteral("./src/App.ts")));
  EXPECT_TRUE(policy.shouldIndex(QStringLiteral("src\\App.ts")));
  EXPECT_TRUE(policy.shouldIndex(QStringLiteral("notes.md")));     // untracked, not ignored
  EXPECT_TRUE(policy.shouldIndex(QStringLiteral("src/gone.ts")));  // tracked, deleted: no existence test
  // The file exists on disk, so the refusal comes from its absence in git's list.
  EXPECT_FALSE(policy.shouldIndex(QStringLiteral("dist/out.js")));
  EXPECT_FALSE(policy.shouldIndex(QStringLiteral("src/missing.ts")));

  // With false as the second argument case counts again: src/app.ts no longer finds the listed
  // src/App.ts.
  const ContextIndexPolicy exact(root, false);
  EXPECT_TRUE(exact.shouldIndex(QStringLiteral("src/App.ts")));
  EXPECT_FALSE(exact.shouldIndex(QStringLiteral("src/app.ts")));
}

TEST(ContextIndexPolicy, ARepositoryWithoutGitFallsBackToContainmentAndSize) {
  QTemporaryDir dir;
  const QString root = dir.path();
  makeRepository(root);
  writeFile(root + QStringLiteral("/.ignore"), "*.js\n");
  // Must come after makeRepository, which needs the real git.
  FakeGit fake("exit 1\n");

  const ContextIndexPolicy policy(root);
  EXPECT_FALSE(policy.gitAllowSet().has_value());
  EXPECT_FALSE(policy.hasDenyGlobs());  // the editor's files are not read for a repository
  EXPECT_TRUE(policy.shouldIndex(QStringLiteral("dist/out.js")));
  // The fallback looks at the disk, so the deleted file is refused here although git's list admits
  // it in the test above.
  EXPECT_FALSE(policy.shouldIndex(QStringLiteral("src/gone.ts")));
}

TEST(ContextIndexPolicy, EditorSettingsAndIgnoreFilesDenyPaths) {
  QTemporaryDir dir;
  const QString root = dir.path();
  // Only the value true makes a deny pattern. The false entry and the "when" object add none,
  // which is why a/b.tmp and a/b.bak are admitted below.
  writeFile(root + QStringLiteral("/.vscode/settings.json"),
            R"({"files.exclude": {"**/gen": true, "*.tmp": false, "*.bak": {"when": "x"}},
                "search.exclude": {"*.min.js": true}})");
  writeFile(root + QStringLiteral("/.ignore"), "# a comment\n\n  \t*.log \t\n!keep.txt\n");
  writeFile(root + QStringLiteral("/.npmignore"), "secret/*\r\n");
  // All the paths are created, because a missing file is refused anyway and would hide whether a
  // glob was at work.
  for (const char* path : {"a/gen", "a/b.tmp", "a/b.bak", "a/app.min.js", "logs/x.log", "x.log", "a/!keep.txt",
                           "p/secret/key", "src/ok.ts", ".git"}) {
    writeFile(root + QLatin1Char('/') + QString::fromUtf8(path));
  }
  const ContextIndexPolicy policy(root);
  ASSERT_TRUE(policy.hasDenyGlobs());
  EXPECT_FALSE(policy.shouldIndex(QStringLiteral("a/gen")));
  EXPECT_TRUE(policy.shouldIndex(QStringLiteral("a/b.tmp")));
  EXPECT_TRUE(policy.shouldIndex(QStringLiteral("a/b.bak")));
  EXPECT_FALSE(policy.shouldIndex(QStringLiteral("a/app.min.js")));
  EXPECT_FALSE(policy.shouldIndex(QStringLiteral("logs/x.log")));
  // "*.log" asks for a folder before the name, so the file at the root escapes the pattern that
  // denies logs/x.log.
  EXPECT_TRUE(policy.shouldIndex(QStringLiteral("x.log")));
  EXPECT_FALSE(policy.shouldIndex(QStringLiteral("a/!keep.txt")));  // no negation
  EXPECT_FALSE(policy.shouldIndex(QStringLiteral("p/secret/key")));
  EXPECT_TRUE(policy.shouldIndex(QStringLiteral("src/ok.ts")));
  // A `.git` that is a plain file is no repository.
  EXPECT_FALSE(policy.gitAllowSet().has_value());
}

TEST(ContextIndexPolicy, SettingsWithACommentContributeNothing) {
  QTemporaryDir dir;
  const QString root = dir.path();
  // The leading comment makes the text invalid as strict JSON, so the whole file is dropped. Had
  // it been read, "*.ts" would deny src/a.ts.
  writeFile(root + QStringLiteral("/.vscode/settings.json"), "// mine\n{\"files.exclude\": {\"*.ts\": true}}");
  writeFile(root + QStringLiteral("/src/a.ts"));
  const ContextIndexPolicy policy(root);
  EXPECT_FALSE(policy.hasDenyGlobs());
  EXPECT_TRUE(policy.shouldIndex(QStringLiteral("src/a.ts")));
}

TEST(ContextIndexPolicy, PathsMustStayUnderTheRootAndWithinTheSizeLimit) {
  QTemporaryDir dir;
  QTemporaryDir outside;
  const QString root = dir.path();
  writeFile(outside.path() + QStringLiteral("/secret.txt"));
  // The limit is inclusive: 1000000 bytes pass and 1000001 do not.
  writeFile(root + QStringLiteral("/inside.txt"), QByteArray(1000000, 'a'));
  writeFile(root + QStringLiteral("/big.txt"), QByteArray(1000001, 'a'));
  ASSERT_TRUE(QFile::link(outside.path() + QStringLiteral("/secret.txt"), root + QStringLiteral("/out-link")));
  // A link in the middle of a path must be resolved as well, not just one at its end.
  ASSERT_TRUE(QFile::link(outside.path(), root + QStringLiteral("/out-dir")));
  ASSERT_TRUE(QFile::link(root + QStringLiteral("/big.txt"), root + QStringLiteral("/big-link")));
  ASSERT_TRUE(QFile::link(root + QStringLiteral("/inside.txt"), root + QStringLiteral("/in-link")));

  // The root as the editor may send it: with a trailing slash and a "." part.
  const ContextIndexPolicy policy(root + QStringLiteral("/./"));
  EXPECT_EQ(policy.rootRealPath(), root);
  EXPECT_TRUE(policy.shouldIndex(QStringLiteral("inside.txt")));  // exactly 1000000 bytes
  EXPECT_FALSE(policy.shouldIndex(QStringLiteral("big.txt")));
  EXPECT_TRUE(policy.shouldIndex(QStringLiteral("in-link")));
  EXPECT_FALSE(policy.shouldIndex(QStringLiteral("big-link")));  // judged on the target's size
  EXPECT_FALSE(policy.shouldIndex(QStringLiteral("out-link")));
  EXPECT_FALSE(policy.shouldIndex(QStringLiteral("out-dir/secret.txt")));
  // Both temporary folders normally share a parent, so this path leads to an existing file and is
  // refused for leaving the root, not for being absent.
  EXPECT_FALSE(policy.shouldIndex(QStringLiteral("../") + QFileInfo(outside.path()).fileName() +
                                  QStringLiteral("/secret.txt")));
  EXPECT_FALSE(policy.shouldIndex(QStringLiteral("missing.txt")));
}

TEST(ContextIndexPolicy, ARepositorysConfigurationCannotRunACommand) {
  QTemporaryDir dir;
  const QString root = dir.path();
  makeRepository(root);
  QTemporaryDir elsewhere;
  const QString marker = elsewhere.path() + QStringLiteral("/ran");
  // Git runs this command to ask what has changed while it refreshes its index. It ends in false,
  // so it exits non-zero and reports no usable answer.
  git(root, {QStringLiteral("config"), QStringLiteral("core.fsmonitor"), QStringLiteral("touch '") + marker + "'; false"});
  // A hook as well, for a git that would run one while listing.
  writeFile(root + QStringLiteral("/.git/hooks/post-index-change"), "#!/bin/sh\ntouch '" + marker.toUtf8() + "'\n");
  QFile::setPermissions(root + QStringLiteral("/.git/hooks/post-index-change"),
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

  // The fixture is hostile: a plain listing runs the command.
  git(root, {QStringLiteral("ls-files")});
  // The removal succeeds only if the listing above created the marker. It also clears the marker,
  // so one found later can come only from the policy's own git call.
  ASSERT_TRUE(QFile::remove(marker));

  const ContextIndexPolicy policy(root);
  // Without a successful listing, a missing marker would prove nothing.
  ASSERT_TRUE(policy.gitAllowSet().has_value());
  EXPECT_TRUE(policy.shouldIndex(QStringLiteral("src/App.ts")));
  EXPECT_FALSE(QFileInfo::exists(marker));
}

TEST(ContextIndexPolicy, AGitThatHangsIsKilledAtTheTimeOut) {
  QTemporaryDir dir;
  const QString root = dir.path();
  // An empty .git folder is enough to make the policy try git; the pid file read below exists only
  // if the script ran.
  QDir().mkpath(root + QStringLiteral("/.git"));
  writeFile(root + QStringLiteral("/a.txt"));
  // The child keeps the output pipe open after the shell is killed.
  FakeGit fake("echo $$ > \"$(dirname \"$0\")/pid\"\nsleep 30\n");

  QElapsedTimer timer;
  timer.start();
  const ContextIndexPolicy policy(root, true, ContextIndexPolicy::defaultMaxSizeBytes, 300ms);
  // The bound leaves a slow machine room beyond the 300 ms limit, yet lies far below the 30
  // seconds for which the child holds the pipe.
  EXPECT_LT(timer.elapsed(), 5000);
  EXPECT_FALSE(policy.gitAllowSet().has_value());
  EXPECT_TRUE(policy.shouldIndex(QStringLiteral("a.txt")));  // containment and size only

  QFile pidFile(fake.dir() + QStringLiteral("/pid"));
  ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
  // A process that was killed but not waited for keeps its /proc entry, so this checks both steps.
  EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/") + QString::fromLatin1(pidFile.readAll().trimmed())));
}
