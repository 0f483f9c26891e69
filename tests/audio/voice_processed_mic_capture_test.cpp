#include "audio/voice_processed_mic_capture.h"

#include "platform/pulse/mic_capture.h"

#include "tests/support/pulse_modules.h"
#include "tests/support/qt_printers.h"
#include "tests/support/received_samples.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_environment.h"
#include "tests/support/tone_analysis.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace std::chrono_literals;

namespace {

using namespace ToneAnalysis;

QString defaultSink() { return qEnvironmentVariable("ZOVED_TEST_PULSE_SINK"); }

double rms(const std::vector<float>& samples) {
  double sum = 0;
  for (float x : samples) sum += double(x) * x;
  return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

// A microphone that hears a steady sine: a module-sine-source.
std::optional<QString> plugSine(PulseModules& modules, const QString& stem, int frequency, int rate) {
  const QString name = PulseModules::uniqueName(stem);
  if (!modules.load(QStringLiteral("module-sine-source"),
                    {"source_name=" + name, QStringLiteral("frequency=%1").arg(frequency),
                     QStringLiteral("rate=%1").arg(rate)})) {
    return std::nullopt;
  }
  return name;
}

// The last `seconds` of what arrived once at least `seconds` + 0.5 s did,
// so the processing has settled on the signal.
std::vector<float> settledTail(ReceivedSamples& received, double seconds) {
  const auto wanted = size_t((seconds + 0.5) * 16000);
  if (!TestEnvironment::waitUntil([&] { return received.size() >= wanted; })) return {};
  const std::vector<float> all = received.copy();
  return {all.end() - ptrdiff_t(seconds * 16000), all.end()};
}

class VoiceProcessedMicCaptureTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!PulseModules::serverAvailable()) GTEST_SKIP() << "needs the PulseAudio server of scripts/test";
  }
  void TearDown() override { VoiceProcessedMicCapture::setForcedFailureForTesting(std::nullopt); }
  PulseModules modules;
};

TEST_F(VoiceProcessedMicCaptureTest, DeliversTheSourcesToneAt16kHzMonoWithTheDefaultOutputAsEchoReference) {
  // Source rates other than the engine's own.
  struct Case {
    int rate;
    int frequency;
  };
  for (const Case c : {Case{48000, 1000}, Case{44100, 600}}) {
    SCOPED_TRACE(c.rate);
    const auto source = plugSine(modules, "zoved_vp_sine", c.frequency, c.rate);
    ASSERT_TRUE(source);

    ReceivedSamples received;
    VoiceProcessedMicCapture capture;
    capture.setOnAudioData(received.sink());
    ASSERT_TRUE(capture.configure(*source));
    EXPECT_EQ(capture.echoReferenceSource(), defaultSink() + ".monitor");
    ASSERT_TRUE(capture.start());
    const std::vector<float> tail = settledTail(received, 1.0);
    capture.stop();
    ASSERT_FALSE(tail.empty()) << received.size() << " samples";

    // A resampling error would move the tone; noise suppression may soften a
    // steady sine, but it stays clearly there.
    EXPECT_EQ(dominantFrequency(tail), c.frequency);
    EXPECT_GT(rms(tail), 0.02) << "a sine source plays at a tenth of full scale or more";

    // Nothing after the stop.
    const size_t stopped = received.size();
    EXPECT_FALSE(TestEnvironment::waitUntil([&] { return received.size() > stopped; }, 300ms));
  }
}

TEST_F(VoiceProcessedMicCaptureTest, FailedSetUpsSayWhichStepFailedAndLeaveTheUnitUnconfigured) {
  VoiceProcessedMicCapture capture;
  const auto early = capture.start();
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().domain, "VoiceProcessedMicCapture");
  EXPECT_EQ(early.error().code, -6);
  EXPECT_EQ(early.error().description, "start() called before configure()");

  const auto missing = capture.configure(QStringLiteral("zoved_no_such_source"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().domain, "VoiceProcessedMicCapture");
  EXPECT_EQ(missing.error().code, -2);
  EXPECT_EQ(missing.error().description, "Failed to bind voice processing to input device zoved_no_such_source");
  EXPECT_EQ(capture.echoReferenceSource(), std::nullopt);
  EXPECT_EQ(capture.start().error().code, -6);
  capture.stop();
  capture.disposeUnit();
  capture.disposeUnit();

  // The same unit configures once the source is there.
  const auto source = plugSine(modules, "zoved_vp_late", 1000, 16000);
  ASSERT_TRUE(source);
  EXPECT_TRUE(capture.configure(*source));
  EXPECT_TRUE(capture.start());
  capture.disposeUnit();
  EXPECT_EQ(capture.start().error().code, -6);
}

