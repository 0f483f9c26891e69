/*
 * Runs Processes against real children of the test program. The first test follows one child from
 * the listing through its program path to its termination; the second forks by hand, because it
 * must choose for itself when the child is reaped.
 */
#include "platform/process/processes.h"

#include "tests/support/test_environment.h"

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

bool processesListed(pid_t pid) {
  return std::ranges::any_of(Processes::othersOfThisUser(), [pid](const auto& p) { return p.pid == pid; });
}

}  // namespace

TEST(Processes, AChildIsListedWithItsResolvedProgramAndEndsOnRequest) {
  // The expected path is resolved first, since /bin/sleep can be a symbolic link on systems that
  // merge /bin into /usr/bin.
  const QString sleep = QFileInfo(QStringLiteral("/bin/sleep")).canonicalFilePath();
  QProcess child;
  child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")});
  ASSERT_TRUE(child.waitForStarted(5000));
  const auto pid = static_cast<pid_t>(child.processId());

  const auto others = Processes::othersOfThisUser();
  const auto listed = std::ranges::find(others, pid, &Processes::Process::pid);
  ASSERT_NE(listed, others.end());
  EXPECT_EQ(listed->program, sleep);
  EXPECT_FALSE(processesListed(::getpid()));
  EXPECT_EQ(Processes::programOf(pid), sleep);
  EXPECT_EQ(Processes::programOf(::getpid()), QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());

  EXPECT_TRUE(Processes::terminate(pid));
  ASSERT_TRUE(child.waitForFinished(5000));
  // QProcess reports a death by signal as CrashExit. By now it has also reaped the child, so the
  // pid has no program left to find.
  EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
  EXPECT_EQ(Processes::programOf(pid), std::nullopt);
}

TEST(Processes, AZombieHasNoProgramAndNoPidMeansNoSignal) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit skips the exit handlers and buffered output that the child inherited from the test
  // program.
  if (child == 0) ::_exit(0);
  // Not reaped yet: a zombie until waitpid.
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !Processes::programOf(child); }, 5s));
  EXPECT_FALSE(processesListed(child));
  ::waitpid(child, nullptr, 0);

  // 0 and -1 would reach a whole group or every process.
  EXPECT_FALSE(Processes::terminate(0));
  EXPECT_FALSE(Processes::terminate(-1));
  EXPECT_EQ(Processes::programOf(0), std::nullopt);
}
