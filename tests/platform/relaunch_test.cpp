/*
 * Checks that a relaunched program starts after its parent has gone, with its arguments untouched,
 * and that a bad target is refused at once. The parent is a separate helper program, because the
 * test itself cannot exit to let a relaunch proceed. Parent and target communicate through files
 * in a temporary folder: the parent writes an exit marker, and the target script records whether
 * it saw that marker, followed by its arguments.
 */
#include "platform/process/relaunch.h"

#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "zoved_test_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// A program at a path that a shell would split and expand: it writes whether
// its parent's exit marker was there when it started, then its arguments,
// one per line.
class RelaunchTarget {
 public:
  RelaunchTarget() {
    folder_ = dir_.filePath(QStringLiteral("odd \"quoted\" $HOME ; 'name'"));
    QDir().mkpath(folder_);
    program_ = folder_ + QStringLiteral("/target $x `y`.sh");
    QFile script(program_);
    script.open(QIODevice::WriteOnly);
    // The script takes its output path and the marker path off the front, so that "$@" holds the
    // payload alone. It builds the result in a .tmp file and renames it at the end: once the
    // output exists it is complete, and a test polling for it cannot read half of it.
    script.write(
        "#!/bin/sh\n"
        "out=\"$1\"; marker=\"$2\"; shift 2\n"
        "if [ -e \"$marker\" ]; then echo after-exit > \"$out.tmp\"; else echo before-exit > \"$out.tmp\"; fi\n"
        "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out.tmp\"; done\n"
        "mv \"$out.tmp\" \"$out\"\n");
    // Closing flushes the text and drops the write handle; Linux can refuse to execute a file that
    // is still open for writing.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  QString program() const { return program_; }
  QString output() const { return dir_.filePath(QStringLiteral("ran")); }
  QString exitMarker() const { return dir_.filePath(QStringLiteral("parent exited")); }
  QString path(const QString& name) const { return dir_.filePath(name); }

 private:
  // Removes the folder with the script and its results when the target goes out of scope, so a
  // test has to wait for the output before it returns.
  QTemporaryDir dir_;
  QString folder_;
  QString program_;
};

// Drops one empty entry, the one that split() makes after the final newline. An empty last
// argument survives: "a\n\n" splits into "a", "", "" and gives back "a", "". A file that cannot be
// opened gives an empty list.
QStringList readLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

}  // namespace

TEST(Relaunch, StartsTheProgramWithItsArgumentsOnlyAfterTheParentExits) {
  RelaunchTarget target;
  // Spaces, quotes, a variable, a command separator and an empty string: a shell that parsed these
  // again would change, run or lose them.
  const QStringList payload = {QStringLiteral("two words"), QStringLiteral("\"quoted\""), QStringLiteral("$HOME"),
                               QStringLiteral("; echo injected"), QString()};
  QProcess parent;
  // The marker path is passed twice: the first is where the parent writes, the second is handed on
  // to the script after its output path.
  parent.start(QStringLiteral(ZOVED_TEST_RELAUNCH_PARENT_PATH),
               QStringList{target.exitMarker(), target.program(), target.output(), target.exitMarker()} + payload);
  ASSERT_TRUE(parent.waitForFinished(10'000));
  ASSERT_EQ(parent.exitCode(), 0) << parent.readAllStandardOutput().toStdString();

  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return QFileInfo::exists(target.output()); }));
  EXPECT_EQ(readLines(target.output()), QStringList{QStringLiteral("after-exit")} + payload);
}

TEST(Relaunch, ATargetThatCannotRunFailsUpFront) {
  RelaunchTarget target;
  QFile plain(target.path(QStringLiteral("not executable")));
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.write("#!/bin/sh\ntouch \"$1\"\n");
  plain.close();
  QDir().mkpath(target.path(QStringLiteral("a folder")));

  const struct {
    QString program;
    const char* what;
  } cases[] = {
      {target.path(QStringLiteral("missing")), "missing"},
      {plain.fileName(), "not executable"},
      {target.path(QStringLiteral("a folder")), "a folder"},
      {QStringLiteral("relative/program"), "relative"},
      {QString(), "empty"},
  };
  for (const auto& c : cases) {
    // The pid is that of the running test, so this loop can judge the returned error but not
    // whether something would start after an exit.
    const auto started = Relaunch::startAfterExit(getpid(), c.program, {target.output()});
    EXPECT_FALSE(started.has_value()) << c.what;
    if (!started) {
      EXPECT_FALSE(started.error().isEmpty()) << c.what;
    }
  }

  // Through a parent that exits as the application would: nothing runs later.
  QProcess parent;
  parent.start(QStringLiteral(ZOVED_TEST_RELAUNCH_PARENT_PATH),
               {target.exitMarker(), plain.fileName(), target.output(), target.exitMarker()});
  ASSERT_TRUE(parent.waitForFinished(10'000));
  // 3 is the helper's code for a relaunch that returned an error.
  EXPECT_EQ(parent.exitCode(), 3);
  EXPECT_FALSE(QFileInfo::exists(target.output()));
}

TEST(Relaunch, CurrentExecutableIsThisProgram) {
  const QString path = Relaunch::currentExecutable();
  EXPECT_TRUE(QFileInfo(path).isAbsolute());
  EXPECT_EQ(QFileInfo(path).canonicalFilePath(), QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
}
