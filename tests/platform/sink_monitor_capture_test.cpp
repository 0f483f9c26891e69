#include "platform/pulse/sink_monitor_capture.h"

#include "tests/support/pulse_modules.h"
#include "tests/support/pulse_test_support.h"
#include "tests/support/test_environment.h"
#include "tests/support/tone_analysis.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr std::chrono::milliseconds kFragment{200};

// A null sink of its own and a capture of its monitor, with every delivered
// frame's first channel kept.
class SinkMonitorCaptureTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!PulseModules::serverAvailable()) GTEST_SKIP() << "needs the PulseAudio server of scripts/test";
  }

  // The delivery writes into the members below, which go before the
  // capture would: no delivery may run once the test ends.
  void TearDown() override { capture.close(); }

  // Plugs a sink of `channels` at `rate` and starts capturing its monitor.
  void startOn(int rate, int channels) {
    sink = PulseModules::uniqueName(QStringLiteral("zoved_monitored"));
    ASSERT_TRUE(modules.load(QStringLiteral("module-null-sink"),
                             {"sink_name=" + sink, QStringLiteral("format=float32le"),
                              QStringLiteral("rate=%1").arg(rate), QStringLiteral("channels=%1").arg(channels)}));
    const QByteArray monitor = (sink + QStringLiteral(".monitor")).toUtf8();
    ASSERT_TRUE(capture.findDefaultMonitor());  // connects; the default sink is not the one recorded
    const auto format = capture.readFormat(monitor);
    ASSERT_TRUE(format);
    ASSERT_EQ(format->channels, channels);
    this->channels = std::size_t(channels);
    ASSERT_TRUE(capture.open(monitor, *format));
    ASSERT_TRUE(capture.setDelivery([this](const float* frames, std::size_t count, auto playedAt) {
      // A delivery held up holds up the capture's loop: nothing is read meanwhile.
      if (const int ms = stallMs.exchange(0)) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      std::lock_guard lock(mutex);
      deliveries.push_back({playedAt, deliveredFrames});
      for (std::size_t i = 0; i < count; ++i) firstChannel.push_back(frames[i * this->channels]);
      if (deliveredFrames == 0) firstDelivery = std::chrono::steady_clock::now();
      deliveredFrames += count;
    }));
    ASSERT_TRUE(capture.start());
  }

  std::size_t delivered() {
    std::lock_guard lock(mutex);
    return deliveredFrames;
  }

  PulseModules modules;
  QString sink;
  SinkMonitorCapture capture{kFragment};
  std::size_t channels = 0;
  std::atomic<int> stallMs{0};
  std::mutex mutex;
  std::vector<float> firstChannel;
  std::size_t deliveredFrames = 0;
  std::chrono::steady_clock::time_point firstDelivery;
  struct Delivery {
    std::chrono::steady_clock::time_point playedAt;
    std::size_t framesBefore;
  };
  std::vector<Delivery> deliveries;
};

// The server stops writing into a socket that holds a few tens of
// kilobytes; a tick of a 7.1 sink's float audio is 300 kB. Read only as far
// as the socket held, the capture fell further behind at every tick.
TEST_F(SinkMonitorCaptureTest, AWideMonitorIsReadAsFastAsItsSinkRenders) {
  constexpr int rate = 48000;
  LogCapture logs;
  startOn(rate, 8);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return delivered() > 0; }, 10s));
  const std::size_t before = delivered();
  const auto from = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(3s);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  const double read = double(delivered() - before) / rate;
  EXPECT_GT(read, seconds - 0.5) << "read " << read << " s in " << seconds << " s";
  EXPECT_LT(read, seconds + 0.5);
  EXPECT_FALSE(logs.contains(QStringLiteral("Monitor"))) << logs.allText().toStdString();
}

