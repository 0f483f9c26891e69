#include "meetings/record/mic_track_recorder.h"
#include "meetings/record/system_audio_track_recorder.h"

#include "account/account_telemetry.h"
#include "audio/hal_mic_capture.h"
#include "audio/microphone_routing_manager.h"
#include "audio/voice_processed_mic_capture.h"
#include "core/event_type.h"
#include "core/telemetry.h"
#include "tests/meetings/record/stepped_wall_clock.h"
#include "tests/meetings/record/track_test_support.h"
#include "tests/support/coro.h"
#include "tests/support/manual_clock.h"
#include "tests/support/pulse_modules.h"
#include "tests/support/pulse_test_support.h"
#include "tests/support/test_environment.h"
#include "tests/support/tone_analysis.h"
#include "tests/support/tone_player.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <latch>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// A microphone on the test server: a sine source of the given frequency.
struct SineMic {
  PulseModules& modules;
  QString name;
  std::optional<unsigned> module;

  SineMic(PulseModules& modules, int frequency)
      : modules(modules), name(PulseModules::uniqueName(QStringLiteral("zoved_meet_mic"))) {
    module = modules.load(QStringLiteral("module-sine-source"),
                          {"source_name=" + name, QStringLiteral("frequency=%1").arg(frequency), "rate=48000"});
  }
  bool plugged() const { return module.has_value(); }
  bool unplug() { return modules.unload(*std::exchange(module, std::nullopt)); }
};

// A microphone that hears what the test plays: a null sink's monitor
// remapped as a source, with a player on it from the start (a sink holds its
// first sound back by the longest latency while nobody plays into it).
struct PlayedMic {
  QString sink = PulseModules::uniqueName(QStringLiteral("zoved_meet_room"));
  QString name = PulseModules::uniqueName(QStringLiteral("zoved_meet_played_mic"));
  std::unique_ptr<TonePlayer> player;

  explicit PlayedMic(PulseModules& modules, int rate = 48000) {
    if (modules.load(QStringLiteral("module-null-sink"),
                     {"sink_name=" + sink, QStringLiteral("rate=%1").arg(rate), "channels=1"}) &&
        modules.load(QStringLiteral("module-remap-source"), {"master=" + sink + ".monitor", "source_name=" + name})) {
      player = std::make_unique<TonePlayer>(sink.toUtf8());
    }
  }
  bool plugged() const { return player && player->isReady(); }
};

// Where a tone of `frequency` sounds in a track, in 20 ms windows: the
// first sample of the first window and how long all of them last.
struct ToneSpan {
  std::size_t first = 0;
  std::size_t sounding = 0;
};
ToneSpan toneSpan(const std::vector<float>& track, double frequency) {
  constexpr std::size_t window = 320;
  std::optional<std::size_t> first;
  std::size_t sounding = 0;
  for (std::size_t at = 0; at + window <= track.size(); at += window) {
    const std::vector<float> part(track.begin() + std::ptrdiff_t(at), track.begin() + std::ptrdiff_t(at + window));
    if (ToneAnalysis::soundingLength(part) < window / 2 || ToneAnalysis::dominantFrequency(part) != frequency) continue;
    if (!first) first = at;
    sounding += window;
  }
  return {first.value_or(track.size()), sounding};
}

// Telemetry from any thread (the recorder reports mode changes from its queue).
class MicModeTelemetry : public TelemetryBackend {
 public:
  MicModeTelemetry() {
    Telemetry::setBackendProvider([this] { return this; });
  }
  ~MicModeTelemetry() override { installAccountTelemetry(); }

  bool isUsageDataSharingEnabled() const override { return true; }
  void trackEvent(EventType event, QVariantMap properties) override {
    if (event != EventType::meetingMicMode) return;
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(properties));
  }
  void sendEvent(EventType event, QVariantMap properties, std::function<void(bool)> completion) override {
    trackEvent(event, std::move(properties));
    if (completion) completion(true);
  }
  void sendSessionData(const SessionRecord&) override {}
  QString deviceID() const override { return QStringLiteral("test-device"); }
  std::optional<QString> currentAccessToken() const override { return std::nullopt; }

  std::vector<QVariantMap> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<QVariantMap> events_;
};

// The track as 16 kHz mono floats, decoded by FFmpeg's own tools.
std::vector<float> decodeMicTrack(const QString& path) {
  QProcess ffmpeg;
  ffmpeg.start(QStringLiteral("ffmpeg"),
               {"-v", "error", "-i", path, "-f", "f32le", "-ac", "1", "-ar", "16000", "-"});
  if (!ffmpeg.waitForFinished(60000)) return {};
  const QByteArray raw = ffmpeg.readAllStandardOutput();
  std::vector<float> samples(size_t(raw.size()) / sizeof(float));
  std::memcpy(samples.data(), raw.constData(), samples.size() * sizeof(float));
  return samples;
}

std::vector<float> micSlice(const std::vector<float>& samples, size_t from, size_t count) {
  from = std::min(from, samples.size());
  count = std::min(count, samples.size() - from);
  return {samples.begin() + ptrdiff_t(from), samples.begin() + ptrdiff_t(from + count)};
}

int micLineCount(const LogCapture& log, const QString& text) { return int(log.allText().count(text)); }

// A capture unit that records what was done to it (in a record that outlives
// it) and can hold configure() until the test lets it go: a rebind caught in
// the middle.
class WatchedCapture : public MicCaptureUnit {
 public:
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
    bool entered = false;