TEST_F(VoiceProcessedMicCaptureTest, AForcedFailureFailsEveryInstanceWithThatStepsText) {
  const auto source = plugSine(modules, "zoved_vp_forced", 1000, 16000);
  ASSERT_TRUE(source);
  struct Case {
    int code;
    QString description;
  };
  const Case cases[] = {
      {-1, "No underlying processing engine on the voice-processing input"},
      {-2, "Failed to bind voice processing to input device " + *source},
      {-4, "Voice-processing input reported no usable format"},
      {-5, "Failed to build the 16 kHz mono converter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    VoiceProcessedMicCapture::setForcedFailureForTesting(c.code);
    VoiceProcessedMicCapture capture;
    const auto configured = capture.configure(*source);
    ASSERT_FALSE(configured);
    EXPECT_EQ(configured.error().code, c.code);
    EXPECT_EQ(configured.error().description, c.description);
    EXPECT_EQ(capture.start().error().code, c.code);
  }
  VoiceProcessedMicCapture::setForcedFailureForTesting(std::nullopt);
  VoiceProcessedMicCapture capture;
  EXPECT_TRUE(capture.configure(*source));
}

// Tone bursts of changing pitch, 48 kHz stereo float: something an echo
// canceller can follow and noise suppression does not take for noise.
QString writeBursts(const QString& stem, double seconds) {
  const QString path = QDir(TestEnvironment::homeDir()).filePath(stem + ".raw");
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return {};
  const int frames = int(seconds * 48000);
  const double pitches[] = {400, 700, 1100, 500, 900, 1300};
  std::vector<float> data(size_t(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    const int burst = i / 9600;  // 200 ms each, the last 40 ms of it quiet
    if (i % 9600 >= 7680) continue;
    const double pitch = pitches[burst % std::size(pitches)];
    data[size_t(i) * 2] = data[size_t(i) * 2 + 1] = float(0.4 * std::sin(2 * std::numbers::pi * pitch * i / 48000));
  }
  file.write(reinterpret_cast<const char*>(data.data()), qint64(data.size() * sizeof(float)));
  return path;
}

TEST_F(VoiceProcessedMicCaptureTest, WhatTheDefaultOutputPlaysIsCancelledFromAMicrophoneThatHearsIt) {
  // The room: a microphone (a null sink's monitor, remapped as a source) that
  // hears the default output 60 ms late through a loopback.
  const QString room = PulseModules::uniqueName("zoved_vp_room");
  const QString mic = PulseModules::uniqueName("zoved_vp_hearing");
  ASSERT_TRUE(modules.load("module-null-sink", {"sink_name=" + room, "format=float32le", "rate=48000"}));
  ASSERT_TRUE(modules.load("module-remap-source", {"master=" + room + ".monitor", "source_name=" + mic}));
  ASSERT_TRUE(modules.load("module-loopback", {"source=" + defaultSink() + ".monitor", "sink=" + room,
                                               "latency_msec=60", "source_dont_move=true", "sink_dont_move=true"}));

  // The same microphone raw, for the level of the echo as it arrives.
  ReceivedSamples processed, raw;
  VoiceProcessedMicCapture capture;
  capture.setOnAudioData(processed.sink());
  ASSERT_TRUE(capture.configure(mic));
  ASSERT_EQ(capture.echoReferenceSource(), defaultSink() + ".monitor");
  MicCapture plain;
  plain.setOnAudioData(raw.sink());
  ASSERT_TRUE(plain.configure(mic));
  ASSERT_TRUE(plain.start());
  ASSERT_TRUE(capture.start());

  QProcess player;
  player.start(QStringLiteral("pacat"), {"--playback", "--raw", "--latency-msec=20", "--device=" + defaultSink(),
                                         "--format=float32le", "--rate=48000", "--channels=2",
                                         writeBursts(room, 4.8)});
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return player.state() == QProcess::NotRunning; }));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return quietAfterLoud(raw.copy()) >= 3200; }));
  capture.stop();
  plain.stop();

  // The second half of the echo, once the canceller has found it.
  const std::vector<float> heard = raw.copy();
  const std::vector<float> kept = processed.copy();
  const auto first = std::find_if(heard.begin(), heard.end(), loud) - heard.begin();
  const auto last = heard.size() - quietAfterLoud(heard);
  const auto from = size_t(first) + (last - size_t(first)) / 2;
  ASSERT_GT(last, from + 16000) << "the echo lasted " << last - size_t(first) << " samples";
  ASSERT_GE(kept.size(), last);
  const double echo = rms({heard.begin() + ptrdiff_t(from), heard.begin() + ptrdiff_t(last)});
  const double left = rms({kept.begin() + ptrdiff_t(from), kept.begin() + ptrdiff_t(last)});
  EXPECT_GT(echo, 0.1);
  EXPECT_LT(left, echo / 10) << "echo " << echo << ", left " << left;
}

