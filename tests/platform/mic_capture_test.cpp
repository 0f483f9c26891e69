#include "platform/pulse/mic_capture.h"

#include "platform/base/main_queue.h"
#include "tests/support/pulse_modules.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include "tests/support/received_samples.h"
#include "tests/support/tone_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <set>
#include <string>

#include <pthread.h>

using namespace std::chrono_literals;

namespace {

using namespace ToneAnalysis;

// A null sink of the given format whose monitor is remapped as a capture
// source: what is played into the sink is what the source records.
struct ToneRig {
  PulseModules modules;
  QString sink = PulseModules::uniqueName(QStringLiteral("zoved_tone_sink"));
  QString source = PulseModules::uniqueName(QStringLiteral("zoved_tone_mic"));
  std::optional<unsigned> sourceModule;
  int rate;
  QString channelMap;
  int channels;

  ToneRig(int rate, QString channelMap) : rate(rate), channelMap(channelMap), channels(channelMap.count(',') + 1) {}

  bool plug() {
    if (!modules.load(QStringLiteral("module-null-sink"),
                      {"sink_name=" + sink, "format=float32le", QStringLiteral("rate=%1").arg(rate),
                       QStringLiteral("channels=%1").arg(channels), "channel_map=" + channelMap})) {
      return false;
    }
    sourceModule = modules.load(QStringLiteral("module-remap-source"),
                                {"master=" + sink + ".monitor", "source_name=" + source,
                                 "source_properties=\"device.description='Tone Mic'\""});
    return sourceModule.has_value();
  }

  // Writes `seconds` of float frames: a sine of `frequency` on channel 0 and
  // of `otherFrequency` on the others, each at half scale. A tenth of a second
  // of silence leads in: the server drops the first fragment of a new stream.
  QString writeTone(double seconds, double frequency, double otherFrequency) const {
    const QString path = QDir(TestEnvironment::homeDir()).filePath(sink + ".raw");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    const int leadIn = rate / 10;
    const int frames = int(seconds * rate);
    std::vector<float> data(size_t(leadIn + frames) * size_t(channels));
    for (int i = 0; i < frames; ++i) {
      for (int c = 0; c < channels; ++c) {
        const double f = c == 0 ? frequency : otherFrequency;
        data[size_t(leadIn + i) * size_t(channels) + size_t(c)] =
            float(0.5 * std::sin(2 * std::numbers::pi * f * i / rate));
      }
    }
    file.write(reinterpret_cast<const char*>(data.data()), qint64(data.size() * sizeof(float)));
    return path;
  }

  void play(QProcess& player, const QString& file) const {
    player.start(QStringLiteral("pacat"),
                 {"--playback", "--raw", "--latency-msec=50", "--device=" + sink, "--format=float32le", QStringLiteral("--rate=%1").arg(rate),
                  QStringLiteral("--channels=%1").arg(channels), "--channel-map=" + channelMap, file});
  }
};

void stopPlayer(QProcess& player) {
  if (player.state() == QProcess::NotRunning) return;
  player.kill();
  player.waitForFinished();
}

class MicCaptureTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!PulseModules::serverAvailable()) GTEST_SKIP() << "needs the PulseAudio server of scripts/test";
  }
};

TEST_F(MicCaptureTest, ToneArrivesAs16kHzMonoOfTheSameFrequency) {
  struct Case {
    int rate;
    QString channelMap;
    double otherChannels;  // frequency on every channel but the first
  };
  const std::vector<Case> cases = {
      {48000, "front-left,front-right", 1000},
      {44100, "mono", 1000},
      {22050, "front-left,front-right", 1000},
      // Only the first channel counts: three louder channels of 3 kHz do not.
      {48000, "aux0,aux1,aux2,aux3", 3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(QStringLiteral("%1 Hz %2").arg(c.rate).arg(c.channelMap).toStdString());
    ToneRig rig(c.rate, c.channelMap);
    ASSERT_TRUE(rig.plug());
    const QString tone = rig.writeTone(1.0, 1000, c.otherChannels);
    ASSERT_FALSE(tone.isEmpty());

    ReceivedSamples received;
    MicCapture capture;
    capture.setOnAudioData(received.sink());
    ASSERT_TRUE(capture.configure(rig.source));
    ASSERT_TRUE(capture.start());

    QProcess player;
    rig.play(player, tone);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return player.state() == QProcess::NotRunning; }));
    ASSERT_EQ(player.exitCode(), 0) << player.readAllStandardError().toStdString();
    // The tone has passed once a tenth of a second of quiet follows it.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return quietAfterLoud(received.copy()) >= 1600; }))
        << received.size() << " samples";
    capture.stop();

    const auto span = loudSpan(received.copy());
    EXPECT_NEAR(double(soundingLength(received.copy())), 16000.0, 160.0);
    EXPECT_EQ(dominantFrequency(span), 1000);
    if (c.otherChannels != 1000) {
      EXPECT_LT(powerAt(span, c.otherChannels, 16000), powerAt(span, 1000, 16000) * 1e-3);
    }
  }
}