    void close() {
      std::lock_guard lock(mutex);
      closed = true;
      entered = false;
    }
    void open() {
      {
        std::lock_guard lock(mutex);
        closed = false;
      }
      changed.notify_all();
    }
    bool wasEntered() {
      std::lock_guard lock(mutex);
      return entered;
    }
    void pass() {
      std::unique_lock lock(mutex);
      entered = true;
      changed.wait(lock, [this] { return !closed; });
    }
  };

  struct Record {
    std::atomic<bool> hasCallback{false};
    std::atomic<bool> running{false};
    std::atomic<bool> disposed{false};
  };

  WatchedCapture(std::shared_ptr<Gate> gate, std::shared_ptr<Record> record,
                 std::optional<MicCaptureUnitError> failure = std::nullopt)
      : gate_(std::move(gate)), record_(std::move(record)), failure_(std::move(failure)) {}

  void setOnAudioData(AudioDataCallback callback) override {
    record_->hasCallback = bool(callback);
    inner_.setOnAudioData(std::move(callback));
  }
  const AudioDataCallback& onAudioData() const override { return inner_.onAudioData(); }
  std::expected<void, MicCaptureUnitError> configure(QString deviceID) override {
    if (gate_) gate_->pass();
    if (failure_) return std::unexpected(*failure_);
    return inner_.configure(deviceID);
  }
  std::expected<void, MicCaptureUnitError> start() override {
    auto started = inner_.start();
    record_->running = bool(started);
    return started;
  }
  void stop() override {
    record_->running = false;
    inner_.stop();
  }
  void disposeUnit() override {
    record_->running = false;
    record_->disposed = true;
    inner_.disposeUnit();
  }

 private:
  std::shared_ptr<Gate> gate_;
  std::shared_ptr<Record> record_;
  std::optional<MicCaptureUnitError> failure_;
  HALMicCapture inner_;
};

class MicTrackRecorderTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!PulseModules::serverAvailable()) GTEST_SKIP() << "needs the PulseAudio server of scripts/test";
  }
  void TearDown() override { VoiceProcessedMicCapture::setForcedFailureForTesting(std::nullopt); }

  static MicTrackRecorder::Parameters parameters(MeetMicModeRules rules = {}) {
    MicTrackRecorder::Parameters p;
    p.bitrateKbps = 48;
    p.fragmentSeconds = 1;
    p.terminationWaitSeconds = 10;
    p.padThresholdMs = 500;
    p.maxSessionMinutes = 240;
    p.silenceThresholdDbfs = -50;
    p.micModeRules = rules;
    p.modeChangeDebounceMs = 500;
    return p;
  }

  QString trackPath() const { return QDir(TestEnvironment::homeDir()).filePath(QStringLiteral("mic.m4a")); }

  // Makes `source` the saved choice, as the user's menu would.
  static void choose(const QString& source) {
    MicrophoneRoutingManager& routing = MicrophoneRoutingManager::shared();
    routing.refreshDeviceListQuietly();
    routing.setSavedSelection(MicrophoneSelection::specific(source));
    TestEnvironment::processEvents();
  }

  // What the hardware listener of the audio input does after the server's
  // sources changed.
  static void deviceListChanged() {
    MicrophoneRoutingManager::shared().refreshAndNotify();
    TestEnvironment::processEvents();
  }

  bool waitForSound(const MicTrackRecorder& recorder,
                    std::optional<std::chrono::milliseconds> after = std::nullopt) const {
    return TestEnvironment::waitUntil(
        [&] {
          const auto last = recorder.lastSoundAt();
          return last && (!after || *last > *after);
        },
        20s);
  }

  bool waitForBytes(qint64 bytes) const {
    return TestEnvironment::waitUntil([&] { return QFileInfo(trackPath()).size() >= bytes; }, 30s);
  }

  PulseModules modules;

 public:
  // For the helpers that record a whole meeting's tracks.
  static MicTrackRecorder::Parameters recorderParameters() { return parameters(); }
  static void chooseSource(const QString& source) { choose(source); }
  QString micTrackPath() const { return trackPath(); }
};

TEST_F(MicTrackRecorderTest, RecordsTheResolvedSourceIntoTheTrack) {
  SineMic mic(modules, 1000);
  ASSERT_TRUE(mic.plugged());
  choose(mic.name);
  MicModeTelemetry telemetry;
  LogCapture log;

  auto recorder = MicTrackRecorder::create(parameters());
  ASSERT_TRUE(recorder->start(trackPath(), Clock::shared().monotonicNow()));
  EXPECT_TRUE(log.contains(QStringLiteral("meet mic recorder started (device %1, mode raw)").arg(mic.name)));
  EXPECT_TRUE(log.contains(QStringLiteral("MEET_MIC_MODE mode=raw channels=1 builtin=0 reason=start")));
  ASSERT_TRUE(waitForSound(*recorder));
  // A few fragments on disk: a couple of seconds of the tone.
  ASSERT_TRUE(waitForBytes(12000));

  const TrackResult result = runTask(recorder->stop(), 30s);
  EXPECT_EQ(result.fileURL, trackPath());
  EXPECT_TRUE(result.finishedCleanly);
  EXPECT_GT(result.durationSeconds, 1.0);
  EXPECT_EQ(result.bytes, QFileInfo(trackPath()).size());
  EXPECT_EQ(result.dropoutCount, 0);
  EXPECT_FALSE(recorder->lastSoundAt().has_value());
  EXPECT_TRUE(log.contains(QStringLiteral("meet mic recorder stopped: ")));
  EXPECT_TRUE(log.contains(QStringLiteral(" bytes, 0 dropouts, mode raw")));

  const std::vector<float> samples = ToneAnalysis::loudSpan(decodeMicTrack(trackPath()));
  ASSERT_GT(samples.size(), 16000u);
  EXPECT_EQ(ToneAnalysis::dominantFrequency(micSlice(samples, 0, 16000)), 1000);

  const auto events = telemetry.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (QVariantMap{{"mode", "raw"}, {"channels", qint64(1)}, {"builtin", false}, {"reason", "start"}}));
}

