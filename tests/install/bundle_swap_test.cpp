/*
 * Checks how an install tree is replaced, from the copy beside the destination through validation
 * and the swap to the disposal of the old tree, and how an interrupted swap is recovered. The
 * logic tests run against an in-memory map that journals calls and fails on request, so they can
 * pin the order of operations and the outcome of each failure. The others run real file operations
 * under the test home folder: copies, digests, a full replacement, and a forked child killed at
 * successive steps. Source, temporary, destination and backup paths stay distinct throughout, and
 * the assertions tell them apart by the content found at each.
 */
#include "install/bundle_swap.h"
#include "install/install_tree.h"
#include "install/tree_digest.h"

#include "tests/support/test_environment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Items by path (a whole tree is one item, its text its content); each
// operation can be made to fail for one path.
class FakeBundleFileOps : public BundleFileOps {
 public:
  std::map<QString, QString> items;
  std::set<std::pair<QString, QString>> failing;  // {operation, path}
  // Each operation writes its line before deciding whether to fail, so refused calls appear too.
  // Mutable because the const exists() is recorded as well.
  mutable QStringList journal;
  // Holds contents, not paths: by the time of trashing the old tree sits at the backup path, and
  // its content shows which tree was thrown away.
  QStringList trashed;

  bool exists(const QString& path) const override {
    journal << "exists " + path;
    return items.contains(path);
  }
  // An absent item is an error here as well, since erase() returns 0 for it. A run that clears a
  // leftover which may not exist has to carry on after this error.
  std::optional<QString> remove(const QString& path) override {
    journal << "remove " + path;
    if (failing.contains({"remove", path})) return "remove failed";
    if (!items.erase(path)) return "no such item";
    return std::nullopt;
  }
  // Failures are keyed by the source path, while an occupied destination is refused without any
  // setup. The system operations are held to the same refusal further down.
  std::optional<QString> copy(const QString& source, const QString& destination) override {
    journal << "copy " + source + " " + destination;
    if (failing.contains({"copy", source}) || !items.contains(source) || items.contains(destination)) {
      return "copy failed";
    }
    items[destination] = items[source];
    return std::nullopt;
  }
  // Since the key is the source, {"move", swapTemp} breaks the final move but still lets the old
  // tree move to the backup path and back again.
  std::optional<QString> move(const QString& source, const QString& destination) override {
    journal << "move " + source + " " + destination;
    if (failing.contains({"move", source}) || !items.contains(source) || items.contains(destination)) {
      return "move failed";
    }
    items[destination] = items[source];
    items.erase(source);
    return std::nullopt;
  }
  std::optional<QString> trash(const QString& path) override {
    journal << "trash " + path;
    if (failing.contains({"trash", path}) || !items.contains(path)) return "trash failed";
    trashed << items[path];
    items.erase(path);
    return std::nullopt;
  }
  // Looks for the path as a substring of the journal lines, so it finds it as source or
  // destination of an operation, failed ones included.
  bool touched(const QString& path) const {
    return std::ranges::any_of(journal, [&](const QString& line) { return line.contains(path); });
  }
};

const QString swapSource = "/media/me/Zoved/Zoved";
const QString swapTemp = "/opt/.Zoved-moving";
const QString swapDest = "/opt/Zoved";
const QString swapBackup = "/opt/.Zoved-old";

using Result = BundleSwap::Result;

// The validator doubles as a check on timing: it must be called on the temporary path, at a moment
// when the complete new content is already there. The `valid` argument then decides whether the
// run goes on to the swap or gives up.
Result swapRun(FakeBundleFileOps& ops, bool replaceOld, bool valid = true) {
  return BundleSwap::run(swapSource, swapTemp, swapDest, replaceOld, ops, [&](const QString& path) {
    EXPECT_EQ(path, swapTemp);
    EXPECT_EQ(ops.items[path], "new");
    return valid;
  });
}

// The mode is set after closing, so the umask has no say in it and a file meant to end up
// read-only, such as 0444, can still be written first. A failed ASSERT leaves this helper but not
// the calling test.
void writeFile(const QString& path, const QByteArray& content, int mode) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(content);
  file.close();
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// lstat describes a link itself instead of its target. The mask 07777 keeps the set-user-ID,
// set-group-ID and sticky bits beside the permissions, which the helper check relies on; -1 can't
// be mistaken for a real mode.
int modeOf(const QString& path) {
  struct stat status {};
  if (::lstat(QFile::encodeName(path).constData(), &status) != 0) return -1;
  return static_cast<int>(status.st_mode & 07777);
}

