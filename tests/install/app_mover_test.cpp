/*
 * Tests how a running install tree is moved into an applications folder and started from there. A
 * move picks the target folder, asks a running installed copy to quit, copies and swaps in the
 * tree, writes a desktop entry, stores a handoff for the next start and relaunches; its outcome
 * names either a result or the reason it stopped. The tests work on real files and processes under
 * the test home, with the mover's folders redirected there. Waits run on a manual clock that has
 * to be advanced while the event loop turns. Further tests cover ejecting the source medium,
 * quitting with work still running and mending an interrupted move.
 */
#include "install/app_mover.h"
#include "install/install_tree.h"
#include "install/tree_digest.h"

#include "platform/base/property_list.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"
#include "tests/support/coro.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_environment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QTimeZone>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The program and icon are bare names here. The entry written by a move must replace both with
// absolute paths, which the tests look for.
const QByteArray moverDesktopTemplate =
    "[Desktop Entry]\nType=Application\nName=Zoved\nExec=zoved %u\nIcon=zoved\nTerminal=false\n"
    "MimeType=x-scheme-handler/zoved;\n";

// Creates missing parent folders and replaces earlier content. The mode is set by a separate
// chmod, so the process's umask does not alter it.
void moverWrite(const QString& path, const QByteArray& content, int mode = 0644) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(content);
  file.close();
  ::chmod(QFile::encodeName(path).constData(), mode);
}

// A missing file and an empty one both give an empty array, so this can be polled while another
// process has yet to write the file.
QByteArray moverRead(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An install tree as a release lays it out; `version` none writes an
// Info.plist that cannot be read.
void moverMakeTree(const QString& root, std::optional<QString> version, const QByteArray& marker) {
  // A script that exits at once, so a relaunch from the tree leaves nothing running. The marker
  // file written below tells which tree ended up at a path.
  moverWrite(root + "/bin/zoved", "#!/bin/sh\nexit 0\n", 0755);
  moverWrite(root + "/share/zoved/Info.plist",
             version ? PropertyList::write(QVariantMap{{"CFBundleVersion", *version}}) : QByteArray("not a plist"));
  moverWrite(root + "/share/zoved/marker", marker);
  moverWrite(root + "/share/applications/zoved.desktop", moverDesktopTemplate);
  moverWrite(root + "/share/icons/hicolor/256x256/apps/zoved.png", "png");
}

// A tree an earlier move put in place.
void moverMakeInstalledTree(const QString& root, std::optional<QString> version, const QByteArray& marker) {
  moverMakeTree(root, version, marker);
  // This mark is what allows a later move to replace or open the tree; an unmarked tree at the
  // same place makes the move fail with replace_failed.
  ASSERT_TRUE(InstallTree::markOwn(root));
}

// Runs a task while the manual clock moves in 0.2 s steps between short
// turns of the event loop.
template <class T>
std::optional<T> moverDrive(QCoro::Task<T> task, ManualClock& clock) {
  // Shared with the continuation, so that a task still running when the loop gives up has a valid
  // place to store its value.
  auto result = std::make_shared<std::optional<T>>();
  auto finished = task.then([result](T value) { result->emplace(std::move(value)); });
  // At most 300 steps of 0.2 s, so 60 s of manual time, while each step waits up to 20 ms of real
  // time.
  for (int step = 0; step < 300 && !result->has_value(); ++step) {
    // The clock moves only after a turn that brought no result, so a task that is ready does not
    // have extra time added to it.
    if (!TestEnvironment::waitUntil([&] { return result->has_value(); }, 20ms)) clock.advance(200ms);
  }
  // Empty if the task did not end within the steps; an empty optional equals no outcome, so the
  // caller's comparison then fails.
  return std::move(*result);
}

// The other members keep their defaults, and the comparison includes them, so a failed move must
// not report a result or a target.
AppMover::Outcome moverFailed(const char* reason) {
  AppMover::Outcome outcome;
  outcome.reason = reason;
  return outcome;
}

AppMover::Outcome moverRelaunching(const char* result, AppMover::Target target) {
  return {true, result, target, {}};
}

// Gives each test a release tree of version 20 under Downloads and points the mover at it. Child
// processes are kept in the fixture, so they are ended even when an assertion leaves a test early.
class AppMoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = TestEnvironment::homeDir();
    source_ = home_ + "/Downloads/Zoved";
    moverMakeTree(source_, "20", "source");
    // No /opt stand-in: the user's folder is the target unless a test makes one.
    AppMover::setFoldersForTesting(AppMover::Folders{home_ + "/no-opt", source_});
  }
  // Uses kill because one of the copies ignores SIGTERM. The folder override is static state and
  // would carry over to the next test if it were not cleared.
  void TearDown() override {
    for (auto& child : children_) {
      child->kill();
      child->waitForFinished(5000);
    }
    AppMover::setFoldersForTesting(std::nullopt);
  }

  // Where a move lands when the system folder cannot be used, as is the case with the fixture's
  // default folders.
  QString userTree() const { return home_ + "/Applications/Zoved"; }

  // A running copy of the installed program: /bin/sleep in the tree's place.
  QProcess& startInstalledCopy(bool ignoresTerm) {
    // Version 5 is older than the source's 20, so once the copy has quit the move replaces this
    // tree instead of opening it.
    moverMakeInstalledTree(userTree(), "5", "installed");
    // QFile::copy does not overwrite, so the script has to go first. A real binary is needed,
    // since a script would run as its interpreter and not as a program inside the tree.
    QFile::remove(userTree() + "/bin/zoved");
    EXPECT_TRUE(QFile::copy("/bin/sleep", userTree() + "/bin/zoved"));
    ::chmod(QFile::encodeName(userTree() + "/bin/zoved").constData(), 0755);
    // Held through a pointer, so the returned reference stays valid when the vector grows.
    auto& child = *children_.emplace_back(std::make_unique<QProcess>());
    child.setProgram(userTree() + "/bin/zoved");
    child.setArguments({"600"});
    // The modifier runs in the child before exec, and an ignored signal stays ignored across exec,
    // so the sleep program does not react to SIGTERM.
    if (ignoresTerm) child.setChildProcessModifier([] { ::signal(SIGTERM, SIG_IGN); });
    child.start();
    EXPECT_TRUE(child.waitForStarted(5000));
    return child;
  }

  // Looks at the handoff without consuming it, unlike takeHandoff. Missing and undecodable data
  // both give nullopt.
  std::optional<MoveHandoff> storedHandoff() const {
    const auto data = UserDefaults::standard().data(AppMover::handoffKey);
    return data ? MoveHandoff::fromJSON(*data) : std::nullopt;
  }

  QString home_;
  QString source_;
  std::vector<std::unique_ptr<QProcess>> children_;
};

}  // namespace