TEST_F(MicTrackRecorderTest, WithoutAnInputDeviceNothingIsRecorded) {
  MicrophoneRoutingManager::shared().setSavedSelection(
      MicrophoneSelection::specific(PulseModules::uniqueName(QStringLiteral("zoved_absent_mic"))));
  TestEnvironment::processEvents();

  auto recorder = MicTrackRecorder::create(parameters());
  const auto started = recorder->start(trackPath(), Clock::shared().monotonicNow());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().domain, QStringLiteral("MicTrackRecorder"));
  EXPECT_EQ(started.error().code, -1);
  EXPECT_EQ(started.error().description, QStringLiteral("No input device available"));
  EXPECT_FALSE(QFileInfo::exists(trackPath()));

  const TrackResult result = runTask(recorder->stop());
  EXPECT_TRUE(result.fileURL.isEmpty());
  EXPECT_EQ(result.durationSeconds, 0);
  EXPECT_EQ(result.bytes, 0);
  EXPECT_FALSE(result.finishedCleanly);
  EXPECT_FALSE(QFileInfo::exists(trackPath()));
}

TEST_F(MicTrackRecorderTest, ACaptureThatWillNotStartFailsTheStartButTheTrackIsFinished) {
  SineMic mic(modules, 1000);
  ASSERT_TRUE(mic.plugged());
  choose(mic.name);
  const MicCaptureUnitError refusal{HALMicCapture::errorDomain, HALMicCapture::setCurrentDeviceFailed,
                                    QStringLiteral("Set current device failed")};
  auto recorder = MicTrackRecorder::create(parameters(), [&](MeetMicMode) {
    return std::make_unique<WatchedCapture>(nullptr, std::make_shared<WatchedCapture::Record>(), refusal);
  });

  const auto started = recorder->start(trackPath(), Clock::shared().monotonicNow());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().domain, QStringLiteral("HALMicCapture"));
  EXPECT_EQ(started.error().code, HALMicCapture::setCurrentDeviceFailed);
  EXPECT_EQ(started.error().description, QStringLiteral("Set current device failed"));

  // The writer was open: stopping finishes its file.
  const TrackResult result = runTask(recorder->stop(), 30s);
  EXPECT_EQ(result.fileURL, trackPath());
  EXPECT_TRUE(result.finishedCleanly);
  EXPECT_EQ(result.bytes, QFileInfo(trackPath()).size());
}

TEST_F(MicTrackRecorderTest, VoiceProcessingIsUsedWhenTheRulesAskAndRawTakesOverWhenItFails) {
  // One channel is above a threshold of 0: the rules ask for voice processing.
  const MeetMicModeRules rules{.voiceProcessedCaptureEnabled = true, .callModeChannelThreshold = 0, .builtInOnly = false};
  struct Case {
    const char* name;
    bool forceFailure;
    QString modeLine;
    QString stoppedMode;
  };
  const std::vector<Case> cases = {
      {"works", false, QStringLiteral("MEET_MIC_MODE mode=voiceProcessed channels=1 builtin=0 reason=start"),
       QStringLiteral("mode voiceProcessed")},
      {"fails", true, QStringLiteral("MEET_MIC_MODE mode=raw channels=1 builtin=0 reason=vp_failed"),
       QStringLiteral("mode raw")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SineMic mic(modules, 1000);
    ASSERT_TRUE(mic.plugged());
    choose(mic.name);
    VoiceProcessedMicCapture::setForcedFailureForTesting(c.forceFailure ? std::optional<int>(-2) : std::nullopt);
    LogCapture log;

    auto recorder = MicTrackRecorder::create(parameters(rules));
    ASSERT_TRUE(recorder->start(trackPath(), Clock::shared().monotonicNow()));
    EXPECT_EQ(log.contains(QStringLiteral("meet vp-mic failed to start, falling back to raw: ")), c.forceFailure);
    EXPECT_TRUE(log.contains(c.modeLine)) << log.allText().toStdString();
    // Either way the microphone is heard.
    EXPECT_TRUE(waitForSound(*recorder));

    const TrackResult result = runTask(recorder->stop(), 30s);
    EXPECT_TRUE(result.finishedCleanly);
    EXPECT_EQ(result.dropoutCount, 0);
    EXPECT_TRUE(log.contains(c.stoppedMode));
  }
}

TEST_F(MicTrackRecorderTest, FollowsTheChoiceToAnotherSourceWhenTheBoundOneGoes) {
  SineMic first(modules, 1000);
  SineMic second(modules, 2000);
  ASSERT_TRUE(first.plugged() && second.plugged());
  ASSERT_TRUE(PulseModules::pactl({"set-default-source", second.name}));
  choose(first.name);
  LogCapture log;
  MicModeTelemetry telemetry;

  auto recorder = MicTrackRecorder::create(parameters());
  ASSERT_TRUE(recorder->start(trackPath(), Clock::shared().monotonicNow()));
  ASSERT_TRUE(waitForSound(*recorder));
  ASSERT_TRUE(waitForBytes(8000));

  // The chosen source goes; the choice falls back to the default source.
  ASSERT_TRUE(first.unplug());
  deviceListChanged();
  const QString rebind = QStringLiteral("meet mic rebind %1 -> %2 (dropout #1)").arg(first.name, second.name);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return log.contains(QStringLiteral("reason=rebind")); }, 20s))
      << log.allText().toStdString();
  EXPECT_TRUE(log.contains(rebind));
  EXPECT_TRUE(log.contains(QStringLiteral("MEET_MIC_REBIND n=1 reason=device")));
  EXPECT_TRUE(log.contains(QStringLiteral("MEET_MIC_MODE mode=raw channels=1 builtin=0 reason=rebind")));

  // The second source is heard for a while.
  const auto rebound = Clock::shared().monotonicNow() + 2s;
  ASSERT_TRUE(waitForSound(*recorder, rebound));

  const TrackResult result = runTask(recorder->stop(), 30s);
  EXPECT_EQ(result.dropoutCount, 1);
  EXPECT_TRUE(result.finishedCleanly);
  EXPECT_TRUE(log.contains(QStringLiteral(" 1 dropouts, mode raw")));

  const std::vector<float> samples = ToneAnalysis::loudSpan(decodeMicTrack(trackPath()));
  ASSERT_GT(samples.size(), 32000u);
  EXPECT_EQ(ToneAnalysis::dominantFrequency(micSlice(samples, 0, 8000)), 1000);
  EXPECT_EQ(ToneAnalysis::dominantFrequency(micSlice(samples, samples.size() - 8000, 8000)), 2000);
  ASSERT_EQ(telemetry.events().size(), 2u);
  EXPECT_EQ(telemetry.events()[1].value("reason"), QStringLiteral("rebind"));
}

