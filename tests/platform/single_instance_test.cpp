/*
 * Starts the same helper program twice on one socket path, releases both processes together, and
 * checks that one becomes the instance while the other hands over its argument and exits. The test
 * follows them only through their printed lines, gathered in `output`, and their process states.
 * Twenty rounds give the race many chances to go wrong.
 */
#include "zoved_test_paths.h"
#include "platform/process/single_instance.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <array>

#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A desktop that restores its session, or a user who clicks the launcher
// twice, starts Zoved twice at once: Qt's listen would put the second
// socket over the first's and leave two instances, one unreachable.
TEST(SingleInstanceStart, OfTwoFirstStartsAtTheSameMomentOneIsTheInstanceAndTheOthersArgumentsReachIt) {
  const QString path = SingleInstance::socketPath();
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // The go: closing its write end wakes both readers of the pipe at once.
    int go[2];
    // O_CLOEXEC keeps the children from inheriting the write end; with a copy of it open in a
    // child, closing ours would not end the pipe.
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    std::array<QProcess, 2> starts;
    std::array<QByteArray, 2> output;
    for (int i = 0; i < 2; ++i) {
      // Runs in the child before exec: the duplicate at 3 does not carry O_CLOEXEC, so the helper
      // still has the read end.
      starts[i].setChildProcessModifier([fd = go[0]] { ::dup2(fd, 3); });
      starts[i].start(QStringLiteral(ZOVED_TEST_INSTANCE_STARTER_PATH), {path, QStringLiteral("--start-%1").arg(i)});
      ASSERT_TRUE(starts[i].waitForStarted());
    }
    ::close(go[0]);
    // Both found no instance.
    const bool ready = TestEnvironment::waitUntil([&] {
      for (int i = 0; i < 2; ++i) output[i] += starts[i].readAllStandardOutput();
      return output[0] == "ready\n" && output[1] == "ready\n";
    }, 20s);
    ::close(go[1]);
    // Checked after the close, so a failed wait still releases the children.
    ASSERT_TRUE(ready) << output[0].toStdString() << output[1].toStdString();

    const auto settled = [&] {
      for (int i = 0; i < 2; ++i) output[i] += starts[i].readAllStandardOutput();
      const bool bothInstances = output[0].contains("instance\n") && output[1].contains("instance\n");
      const bool bothEnded = starts[0].state() == QProcess::NotRunning && starts[1].state() == QProcess::NotRunning;
      const bool handedOver = (starts[0].state() == QProcess::NotRunning && output[1].contains("received")) ||
                              (starts[1].state() == QProcess::NotRunning && output[0].contains("received"));
      return bothInstances || bothEnded || handedOver;
    };
    ASSERT_TRUE(TestEnvironment::waitUntil(settled, 20s)) << output[0].toStdString() << output[1].toStdString();
    // If neither printed it, this picks 1 and the assertion on `output[instance]` fails.
    const int instance = output[0].contains("instance\n") ? 0 : 1;
    const int other = 1 - instance;
    ASSERT_FALSE(output[other].contains("instance\n")) << "both became instances";
    ASSERT_TRUE(output[instance].contains("instance\n")) << output[other].toStdString();
    EXPECT_EQ(starts[other].exitCode(), 0) << output[other].toStdString();
    EXPECT_EQ(output[other], "ready\nhanded over\n");
    EXPECT_EQ(output[instance], QStringLiteral("ready\ninstance\nreceived --start-%1\n").arg(other).toUtf8());

    // The instance is expected to exit once its standard input closes, so no process is left for
    // the next round.
    starts[instance].closeWriteChannel();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return starts[instance].state() == QProcess::NotRunning; }, 20s));
    EXPECT_EQ(starts[instance].exitCode(), 0);
  }
}

}  // namespace