TEST_F(AppMoverTest, TargetIsTheSystemFolderWhenWritableElseTheUsersCreated) {
  EXPECT_FALSE(QFileInfo::exists(home_ + "/Applications"));
  // The system folder does not exist, so the user's is chosen. Asking for the target also creates
  // that folder, which is why its absence is checked before this call.
  EXPECT_EQ(AppMover::targetDirectory(),
            std::pair(home_ + "/Applications", AppMover::Target::userApplications));
  EXPECT_TRUE(QFileInfo(home_ + "/Applications").isDir());

  ASSERT_TRUE(QDir().mkpath(home_ + "/opt"));
  // An existing folder that can be written to takes precedence over the user's, which exists by
  // now as well.
  AppMover::setFoldersForTesting(AppMover::Folders{home_ + "/opt", source_});
  EXPECT_EQ(AppMover::targetDirectory(), std::pair(home_ + "/opt", AppMover::Target::applications));

  // A file where the folder should be is no folder to install into.
  moverWrite(home_ + "/opt-file", "");
  AppMover::setFoldersForTesting(AppMover::Folders{home_ + "/opt-file", source_});
  EXPECT_EQ(AppMover::targetDirectory()->second, AppMover::Target::userApplications);
  EXPECT_EQ(AppMover::rawValue(AppMover::Target::userApplications), "user_applications");
  EXPECT_EQ(AppMover::rawValue(AppMover::Target::applications), "applications");
}

TEST_F(AppMoverTest, MoveCopiesTheTreeLeavesTheHandoffAndNamesTheMovedProgram) {
  // The clock stands still, so the time in the handoff can be compared exactly with the current
  // one below.
  installManualClock();
  const auto outcome = runTask(AppMover::move(10, QString("/media/me/Zoved")));
  EXPECT_EQ(outcome, moverRelaunching("moved", AppMover::Target::userApplications));
  // The moved tree also carries the mark of an installed one, which does not count as a difference
  // here.
  EXPECT_TRUE(TreeDigest::sameTree(source_, userTree()));
  EXPECT_TRUE(InstallTree::isOwn(userTree()));  // so that updates may replace it
  // The staging folder beside the destination must be gone after the swap.
  EXPECT_FALSE(QFileInfo::exists(home_ + "/Applications/.Zoved-moving"));

  const auto handoff = storedHandoff();
  ASSERT_TRUE(handoff);
  EXPECT_EQ(handoff->fromVersion, "20");
  EXPECT_EQ(handoff->mountPoint, "/media/me/Zoved");
  EXPECT_EQ(handoff->target, "user_applications");
  EXPECT_EQ(handoff->result, "moved");
  // A UUID without braces: 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(handoff->nonce.size(), 36);
  EXPECT_EQ(handoff->at, Clock::shared().now());

  const QString entry =
      QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/applications/zoved.desktop";
  const QByteArray written = moverRead(entry);
  // The newline in front ties the match to the start of a line, so a key that merely ends in Exec
  // would not do.
  EXPECT_TRUE(written.contains("\nExec=" + QFile::encodeName(userTree()) + "/bin/zoved %u\n")) << written.constData();
  EXPECT_TRUE(written.contains("MimeType=x-scheme-handler/zoved;\n"));
  // The moved tree is on no icon theme's path: its icon by its file.
  EXPECT_TRUE(written.contains("\nIcon=" + QFile::encodeName(userTree()) + "/share/icons/hicolor/256x256/apps/zoved.png\n"))
      << written.constData();
}