TEST_F(MicTrackRecorderTest, RoutingNoticesThatLeaveNothingToRebindCountNothing) {
  struct Case {
    const char* name;
    std::function<void()> notice;
    QString line;  // what the recorder makes of it
  };
  const std::vector<Case> cases = {
      // The same source, still there.
      {"unchanged", [] { deviceListChanged(); }, QStringLiteral("meet mic routing change leaves ")},
      // No built-in microphone on the test server: the choice resolves to nothing.
      {"nothing resolves",
       [] {
         MicrophoneRoutingManager::shared().setSavedSelection(MicrophoneSelection::builtInSelection());
         TestEnvironment::processEvents();
       },
       QStringLiteral("meet mic device lost, no replacement yet")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SineMic mic(modules, 1000);
    ASSERT_TRUE(mic.plugged());
    choose(mic.name);
    LogCapture log;

    auto recorder = MicTrackRecorder::create(parameters());
    ASSERT_TRUE(recorder->start(trackPath(), Clock::shared().monotonicNow()));
    ASSERT_TRUE(waitForSound(*recorder));
    c.notice();
    // A notice still queued when stop() begins is dropped: wait for this one.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return log.contains(c.line); }, 20s)) << log.allText().toStdString();
    const TrackResult result = runTask(recorder->stop(), 30s);
    EXPECT_EQ(result.dropoutCount, 0);
    EXPECT_FALSE(log.contains(QStringLiteral("meet mic rebind")));
    EXPECT_FALSE(log.contains(QStringLiteral("MEET_MIC_REBIND")));
    EXPECT_EQ(micLineCount(log, QStringLiteral("MEET_MIC_MODE")), 1);
  }
}

TEST_F(MicTrackRecorderTest, ALayoutChangeThatCallsForVoiceProcessingRebuildsOnceAfterTheBurst) {
  struct Case {
    const char* name;
    bool voiceProcessingFails;
    int64_t channelsAtStart;
    int rebuilds;
  };
  const std::vector<Case> cases = {
      {"raw source gains channels", false, 1, 1},
      // Voice processing already failed on this source: it stays raw.
      {"after a failure", true, 2, 0},
  };
  const MeetMicModeRules rules{.voiceProcessedCaptureEnabled = true, .callModeChannelThreshold = 1, .builtInOnly = false};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock& clock = installManualClock();
    SineMic mic(modules, 1000);
    ASSERT_TRUE(mic.plugged());
    choose(mic.name);
    VoiceProcessedMicCapture::setForcedFailureForTesting(c.voiceProcessingFails ? std::optional<int>(-2)
                                                                                : std::nullopt);
    LogCapture log;
    // No source here changes its channels in place; the count stands in for it.
    auto channels = std::make_shared<std::atomic<int64_t>>(c.channelsAtStart);
    auto recorder = MicTrackRecorder::create(parameters(rules), {}, [channels](const QString&) { return channels->load(); });
    ASSERT_TRUE(recorder->start(trackPath(), clock.monotonicNow()));
    ASSERT_TRUE(log.contains(QStringLiteral("MEET_MIC_MODE mode=raw")));
    ASSERT_TRUE(waitForSound(*recorder));
    *channels = 2;

    const QString scheduled = QStringLiteral("meet mic layout change");
    const auto changeLayout = [&](int volume) {
      const int before = micLineCount(log, scheduled);
      ASSERT_TRUE(PulseModules::pactl({"set-source-volume", mic.name, QStringLiteral("%1%").arg(volume)}));
      ASSERT_TRUE(TestEnvironment::waitUntil([&] { return micLineCount(log, scheduled) > before; }));
    };
    changeLayout(50);
    clock.advance(400ms);
    changeLayout(60);
    // Past the first change's debounce but not the second's: still waiting.
    clock.advance(400ms);
    EXPECT_EQ(clock.activeTimerCount(500ms, false), 1u);
    clock.advance(100ms);

    // Moving the clock on in case the server reported one more change of
    // its own.
    const auto waitForLine = [&](const QString& line) {
      return TestEnvironment::waitUntil(
          [&] {
            if (log.contains(line)) return true;
            clock.advance(100ms);
            return false;
          },
          20s);
    };
    if (c.rebuilds > 0) {
      ASSERT_TRUE(waitForLine(
          QStringLiteral("MEET_MIC_MODE mode=voiceProcessed channels=2 builtin=0 reason=rebind")))
          << log.allText().toStdString();
      EXPECT_TRUE(log.contains(QStringLiteral("MEET_MIC_REBIND n=1 reason=mode")));
    } else {
      ASSERT_TRUE(waitForLine(QStringLiteral("meet mic mode check keeps raw (the device calls for voiceProcessed)")))
          << log.allText().toStdString();
    }
    const TrackResult result = runTask(recorder->stop(), 30s);
    EXPECT_EQ(result.dropoutCount, c.rebuilds);
    EXPECT_EQ(micLineCount(log, QStringLiteral("reason=mode")), c.rebuilds);
  }
}