TEST_F(MicCaptureTest, ALongFragmentJoinsTheServersShortBlocksAndLosesNothing) {
  // The player's low latency makes the source post short blocks, as a call
  // application recording the same microphone would.
  for (const auto fragment : {MicCapture::defaultFragment, std::chrono::milliseconds(200)}) {
    SCOPED_TRACE(fragment.count());
    ToneRig rig(48000, "mono");
    ASSERT_TRUE(rig.plug());
    const QString tone = rig.writeTone(1.0, 1000, 1000);
    ASSERT_FALSE(tone.isEmpty());

    ReceivedSamples received;
    std::mutex mutex;
    std::vector<size_t> blocks;
    std::set<std::string> threads;
    MicCapture capture(fragment);
    capture.setOnAudioData([&](const float* data, size_t count, std::chrono::steady_clock::time_point) {
      received.append(data, count);
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      std::lock_guard lock(mutex);
      blocks.push_back(count);
      threads.insert(name);
    });
    ASSERT_TRUE(capture.configure(rig.source));
    ASSERT_TRUE(capture.start());
    QProcess player;
    rig.play(player, tone);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return player.state() == QProcess::NotRunning; }));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return quietAfterLoud(received.copy()) >= 1; }));
    size_t beforeStop = 0;
    {
      std::lock_guard lock(mutex);
      beforeStop = blocks.size();
    }
    capture.stop();

    EXPECT_NEAR(double(soundingLength(received.copy())), 16000.0, 160.0) << "nothing lost in the joining";
    std::lock_guard lock(mutex);
    ASSERT_FALSE(blocks.empty());
    // A long fragment's loop wakes once a fragment, not for every block the
    // server sends (the stop's own block comes on the test's thread).
    EXPECT_EQ(threads.contains("pulse-paced"), fragment != MicCapture::defaultFragment);
    const size_t longest = *std::max_element(blocks.begin(), blocks.end());
    if (fragment == MicCapture::defaultFragment) {
      // Dictation keeps what the server sends as it comes.
      EXPECT_LT(longest, size_t(2880));
    } else {
      // All but a block the stop handed on are nine tenths of it or more.
      EXPECT_LE(blocks.size(), beforeStop + 1);
      for (size_t i = 0; i + 1 < blocks.size(); ++i) EXPECT_GE(blocks[i], size_t(2880)) << "block " << i;
    }
  }
}

// The write system calls the calling thread has made so far.
int64_t threadWrites() {
  QFile io(QStringLiteral("/proc/thread-self/io"));
  if (!io.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : io.readAll().split('\n')) {
    if (line.startsWith("syscw:")) return line.mid(6).trimmed().toLongLong();
  }
  return -1;
}

TEST_F(MicCaptureTest, ALongFragmentsLoopReadsACallsShortBlocksWithoutWakingItself) {
  // A call application recording the same source at 20 ms makes the server
  // send every client a packet for each short block it posts. Reading them
  // changes the connection's events on the loop's own thread, which must
  // not write a wake-up of its own each time.
  ToneRig rig(48000, "mono");
  ASSERT_TRUE(rig.plug());
  const QString tone = rig.writeTone(3.0, 1000, 1000);
  ASSERT_FALSE(tone.isEmpty());
  QProcess call;
  call.setStandardOutputFile(QProcess::nullDevice());
  call.start(QStringLiteral("parecord"), {"--raw", "--latency-msec=20", "--device=" + rig.source});
  ASSERT_TRUE(call.waitForStarted());

  struct Block {
    size_t samples;
    int64_t writes;
  };
  std::mutex mutex;
  std::vector<Block> blocks;
  size_t samples = 0;
  MicCapture capture(std::chrono::milliseconds(200));
  capture.setOnAudioData([&](const float*, size_t count, std::chrono::steady_clock::time_point) {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    if (std::string(name) != "pulse-paced") return;
    const int64_t writes = threadWrites();
    std::lock_guard lock(mutex);
    samples += count;
    blocks.push_back(Block{samples, writes});
  });
  ASSERT_TRUE(capture.configure(rig.source));
  ASSERT_TRUE(capture.start());
  QProcess player;
  rig.play(player, tone);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return player.state() == QProcess::NotRunning; }));
  capture.stop();
  stopPlayer(call);

  std::lock_guard lock(mutex);
  ASSERT_GE(blocks.size(), size_t(10));
  ASSERT_GE(blocks.front().writes, 0) << "no /proc/thread-self/io";
  // From the first block to the last, past the start's requests.
  const double seconds = double(blocks.back().samples - blocks.front().samples) / MicCapture::targetSampleRate;
  const int64_t writes = blocks.back().writes - blocks.front().writes;
  ASSERT_GE(seconds, 2.0);
  EXPECT_LT(double(writes) / seconds, 5.0) << writes << " writes in " << seconds << " s of audio";
}