TEST_F(AppMoverTest, DesktopEntryQuotesAPathWithQuoteSpaceDollarAndPercent) {
  // One folder name holds an apostrophe, spaces, a dollar sign, double quotes and a percent sign
  // followed by u, each of which could be misread in an Exec line.
  const QString system = home_ + "/It's a $pecial \"opt\" at 100%u";
  ASSERT_TRUE(QDir().mkpath(system));
  AppMover::setFoldersForTesting(AppMover::Folders{system, source_});
  const auto outcome = runTask(AppMover::move(10, std::nullopt));
  EXPECT_EQ(outcome, moverRelaunching("moved", AppMover::Target::applications));
  EXPECT_TRUE(TreeDigest::sameTree(source_, system + "/Zoved"));
  // A move without a mount point stores none, so the next start finds no medium named.
  EXPECT_EQ(storedHandoff()->mountPoint, std::nullopt);

  // In the file: quotes around the path, \\$ and \\" inside (the entry
  // rules' escape, escaped again as a string), and %% for a % that would
  // otherwise be a field code.
  const QString expected = "Exec=\"" + home_ + "/It's a \\\\$pecial \\\\\"opt\\\\\" at 100%%u/Zoved/bin/zoved\" %u";
  const QString written = QString::fromUtf8(moverRead(
      QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/applications/zoved.desktop"));
  // Compares whole lines, so nothing may precede or follow the command. The last %u stands outside
  // the quotes with a single percent sign and stays a field code, unlike the doubled one in the
  // path.
  EXPECT_TRUE(written.split('\n').contains(expected)) << written.toStdString();
}

TEST_F(AppMoverTest, ExistingCopiesAreKeptWhenSameOrNewerAndReplacedWhenOlderOrUnreadable) {
  struct Case {
    const char* name;
    std::optional<QString> installedVersion;
    const char* result;
    QByteArray markerAfter;
  };
  // The pair 9 and 20 shows that versions are compared as numbers: as text, "9" would sort after
  // "20" and the older copy would be kept.
  const Case cases[] = {
      {"newer installed", "21", "opened_existing", "installed"},
      {"same installed", "20", "opened_existing", "installed"},
      {"older installed", "9", "moved", "source"},
      {"unreadable version counts as 0", std::nullopt, "moved", "source"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The round before leaves a tree behind, so it is cleared to let each case start from its own
    // version.
    QDir(userTree()).removeRecursively();
    moverMakeInstalledTree(userTree(), c.installedVersion, "installed");
    const auto outcome = runTask(AppMover::move(10, std::nullopt));
    EXPECT_EQ(outcome, moverRelaunching(c.result, AppMover::Target::userApplications));
    EXPECT_EQ(moverRead(userTree() + "/share/zoved/marker"), c.markerAfter);
    EXPECT_EQ(storedHandoff()->result, c.result);
    // Whichever way the case goes, no backup of the old tree may stay beside it.
    EXPECT_FALSE(QFileInfo::exists(home_ + "/Applications/.Zoved-old"));
  }
}

TEST_F(AppMoverTest, FailuresWriteNoHandoffOrTakeItBack) {
  // Nowhere to write: HOME's Applications is a file.
  moverWrite(home_ + "/Applications", "");
  EXPECT_EQ(runTask(AppMover::move(10, std::nullopt)), moverFailed("not_writable"));
  // The file has to go, or the following steps would stop at the same obstacle instead of reaching
  // the relaunch.
  QFile::remove(home_ + "/Applications");

  // A program that cannot run: copied and installed, but nothing relaunched.
  ::chmod(QFile::encodeName(source_ + "/bin/zoved").constData(), 0644);
  EXPECT_EQ(runTask(AppMover::move(10, QString("/media/x"))), moverFailed("relaunch_failed"));
  // A failed relaunch does not undo the copy, but the handoff is absent, so a later start is not
  // told of a move that was not completed.
  EXPECT_TRUE(TreeDigest::sameTree(source_, userTree()));
  EXPECT_FALSE(UserDefaults::standard().contains(AppMover::handoffKey));
  // Calls the relaunch alone: false for a program without execute permission and, next, for a tree
  // that does not exist.
  EXPECT_FALSE(AppMover::relaunch(userTree()));
  EXPECT_FALSE(AppMover::relaunch(home_ + "/nothing"));

  // A source that cannot be copied whole (a pipe is no file of a tree).
  QDir(userTree()).removeRecursively();
  ::chmod(QFile::encodeName(source_ + "/bin/zoved").constData(), 0755);
  // The program's permissions are restored just before, so the pipe is the one thing that can stop
  // the copy.
  ASSERT_EQ(::mkfifo(QFile::encodeName(source_ + "/share/zoved/fifo").constData(), 0644), 0);
  EXPECT_EQ(AppMover::copyVerifyAndSwap(source_, home_ + "/Applications/.Zoved-moving", userTree(), false),
            "copy_failed");
  // The staging folder is removed after a failed copy as well, so nothing half-made is left beside
  // the destination.
  EXPECT_FALSE(QFileInfo::exists(home_ + "/Applications/.Zoved-moving"));
  EXPECT_EQ(runTask(AppMover::move(10, std::nullopt)), moverFailed("copy_failed"));
  EXPECT_FALSE(UserDefaults::standard().contains(AppMover::handoffKey));
}

TEST_F(AppMoverTest, TheRelaunchedProgramStartsOnceTheProcessHasEnded) {
  // A path the shell would split or expand: here it is one argument.
  const QString tree = home_ + "/It's $HOME \"here\"/Zoved";
  const QString marker = home_ + "/relaunched";
  // The script writes the path it was started by, so the marker shows both that it ran and whether
  // the path arrived as one argument. The marker's own path is put in single quotes, so the test
  // home must not contain one.
  moverWrite(tree + "/bin/zoved", "#!/bin/sh\nprintf '%s' \"$0\" > '" + QFile::encodeName(marker) + "'\n", 0755);

  // The relaunching process: a fork of this one that ends right after.
  const pid_t child = ::fork();
  // _exit skips the exit handlers and static destructors copied from the test process by the fork.
  // The status carries the answer of relaunch: 0 for true.
  if (child == 0) ::_exit(AppMover::relaunch(tree) ? 0 : 1);
  ASSERT_GT(child, 0);
  int status = 0;
  // Polls with WNOHANG so that the event loop keeps turning, and reaps the child whose end the
  // relaunched program waits for.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 20s));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The shell creates the marker before printf fills it, so its mere existence is not enough; the
  // ending shows that the path is complete.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return moverRead(marker).endsWith("zoved"); }, 20s));
  EXPECT_EQ(moverRead(marker), QFile::encodeName(tree + "/bin/zoved"));
}

TEST_F(AppMoverTest, NoOtherCopyMeansNoWait) {
  ManualClock& clock = installManualClock();
  const auto before = clock.monotonicNow();
  EXPECT_TRUE(runTask(AppMover::quitOtherInstances(10)));
  // Success with no time passed and no timer left shows that the wait is skipped altogether, not
  // just cut short.
  EXPECT_EQ(clock.monotonicNow(), before);
  EXPECT_EQ(clock.activeTimerCount(), 0u);
}

TEST_F(AppMoverTest, ARunningCopyIsAskedToQuitAndTheMoveGoesOn) {
  ManualClock& clock = installManualClock();
  QProcess& copy = startInstalledCopy(false);
  const auto before = clock.monotonicNow();
  // The wait for the copy runs on the manual clock, so the move has to be driven; with a clock
  // that stood still, the wait could not run out.
  const auto outcome = moverDrive(AppMover::move(10, std::nullopt), clock);
  EXPECT_EQ(outcome, moverRelaunching("moved", AppMover::Target::userApplications));
  // Less than the allowed 10 s means the wait ended because the copy left, not because time was
  // up.
  EXPECT_LT(clock.monotonicNow() - before, 10s);
  // Already reaped while the move ran, or about to be.
  ASSERT_TRUE(copy.state() == QProcess::NotRunning || copy.waitForFinished(5000));
  // On Unix, QProcess reports death by a signal as a crash, with the signal's number as the exit
  // code. SIGTERM here shows that the copy was asked to quit and not killed.
  EXPECT_EQ(copy.exitStatus(), QProcess::CrashExit);
  EXPECT_EQ(copy.exitCode(), SIGTERM);
  EXPECT_EQ(moverRead(userTree() + "/share/zoved/marker"), "source");
}

TEST_F(AppMoverTest, ACopyThatIgnoresTheRequestStopsTheMoveAfterTheWait) {
  ManualClock& clock = installManualClock();
  QProcess& copy = startInstalledCopy(true);
  // The same copy serves all three rounds, since it survives each. Waits of 0 and -3 are raised to
  // 1 s, while 2 stays 2.
  for (const int wait : {0, -3, 2}) {
    SCOPED_TRACE(wait);
    const auto before = clock.monotonicNow();
    const auto outcome = moverDrive(AppMover::move(wait, std::nullopt), clock);
    EXPECT_EQ(outcome, moverFailed("other_running"));
    const auto waited = clock.monotonicNow() - before;
    const auto bound = std::chrono::seconds(std::max(wait, 1));
    // Checks both ends: the copy gets its full time to quit, and the move does not hang on much
    // longer.
    EXPECT_GE(waited, bound);
    // Slack for clock steps taken before the wait began.
    EXPECT_LE(waited, bound + 1s);
    // No stronger signal follows when the time is up; the move gives way to the running copy.
    EXPECT_EQ(copy.state(), QProcess::Running);
    // Nothing copied: the installed tree is untouched.
    EXPECT_EQ(moverRead(userTree() + "/share/zoved/marker"), "installed");
    EXPECT_FALSE(QFileInfo::exists(home_ + "/Applications/.Zoved-moving"));
    EXPECT_FALSE(UserDefaults::standard().contains(AppMover::handoffKey));
  }
}

TEST_F(AppMoverTest, HandoffIsTakenAtMostOnceAndOnlyWhenFreshAndReadable) {
  const QDateTime now(QDate(2026, 4, 1), QTime(9, 0), QTimeZone::utc());
  // Made 30 s before the fixed time, which counts as fresh; the stale case further down is 600 s
  // old.
  const MoveHandoff handoff{"2F0C4B43-0D8C-4E0B-9D2B-53A8D4C0B6E1", "20", QString("/media/me/Zoved"),
                            "user_applications", "moved", now.addSecs(-30)};
  UserDefaults& defaults = UserDefaults::standard();
  defaults.setData(AppMover::handoffKey, handoff.toJSON());
  EXPECT_EQ(AppMover::takeHandoff(now), handoff);
  // The first call removed the stored handoff, so a second start finds nothing.
  EXPECT_EQ(AppMover::takeHandoff(now), std::nullopt);

  struct Case {
    const char* name;
    QVariant stored;
  };
  MoveHandoff stale = handoff;
  stale.at = now.addSecs(-600);
  // One case for each way to be refused: data that does not parse, data that is too old, and a
  // stored value of another type.
  const Case cases[] = {
      {"undecodable", QVariant(QByteArray("{not json"))},
      {"stale", QVariant(stale.toJSON())},
      {"not data", QVariant(QString("text"))},
  };
  for (const Case& c : cases) {
    defaults.set(AppMover::handoffKey, c.stored);
    EXPECT_EQ(AppMover::takeHandoff(now), std::nullopt) << c.name;
    // A refused handoff is removed too, so it is not looked at again on the next start.
    EXPECT_FALSE(defaults.contains(AppMover::handoffKey)) << c.name;
  }
}

TEST_F(AppMoverTest, EjectDetachesOnlyAUDisksLoopDeviceAndNeverAnswersOnTheMainThread) {
  // The starting values of ejected and onMainThread are the opposite of what the refusals expect,
  // so a callback that did not set them would show.
  struct Answer {
    std::atomic<bool> done = false;
    std::atomic<bool> ejected = true;
    std::atomic<bool> onMainThread = true;
  };
  const auto ejectAndWait = [](const QString& mountPoint) {
    // The callback holds a share of the answer, so it has somewhere to write even if it comes
    // after the wait below has given up.
    auto answer = std::make_shared<Answer>();
    QThread* const main = QThread::currentThread();
    AppMover::eject(mountPoint, [answer, main](bool ejected) {
      answer->ejected = ejected;
      answer->onMainThread = QThread::currentThread() == main;
      // Set last: once the polling thread sees it, the other two values are already in place.
      answer->done = true;
    });
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return answer->done.load(); }, 30s));
    EXPECT_FALSE(answer->onMainThread.load());
    return answer->ejected.load();
  };

  // Nobody answers for UDisks on the tests' system bus.
  EXPECT_FALSE(ejectAndWait("/media/me/Zoved"));

  QString python;
  // The system interpreter is tried first, as a different python3 on the path may lack the module.
  // A candidate that cannot start or cannot import it gives a non-zero result and is passed over.
  for (const QString& candidate : {QStringLiteral("/usr/bin/python3"), QStringLiteral("python3")}) {
    if (QProcess::execute(candidate, {"-c", "import dbusmock"}) == 0) {
      python = candidate;
      break;
    }
  }
  if (python.isEmpty()) GTEST_SKIP() << "python3-dbusmock is not installed";

  // Kept with the fixture's children, so the mock is ended even if an assertion stops the test.
  QProcess& mock = *children_.emplace_back(std::make_unique<QProcess>());
  mock.start(python, {"-m", "dbusmock", "--system", "-m", "org.freedesktop.UDisks2", "/org/freedesktop/UDisks2",
                      "org.freedesktop.UDisks2.Manager"});
  ASSERT_TRUE(mock.waitForStarted(5000));
  QDBusConnection bus = QDBusConnection::systemBus();
  // A started process is not yet a service; the setup script needs the bus name to be registered.
  ASSERT_TRUE(TestEnvironment::waitUntil(
      [&] { return bus.interface()->isServiceRegistered("org.freedesktop.UDisks2").value(); }, 20s));

  // A loop device mounted at one place, a disk partition at another.
  const char* setUp = R"(
import dbus, sys
bus = dbus.SystemBus()
root = dbus.Interface(bus.get_object('org.freedesktop.UDisks2', '/org/freedesktop/UDisks2'),
                      'org.freedesktop.DBus.Mock')
def device(name, mount, loop):
    path = '/org/freedesktop/UDisks2/block_devices/' + name
    points = dbus.Array([dbus.ByteArray(mount.encode() + b'\0')], signature='ay')
    root.AddObject(path, 'org.freedesktop.UDisks2.Filesystem', {'MountPoints': points}, [('Unmount', 'a{sv}', '', '')])
    if loop:
        mock = dbus.Interface(bus.get_object('org.freedesktop.UDisks2', path), 'org.freedesktop.DBus.Mock')
        mock.AddProperty('org.freedesktop.UDisks2.Loop', 'BackingFile', dbus.ByteArray(b'/home/me/Zoved.iso\0'))
        mock.AddMethod('org.freedesktop.UDisks2.Loop', 'Delete', 'a{sv}', '', '')
device('loop7', sys.argv[1], True)
device('sdb1', sys.argv[2], False)
)";
  // The first path becomes the mount point of loop7, which also gets the Loop interface, and the
  // second that of sdb1, which does not. The space in the first path tests that it is matched
  // whole.
  ASSERT_EQ(QProcess::execute(python, {"-c", setUp, "/media/me/Zoved Image", "/media/me/Disk"}), 0);

  // Asks the mock, through a separate process, how many calls of one method a device has recorded,
  // so the test sees what was really sent over the bus.
  const auto calls = [&](const char* device, const char* method) {
    QProcess count;
    count.start(python, {"-c",
                         "import dbus, sys\n"
                         "o = dbus.SystemBus().get_object('org.freedesktop.UDisks2', "
                         "'/org/freedesktop/UDisks2/block_devices/' + sys.argv[1])\n"
                         "print(len(o.GetMethodCalls(sys.argv[2], dbus_interface='org.freedesktop.DBus.Mock')))\n",
                         device, method});
    count.waitForFinished(20000);
    return count.readAllStandardOutput().trimmed().toInt();
  };

  EXPECT_FALSE(ejectAndWait("/media/me/Disk"));
  // The disk's mount point matches, but it has no Loop interface, so it is refused before it is
  // unmounted, not after.
  EXPECT_EQ(calls("sdb1", "Unmount"), 0);
  EXPECT_FALSE(ejectAndWait("/media/me/Elsewhere"));
  EXPECT_TRUE(ejectAndWait("/media/me/Zoved Image"));
  // A successful eject takes both steps, once each: unmounting the file system and deleting the
  // loop device.
  EXPECT_EQ(calls("loop7", "Unmount"), 1);
  EXPECT_EQ(calls("loop7", "Delete"), 1);

  mock.terminate();
  mock.waitForFinished(5000);
}