TEST_F(MicTrackRecorderTest, StopWaitsForARebindUnderWayAndEndsTheCaptureItBuilt) {
  SineMic first(modules, 1000);
  SineMic second(modules, 2000);
  ASSERT_TRUE(first.plugged() && second.plugged());
  ASSERT_TRUE(PulseModules::pactl({"set-default-source", second.name}));
  choose(first.name);

  auto gate = std::make_shared<WatchedCapture::Gate>();
  std::vector<std::shared_ptr<WatchedCapture::Record>> units;
  std::mutex unitsMutex;
  auto recorder = MicTrackRecorder::create(parameters(), [&](MeetMicMode) {
    auto record = std::make_shared<WatchedCapture::Record>();
    std::lock_guard lock(unitsMutex);
    units.push_back(record);
    return std::make_unique<WatchedCapture>(gate, record);
  });
  ASSERT_TRUE(recorder->start(trackPath(), Clock::shared().monotonicNow()));
  ASSERT_TRUE(waitForSound(*recorder));

  gate->close();
  ASSERT_TRUE(first.unplug());
  deviceListChanged();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return gate->wasEntered(); }, 20s));

  auto stopped = std::make_shared<std::optional<TrackResult>>();
  auto stopping = recorder->stop().then([stopped](TrackResult r) { stopped->emplace(r); });
  TestEnvironment::processEvents();
  EXPECT_FALSE(stopped->has_value()) << "stop finished while the rebind was still building";

  gate->open();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return stopped->has_value(); }, 30s));
  EXPECT_EQ((*stopped)->dropoutCount, 1);
  EXPECT_TRUE((*stopped)->finishedCleanly);

  std::lock_guard lock(unitsMutex);
  ASSERT_EQ(units.size(), 2u);
  for (const auto& unit : units) {
    EXPECT_FALSE(unit->running);
    EXPECT_TRUE(unit->disposed);
    EXPECT_FALSE(unit->hasCallback);
  }
}

TEST_F(MicTrackRecorderTest, TerminateNowLeavesAFinishedTrackAndStopsFollowingTheChoice) {
  SineMic first(modules, 1000);
  SineMic second(modules, 2000);
  ASSERT_TRUE(first.plugged() && second.plugged());
  ASSERT_TRUE(PulseModules::pactl({"set-default-source", second.name}));
  choose(first.name);
  LogCapture log;

  auto recorder = MicTrackRecorder::create(parameters());
  ASSERT_TRUE(recorder->start(trackPath(), Clock::shared().monotonicNow()));
  ASSERT_TRUE(waitForSound(*recorder));
  ASSERT_TRUE(waitForBytes(8000));

  recorder->terminateNow();
  EXPECT_FALSE(recorder->lastSoundAt().has_value());
  EXPECT_TRUE(log.contains(QStringLiteral("MEET_WRITER_FINISH kind=mic")));
  const qint64 bytes = QFileInfo(trackPath()).size();

  // A routing change after the end rebinds nothing.
  ASSERT_TRUE(first.unplug());
  deviceListChanged();
  const TrackResult result = runTask(recorder->stop());
  EXPECT_EQ(result.dropoutCount, 0);
  EXPECT_FALSE(log.contains(QStringLiteral("meet mic rebind")));
  EXPECT_EQ(QFileInfo(trackPath()).size(), bytes);

  const std::vector<float> samples = ToneAnalysis::loudSpan(decodeMicTrack(trackPath()));
  ASSERT_GT(samples.size(), 8000u);
  EXPECT_EQ(ToneAnalysis::dominantFrequency(micSlice(samples, 0, 8000)), 1000);
}

// Both captures heard the source for a moment, or the gap was padded:
// what is said while a rebind builds its capture is on the track whole and
// where it was said, and so is what follows.
TEST_F(MicTrackRecorderTest, SpeechWhileARebindBuildsIsKeptWholeAndInPlace) {
  struct Case {
    const char* name;
    bool modeChange;  // else another source is chosen
  };
  const MeetMicModeRules rules{.voiceProcessedCaptureEnabled = true, .callModeChannelThreshold = 1, .builtInOnly = false};
  for (const Case c : {Case{"another source", false}, Case{"voice processing", true}}) {
    SCOPED_TRACE(c.name);
    PlayedMic first(modules);
    PlayedMic second(modules);
    ASSERT_TRUE(first.plugged() && second.plugged());
    choose(first.name);
    LogCapture log;

    auto gate = std::make_shared<WatchedCapture::Gate>();
    auto channels = std::make_shared<std::atomic<int64_t>>(1);
    auto recorder = MicTrackRecorder::create(
        parameters(rules),
        [gate](MeetMicMode) { return std::make_unique<WatchedCapture>(gate, std::make_shared<WatchedCapture::Record>()); },
        [channels](const QString&) { return channels->load(); });
    const auto sessionStart = Clock::shared().monotonicNow();
    const auto sinceStart = [&] { return double((Clock::shared().monotonicNow() - sessionStart).count()) / 1000; };
    ASSERT_TRUE(recorder->start(trackPath(), sessionStart));
    ASSERT_TRUE(first.player->play(0.3, 1000));
    ASSERT_TRUE(waitForSound(*recorder));

    // The replacement is held in its set-up while the user speaks.
    gate->close();
    if (c.modeChange) {
      *channels = 2;
      ASSERT_TRUE(PulseModules::pactl({"set-source-volume", first.name, "50%"}));
    } else {
      choose(second.name);
    }
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return gate->wasEntered(); }, 20s));
    std::vector<double> playedAt;
    const auto speak = [&](const PlayedMic& mic, double seconds, double frequency) {
      playedAt.push_back(sinceStart());
      ASSERT_TRUE(mic.player->play(seconds, frequency));
    };
    speak(first, 1.0, 2000);
    gate->open();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return log.contains(QStringLiteral("reason=rebind")); }, 20s))
        << log.allText().toStdString();

    speak(c.modeChange ? first : second, 0.5, 3000);
    const TrackResult result = runTask(recorder->stop(), 30s);
    EXPECT_EQ(result.dropoutCount, 1);

    const std::vector<float> track = track_test::decode(trackPath());
    const std::vector<std::pair<double, double>> tones = {{2000, 1.0}, {3000, 0.5}};
    for (std::size_t i = 0; i < tones.size(); ++i) {
      SCOPED_TRACE(tones[i].first);
      const ToneSpan span = toneSpan(track, tones[i].first);
      EXPECT_NEAR(double(span.first) / 16000, playedAt[i], 0.3);
      EXPECT_NEAR(double(span.sounding) / 16000, tones[i].second, 0.1);
    }
  }
}

