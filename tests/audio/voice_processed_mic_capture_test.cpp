#include "audio/voice_processed_mic_capture.h"

#include "tests/support/pulse_modules.h"
#include "tests/support/qt_printers.h"
#include "tests/support/received_samples.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_environment.h"
#include "tests/support/tone_analysis.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cmath>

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
  // Rates the engine does not run at, and a channel layout it does not take.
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