namespace {

// A shared service made after the mover's work began: the process ends it
// before the ones that were there already.
struct MoverQuitMark {
  // The members are static because the worker reads them while and after the one instance is
  // destroyed; the destructor merely raises the flag and wakes the worker.
  static inline std::mutex mutex;
  static inline std::condition_variable changed;
  static inline bool quitting = false;
  ~MoverQuitMark() {
    const std::lock_guard guard(mutex);
    quitting = true;
    changed.notify_all();
  }
};

}  // namespace

// At quit the shared services end before the process's statics go: work
// still running then is waited for, not left to run into the exit.
TEST_F(AppMoverTest, WorkStillRunningAtQuitEndsBeforeTheServicesAreGone) {
  // Static state outlives a test run, so it is reset here in case the test is repeated in the same
  // process.
  MoverQuitMark::quitting = false;
  bool quitReturned = false;
  bool workSawQuitReturn = false;
  std::atomic<bool> workEnded = false;
  // The callback holds up the mover's work until the quit has begun, so there is certainly
  // something to wait for when the services are ended.
  AppMover::eject("/media/me/Zoved", [&](bool) {
    std::unique_lock lock(MoverQuitMark::mutex);
    MoverQuitMark::changed.wait(lock, [] { return MoverQuitMark::quitting; });
    // Waited for, the quit cannot return before this ends; left alone, it
    // returns at once.
    workSawQuitReturn = MoverQuitMark::changed.wait_for(lock, 1s, [&] { return quitReturned; });
    workEnded = true;
  });
  // Has to come after the eject has started, so that this object is destroyed first and releases
  // the callback; the other way round, the wait would begin with the callback still blocked.
  SharedInstances::get<MoverQuitMark>();

  SharedInstances::reset();  // what the end of the process does
  // Checked directly after the reset, so it holds only if the reset itself waited for the work.
  EXPECT_TRUE(workEnded);
  {
    const std::lock_guard guard(MoverQuitMark::mutex);
    quitReturned = true;
    MoverQuitMark::changed.notify_all();
  }
  // The callback refers to local variables of this test, so the test must not return before it has
  // ended, even when the check above failed.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return workEnded.load(); }));
  EXPECT_FALSE(workSawQuitReturn);
}

