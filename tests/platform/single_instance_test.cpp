#include "zoved_test_paths.h"
#include "platform/single_instance.h"
#include "tests/support/test_environment.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <array>

using namespace std::chrono_literals;

namespace {

// A desktop that restores its session, or a user who clicks the launcher
// twice, starts Zoved twice at once: Qt's listen would put the second
// socket over the first's and leave two instances, one unreachable.
TEST(SingleInstanceStart, OfTwoFirstStartsAtTheSameMomentOneIsTheInstanceAndTheOthersArgumentsReachIt) {
  const QString path = SingleInstance::socketPath();
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::array<QProcess, 2> starts;
    std::array<QByteArray, 2> output;
    for (int i = 0; i < 2; ++i) {
      starts[i].start(QStringLiteral(ZOVED_TEST_INSTANCE_STARTER_PATH), {path, QStringLiteral("--start-%1").arg(i)});
      ASSERT_TRUE(starts[i].waitForStarted());
    }
    // Both go at once.
    for (QProcess& start : starts) start.write("go\n");
    for (QProcess& start : starts) start.waitForBytesWritten();

    const auto settled = [&] {
      for (int i = 0; i < 2; ++i) output[i] += starts[i].readAllStandardOutput();
      const bool bothInstances = output[0].contains("instance\n") && output[1].contains("instance\n");
      const bool bothEnded = starts[0].state() == QProcess::NotRunning && starts[1].state() == QProcess::NotRunning;
      const bool handedOver = (starts[0].state() == QProcess::NotRunning && output[1].contains("received")) ||
                              (starts[1].state() == QProcess::NotRunning && output[0].contains("received"));
      return bothInstances || bothEnded || handedOver;
    };
    ASSERT_TRUE(TestEnvironment::waitUntil(settled, 20s)) << output[0].toStdString() << output[1].toStdString();
    const int instance = output[0].contains("instance\n") ? 0 : 1;
    const int other = 1 - instance;
    ASSERT_FALSE(output[other].contains("instance\n")) << "both became instances";
    ASSERT_TRUE(output[instance].contains("instance\n")) << output[other].toStdString();
    EXPECT_EQ(starts[other].exitCode(), 0) << output[other].toStdString();
    EXPECT_EQ(output[other], "handed over\n");
    EXPECT_EQ(output[instance], QStringLiteral("instance\nreceived --start-%1\n").arg(other).toUtf8());

    starts[instance].closeWriteChannel();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return starts[instance].state() == QProcess::NotRunning; }, 20s));
    EXPECT_EQ(starts[instance].exitCode(), 0);
  }
}

}  // namespace