// Both captures read once a paced interval as long as the shipped pad
// threshold, so every read a little late brought a block longer than it:
// silence was padded inside the sound and the rest of the track moved on,
// and the microphone's first block went on where it arrived: a read and its
// source's latency late. A tone played into
// the output that both tracks hear (the microphone is that output's
// monitor, as a room would be) sounds without a break on both, where it
// was played.
TEST_F(MicTrackRecorderTest, BothTracksHoldAContinuousToneWholeAndOnTime) {
  PlayedMic room(modules);
  ASSERT_TRUE(room.plugged());
  ASSERT_TRUE(PulseModules::pactl({"set-default-sink", room.sink}));
  const std::shared_ptr<void> restoreOutput(nullptr, [](void*) {
    PulseModules::pactl({"set-default-sink", QString::fromUtf8(PulseTest::sinkName())});
  });
  choose(room.name);
  LogCapture log;
  constexpr double shippedThresholdMs = 200;
  MicTrackRecorder::Parameters p = parameters();
  p.padThresholdMs = shippedThresholdMs;
  auto mic = MicTrackRecorder::create(p);
  auto system = SystemAudioTrackRecorder::create(48, 30, 1.0, 10, shippedThresholdMs, 240, -50);
  const QString systemPath = QDir(TestEnvironment::homeDir()).filePath(QStringLiteral("system.m4a"));
  const auto sessionStart = Clock::shared().monotonicNow();
  ASSERT_TRUE(mic->start(trackPath(), sessionStart));
  ASSERT_TRUE(system->start(systemPath, sessionStart));
  // Both captures record before the tone: a new record stream may hold its
  // first blocks back a while.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return system->countersForTesting().capturedFrames >= 48000; }, 20s));
  ASSERT_TRUE(room.player->play(0.2, 500));
  ASSERT_TRUE(waitForSound(*mic));
  const double playedAt = double((Clock::shared().monotonicNow() - sessionStart).count()) / 1000;
  constexpr double toneSeconds = 4;
  ASSERT_TRUE(room.player->play(toneSeconds, 2000));
  const TrackResult micResult = runTask(mic->stop(), 30s);
  const TrackResult systemResult = runTask(system->stop(), 30s);
  EXPECT_EQ(micResult.dropoutCount, 0);
  EXPECT_EQ(systemResult.dropoutCount, 0);

  // Both captures time their blocks by the server's timing, so neither
  // track keeps its source's latency (the microphone's was about 0.12 s),
  // nor moves for a read that comes late.
  std::vector<double> onsets;
  for (const QString& path : {trackPath(), systemPath}) {
    SCOPED_TRACE(path.toStdString());
    const std::vector<float> track = track_test::decode(path);
    const ToneSpan span = toneSpan(track, 2000);
    ASSERT_LT(span.first, track.size());
    onsets.push_back(double(span.first) / 16000);
    EXPECT_NEAR(onsets.back(), playedAt, 0.05);
    // No 10 ms inside the tone is silent (its coded edges aside).
    const std::size_t end = std::min(track.size(), span.first + std::size_t(toneSeconds * 16000));
    for (std::size_t at = span.first + 1024; at + 160 + 1024 <= end; at += 160) {
      ASSERT_GT(track_test::rms(std::span(track).subspan(at, 160)), 0.05) << "at " << double(at) / 16000 << " s";
    }
  }
  EXPECT_NEAR(onsets[0], onsets[1], 0.05);
}

// The microphone and the output as a meeting has them: two sinks with
// their own latencies, nothing playing when the recording starts, and
// speech soon after. Each track is placed by its first block, so a first
// block timed as it was read (a report of nothing captured yet) put the
// whole microphone track a read late against the output's. A burst played
// on both at once lands at one moment on both tracks.
TEST_F(MicTrackRecorderTest, ABurstPlayedOnBothSidesAtOnceLandsTogetherOnBothTracks) {
  constexpr double shippedThresholdMs = 200;
  constexpr double burstSeconds = 0.3;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    PlayedMic room(modules, 16000);
    PlayedMic output(modules);
    ASSERT_TRUE(room.plugged() && output.plugged());
    room.player.reset();
    output.player.reset();
    ASSERT_TRUE(PulseModules::pactl({"set-default-source", room.name}));
    ASSERT_TRUE(PulseModules::pactl({"set-default-sink", output.sink}));
    const std::shared_ptr<void> restoreOutput(nullptr, [](void*) {
      PulseModules::pactl({"set-default-sink", QString::fromUtf8(PulseTest::sinkName())});
    });
    choose(room.name);
    MicTrackRecorder::Parameters p = parameters();
    p.padThresholdMs = shippedThresholdMs;
    auto mic = MicTrackRecorder::create(p);
    auto system = SystemAudioTrackRecorder::create(48, 30, 1.0, 10, shippedThresholdMs, 240, -50);
    const QString systemPath = QDir(TestEnvironment::homeDir()).filePath(QStringLiteral("system.m4a"));
    QFile::remove(trackPath());
    QFile::remove(systemPath);
    const auto sessionStart = Clock::shared().monotonicNow();
    const auto sinceStart = [&] { return double((Clock::shared().monotonicNow() - sessionStart).count()) / 1000; };
    ASSERT_TRUE(mic->start(trackPath(), sessionStart));
    ASSERT_TRUE(system->start(systemPath, sessionStart));
    // The speech starts with the recording, on players that come with it.
    TonePlayer onRoom(room.sink.toUtf8());
    TonePlayer onOutput(output.sink.toUtf8());
    ASSERT_TRUE(onRoom.isReady() && onOutput.isReady());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return sinceStart() > 0.3; }, 20s));

    // Both players write at one moment; each is heard a few ms after.
    std::latch ready(3);
    std::atomic<bool> playedBoth{true};
    const auto playOn = [&](TonePlayer& player, double frequency) {
      return std::thread([&, frequency] {
        ready.arrive_and_wait();
        if (!player.play(burstSeconds, frequency)) playedBoth = false;
      });
    };
    std::thread micSide = playOn(onRoom, 2000);
    std::thread outputSide = playOn(onOutput, 3000);
    ready.arrive_and_wait();
    const double playedAt = sinceStart();
    micSide.join();
    outputSide.join();
    ASSERT_TRUE(playedBoth.load());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return sinceStart() > playedAt + 1.5; }, 20s));
    runTask(mic->stop(), 30s);
    runTask(system->stop(), 30s);

    std::vector<double> onsets;
    for (const auto& [path, frequency] : {std::pair{trackPath(), 2000.0}, std::pair{systemPath, 3000.0}}) {
      SCOPED_TRACE(path.toStdString());
      const std::vector<float> track = track_test::decode(path);
      const ToneSpan span = toneSpan(track, frequency);
      ASSERT_LT(span.first, track.size());
      onsets.push_back(double(span.first) / 16000);
    }
    // Where a fresh null sink "plays" its first sound is its own affair (it
    // renders ahead, up to its longest latency); both tracks must agree.
    EXPECT_NEAR(onsets[0], onsets[1], 0.05) << "played at " << playedAt << " s, microphone at " << onsets[0] << " s, output at " << onsets[1] << " s";
  }
}