// A PulseAudio server of the test's own with sources but no sink at all, so
// that there is no default output. Clients of this process reach it while
// the server lives.
class SinklessServer {
 public:
  SinklessServer() {
    const QString dir = QDir(TestEnvironment::homeDir()).filePath(QStringLiteral("sinkless-pulse"));
    QDir().mkpath(dir);
    const QString socket = dir + "/native";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "PULSE_STATE_PATH", "PULSE_RUNTIME_PATH"}) env.insert(name, dir);
    // The session's server holds PulseAudio's bus name; this one stays off the bus.
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.remove("DISPLAY");
    server_.setProcessEnvironment(env);
    server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server_.start(QStringLiteral("pulseaudio"),
                  {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes", "--use-pid-file=no",
                   "--realtime=no", "--high-priority=no", "--log-target=stderr", "--log-level=error", "-L",
                   "module-native-protocol-unix socket=" + socket + " auth-anonymous=1", "-L",
                   "module-null-source source_name=sinkless_default", "-L",
                   "module-sine-source source_name=sinkless_sine frequency=1000 rate=48000"});
    if (!server_.waitForStarted()) return;
    address_ = ("unix:" + socket).toUtf8();
    QProcess probe;
    QProcessEnvironment probeEnv = QProcessEnvironment::systemEnvironment();
    probeEnv.insert("PULSE_SERVER", QString::fromUtf8(address_));
    probe.setProcessEnvironment(probeEnv);
    ready_ = TestEnvironment::waitUntil([&] {
      probe.start(QStringLiteral("pactl"), {"set-default-source", "sinkless_default"});
      return probe.waitForFinished(2000) && probe.exitCode() == 0;
    });
  }
  ~SinklessServer() {
    server_.terminate();
    if (!server_.waitForFinished(5000)) server_.kill();
    server_.waitForFinished();
  }
  bool ready() const { return ready_; }
  const QByteArray& address() const { return address_; }

 private:
  QProcess server_;
  QByteArray address_;
  bool ready_ = false;
};

TEST_F(VoiceProcessedMicCaptureTest, WithNoDefaultOutputTheInputIsCapturedAlone) {
  SinklessServer server;
  ASSERT_TRUE(server.ready());
  ScopedEnv reach("PULSE_SERVER", server.address());

  // Not the default source either: nothing would excuse a failed pairing.
  ReceivedSamples received;
  VoiceProcessedMicCapture capture;
  capture.setOnAudioData(received.sink());
  ASSERT_TRUE(capture.configure(QStringLiteral("sinkless_sine")));
  EXPECT_EQ(capture.echoReferenceSource(), std::nullopt);
  ASSERT_TRUE(capture.start());
  const std::vector<float> tail = settledTail(received, 0.5);
  capture.disposeUnit();
  ASSERT_FALSE(tail.empty());
  EXPECT_EQ(dominantFrequency(tail), 1000);
}

}  // namespace