// A small tree: a program, a private file, a read-only folder and a link.
void buildTree(const QString& root, const QByteArray& version) {
  writeFile(root + "/bin/zoved", "#!/bin/sh\nexit 0\n", 0755);
  writeFile(root + "/share/zoved/Info.plist", version, 0644);
  writeFile(root + "/share/zoved/private.key", "secret", 0600);
  writeFile(root + "/share/zoved/fixed/readme", "fixed", 0444);
  // Has to follow the writing of readme: in a folder with mode 0555 an ordinary user can't create
  // files.
  ASSERT_EQ(::chmod(QFile::encodeName(root + "/share/zoved/fixed").constData(), 0555), 0);
  // The target is relative to share/, so a copied link leads to the copy's own Info.plist and not
  // back to the source.
  ASSERT_TRUE(QFile::link("zoved/Info.plist", root + "/share/info-link"));
}

}  // namespace

TEST(BundleSwap, FailuresCleanUpAndTellWhetherTheDestinationStillHasTheTree) {
  struct Case {
    const char* name;
    bool hasOld;
    bool replaceOld;
    std::set<std::pair<QString, QString>> failing;
    bool valid;
    // Reason, failed step, and whether the destination holds a tree at the end. A success has
    // neither of the first two.
    Result expected;
    // nullopt stands for nothing at the destination.
    std::optional<QString> destAfter;
  };
  // Take the restored case: the source is copied to the temporary path and accepted, the old tree
  // moves to the backup path, the move from the temporary path fails, and the backup moves back.
  // The destination reads "old" again and the last flag is true. If the backup can't move either,
  // the destination stays empty and the flag is false, though the step reported is still move_new.
  const Case cases[] = {
      {"copy fails, nothing installed", false, false, {{"copy", swapSource}}, true,
       {"copy_failed", "copy", false}, std::nullopt},
      {"copy fails, older copy stays", true, true, {{"copy", swapSource}}, true, {"copy_failed", "copy", true}, "old"},
      {"copy rejected", true, true, {}, false, {"signature_invalid", "signature", true}, "old"},
      {"moving the old copy aside fails", true, true, {{"move", swapDest}}, true,
       {"replace_failed", "move_old", true}, "old"},
      {"final move fails, old copy restored", true, true, {{"move", swapTemp}}, true,
       {"replace_failed", "move_new", true}, "old"},
      {"final move and rollback fail", true, true, {{"move", swapTemp}, {"move", swapBackup}}, true,
       {"replace_failed", "move_new", false}, std::nullopt},
      // The caller misjudged: something is at the destination already.
      {"final move meets an existing item", true, false, {}, true, {"replace_failed", "move_new", true}, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBundleFileOps ops;
    ops.items[swapSource] = "new";
    if (c.hasOld) ops.items[swapDest] = "old";
    ops.failing = c.failing;
    const Result result = swapRun(ops, c.replaceOld, c.valid);
    EXPECT_EQ(result, c.expected);
    EXPECT_FALSE(ops.items.contains(swapTemp));
    // Asks contains() first because operator[] would insert an empty entry and make a missing
    // destination look present.
    EXPECT_EQ(ops.items.contains(swapDest) ? std::optional(ops.items[swapDest]) : std::nullopt, c.destAfter);
    EXPECT_EQ(ops.items[swapSource], "new");
    // The destination's check comes after every clean-up step.
    ASSERT_FALSE(ops.journal.isEmpty());
    EXPECT_EQ(ops.journal.last(), "exists " + swapDest);
    // One query, made last, means the flag reflects the state after any rollback and not a guess
    // from before it.
    EXPECT_EQ(ops.journal.filter("exists").size(), 1);
  }

  // A failed rollback leaves the old copy at the backup path; the next
  // replacing run clears it first.
  FakeBundleFileOps ops;
  // Three contents tell the trees apart. The fake's move refuses an occupied destination, so "old"
  // can be set aside only once "stale" is gone; "stale" is removed outright and never reaches the
  // trash list.
  ops.items = {{swapSource, "new"}, {swapBackup, "stale"}, {swapDest, "old"}};
  EXPECT_EQ(swapRun(ops, true), (Result{std::nullopt, std::nullopt, true}));
  EXPECT_EQ(ops.journal.indexOf("remove " + swapBackup) < ops.journal.indexOf("move " + swapDest + " " + swapBackup),
            true);
  EXPECT_EQ(ops.trashed, QStringList{"old"});
}

TEST(BundleSwap, SuccessfulRunsRemoveLeftoversAndTrashTheOldCopy) {
  {
    SCOPED_TRACE("fresh install over a leftover working copy");
    FakeBundleFileOps ops;
    // The leftover "half" would make the copy fail, as the temporary path must be free. Hence the
    // removal has to be the first operation.
    ops.items = {{swapSource, "new"}, {swapTemp, "half"}};
    EXPECT_EQ(swapRun(ops, false), (Result{std::nullopt, std::nullopt, true}));
    EXPECT_EQ(ops.journal.first(), "remove " + swapTemp);
    EXPECT_EQ(ops.items[swapDest], "new");
    // With no old tree to replace, the backup path isn't even looked at.
    EXPECT_FALSE(ops.touched(swapBackup));
  }
  {
    SCOPED_TRACE("replacement whose trash fails: removed instead");
    FakeBundleFileOps ops;
    ops.items = {{swapSource, "new"}, {swapDest, "old"}};
    ops.failing = {{"trash", swapBackup}};
    EXPECT_EQ(swapRun(ops, true), (Result{std::nullopt, std::nullopt, true}));
    EXPECT_EQ(ops.items[swapDest], "new");
    EXPECT_FALSE(ops.items.contains(swapBackup));
    // Trashing is tried first and removal is the fallback. By then the new tree is in place, so a
    // failure here can't affect the destination.
    EXPECT_EQ(ops.journal.last(), "remove " + swapBackup);
  }
  {
    SCOPED_TRACE("neither trash nor removal: the backup stays, still a success");
    FakeBundleFileOps ops;
    ops.items = {{swapSource, "new"}, {swapDest, "old"}};
    ops.failing = {{"trash", swapBackup}, {"remove", swapBackup}};
    EXPECT_EQ(swapRun(ops, true), (Result{std::nullopt, std::nullopt, true}));
    // The new tree is installed, so failing to dispose of the old one doesn't turn the result into
    // an error. The next replacing run or a recovery clears it.
    EXPECT_EQ(ops.items[swapBackup], "old");
  }
}

// Only the last path component changes: a dot in front and "-old" behind. The name is taken whole,
// so the ".1" in "Zoved 2.1" isn't split off as a suffix. Staying in the same folder lets the tree
// be set aside by a plain rename.
TEST(BundleSwap, BackupPathIsAHiddenSibling) {
  EXPECT_EQ(BundleSwap::backupPath("/opt/Zoved"), "/opt/.Zoved-old");
  EXPECT_EQ(BundleSwap::backupPath("/home/me/Applications/Zoved"), "/home/me/Applications/.Zoved-old");
  EXPECT_EQ(BundleSwap::backupPath("/home/me/It's here/Zoved 2.1"), "/home/me/It's here/.Zoved 2.1-old");
}

TEST(BundleSwap, SystemOperationsCopyWithModesAndCatchAChangedFile) {
  const QString home = TestEnvironment::homeDir();
  const QString source = home + "/Downloads/Zoved";
  buildTree(source, "v1");
  SystemBundleFileOps ops;
  const QString copy = home + "/copy";
  ASSERT_EQ(ops.copy(source, copy), std::nullopt);
  // The empty string stands for the root folder itself.
  for (const char* relative : {"", "/bin/zoved", "/share/zoved/private.key", "/share/zoved/fixed",
                               "/share/zoved/fixed/readme", "/share/info-link"}) {
    EXPECT_EQ(modeOf(copy + relative), modeOf(source + relative)) << relative;
  }
  // symLinkTarget returns an absolute path, so a link still leading into the source would show
  // here.
  EXPECT_EQ(QFile::symLinkTarget(copy + "/share/info-link"), copy + "/share/zoved/Info.plist");
  EXPECT_TRUE(TreeDigest::sameTree(source, copy));

  // A set-user-ID program from a download does not stay one.
  writeFile(source + "/bin/helper", "x", 04755);
  const QString withHelper = home + "/copy-helper";
  ASSERT_EQ(ops.copy(source, withHelper), std::nullopt);
  EXPECT_EQ(modeOf(withHelper + "/bin/helper"), 0755);
  // The digest accepts 04755 against 0755, so the dropped set-user-ID bit doesn't count as a
  // difference, whereas 0600 against 0644 does below.
  EXPECT_TRUE(TreeDigest::sameTree(source, withHelper));
  // `copy` was made before the helper existed; without this removal the comparisons below would
  // differ from the start.
  QFile::remove(source + "/bin/helper");

  // Copy and move refuse an existing destination, even an empty folder.
  ASSERT_TRUE(QDir().mkpath(home + "/empty"));
  EXPECT_NE(ops.copy(source, copy), std::nullopt);
  // A plain rename() may replace an empty folder with another folder, so this refusal doesn't come
  // for free from the system call.
  EXPECT_NE(ops.move(copy, home + "/empty"), std::nullopt);
  EXPECT_TRUE(ops.exists(copy));

  struct Change {
    const char* name;
    std::function<void()> apply;
    std::function<void()> undo;
  };
  const QString file = copy + "/share/zoved/private.key";
  // "secreT" has the length of "secret", so comparing sizes wouldn't notice it.
  const Change changes[] = {
      {"a changed byte", [&] { writeFile(file, "secreT", 0600); }, [&] { writeFile(file, "secret", 0600); }},
      {"a changed mode", [&] { ::chmod(QFile::encodeName(file).constData(), 0644); },
       [&] { ::chmod(QFile::encodeName(file).constData(), 0600); }},
      {"an extra file", [&] { writeFile(copy + "/bin/extra", "", 0644); }, [&] { QFile::remove(copy + "/bin/extra"); }},
      {"a missing file", [&] { QFile::rename(file, home + "/aside"); }, [&] { QFile::rename(home + "/aside", file); }},
  };
  for (const Change& change : changes) {
    change.apply();
    EXPECT_FALSE(TreeDigest::sameTree(source, copy)) << change.name;
    change.undo();
    // Equality after the undo shows that this change alone caused the difference, and gives the
    // next one a matching pair to start from.
    EXPECT_TRUE(TreeDigest::sameTree(source, copy)) << change.name;
  }
  EXPECT_FALSE(TreeDigest::sameTree(source, home + "/nothing-here"));

  // Read-only folders inside do not stop a removal.
  EXPECT_EQ(ops.remove(copy), std::nullopt);
  EXPECT_FALSE(ops.exists(copy));
}

// The copy goes one folder level per call: a tree deeper than a release is
// refused, not followed to the end of the stack.
TEST(BundleSwap, SystemCopyRefusesATreeDeeperThanARelease) {
  const QString home = TestEnvironment::homeDir();
  SystemBundleFileOps ops;
  // The limit itself must pass, one more must fail, and 1000 is far beyond it.
  for (const int levels : {InstallTree::maxDepth, InstallTree::maxDepth + 1, 1000}) {
    SCOPED_TRACE(levels);
    const QString source = home + QString("/deep-%1").arg(levels);
    QString deepest = source;
    // Starts at 1 because the root counts as the first level: three levels give root/a/a, with the
    // file inside the last.
    for (int i = 1; i < levels; ++i) deepest += "/a";
    writeFile(deepest + "/file", "x", 0644);

    const QString copy = source + "-copy";
    const std::optional<QString> failure = ops.copy(source, copy);
    EXPECT_EQ(failure.has_value(), levels > InstallTree::maxDepth);
    if (!failure) {
      EXPECT_TRUE(TreeDigest::sameTree(source, copy));
    }
    // The result is ignored, since a refused copy may have left nothing to remove.
    ops.remove(copy);
  }
}

TEST(BundleSwap, SystemRunReplacesAnInstalledTreeAndTrashesTheOldOne) {
  const QString home = TestEnvironment::homeDir();
  const QString source = home + "/Downloads/Zoved";
  const QString folder = home + "/Applications";
  buildTree(source, "v2");
  buildTree(folder + "/Zoved", "v1");
  SystemBundleFileOps ops;
  const auto matchesSource = [&](const QString& path) { return TreeDigest::sameTree(source, path); };

  const Result result = BundleSwap::run(source, folder + "/.Zoved-moving", folder + "/Zoved", true, ops, matchesSource);
  EXPECT_EQ(result, (Result{std::nullopt, std::nullopt, true}));
  EXPECT_TRUE(TreeDigest::sameTree(source, folder + "/Zoved"));
  EXPECT_FALSE(ops.exists(folder + "/.Zoved-moving"));
  EXPECT_FALSE(ops.exists(folder + "/.Zoved-old"));
  const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash/files";
  // The trashed folder carries the backup name, so the old tree was at the backup path when it was
  // trashed.
  QFile old(trash + "/.Zoved-old/share/zoved/Info.plist");
  ASSERT_TRUE(old.open(QIODevice::ReadOnly)) << "the old tree is in " << trash.toStdString();
  EXPECT_EQ(old.readAll(), "v1");

  // A copy that does not verify never reaches the destination.
  writeFile(source + "/share/zoved/Info.plist", "v3", 0644);
  const auto rejectsAll = [](const QString&) { return false; };
  const Result rejected = BundleSwap::run(source, folder + "/.Zoved-moving", folder + "/Zoved", true, ops, rejectsAll);
  EXPECT_EQ(rejected, (Result{"signature_invalid", "signature", true}));
  EXPECT_FALSE(ops.exists(folder + "/.Zoved-moving"));
  QFile installed(folder + "/Zoved/share/zoved/Info.plist");
  ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
  EXPECT_EQ(installed.readAll(), "v2");
}

namespace {

// The system's operations, in a child process that is killed (SIGKILL, as
// at a logout) just before its `killAt`-th step that changes the disk; and,
// when `exchanges` is false, on a file system that refuses RENAME_EXCHANGE.
class KilledBundleFileOps : public SystemBundleFileOps {
 public:
  // Steps count from 1, so killAt 1 dies before anything is done, and a number beyond the last
  // step lets the child finish.
  KilledBundleFileOps(int killAt, bool exchanges) : killAt_(killAt), exchanges_(exchanges) {}
  // The qualified call goes straight to the base version; calling remove() unqualified would come
  // back here and recurse.
  std::optional<QString> remove(const QString& path) override { return step([&] { return SystemBundleFileOps::remove(path); }); }
  std::optional<QString> copy(const QString& source, const QString& destination) override {
    return step([&] { return SystemBundleFileOps::copy(source, destination); });
  }
  std::optional<QString> move(const QString& source, const QString& destination) override {
    return step([&] { return SystemBundleFileOps::move(source, destination); });
  }
  // Removed rather than trashed: the child keeps to plain system calls, as
  // a forked copy of a threaded process must.
  std::optional<QString> trash(const QString& path) override { return step([&] { return SystemBundleFileOps::remove(path); }); }
  std::optional<QString> sync(const QString& path) override { return step([&] { return SystemBundleFileOps::sync(path); }); }
  // Counted even when unsupported, so the child can also die at this point. Answering
  // `unsupported` sends the run to the two moves by way of the backup path.
  Exchange exchange(const QString& first, const QString& second) override {
    if (++steps_ == killAt_) ::raise(SIGKILL);
    return exchanges_ ? SystemBundleFileOps::exchange(first, second) : Exchange::unsupported;
  }

 private:
  template <class F>
  std::optional<QString> step(F run) {
    if (++steps_ == killAt_) ::raise(SIGKILL);
    return run();
  }
  int killAt_;
  bool exchanges_;
  int steps_ = 0;
};

}  // namespace

TEST(BundleSwap, AReplacementKilledBetweenAnyTwoStepsLeavesAWorkingTreeAfterRecovery) {
  const QString home = TestEnvironment::homeDir();
  const QString oldTree = home + "/reference-old";
  const QString newTree = home + "/reference-new";
  buildTree(oldTree, "v1");
  buildTree(newTree, "v2");
  const QString folder = home + "/Applications";
  const QString dest = folder + "/Zoved";
  const QString temp = folder + "/.Zoved-moving";
  // Serves both as the run's validator and as recovery's test of whether a folder is a tree.
  const auto hasProgram = [](const QString& path) { return QFileInfo(path + "/bin/zoved").isExecutable(); };

  for (const bool exchanges : {true, false}) {
    bool finished = false;
    // Tries step after step until a child survives to the end, so the number of steps needn't be
    // known. The bound of 40 stops a run that never finishes, and the check after the loop then
    // reports it.
    for (int killAt = 1; !finished && killAt < 40; ++killAt) {
      SCOPED_TRACE(QString("exchange %1, killed at step %2").arg(exchanges).arg(killAt).toStdString());
      SystemBundleFileOps ops;
      // Clears what the previous round left; the first round may have nothing to remove, so the
      // result is ignored.
      ops.remove(folder);
      ASSERT_TRUE(QDir().mkpath(folder));
      ASSERT_EQ(ops.copy(oldTree, dest), std::nullopt);

      const pid_t child = ::fork();
      // The child leaves through _exit, which skips exit handlers and the flushing of output
      // buffers inherited from the parent. Its exit code carries the result, as its memory is
      // separate from the parent's.
      if (child == 0) {
        KilledBundleFileOps killed(killAt, exchanges);
        const Result result = BundleSwap::run(newTree, temp, dest, true, killed, hasProgram);
        ::_exit(result.reason ? 1 : 0);
      }
      ASSERT_GT(child, 0);
      int status = 0;
      // WNOHANG makes each wait a poll, so a stuck child ends in a failure after 30 seconds
      // instead of blocking the test.
      if (!TestEnvironment::waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(30))) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the swap did not end";
      }
      // False for a child ended by a signal, which sends the loop on to the next step.
      finished = WIFEXITED(status);
      if (finished) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
      }

      // The next start.
      EXPECT_TRUE(BundleSwap::recover(temp, dest, ops, hasProgram));
      EXPECT_TRUE(TreeDigest::sameTree(oldTree, dest) || TreeDigest::sameTree(newTree, dest));
      // Hidden entries are listed because the temporary and backup names start with a dot; a
      // leftover would otherwise go unnoticed.
      EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"Zoved"});
      if (finished) {
        // Recovery after a completed swap must not bring the old tree back.
        EXPECT_TRUE(TreeDigest::sameTree(newTree, dest));
      }
    }
    EXPECT_TRUE(finished);
  }
}