// The first 10 ms from `from` seconds on at which a tone of `frequency`
// sounds over the room's 1 kHz tone, in seconds; none when it never does.
std::optional<double> onsetOver1kHz(const std::vector<float>& track, double frequency, double from) {
  constexpr std::size_t window = 160;
  for (auto at = std::size_t(from * 16000) / window * window; at + window <= track.size(); at += window) {
    const std::vector<float> part(track.begin() + std::ptrdiff_t(at), track.begin() + std::ptrdiff_t(at + window));
    if (ToneAnalysis::powerAt(part, frequency) > 0.25 * ToneAnalysis::powerAt(part, 1000)) return double(at) / 16000;
  }
  return std::nullopt;
}

// Both tracks record a tone that never stops, in a room both hear, while
// `disturb` runs mid-tone; then a marker is played. Neither track has a
// hole, each is as long as the recording, and the marker lies where it was
// played on both.
void expectWholeAndInStep(MicTrackRecorderTest& test, PulseModules& modules, const std::function<void()>& disturb) {
  PlayedMic room(modules);
  ASSERT_TRUE(room.plugged());
  const std::optional<unsigned> sine =
      modules.load(QStringLiteral("module-sine"), {"sink=" + room.sink, QStringLiteral("frequency=1000")});
  ASSERT_TRUE(sine);
  const std::shared_ptr<void> stopSine(nullptr, [&](void*) { modules.unload(*sine); });
  ASSERT_TRUE(PulseModules::pactl({"set-default-sink", room.sink}));
  const std::shared_ptr<void> restoreOutput(nullptr, [](void*) {
    PulseModules::pactl({"set-default-sink", QString::fromUtf8(PulseTest::sinkName())});
  });
  test.chooseSource(room.name);
  constexpr double shippedThresholdMs = 200;
  MicTrackRecorder::Parameters p = test.recorderParameters();
  p.padThresholdMs = shippedThresholdMs;
  auto mic = MicTrackRecorder::create(p);
  auto system = SystemAudioTrackRecorder::create(48, 30, 1.0, 10, shippedThresholdMs, 240, -50);
  const QString micPath = test.micTrackPath();
  const QString systemPath = QDir(TestEnvironment::homeDir()).filePath(QStringLiteral("system.m4a"));
  QFile::remove(micPath);
  QFile::remove(systemPath);
  const auto sessionStart = Clock::shared().monotonicNow();
  const auto sinceStart = [&] { return double((Clock::shared().monotonicNow() - sessionStart).count()) / 1000; };
  ASSERT_TRUE(mic->start(micPath, sessionStart));
  ASSERT_TRUE(system->start(systemPath, sessionStart));
  // A sink nobody played into holds its first sound back a while.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return mic->lastSoundAt() && system->lastSoundAt(); }, 20s));
  const double soundingAt = sinceStart();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return sinceStart() > soundingAt + 1; }, 20s));

  disturb();
  // The server reports every second and a half at most: a few come after
  // the disturbance before the marker.
  const double disturbedAt = sinceStart();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return sinceStart() > disturbedAt + 4; }, 20s));
  const double playedAt = sinceStart();
  ASSERT_TRUE(room.player->play(0.3, 3000));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return sinceStart() > playedAt + 1.5; }, 20s));
  const double stoppedAt = sinceStart();
  // Side by side, as the session controller stops them: one after the
  // other, the system capture recorded on while the microphone's file was
  // finished and synced, which a busy disk held up for over 0.3 s.
  auto micStopping = mic->stop();
  auto systemStopping = system->stop();
  const TrackResult micResult = runTask(std::move(micStopping), 30s);
  const TrackResult systemResult = runTask(std::move(systemStopping), 30s);
  EXPECT_EQ(micResult.dropoutCount, 0);
  EXPECT_EQ(systemResult.dropoutCount, 0);

  std::vector<double> onsets;
  for (const QString& path : {micPath, systemPath}) {
    SCOPED_TRACE(path.toStdString());
    const std::vector<float> track = track_test::decode(path);
    EXPECT_NEAR(double(track.size()) / 16000, stoppedAt, 0.3);
    // No 10 ms of the tone is silent, from its first capture (after the
    // start) to the end, their coded edges aside.
    const auto silent = [&](std::size_t at) { return track_test::rms(std::span(track).subspan(at, 160)) <= 0.05; };
    std::size_t first = 0;
    while (first + 160 <= track.size() && silent(first)) first += 160;
    ASSERT_LT(double(first) / 16000, soundingAt);
    std::optional<double> hole;
    for (std::size_t at = first + 1024; !hole && at + 160 + 2048 <= track.size(); at += 160) {
      if (silent(at)) hole = double(at) / 16000;
    }
    EXPECT_FALSE(hole) << "silent at " << hole.value_or(0) << " s";
    const std::optional<double> onset = onsetOver1kHz(track, 3000, disturbedAt);
    ASSERT_TRUE(onset);
    EXPECT_NEAR(*onset, playedAt, 0.1);
    onsets.push_back(*onset);
  }
  EXPECT_NEAR(onsets[0], onsets[1], 0.05);
}