// The server holds what a capture has not read in a queue of a few
// seconds (4 MiB: under 3 s of a 7.1 float monitor) and drops what no
// longer fits. A capture held up for longer lost that audio without a word;
// the loss is logged, and the times of what follows keep its length, so
// that a recording pads it instead of moving the rest of the track.
TEST_F(SinkMonitorCaptureTest, AudioTheServerDropsIsLoggedAndLeftAsAGapInTheTimes) {
  constexpr int rate = 48000;
  LogCapture logs;
  startOn(rate, 8);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return delivered() > 0; }, 10s));
  stallMs = 4500;
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return logs.contains(QStringLiteral("overran")); }, 20s))
      << logs.allText().toStdString();
  const std::size_t after = delivered();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return delivered() > after + rate; }, 10s));
  capture.close();

  std::lock_guard lock(mutex);
  const Delivery& first = deliveries.front();
  const Delivery& last = deliveries.back();
  const double byFrames = double(last.framesBefore - first.framesBefore) / rate;
  const double byTime = std::chrono::duration<double>(last.playedAt - first.playedAt).count();
  // 4.5 s held up, under 3 s of it queued: over a second is gone.
  EXPECT_GT(byTime - byFrames, 1.0) << "frames " << byFrames << " s, times " << byTime << " s";
  EXPECT_LT(byTime - byFrames, 2.5) << "frames " << byFrames << " s, times " << byTime << " s";
}

// What the sink played last waits in the socket for the next tick: taking
// what is held reads it first, so the end of a recording is whole.
TEST_F(SinkMonitorCaptureTest, TakingWhatIsHeldKeepsWhatWaitsInTheSocket) {
  constexpr int rate = 48000;
  startOn(rate, 2);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return delivered() > 0; }, 10s));
  const QString wav = QDir(TestEnvironment::homeDir()).filePath(QStringLiteral("monitored_tone.wav"));
  ASSERT_TRUE(PulseTest::writeToneWav(wav, 0.5, 1000, 0.5, rate));
  QProcess player;
  player.start(QStringLiteral("paplay"), {QStringLiteral("--device=") + sink, wav});
  // paplay ends once the sink has played the whole tone: its monitor has it all.
  ASSERT_TRUE(player.waitForFinished(20000));
  ASSERT_EQ(player.exitCode(), 0);
  const SinkMonitorCapture::Held held = capture.takeHeld();
  capture.close();

  std::vector<float> heard = firstChannel;
  for (std::size_t i = 0; i < held.frames.size(); i += channels) heard.push_back(held.frames[i]);
  EXPECT_NEAR(double(ToneAnalysis::soundingLength(heard, rate)) / rate, 0.5, 0.02);
}

// A monitor's stream runs without a break, so the time of each delivery is
// the first one's plus the frames between them. Its times left out the
// sink's latency, which changes as other clients of the monitor come and
// go (a level meter, another recorder): the times moved by up to 11 ms at
// each change while the frames did not, and a rebuild placed by them
// moved the rest of the track as much.
TEST_F(SinkMonitorCaptureTest, TimesFollowTheFramesWhileOtherClientsComeAndGo) {
  constexpr int rate = 48000;
  LogCapture logs;
  startOn(rate, 2);
  const QString monitor = sink + QStringLiteral(".monitor");
  for (const int latencyMs : {2, 50, 5, 100}) {
    QProcess meter;
    meter.start(QStringLiteral("pacat"), {QStringLiteral("--record"), QStringLiteral("--device=") + monitor,
                                          QStringLiteral("--latency-msec=%1").arg(latencyMs), QStringLiteral("--raw"),
                                          QStringLiteral("/dev/null")});
    ASSERT_TRUE(meter.waitForStarted());
    std::this_thread::sleep_for(1500ms);
    meter.kill();
    meter.waitForFinished();
    std::this_thread::sleep_for(1500ms);
  }
  capture.close();

  std::lock_guard lock(mutex);
  ASSERT_GT(deliveries.size(), 40u);
  const Delivery& first = deliveries.front();
  for (const Delivery& d : deliveries) {
    const double byFrames = double(d.framesBefore - first.framesBefore) * 1000 / rate;
    const double byTime = std::chrono::duration<double, std::milli>(d.playedAt - first.playedAt).count();
    ASSERT_NEAR(byTime, byFrames, 3) << "after " << byFrames << " ms of audio";
  }
  EXPECT_FALSE(logs.contains(QStringLiteral("Monitor"))) << logs.allText().toStdString();
}

}  // namespace