TEST(BundleSwap, RecoveryRestoresTheOldTreeOnlyWhereNothingIsInPlace) {
  struct Case {
    const char* name;
    std::map<QString, QString> before;
    bool backupIsTree;
    std::map<QString, QString> after;
  };
  // In the first case the destination is empty and the backup counts as a tree, so "old" moves
  // back and the temporary "new" is dropped, complete or not. Once the destination is occupied, it
  // stays and both leftovers go. A backup that isn't a tree is neither installed nor deleted.
  const Case cases[] = {
      {"cut between the two moves", {{swapBackup, "old"}, {swapTemp, "new"}}, true, {{swapDest, "old"}}},
      {"cut before trashing the old tree", {{swapDest, "new"}, {swapBackup, "old"}}, true, {{swapDest, "new"}}},
      {"cut after the exchange", {{swapDest, "new"}, {swapTemp, "old"}}, true, {{swapDest, "new"}}},
      {"a half copy of a first install", {{swapTemp, "half"}}, true, {}},
      {"what sits at the backup path is no tree", {{swapBackup, "stranger"}}, false, {{swapBackup, "stranger"}}},
      {"nothing left over", {{swapDest, "old"}}, true, {{swapDest, "old"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBundleFileOps ops;
    ops.items = c.before;
    // Recovery returns whether the destination holds a tree afterwards, so a cleaned-up first
    // install gives false although nothing went wrong.
    EXPECT_EQ(BundleSwap::recover(swapTemp, swapDest, ops, [&](const QString&) { return c.backupIsTree; }),
              c.after.contains(swapDest));
    // Comparing the whole map also catches leftovers at the other paths.
    EXPECT_EQ(ops.items, c.after);
  }
}