// The microphone paused and resumed: its source suspended (as a user or
// the server's idle rule does), or the room's output it hears, which
// stalls it without a word. The blocks after the resume were timed by a
// report from before the pause, as if they followed the audio before it,
// so the first of them went on before the pause's silence; and a pause
// under the pad threshold, its gap in the times taken for jitter, went
// without its silence, the rest of the track early by it. The tone stops
// on the track where the pause began and sounds again where it ended.
TEST_F(MicTrackRecorderTest, AMicrophonePausedAndResumedKeepsItsSilenceWhereThePauseWas) {
  struct Case {
    const char* name;
    bool wholeRoom;  // the room's output suspended, else the microphone
    double pause;
  };
  const Case cases[] = {{"the microphone for 3 s", false, 3},
                        {"the room for 1 s", true, 1},
                        {"the room for 3 s", true, 3},
                        {"the room for 0.15 s", true, 0.15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A room with a tone that never stops: a source of its own would make
    // up the audio it missed when resumed.
    PlayedMic mic(modules);
    ASSERT_TRUE(mic.plugged());
    const std::optional<unsigned> sine =
        modules.load(QStringLiteral("module-sine"), {"sink=" + mic.sink, QStringLiteral("frequency=1000")});
    ASSERT_TRUE(sine);
    const std::shared_ptr<void> stopSine(nullptr, [&](void*) { modules.unload(*sine); });
    choose(mic.name);
    QFile::remove(trackPath());
    auto recorder = MicTrackRecorder::create(parameters());
    const auto sessionStart = Clock::shared().monotonicNow();
    const auto sinceStart = [&] { return double((Clock::shared().monotonicNow() - sessionStart).count()) / 1000; };
    ASSERT_TRUE(recorder->start(trackPath(), sessionStart));
    ASSERT_TRUE(waitForSound(*recorder));
    // The server reports its timing every second and a half at the most:
    // one comes while the source runs.
    const double soundingAt = sinceStart();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return sinceStart() > soundingAt + 2; }, 20s));

    const double suspending = sinceStart();
    const QStringList suspend = c.wholeRoom ? QStringList{"suspend-sink", mic.sink} : QStringList{"suspend-source", mic.name};
    ASSERT_TRUE(PulseModules::pactl(suspend + QStringList{"1"}));
    const double suspendedAt = (suspending + sinceStart()) / 2;
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return sinceStart() > suspendedAt + c.pause; }, 20s));
    const double resuming = sinceStart();
    ASSERT_TRUE(PulseModules::pactl(suspend + QStringList{"0"}));
    const double resumedAt = (resuming + sinceStart()) / 2;
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return sinceStart() > resumedAt + 3; }, 20s));
    runTask(recorder->stop(), 30s);

    const std::vector<float> track = track_test::decode(trackPath());
    const auto silent = [&](std::size_t at) { return track_test::rms(std::span(track).subspan(at, 160)) <= 0.05; };
    // The first silence after the tone began, and where the tone comes back.
    std::size_t at = std::size_t(soundingAt * 16000) / 160 * 160;
    while (at + 160 <= track.size() && !silent(at)) at += 160;
    const double silentFrom = double(at) / 16000;
    while (at + 160 <= track.size() && silent(at)) at += 160;
    const double soundingAgain = double(at) / 16000;
    EXPECT_NEAR(silentFrom, suspendedAt, 0.15);
    EXPECT_NEAR(soundingAgain, resumedAt, 0.15);
    // Nothing missing after it, nothing put twice: the track ends at the stop.
    EXPECT_GT(double(track.size()) / 16000, resumedAt + 2.7);
  }
}

// The wall clock stepped as a time service or the user sets it. The
// microphone's blocks were timed by the server's reports aged on the wall
// clock: a step forward padded as much silence into the tone and put the
// rest of the microphone track that far behind the system track.
TEST_F(MicTrackRecorderTest, AWallClockStepNeitherAddsAudioNorMovesATrack) {
  struct Case {
    const char* name;
    std::chrono::milliseconds step;
  };
  const Case cases[] = {{"1.5 s forward", 1500ms}, {"9 s forward", 9000ms}, {"90 s back", -90000ms}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SteppedWallClock::Reset resetClock;
    ASSERT_NO_FATAL_FAILURE(expectWholeAndInStep(*this, modules, [&] { SteppedWallClock::step(c.step); }));
  }
}

// The process held up a while (swap, a starved machine; here SIGSTOP): the
// system track's blocks after a capture's first were padded up to the
// clock reading of their arrival, so the backlog read after the stall came
// after silence inside the sound, and the rest of the system track late.
TEST_F(MicTrackRecorderTest, AProcessHeldUpNeitherAddsAudioNorMovesATrack) {
  for (const char* held : {"0.6", "1.0"}) {
    SCOPED_TRACE(held);
    ASSERT_NO_FATAL_FAILURE(expectWholeAndInStep(*this, modules, [&] {
      const QString pid = QString::number(QCoreApplication::applicationPid());
      QProcess::execute(QStringLiteral("sh"),
                        {"-c", QStringLiteral("kill -STOP %1; sleep %2; kill -CONT %1").arg(pid, QLatin1String(held))});
    }));
  }
}

}  // namespace