// An eject hung on a device that never answers does not hold the quit: the
// wait for the mover's work has a bound. A watchdog frees the hung work
// long after that bound, so a quit that waits for it fails here, not hangs.
TEST_F(AppMoverTest, AHungEjectDoesNotHoldTheQuit) {
  // Shared between the test and the callback, so the work that is left behind does not depend on
  // the test's stack.
  struct Hang {
    std::mutex mutex;
    std::condition_variable changed;
    bool quitReturned = false;
    bool freedByWatchdog = false;
    bool ended = false;
  };
  auto hang = std::make_shared<Hang>();
  AppMover::eject("/media/me/Zoved", [hang](bool) {
    std::unique_lock lock(hang->mutex);
    // Ends in one of two ways: the test reports that the quit has returned, or 60 s pass and the
    // watchdog flag is set.
    if (!hang->changed.wait_for(lock, 60s, [&] { return hang->quitReturned; })) hang->freedByWatchdog = true;
    hang->ended = true;
    hang->changed.notify_all();
  });

  SharedInstances::reset();  // what the end of the process does
  {
    std::unique_lock lock(hang->mutex);
    // Both flags still being false shows that the reset returned while the callback was blocked,
    // by its own bound and not through the watchdog.
    EXPECT_FALSE(hang->freedByWatchdog);
    EXPECT_FALSE(hang->ended);
    hang->quitReturned = true;
    hang->changed.notify_all();
    // The work left behind still ends cleanly once its device answers.
    EXPECT_TRUE(hang->changed.wait_for(lock, 60s, [&] { return hang->ended; }));
  }
}