TEST_F(MicCaptureTest, LosingTheSourceIsReportedOnceOnTheMainThreadAndEndsTheAudio) {
  ToneRig rig(48000, "front-left,front-right");
  ASSERT_TRUE(rig.plug());
  const QString tone = rig.writeTone(5.0, 1000, 1000);

  ReceivedSamples received;
  int losses = 0;
  bool lostOnMain = false;
  size_t samplesAtLoss = 0;
  MicCapture capture;
  capture.setOnAudioData(received.sink());
  capture.setOnDeviceLost([&] {
    ++losses;
    lostOnMain = MainQueue::isMainThread();
    samplesAtLoss = received.size();
  });
  ASSERT_TRUE(capture.configure(rig.source));
  ASSERT_TRUE(capture.start());
  QProcess player;
  rig.play(player, tone);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !loudSpan(received.copy()).empty(); }));

  ASSERT_TRUE(rig.modules.unload(*rig.sourceModule));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return losses > 0; }));
  EXPECT_TRUE(lostOnMain);
  // The tone goes on into the sink; none of it may arrive any more.
  EXPECT_FALSE(TestEnvironment::waitUntil([&] { return received.size() > samplesAtLoss || losses > 1; }, 500ms));
  EXPECT_EQ(losses, 1);

  const auto restarted = capture.start();
  ASSERT_FALSE(restarted);
  EXPECT_EQ(restarted.error().code, MicCapture::sourceLost);
  capture.dispose();
  stopPlayer(player);
}

TEST_F(MicCaptureTest, NoAudioAfterStopUntilStartAgain) {
  ReceivedSamples received;
  MicCapture capture;
  capture.setOnAudioData(received.sink());
  ASSERT_TRUE(capture.configure(qEnvironmentVariable("ZOVED_TEST_PULSE_SOURCE")));
  ASSERT_TRUE(capture.start());
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return received.size() >= 1600; }));

  capture.stop();
  const size_t stopped = received.size();
  EXPECT_FALSE(TestEnvironment::waitUntil([&] { return received.size() > stopped; }, 300ms));

  ASSERT_TRUE(capture.start());
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return received.size() >= stopped + 1600; }));
}

TEST_F(MicCaptureTest, DisposeWhileRunningThenConfigureAgain) {
  ReceivedSamples received;
  int losses = 0;
  auto capture = std::make_unique<MicCapture>();
  capture->setOnAudioData(received.sink());
  capture->setOnDeviceLost([&] { ++losses; });
  const QString source = qEnvironmentVariable("ZOVED_TEST_PULSE_SOURCE");
  ASSERT_TRUE(capture->configure(source));
  ASSERT_TRUE(capture->start());
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return received.size() > 0; }));

  capture->dispose();
  const size_t disposed = received.size();
  EXPECT_EQ(capture->start().error().code, MicCapture::notConfigured);
  ASSERT_TRUE(capture->configure(source));
  ASSERT_TRUE(capture->start());
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return received.size() > disposed; }));
  capture.reset();  // destroyed while running
  TestEnvironment::processEvents();
  EXPECT_EQ(losses, 0);
}

TEST_F(MicCaptureTest, RefusesWhatItCannotCapture) {
  MicCapture capture;
  const auto unconfigured = capture.start();
  ASSERT_FALSE(unconfigured);
  EXPECT_EQ(unconfigured.error().code, MicCapture::notConfigured);
  EXPECT_FALSE(unconfigured.error().description.isEmpty());

  const auto missing = capture.configure(QStringLiteral("zoved_no_such_source"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, MicCapture::sourceNotFound);
  EXPECT_STREQ(MicCaptureError::domain, "MicCapture");
  // A failed configuration leaves nothing to start.
  EXPECT_EQ(capture.start().error().code, MicCapture::notConfigured);
}

}  // namespace