TEST_F(AppMoverTest, OnlyAReleaseIsCopiedAndOnlyAFolderOfZovedsOwnIsReplaced) {
  struct Case {
    const char* name;
    // Runs inside the loop, so a case's tree is built just before its move and not when the table
    // is set up.
    std::function<QString()> make;  // the running tree
  };
  // Each tree has the files of a release, or leads to them, and differs in one respect: foreign
  // files beside them, a build's cache file, a folder without write permission, or a link in place
  // of the folder. Having the right files is thus not enough to be copied.
  const Case sources[] = {
      {"a shared prefix such as ~/.local",
       [&] {
         const QString prefix = home_ + "/.local";
         moverMakeTree(prefix, "20", "prefix");
         moverWrite(prefix + "/bin/other-tool", "x", 0755);
         moverWrite(prefix + "/share/keyrings/login.keyring", "secrets");
         moverWrite(prefix + "/lib/libother.so", "x");
         return prefix;
       }},
      {"a build folder",
       [&] {
         const QString build = home_ + "/src/zoved/build";
         moverMakeTree(build, "20", "build");
         moverWrite(build + "/CMakeCache.txt", "x");
         return build;
       }},
      {"a read-only system prefix",
       [&] {
         const QString usr = home_ + "/usr";
         moverMakeTree(usr, "20", "usr");
         moverWrite(usr + "/share/doc/other/README", "x");
         ::chmod(QFile::encodeName(usr).constData(), 0555);
         return usr;
       }},
      {"a link to a release",
       [&] {
         const QString link = home_ + "/Zoved-link";
         QFile::link(source_, link);
         return link;
       }},
  };
  for (const Case& c : sources) {
    SCOPED_TRACE(c.name);
    const QString tree = c.make();
    AppMover::setFoldersForTesting(AppMover::Folders{home_ + "/no-opt", tree});
    EXPECT_EQ(runTask(AppMover::move(10, std::nullopt)), moverFailed("copy_failed"));
    // Neither a finished nor a staged tree may appear, so foreign files such as the keyring are
    // not left in the destination.
    EXPECT_FALSE(QFileInfo::exists(home_ + "/Applications/Zoved"));
    EXPECT_FALSE(QFileInfo::exists(home_ + "/Applications/.Zoved-moving"));
    EXPECT_FALSE(UserDefaults::standard().contains(AppMover::handoffKey));
    ::chmod(QFile::encodeName(tree).constData(), 0755);
  }

  // At the destination: a release no move of ours put there, or the user's
  // own folder of that name, is neither replaced nor opened.
  AppMover::setFoldersForTesting(AppMover::Folders{home_ + "/no-opt", source_});
  // The first tree has version 5, older than the source's 20, and would be replaced if it were
  // marked; only the missing mark protects it. The second is not a release at all.
  const std::function<void()> destinations[] = {
      [&] { moverMakeTree(userTree(), "5", "unmarked"); },
      [&] { moverWrite(userTree() + "/thesis.odt", "years of work"); },
  };
  for (const auto& make : destinations) {
    QDir(userTree()).removeRecursively();
    make();
    // Hidden names are listed as well, so a mark or a staging folder added inside would show up as
    // a difference.
    const QStringList before = QDir(userTree()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_EQ(runTask(AppMover::move(10, std::nullopt)), moverFailed("replace_failed"));
    EXPECT_EQ(QDir(userTree()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    EXPECT_FALSE(UserDefaults::standard().contains(AppMover::handoffKey));
  }
}

TEST_F(AppMoverTest, AMoveCutShortIsMendedAtTheNextLaunch) {
  // Killed between moving the installed tree aside and the new one in.
  moverMakeInstalledTree(home_ + "/Applications/.Zoved-old", "5", "installed");
  // The staged tree has all its files but was not put in place, so it is discarded in favour of
  // the installed one.
  moverMakeTree(home_ + "/Applications/.Zoved-moving", "20", "half");
  AppMover::recoverInterruptedMoves();
  EXPECT_EQ(moverRead(userTree() + "/share/zoved/marker"), "installed");
  // A single entry means that both hidden folders are gone: the backup was moved back and the
  // staged tree deleted.
  EXPECT_EQ(QDir(home_ + "/Applications").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"Zoved"});

  // Something else at the backup's name is not taken for our tree.
  QDir(userTree()).removeRecursively();
  // The folder has the backup's name but not the mark of an installed tree, so it must be neither
  // moved into place nor deleted.
  moverWrite(home_ + "/Applications/.Zoved-old/notes.txt", "mine");
  AppMover::recoverInterruptedMoves();
  EXPECT_FALSE(QFileInfo::exists(userTree()));
  EXPECT_EQ(moverRead(home_ + "/Applications/.Zoved-old/notes.txt"), "mine");
}

TEST_F(AppMoverTest, OnlyAMediumHoldingThisApplicationCountsAsTheOneItCameFrom) {
  const QString medium = home_ + "/media/Zoved";
  // The Info.plist from moverMakeTree holds a version alone, so it is written again with an
  // identifier added.
  const auto release = [](const QString& root, const QString& identifier) {
    moverMakeTree(root, "20", "release");
    moverWrite(root + "/share/zoved/Info.plist",
               PropertyList::write(QVariantMap{{"CFBundleVersion", "20"}, {"CFBundleIdentifier", identifier}}));
  };
  release(medium + "/Zoved", "com.zoved.app");
  // The running tree lies on the medium itself, as it does when the program is started from there.
  AppMover::setFoldersForTesting(AppMover::Folders{home_ + "/no-opt", medium + "/Zoved"});
  release(home_ + "/media/Other/Zoved", "org.example.other");
  release(home_ + "/media/Top", "com.zoved.app");
  release(home_ + "/media/Deep/a/b", "com.zoved.app");
  struct Case {
    QString mountPoint;
    bool holds;
  };
  // The tree may lie at the mount point or one folder below it. Under Deep it is two folders down,
  // and under Other the depth is right but the identifier is not. A missing folder and the root
  // give a plain false.
  const Case cases[] = {
      {medium, true},                      // the tree one folder down
      {home_ + "/media/Top", true},        // the tree at the top
      {home_ + "/media/Other", false},     // another application's
      {home_ + "/media/Deep", false},      // too deep to be the image's
      {home_ + "/media/none", false},      // not there
      {"/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(AppMover::holdsThisApplication(c.mountPoint), c.holds) << c.mountPoint.toStdString();
}
