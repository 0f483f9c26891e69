#include "meetings/record/system_audio_track_recorder.h"

#include "account/account_telemetry.h"
#include "core/telemetry.h"
#include "meetings/record/meet_track_reader.h"
#include "platform/base/clock.h"
#include "platform/pulse/default_output_watch.h"
#include "platform/pulse/pulse_context.h"
#include "tests/support/coro.h"
#include "tests/support/manual_clock.h"
#include "tests/support/pulse_modules.h"
#include "tests/support/pulse_test_support.h"
#include "tests/support/test_environment.h"
#include "tests/support/tone_player.h"
#include "tests/support/tone_analysis.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>

using namespace std::chrono_literals;

namespace {

using Step = SystemAudioTrackRecorder::BuildStep;

constexpr int kSinkRate = 48000;

// The tap's telemetry, kept here and sent nowhere.
class TapTelemetry : public TelemetryBackend {
 public:
  TapTelemetry() {
    Telemetry::setBackendProvider([this] { return this; });
  }
  ~TapTelemetry() override {
    installAccountTelemetry();
  }

  bool isUsageDataSharingEnabled() const override { return true; }
  void trackEvent(EventType event, QVariantMap properties) override {
    std::lock_guard lock(mutex_);
    if (event == EventType::meetingTapRebuilt) reasons_.push_back(properties.value(QStringLiteral("reason")).toString());
  }
  void sendEvent(EventType event, QVariantMap properties, std::function<void(bool)> completion) override {
    trackEvent(event, std::move(properties));
    if (completion) completion(true);
  }
  void sendSessionData(const SessionRecord&) override {}
  QString deviceID() const override { return QStringLiteral("device"); }
  std::optional<QString> currentAccessToken() const override { return std::nullopt; }

  QStringList rebuildReasons() const {
    std::lock_guard lock(mutex_);
    return reasons_;
  }

 private:
  mutable std::mutex mutex_;
  QStringList reasons_;
};

// The diagnostics lines that start with `tag`, with their log level.
std::vector<Log::Record> eventLines(const LogCapture& log, const QString& tag) {
  std::vector<Log::Record> out;
  for (const Log::Record& record : log.records()) {
    if (record.category == QLatin1String("diagnostics") && record.message.startsWith(tag)) out.push_back(record);
  }
  return out;
}

QStringList eventMessages(const LogCapture& log, const QString& tag) {
  QStringList out;
  for (const Log::Record& record : eventLines(log, tag)) out << record.message;
  return out;
}

// How many rebuilds the log reports for each reason.
std::map<std::string, int> rebuildsByReason(const LogCapture& log) {
  std::map<std::string, int> counts;
  for (const QString& message : eventMessages(log, QStringLiteral("MEET_TAP_REBUILD "))) {
    ++counts[message.section(QStringLiteral(" reason="), 1).toStdString()];
  }
  return counts;
}

// Whether the last rebuild's capture has taken over: its first block came
// after the rebuild began.
bool rebuildDelivered(const LogCapture& log) {
  bool delivered = true;
  for (const Log::Record& record : log.records()) {
    if (record.message.startsWith(QStringLiteral("meet system tap rebuild #"))) delivered = false;
    if (record.message == QStringLiteral("meet system tap replaced by its rebuild")) delivered = true;
  }
  return delivered;
}

// The track as the mixer reads it; empty when it cannot be read.
std::vector<float> decodeTrack(const QString& path) {
  auto reader = MeetTrackReader::open(path);
  if (!reader) return {};
  std::vector<float> samples;
  std::vector<float> block(16000);
  for (;;) {
    auto got = (*reader)->read(block);
    if (!got || *got == 0) break;
    samples.insert(samples.end(), block.begin(), block.begin() + *got);
  }
  return samples;
}

// How many of our connections the server still lists.
int ourClients() {
  const auto out = PulseTest::pactl({QStringLiteral("list"), QStringLiteral("clients")});
  if (!out) return -1;
  return int(out->count(QStringLiteral("application.name = \"Zoved system audio\"")) +
             out->count(QStringLiteral("application.name = \"Zoved output watch\"")));
}

// The loud stretches of a track as [first, last) sample, those apart by
// less than 50 ms taken as one.
std::vector<std::pair<std::size_t, std::size_t>> loudRuns(const std::vector<float>& track) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t i = 0; i < track.size(); ++i) {
    if (!ToneAnalysis::loud(track[i])) continue;
    if (!runs.empty() && i - runs.back().second < 800) {
      runs.back().second = i + 1;
    } else {
      runs.emplace_back(i, i + 1);
    }
  }
  return runs;
}

class SystemAudioTrackRecorderTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!PulseModules::serverAvailable()) GTEST_SKIP() << "needs the PulseAudio server of scripts/test";
    sink = plugSink();
    ASSERT_FALSE(sink.isEmpty());
    ASSERT_TRUE(PulseTest::pactl({QStringLiteral("set-default-sink"), sink}));
    trackPath = QDir(TestEnvironment::homeDir()).filePath(QStringLiteral("system.m4a"));
  }

  void TearDown() override {
    if (!PulseModules::serverAvailable()) return;
    PulseTest::pactl({QStringLiteral("set-default-sink"), QString::fromUtf8(PulseTest::sinkName())});
  }

  // A null sink of its own, so that nothing else plays into what is recorded.
  QString plugSink() {
    const QString name = PulseModules::uniqueName(QStringLiteral("zoved_meeting_out"));
    if (!modules.load(QStringLiteral("module-null-sink"),
                      {"sink_name=" + name, "format=float32le", QStringLiteral("rate=%1").arg(kSinkRate),
                       QStringLiteral("channels=2")})) {
      return {};
    }
    return name;
  }

  std::shared_ptr<SystemAudioTrackRecorder> makeRecorder(double watchdogSeconds = 5) {
    return SystemAudioTrackRecorder::create(64, watchdogSeconds, 1.0, 5.0, 500, 240, -50);
  }

  // Plays a tone of `seconds` into the default output and waits for the player to end.
  void playTone(double seconds, double frequency = 1000) {
    const QString wav = QDir(TestEnvironment::homeDir()).filePath(QStringLiteral("tone_%1.wav").arg(++tones));
    ASSERT_TRUE(PulseTest::writeToneWav(wav, seconds, frequency, 0.5));
    QProcess player;
    player.start(QStringLiteral("paplay"), {wav});
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return player.state() == QProcess::NotRunning; }, 20s));
    ASSERT_EQ(player.exitCode(), 0) << player.readAllStandardError().toStdString();
  }

  // Waits until the capture has handed over `seconds` more of audio.
  bool waitForCapturedSeconds(SystemAudioTrackRecorder& recorder, double seconds) {
    const int64_t target = recorder.countersForTesting().capturedFrames + int64_t(seconds * kSinkRate);
    return TestEnvironment::waitUntil([&] { return recorder.countersForTesting().capturedFrames >= target; }, 30s);
  }

  PulseModules modules;
  QString sink;
  QString trackPath;
  LogCapture log;
  TapTelemetry telemetry;
  int tones = 0;
};

TEST_F(SystemAudioTrackRecorderTest, ToneIntoTheDefaultOutputIsHeardInTheTrack) {
  auto recorder = makeRecorder();
  const auto sessionStart = Clock::shared().monotonicNow();
  ASSERT_TRUE(recorder->start(trackPath, sessionStart));
  EXPECT_TRUE(log.contains(QStringLiteral("meet system-audio recorder started")));
  EXPECT_TRUE(log.contains(QStringLiteral("meet system tap started (format 48000 Hz, 2 ch float32")));

  playTone(1.0);
  ASSERT_TRUE(waitForCapturedSeconds(*recorder, 0.3));
  EXPECT_TRUE(recorder->lastSoundAt().has_value());
  const double wallSeconds = double((Clock::shared().monotonicNow() - sessionStart).count()) / 1000;

  const TrackResult result = runTask(recorder->stop(), 30s);
  EXPECT_EQ(result.fileURL, trackPath);
  EXPECT_TRUE(result.finishedCleanly);
  EXPECT_EQ(result.dropoutCount, 0);
  EXPECT_EQ(result.bytes, QFileInfo(trackPath).size());
  EXPECT_NEAR(result.durationSeconds, wallSeconds, 1.0);
  EXPECT_FALSE(recorder->lastSoundAt().has_value());

  const std::vector<float> track = decodeTrack(trackPath);
  ASSERT_FALSE(track.empty());
  EXPECT_EQ(ToneAnalysis::dominantFrequency(ToneAnalysis::loudSpan(track)), 1000);
  EXPECT_NEAR(double(ToneAnalysis::soundingLength(track)), 16000.0, 1600.0);

  const auto lines = eventLines(log, QStringLiteral("MEET_SYSTEM_TRACK "));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, Log::Level::Default);
  EXPECT_TRUE(lines[0].message.contains(QStringLiteral(" rebuilds=0 io_callbacks=")));
  EXPECT_FALSE(lines[0].message.endsWith(QStringLiteral(" io_callbacks=0")));
  EXPECT_TRUE(eventLines(log, QStringLiteral("MEET_TAP_REBUILD")).empty());
}

TEST_F(SystemAudioTrackRecorderTest, SilenceAfterSoundRebuildsOnceAndTheNextRebuildNeedsSoundAgain) {
  auto recorder = makeRecorder(0.5);
  ASSERT_TRUE(recorder->start(trackPath, Clock::shared().monotonicNow()));

  playTone(0.3);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return recorder->countersForTesting().rebuilds == 1; }, 20s));
  // Zeros go on long after the rebuild; the watchdog waits for sound first.
  ASSERT_TRUE(waitForCapturedSeconds(*recorder, 1.5));
  EXPECT_EQ(eventMessages(log, QStringLiteral("MEET_TAP_REBUILD")),
            QStringList{QStringLiteral("MEET_TAP_REBUILD n=1 reason=silence_watchdog")});
  EXPECT_EQ(telemetry.rebuildReasons(), QStringList{QStringLiteral("silence_watchdog")});
  EXPECT_TRUE(recorder->countersForTesting().hasCapture);

  playTone(0.3);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return recorder->countersForTesting().rebuilds == 2; }, 20s));
  EXPECT_TRUE(eventMessages(log, QStringLiteral("MEET_TAP_REBUILD"))
                  .contains(QStringLiteral("MEET_TAP_REBUILD n=2 reason=silence_watchdog")));

  const TrackResult result = runTask(recorder->stop(), 30s);
  EXPECT_EQ(result.dropoutCount, 2);
  // Both tones survive the rebuilds that followed them: 0.6 s of tone
  // once the quiet between them is left out.
  const std::vector<float> track = decodeTrack(trackPath);
  EXPECT_NEAR(double(ToneAnalysis::soundingLength(track)), 0.6 * 16000, 1600.0);
  EXPECT_EQ(ToneAnalysis::dominantFrequency(ToneAnalysis::loudSpan(track)), 1000);
}

TEST_F(SystemAudioTrackRecorderTest, ZerosFromTheStartNeverTriggerTheWatchdog) {
  auto recorder = makeRecorder(0.5);
  ASSERT_TRUE(recorder->start(trackPath, Clock::shared().monotonicNow()));
  ASSERT_TRUE(waitForCapturedSeconds(*recorder, 2.0));
  EXPECT_EQ(recorder->countersForTesting().rebuilds, 0);
  EXPECT_TRUE(eventLines(log, QStringLiteral("MEET_TAP_REBUILD")).empty());
  runTask(recorder->stop(), 30s);
}

// Blocks go straight to the input handler while the output is suspended, so
// the server adds none of its own.
TEST_F(SystemAudioTrackRecorderTest, WhatCountsAsSoundForTheWatchdog) {
  ASSERT_TRUE(PulseTest::pactl({QStringLiteral("suspend-sink"), sink, QStringLiteral("1")}));
  struct Case {
    const char* name;
    int soundAt;  // position of the one non-zero sample in the first block; -1: none
    float value;
    bool arms;
  };
  const std::vector<Case> cases = {
      {"zeros", -1, 0, false},
      {"sample 0", 0, 0.25f, true},
      {"sample 8", 8, -1e-6f, true},
      // Only every eighth sample is looked at.
      {"sample 3", 3, 0.9f, false},
      {"NaN", 16, std::numeric_limits<float>::quiet_NaN(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture caseLog;
    auto recorder = makeRecorder(0.5);
    ASSERT_TRUE(recorder->start(trackPath, Clock::shared().monotonicNow()));
    const int channels = recorder->countersForTesting().channels;
    ASSERT_EQ(channels, 2);

    std::vector<float> first(std::size_t(480 * channels), 0.0f);
    if (c.soundAt >= 0) first[std::size_t(c.soundAt)] = c.value;
    ASSERT_TRUE(recorder->handleInputForTesting(first));
    // Just short of the watchdog's half second of zeros, then past it.
    const std::vector<float> zeros(std::size_t(kSinkRate / 4 * channels), 0.0f);
    recorder->handleInputForTesting(zeros);
    EXPECT_EQ(recorder->countersForTesting().rebuilds, 0);
    recorder->handleInputForTesting(std::vector<float>(std::size_t((kSinkRate / 4 - 1) * channels), 0.0f));
    EXPECT_EQ(recorder->countersForTesting().rebuilds, 0);
    recorder->handleInputForTesting(std::vector<float>(std::size_t(channels), 0.0f));
    EXPECT_EQ(recorder->countersForTesting().rebuilds, c.arms ? 1 : 0);
    EXPECT_EQ(caseLog.contains(QStringLiteral("MEET_TAP_REBUILD n=1 reason=silence_watchdog")), c.arms);
    // Disarmed by firing: more zeros change nothing.
    recorder->handleInputForTesting(std::vector<float>(std::size_t(kSinkRate * channels), 0.0f));
    EXPECT_EQ(recorder->countersForTesting().rebuilds, c.arms ? 1 : 0);
    EXPECT_EQ(recorder->countersForTesting().ioCallbacks, 5);
    runTask(recorder->stop(), 30s);
  }
}

// With the session clock standing still the writer pads nothing, so the
// track holds exactly the blocks that were written.
TEST_F(SystemAudioTrackRecorderTest, TheSilentBlockThatFiresTheWatchdogIsNotWritten) {
  ASSERT_TRUE(PulseTest::pactl({QStringLiteral("suspend-sink"), sink, QStringLiteral("1")}));
  ManualClock& clock = installManualClock();
  auto recorder = makeRecorder(0.5);
  ASSERT_TRUE(recorder->start(trackPath, clock.monotonicNow()));
  ASSERT_EQ(recorder->countersForTesting().channels, 2);
  const auto quarter = std::size_t(kSinkRate / 4 * 2);
  std::vector<float> tone(quarter);  // both channels alike
  for (std::size_t i = 0; i < quarter; ++i) tone[i] = float(0.5 * std::sin(2 * std::numbers::pi * 1000 * double(i / 2) / kSinkRate));
  ASSERT_TRUE(recorder->handleInputForTesting(tone));
  recorder->handleInputForTesting(std::vector<float>(quarter, 0.0f));  // written: 0.25 s of zeros
  recorder->handleInputForTesting(std::vector<float>(quarter, 0.0f));  // reaches 0.5 s: fires, not written
  ASSERT_EQ(recorder->countersForTesting().rebuilds, 1);

  const TrackResult result = runTask(recorder->stop(), 30s);
  EXPECT_EQ(result.dropoutCount, 1);
  const std::vector<float> track = decodeTrack(trackPath);
  EXPECT_NEAR(double(track.size()), 0.5 * 16000, 800.0);
  EXPECT_EQ(ToneAnalysis::dominantFrequency(ToneAnalysis::loudSpan(track)), 1000);
}

// A sink whose clock runs slower or faster than the system's: the play
// times of its blocks, from the server's reports on the monotonic clock,
// move away from their sample count. Each block followed the one before
// wherever the gap between their times stayed under the pad threshold, so
// the track fell behind (or ran ahead of) the session clock and the
// microphone's track without bound. Three minutes off by 2000 ppm drift
// 0.36 s, as an hour off by 100 ppm does. Jitter in the times changes
// nothing: the server's reports (here one a second) place the blocks
// between them their sample counts apart, each off by a few ms.
TEST_F(SystemAudioTrackRecorderTest, ADriftingSinkStaysWithinThePadThresholdOfItsTimesAndJitterChangesNothing) {
  struct Case {
    const char* name;
    double ppm;    // how much longer than its samples each block lasts
    int jitterMs;  // the largest error of a report, either way
  };
  const Case cases[] = {{"a slow sink", 2000, 0}, {"a fast sink", -2000, 0}, {"reports off by up to 8 ms", 0, 8}};
  constexpr int64_t blockFrames = kSinkRate / 5;
  constexpr int64_t blocks = 3 * 60 * 5;
  constexpr int64_t markerEvery = 30 * 5;  // blocks: half a minute
  constexpr double thresholdMs = 200;
  constexpr double firstAt = 1;  // s after the session start
  // Only the blocks handed in here reach the recorder.
  ASSERT_TRUE(PulseTest::pactl({QStringLiteral("suspend-sink"), sink, QStringLiteral("1")}));
  std::vector<float> quiet(std::size_t(blockFrames * 2), 0.0f);
  std::vector<float> marker(quiet.size());  // both channels alike
  for (std::size_t i = 0; i < marker.size(); ++i) {
    marker[i] = float(0.5 * std::sin(2 * std::numbers::pi * 1000 * double(i / 2) / kSinkRate));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(trackPath);
    auto recorder = SystemAudioTrackRecorder::create(64, 1e6, 1.0, 5.0, thresholdMs, 240, -50);
    const auto origin = std::chrono::steady_clock::now();
    ASSERT_TRUE(recorder->start(trackPath, Clock::shared().monotonicNow()));
    ASSERT_EQ(recorder->countersForTesting().channels, 2);
    // Seconds after the session start.
    const auto playedAt = [&](int64_t block) {
      const double seconds = firstAt + double(block * blockFrames) / kSinkRate * (1 + c.ppm / 1e6);
      // The first block is where its capture placed it.
      const int jitter =
          c.jitterMs == 0 || block == 0 ? 0 : int(block / 5 * 7919 % (2 * c.jitterMs + 1)) - c.jitterMs;
      return seconds + jitter / 1000.0;
    };
    for (int64_t block = 0; block < blocks; ++block) {
      const auto at = origin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(playedAt(block)));
      ASSERT_TRUE(recorder->handleInputForTesting(block % markerEvery == 0 ? marker : quiet, at));
      // The writer keeps up, as in a recording: nothing waits for the encoder.
      if (block % 100 == 0) recorder->settleForTesting();
    }
    const TrackResult result = runTask(recorder->stop(), 120s);
    EXPECT_EQ(result.dropoutCount, 0);

    const std::vector<float> track = decodeTrack(trackPath);
    if (c.ppm == 0) {
      EXPECT_NEAR(double(track.size()) / 16000, firstAt + double(blocks * blockFrames) / kSinkRate, 0.01);
    }
    for (int64_t block = markerEvery; block < blocks; block += markerEvery) {
      SCOPED_TRACE(block);
      const double expected = playedAt(block);
      // The marker's onset, in 10 ms windows from a second before.
      std::optional<double> onset;
      for (auto at = std::size_t((expected - 1) * 16000); !onset && at + 160 <= track.size(); at += 160) {
        if (TrackFileWriter::meanSquare(std::span(track).subspan(at, 160)) > 0.01) onset = double(at) / 16000;
      }
      ASSERT_TRUE(onset);
      if (c.ppm == 0) {
        // Where its samples put it: nothing was added or left out.
        EXPECT_NEAR(*onset, firstAt + double(block * blockFrames) / kSinkRate, 0.015);
      } else {
        EXPECT_NEAR(*onset, expected, thresholdMs / 1000 + 0.015);
      }
    }
  }
}

TEST_F(SystemAudioTrackRecorderTest, ANewDefaultOutputIsRecordedAfterARebuild) {
  auto recorder = makeRecorder();
  ASSERT_TRUE(recorder->start(trackPath, Clock::shared().monotonicNow()));
  const QString second = plugSink();
  ASSERT_FALSE(second.isEmpty());
  // A sink that comes without becoming the default changes nothing.
  ASSERT_TRUE(waitForCapturedSeconds(*recorder, 0.2));
  EXPECT_EQ(recorder->countersForTesting().rebuilds, 0);

  ASSERT_TRUE(PulseTest::pactl({QStringLiteral("set-default-sink"), second}));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return recorder->countersForTesting().rebuilds == 1; }));
  EXPECT_EQ(eventMessages(log, QStringLiteral("MEET_TAP_REBUILD")),
            QStringList{QStringLiteral("MEET_TAP_REBUILD n=1 reason=output_device_changed")});
  EXPECT_EQ(telemetry.rebuildReasons(), QStringList{QStringLiteral("output_device_changed")});
  ASSERT_TRUE(recorder->countersForTesting().hasCapture);

  // paplay plays into the new default: heard only through the new capture.
  playTone(1.0, 2000);
  ASSERT_TRUE(waitForCapturedSeconds(*recorder, 0.3));
  const TrackResult result = runTask(recorder->stop(), 30s);
  EXPECT_EQ(result.dropoutCount, 1);
  const std::vector<float> track = decodeTrack(trackPath);
  EXPECT_EQ(ToneAnalysis::dominantFrequency(ToneAnalysis::loudSpan(track)), 2000);
}

TEST_F(SystemAudioTrackRecorderTest, SixFailedBuildsRetryFiveTimesASecondApartThenThePaddedTrackGoesOn) {
  ManualClock& clock = installManualClock();
  auto recorder = makeRecorder();
  ASSERT_TRUE(recorder->start(trackPath, clock.monotonicNow()));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return recorder->countersForTesting().capturedFrames > 0; }, 10s));
  recorder->failNextBuilds(6, Step::openStream);
  const QString second = plugSink();
  ASSERT_TRUE(PulseTest::pactl({QStringLiteral("set-default-sink"), second}));

  QString reason = QStringLiteral("output_device_changed");
  QStringList expected{QStringLiteral("MEET_TAP_REBUILD n=1 reason=") + reason};
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return clock.activeTimerCount(1000ms, false) == 1; }));
  for (int n = 2; n <= 6; ++n) {
    SCOPED_TRACE(n);
    clock.advance(999ms);
    TestEnvironment::processEvents();
    EXPECT_EQ(recorder->countersForTesting().rebuilds, n - 1);
    clock.advance(1ms);
    reason = QStringLiteral("retry_") + reason;
    expected << QStringLiteral("MEET_TAP_REBUILD n=%1 reason=%2").arg(n).arg(reason);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return recorder->countersForTesting().rebuilds == n; }));
    if (n < 6) {
      ASSERT_TRUE(TestEnvironment::waitUntil([&] { return clock.activeTimerCount(1000ms, false) == 1; }));
    }
  }
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return log.contains(QStringLiteral("MEET_TAP_DEAD")); }));
  TestEnvironment::processEvents();
  EXPECT_EQ(clock.activeTimerCount(1000ms, false), 0u);
  EXPECT_EQ(eventMessages(log, QStringLiteral("MEET_TAP_REBUILD")), expected);
  const auto dead = eventLines(log, QStringLiteral("MEET_TAP_DEAD"));
  ASSERT_EQ(dead.size(), 1u);
  EXPECT_EQ(dead[0].message, QStringLiteral("MEET_TAP_DEAD after=6 reason=") + reason);
  EXPECT_EQ(dead[0].level, Log::Level::Error);
  EXPECT_TRUE(log.contains(
      QStringLiteral("meet system tap rebuild failed (attempt 6): Failed to open the record stream")));
  // The capture of the previous output records on.
  EXPECT_TRUE(recorder->countersForTesting().hasCapture);
  EXPECT_EQ(telemetry.rebuildReasons().size(), 6);

  clock.advance(5s);  // 10 s of session time in all
  const TrackResult result = runTask(recorder->stop(), 30s);
  EXPECT_EQ(result.dropoutCount, 6);
  EXPECT_NEAR(result.durationSeconds, 10.0, 0.6);
  EXPECT_NEAR(double(decodeTrack(trackPath).size()) / 16000, 10.0, 0.6);
}

TEST_F(SystemAudioTrackRecorderTest, AfterGivingUpALaterOutputChangeStillTriesOnce) {
  ManualClock& clock = installManualClock();
  auto recorder = makeRecorder();
  ASSERT_TRUE(recorder->start(trackPath, clock.monotonicNow()));
  recorder->failNextBuilds(7, Step::findMonitor);
  const QString second = plugSink();
  ASSERT_TRUE(PulseTest::pactl({QStringLiteral("set-default-sink"), second}));
  for (int n = 2; n <= 6; ++n) {
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return clock.activeTimerCount(1000ms, false) == 1; }));
    clock.advance(1s);
  }
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return log.contains(QStringLiteral("MEET_TAP_DEAD after=6")); }));

  // One more failure: logged as dead again, and no retry.
  ASSERT_TRUE(PulseTest::pactl({QStringLiteral("set-default-sink"), sink}));
  ASSERT_TRUE(TestEnvironment::waitUntil(
      [&] { return log.contains(QStringLiteral("MEET_TAP_DEAD after=7 reason=output_device_changed")); }));
  TestEnvironment::processEvents();
  EXPECT_EQ(clock.activeTimerCount(1000ms, false), 0u);

  // The next one succeeds and the capture is back.
  ASSERT_TRUE(PulseTest::pactl({QStringLiteral("set-default-sink"), second}));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return recorder->countersForTesting().hasCapture; }));
  EXPECT_EQ(recorder->countersForTesting().rebuilds, 8);
  runTask(recorder->stop(), 30s);
}

TEST_F(SystemAudioTrackRecorderTest, AnOutputChangeWhileStoppedDoesNothing) {
  auto recorder = makeRecorder();
  ASSERT_TRUE(recorder->start(trackPath, Clock::shared().monotonicNow()));
  EXPECT_TRUE(recorder->countersForTesting().hasOutputWatch);
  runTask(recorder->stop(), 30s);
  EXPECT_FALSE(recorder->countersForTesting().hasOutputWatch);
  ASSERT_TRUE(TestEnvironment::waitUntil([] { return ourClients() == 0; }));

  // Another watcher sees the change, so it has reached every listener.
  std::atomic<int> seen{0};
  DefaultOutputWatch witness;
  ASSERT_TRUE(witness.start([&](const QByteArray&) { ++seen; }));
  const QString second = plugSink();
  ASSERT_TRUE(PulseTest::pactl({QStringLiteral("set-default-sink"), second}));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return seen == 1; }));
  EXPECT_EQ(recorder->countersForTesting().rebuilds, 0);
  EXPECT_FALSE(recorder->countersForTesting().hasCapture);
  EXPECT_TRUE(eventLines(log, QStringLiteral("MEET_TAP_REBUILD")).empty());
}

TEST_F(SystemAudioTrackRecorderTest, AFailedStartLeavesNothingRunning) {
  struct Case {
    Step step;
    QString description;
  };
  const std::vector<Case> cases = {
      {Step::findMonitor, QStringLiteral("Failed to find the default output's monitor")},
      {Step::readFormat, QStringLiteral("Failed to read the monitor format")},
      {Step::makeConverter, QStringLiteral("Failed to build converter")},
      {Step::openStream, QStringLiteral("Failed to open the record stream")},
      {Step::registerDelivery, QStringLiteral("Failed to register the audio delivery")},
      {Step::startStream, QStringLiteral("Failed to start the record stream (PulseAudio error 1)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.step));
    auto recorder = makeRecorder();
    recorder->failNextBuilds(1, c.step);
    auto started = recorder->start(trackPath, Clock::shared().monotonicNow());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().domain, QStringLiteral("SystemAudioTrackRecorder"));
    EXPECT_EQ(started.error().code, int(c.step));
    EXPECT_EQ(started.error().description, c.description);
    const auto counters = recorder->countersForTesting();
    EXPECT_FALSE(counters.hasCapture);
    EXPECT_FALSE(counters.hasOutputWatch);
    EXPECT_FALSE(recorder->lastSoundAt().has_value());
    EXPECT_TRUE(TestEnvironment::waitUntil([] { return ourClients() == 0; }));
  }
  // Nothing was running, so nothing started or rebuilt.
  EXPECT_FALSE(log.contains(QStringLiteral("meet system-audio recorder started")));

  // The writer's own failure comes back unchanged.
  const QString unwritable = QStringLiteral("/proc/no-such-folder/system.m4a");
  TrackFileWriter::Parameters parameters;
  parameters.path = unwritable;
  parameters.label = QStringLiteral("system");
  const auto direct = TrackFileWriter::open(parameters);
  ASSERT_FALSE(direct);
  auto recorder = makeRecorder();
  auto started = recorder->start(unwritable, Clock::shared().monotonicNow());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().domain, direct.error().domain);
  EXPECT_EQ(started.error().code, direct.error().code);
  EXPECT_FALSE(recorder->countersForTesting().hasCapture);
  EXPECT_TRUE(TestEnvironment::waitUntil([] { return ourClients() == 0; }));
}

TEST_F(SystemAudioTrackRecorderTest, StopWithoutAnyCallbackIsAnErrorLineAndTheTrackKeepsItsLength) {
  // A suspended output delivers nothing to its monitor.
  ASSERT_TRUE(PulseTest::pactl({QStringLiteral("suspend-sink"), sink, QStringLiteral("1")}));
  ManualClock& clock = installManualClock();
  auto recorder = makeRecorder();
  ASSERT_TRUE(recorder->start(trackPath, clock.monotonicNow()));
  clock.advance(3s);
  const TrackResult result = runTask(recorder->stop(), 30s);
  EXPECT_EQ(recorder->countersForTesting().ioCallbacks, 0);
  const auto lines = eventLines(log, QStringLiteral("MEET_SYSTEM_TRACK "));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, Log::Level::Error);
  EXPECT_EQ(lines[0].message, QStringLiteral("MEET_SYSTEM_TRACK dur_s=%1 bytes=%2 rebuilds=0 io_callbacks=0")
                                  .arg(int(result.durationSeconds))
                                  .arg(result.bytes));
  EXPECT_NEAR(result.durationSeconds, 3.0, 0.6);
  EXPECT_TRUE(result.finishedCleanly);
}

TEST_F(SystemAudioTrackRecorderTest, TerminateNowFinishesTheTrackAndLetsGoOfTheServer) {
  auto recorder = makeRecorder();
  ASSERT_TRUE(recorder->start(trackPath, Clock::shared().monotonicNow()));
  playTone(0.5);
  ASSERT_TRUE(waitForCapturedSeconds(*recorder, 0.2));
  recorder->terminateNow();
  const auto counters = recorder->countersForTesting();
  EXPECT_FALSE(counters.hasCapture);
  EXPECT_FALSE(counters.hasOutputWatch);
  EXPECT_FALSE(recorder->lastSoundAt().has_value());
  EXPECT_TRUE(TestEnvironment::waitUntil([] { return ourClients() == 0; }));
  EXPECT_TRUE(eventLines(log, QStringLiteral("MEET_SYSTEM_TRACK")).empty());
  EXPECT_EQ(ToneAnalysis::dominantFrequency(ToneAnalysis::loudSpan(decodeTrack(trackPath))), 1000);
}

// A sink that nobody records from renders ahead and then stalls, so a
// capture torn down before its rebuild lost the start of what came next or
// moved it seconds late (when the server got to the sink between the two;
// certainly when the first build failed and a retry came a second later).
// Sound that starts just as the watchdog rebuilds is on the track whole,
// where it was played.
TEST_F(SystemAudioTrackRecorderTest, SoundStartingAtARebuildIsKeptWholeAndInPlace) {
  auto recorder = makeRecorder(0.5);
  const auto sessionStart = Clock::shared().monotonicNow();
  ASSERT_TRUE(recorder->start(trackPath, sessionStart));
  // A new sink may hold its first blocks back for up to two seconds.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return recorder->countersForTesting().capturedFrames > 0; }, 10s));
  ASSERT_TRUE(waitForCapturedSeconds(*recorder, 0.5));

  constexpr double toneSeconds = 1.5;
  const std::vector<bool> firstBuildFails = {false, false, true};
  std::vector<double> playedAt;
  // Every tone arms the watchdog, and the quiet after it rebuilds once; a
  // failed build is retried once. Each round waits for the rebuilds its own
  // tones and failure cause, so that every rebuild has its cause here.
  std::map<std::string, int> caused;
  const auto rebuiltAsCaused = [&] {
    return TestEnvironment::waitUntil(
        [&] {
          auto counts = rebuildsByReason(log);
          return std::ranges::all_of(caused, [&](const auto& cause) { return counts[cause.first] >= cause.second; });
        },
        10s);
  };
  for (const bool fails : firstBuildFails) {
    SCOPED_TRACE(playedAt.size() + 1);
    if (fails) recorder->failNextBuilds(1, Step::startStream);
    {
      TonePlayer arming;
      ASSERT_TRUE(arming.isReady());
      ASSERT_TRUE(arming.play(0.3, 1000));
    }
    // The other side speaks up the moment the watchdog rebuilds.
    ++caused["silence_watchdog"];
    ASSERT_TRUE(rebuiltAsCaused());
    TonePlayer speaker;
    ASSERT_TRUE(speaker.isReady());
    playedAt.push_back(double((Clock::shared().monotonicNow() - sessionStart).count()) / 1000);
    ASSERT_TRUE(speaker.play(toneSeconds, 2000));
    // The quiet after the tone rebuilds; a failed build's retry is timed on
    // this thread, which the play held, so it comes after the tone too, before
    // or after that rebuild.
    if (fails) ++caused["retry_silence_watchdog"];
    ++caused["silence_watchdog"];
    ASSERT_TRUE(rebuiltAsCaused());
    EXPECT_EQ(rebuildsByReason(log), caused);
    // The next arming tone comes once the new capture records, not at the
    // seam: only the speaker's tones are played there.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return rebuildDelivered(log); }, 10s));
    ASSERT_TRUE(waitForCapturedSeconds(*recorder, 1.5));
  }
  const TrackResult result = runTask(recorder->stop(), 30s);
  // Two tones a round and the one retry, each rebuilt once, each a dropout.
  EXPECT_EQ(rebuildsByReason(log), caused);
  EXPECT_EQ(recorder->countersForTesting().rebuilds, 7);
  EXPECT_EQ(result.dropoutCount, 7);

  // The arming tones and the sounds after the rebuilds, in turn.
  const std::vector<float> track = decodeTrack(trackPath);
  const auto runs = loudRuns(track);
  ASSERT_EQ(runs.size(), 2 * playedAt.size());
  for (std::size_t round = 0; round < playedAt.size(); ++round) {
    SCOPED_TRACE(round + 1);
    const auto [first, last] = runs[2 * round + 1];
    const std::vector<float> tone(track.begin() + std::ptrdiff_t(first), track.begin() + std::ptrdiff_t(last));
    EXPECT_EQ(ToneAnalysis::dominantFrequency(tone), 2000);
    EXPECT_NEAR(double(first) / 16000, playedAt[round], 0.05);
    EXPECT_NEAR(double(ToneAnalysis::soundingLength(tone)) / 16000, toneSeconds, 0.1);
  }
}

// Only a track's first block goes where its time says; the rest follow it.
// The library's smoothed latency was a fifth to half a second off at the
// first blocks of a monitor, so the whole track sat that much early: short
// of the pad threshold, nothing ever set it right. The track is as early
// as it can be before the clock pads it, and then, with nothing played into
// the sink before, a tone played later; and the same after the sink paused
// (a report from before the pause times nothing after it).
TEST_F(SystemAudioTrackRecorderTest, WhatThePlayersPlayIsOnTheTrackWhereTheyPlayedIt) {
  struct Case {
    const char* name;
    double padThresholdMs;
    bool pauseBefore;  // the sink is suspended a while, then resumed, before the tone
  };
  for (const Case c : {Case{"shipped threshold", 200, false}, Case{"a second's threshold", 1000, false},
                       Case{"after a pause", 1000, true}}) {
    SCOPED_TRACE(c.name);
    sink = plugSink();
    ASSERT_FALSE(sink.isEmpty());
    ASSERT_TRUE(PulseTest::pactl({QStringLiteral("set-default-sink"), sink}));
    auto recorder = SystemAudioTrackRecorder::create(64, 30, 1.0, 5.0, c.padThresholdMs, 240, -50);
    const auto sessionStart = Clock::shared().monotonicNow();
    const auto sinceStart = [&] { return double((Clock::shared().monotonicNow() - sessionStart).count()) / 1000; };
    ASSERT_TRUE(recorder->start(trackPath, sessionStart));
    ASSERT_TRUE(waitForCapturedSeconds(*recorder, 0.5));
    if (c.pauseBefore) {
      ASSERT_TRUE(PulseTest::pactl({QStringLiteral("suspend-sink"), sink, QStringLiteral("1")}));
      std::this_thread::sleep_for(1500ms);
      ASSERT_TRUE(PulseTest::pactl({QStringLiteral("suspend-sink"), sink, QStringLiteral("0")}));
      ASSERT_TRUE(waitForCapturedSeconds(*recorder, 0.3));
    }
    std::vector<double> playedAt;
    for (int tone = 0; tone < 2; ++tone) {
      // A player that connects when it has something to say, as paplay does.
      TonePlayer speaker;
      ASSERT_TRUE(speaker.isReady());
      playedAt.push_back(sinceStart());
      ASSERT_TRUE(speaker.play(0.5, 2000));
      std::this_thread::sleep_for(500ms);
    }
    const TrackResult result = runTask(recorder->stop(), 30s);
    EXPECT_EQ(result.dropoutCount, 0);

    const std::vector<float> track = decodeTrack(trackPath);
    const auto runs = loudRuns(track);
    ASSERT_EQ(runs.size(), playedAt.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
      SCOPED_TRACE(i + 1);
      EXPECT_NEAR(double(runs[i].first) / 16000, playedAt[i], 0.05);
    }
  }
}

std::vector<float> readReference(const QString& path);

// The index of the server's playback stream called `name`, if it lists one.
std::optional<QString> sinkInputNamed(const QString& name) {
  const auto out = PulseTest::pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")});
  if (!out) return std::nullopt;
  for (const QString& entry : out->split(QStringLiteral("Sink Input #"), Qt::SkipEmptyParts)) {
    if (entry.contains(QStringLiteral("media.name = \"%1\"").arg(name))) {
      return entry.section(QLatin1Char('\n'), 0, 0).trimmed();
    }
  }
  return std::nullopt;
}

// A tone of `seconds` that `player` plays into the default output, named so
// that it can be moved; its sink input once the server lists it.
std::optional<QString> startMovableTone(QProcess& player, const QString& wav, double seconds) {
  if (!PulseTest::writeToneWav(wav, seconds, 1000, 0.5)) return std::nullopt;
  const QString stream = PulseModules::uniqueName(QStringLiteral("zoved_call"));
  player.start(QStringLiteral("paplay"),
               {QStringLiteral("--latency-msec=40"), QStringLiteral("--stream-name=") + stream, wav});
  std::optional<QString> input;
  TestEnvironment::waitUntil([&] { return (input = sinkInputNamed(stream)).has_value(); }, 10s);
  return input;
}

// How many record streams the server lists on `sink`'s monitor.
int sourceOutputsOn(const QString& sink) {
  const auto sources = PulseTest::pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")});
  const auto outputs =
      PulseTest::pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")});
  if (!sources || !outputs) return 0;
  QString index;
  for (const QString& line : sources->split(QLatin1Char('\n'))) {
    if (line.section(QLatin1Char('\t'), 1, 1) == sink + QStringLiteral(".monitor")) index = line.section(QLatin1Char('\t'), 0, 0);
  }
  if (index.isEmpty()) return 0;
  int count = 0;
  for (const QString& line : outputs->split(QLatin1Char('\n'))) {
    if (line.section(QLatin1Char('\t'), 1, 1) == index) ++count;
  }
  return count;
}

int captureStarts(const LogCapture& log) {
  int starts = 0;
  for (const Log::Record& record : log.records()) {
    if (record.message.startsWith(QStringLiteral("meet system tap started"))) ++starts;
  }
  return starts;
}

// A recording of a sink's monitor at 16 kHz mono, beside the recorder's.
class MonitorListener {
 public:
  MonitorListener(const QString& sink, const QString& path) : path_(path) {
    process_.setStandardOutputFile(path);
    process_.start(QStringLiteral("parec"), {QStringLiteral("--raw"), QStringLiteral("--format=float32le"),
                                             QStringLiteral("--rate=16000"), QStringLiteral("--channels=1"),
                                             QStringLiteral("--latency-msec=20"),
                                             QStringLiteral("--device=") + sink + QStringLiteral(".monitor")});
  }
  bool started() { return process_.waitForStarted(); }
  std::vector<float> heard() {
    process_.terminate();
    process_.waitForFinished();
    return readReference(path_);
  }

 private:
  QString path_;
  QProcess process_;
};

// Headphones plugged in mid-sound: the default output moves to the new sink
// while the rebuild's capture runs and before it takes over, and the
// playing stream moves with it, so the old monitor hears silence from then
// on. The seam took the overlap from the old capture and left a hole a
// fifth of a second long; the tone is on the track as long as listeners on
// the two monitors heard it together, at its level, neither cut nor doubled.
TEST_F(SystemAudioTrackRecorderTest, AToneMovedToANewDefaultOutputHasNoHoleAtTheSeam) {
  struct Case {
    const char* name;
    int otherRate;
  };
  for (const Case c : {Case{"same format", kSinkRate}, Case{"other rate", 44100}}) {
    SCOPED_TRACE(c.name);
    const QString first = plugSink();
    const QString other = PulseModules::uniqueName(QStringLiteral("zoved_headphones"));
    ASSERT_FALSE(first.isEmpty());
    ASSERT_TRUE(modules.load(QStringLiteral("module-null-sink"), {"sink_name=" + other, "format=float32le",
                                                                  QStringLiteral("rate=%1").arg(c.otherRate),
                                                                  QStringLiteral("channels=2")}));
    ASSERT_TRUE(PulseTest::pactl({QStringLiteral("set-default-sink"), first}));
    const QString home = TestEnvironment::homeDir();
    MonitorListener onFirst(first, QDir(home).filePath(QStringLiteral("first.raw")));
    MonitorListener onOther(other, QDir(home).filePath(QStringLiteral("other.raw")));
    ASSERT_TRUE(onFirst.started());
    ASSERT_TRUE(onOther.started());
    const int changesBefore = rebuildsByReason(log)["output_device_changed"];
    auto recorder = makeRecorder(30);
    ASSERT_TRUE(recorder->start(trackPath, Clock::shared().monotonicNow()));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return recorder->countersForTesting().capturedFrames > 0; }, 10s));
    ASSERT_TRUE(waitForCapturedSeconds(*recorder, 0.3));

    constexpr double toneSeconds = 5;
    QProcess player;
    const std::optional<QString> input =
        startMovableTone(player, QDir(home).filePath(QStringLiteral("tone_%1.wav").arg(++tones)), toneSeconds);
    ASSERT_TRUE(input);
    ASSERT_TRUE(waitForCapturedSeconds(*recorder, 0.8));

    // There and back: each switch a seam inside the tone.
    for (const QString& to : {other, first}) {
      const int starts = captureStarts(log);
      ASSERT_TRUE(PulseTest::pactl({QStringLiteral("set-default-sink"), to}));
      ASSERT_TRUE(TestEnvironment::waitUntil([&] { return captureStarts(log) > starts; }, 10s));
      ASSERT_TRUE(PulseTest::pactl({QStringLiteral("move-sink-input"), *input, to}));
      ASSERT_TRUE(TestEnvironment::waitUntil([&] { return rebuildDelivered(log); }, 10s));
      ASSERT_TRUE(waitForCapturedSeconds(*recorder, 0.8));
    }
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return player.state() == QProcess::NotRunning; }, 30s));
    ASSERT_EQ(player.exitCode(), 0) << player.readAllStandardError().toStdString();
    ASSERT_TRUE(waitForCapturedSeconds(*recorder, 0.3));
    const TrackResult result = runTask(recorder->stop(), 30s);
    EXPECT_EQ(result.dropoutCount, 2);
    EXPECT_EQ(rebuildsByReason(log)["output_device_changed"], changesBefore + 2);

    // The server itself drops a few milliseconds of a stream it moves (up
    // to about 16 ms a move on a busy machine); the track is held to what
    // the listeners heard.
    const double heardSeconds =
        double(ToneAnalysis::soundingLength(onFirst.heard()) + ToneAnalysis::soundingLength(onOther.heard())) / 16000;
    EXPECT_NEAR(heardSeconds, toneSeconds, 0.06);
    const std::vector<float> tone = ToneAnalysis::loudSpan(decodeTrack(trackPath));
    EXPECT_EQ(ToneAnalysis::dominantFrequency(tone), 1000);
    // A hole shortens the sound, a stretch of both captures lengthens it;
    // the two captures' times may disagree by a server fragment at each seam
    // on a busy machine.
    EXPECT_NEAR(double(ToneAnalysis::soundingLength(tone)) / 16000, heardSeconds, 0.03);
    EXPECT_NEAR(double(tone.size()) / 16000, toneSeconds, 0.03);
    // Every 40 ms near the tone's level (the encoder's varies by a fifth):
    // no hole, no two captures summed.
    constexpr std::size_t window = 640;
    std::vector<double> levels;
    for (std::size_t at = window; at + 2 * window <= tone.size(); at += window) {
      double energy = 0;
      for (std::size_t i = at; i < at + window; ++i) energy += double(tone[i]) * tone[i];
      levels.push_back(std::sqrt(energy / window));
    }
    ASSERT_FALSE(levels.empty());
    std::vector<double> sorted = levels;
    std::ranges::sort(sorted);
    const double level = sorted[sorted.size() / 2];
    for (std::size_t i = 0; i < levels.size(); ++i) {
      ASSERT_GT(levels[i], 0.5 * level) << "at " << double(i + 1) * 0.04 << " s of the tone";
      ASSERT_LT(levels[i], 1.5 * level) << "at " << double(i + 1) * 0.04 << " s of the tone";
    }
  }
}

// Headphones plugged in as a desktop does it: a sink appears, becomes the
// default and the playing stream is moved to it at once, before the
// rebuild's capture exists, so the new monitor hears the tone before the
// recorder listens to it. The tone is on the track as long as listeners on
// the two monitors heard it together.
TEST_F(SystemAudioTrackRecorderTest, AToneMovedAtOnceToAFreshlyPluggedOutputHasNoHole) {
  const QString first = plugSink();
  ASSERT_FALSE(first.isEmpty());
  ASSERT_TRUE(PulseTest::pactl({QStringLiteral("set-default-sink"), first}));
  const QString home = TestEnvironment::homeDir();
  MonitorListener onFirst(first, QDir(home).filePath(QStringLiteral("first.raw")));
  ASSERT_TRUE(onFirst.started());
  auto recorder = makeRecorder(30);
  ASSERT_TRUE(recorder->start(trackPath, Clock::shared().monotonicNow()));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return recorder->countersForTesting().capturedFrames > 0; }, 10s));
  ASSERT_TRUE(waitForCapturedSeconds(*recorder, 0.3));

  constexpr double toneSeconds = 5;
  QProcess player;
  const std::optional<QString> input =
      startMovableTone(player, QDir(home).filePath(QStringLiteral("tone_%1.wav").arg(++tones)), toneSeconds);
  ASSERT_TRUE(input);
  ASSERT_TRUE(waitForCapturedSeconds(*recorder, 1.0));

  // The sink as the server makes it when nothing names a format.
  const QString headphones = PulseModules::uniqueName(QStringLiteral("zoved_headphones"));
  ASSERT_TRUE(modules.load(QStringLiteral("module-null-sink"), {"sink_name=" + headphones}));
  MonitorListener onHeadphones(headphones, QDir(home).filePath(QStringLiteral("headphones.raw")));
  ASSERT_TRUE(onHeadphones.started());
  // A null sink renders its longest latency (2 s) of silence ahead as soon
  // as it loads, and a stream moved in plays after it: the server itself
  // holds the tone back that long. Resumed with a listener on its monitor,
  // it renders no further ahead than the listener asks, as a sound card does.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return sourceOutputsOn(headphones) > 0; }, 10s));
  ASSERT_TRUE(PulseTest::pactl({QStringLiteral("suspend-sink"), headphones, QStringLiteral("1")}));
  ASSERT_TRUE(PulseTest::pactl({QStringLiteral("suspend-sink"), headphones, QStringLiteral("0")}));
  ASSERT_TRUE(PulseTest::pactl({QStringLiteral("set-default-sink"), headphones}));
  ASSERT_TRUE(PulseTest::pactl({QStringLiteral("move-sink-input"), *input, headphones}));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return player.state() == QProcess::NotRunning; }, 30s));
  ASSERT_EQ(player.exitCode(), 0) << player.readAllStandardError().toStdString();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return rebuildDelivered(log); }, 10s));
  ASSERT_TRUE(waitForCapturedSeconds(*recorder, 0.5));
  const TrackResult result = runTask(recorder->stop(), 30s);
  EXPECT_EQ(result.dropoutCount, 1);

  const std::vector<float> heardFirst = onFirst.heard();
  const std::vector<float> heardHeadphones = onHeadphones.heard();
  const double heardSeconds =
      double(ToneAnalysis::soundingLength(heardFirst) + ToneAnalysis::soundingLength(heardHeadphones)) / 16000;
  EXPECT_NEAR(heardSeconds, toneSeconds, 0.03);
  const std::vector<float> track = decodeTrack(trackPath);
  const std::vector<float> tone = ToneAnalysis::loudSpan(track);
  EXPECT_NEAR(double(ToneAnalysis::soundingLength(tone)) / 16000, heardSeconds, 0.03);
  EXPECT_NEAR(double(tone.size()) / 16000, toneSeconds, 0.03);
}

// The server of this session: the one that listens on its socket.
pid_t pulseServer() {
  const QByteArray socket = "socket=" + qgetenv("PULSE_SERVER").mid(int(qstrlen("unix:")));
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool isPid = false;
    const int pid = entry.toInt(&isPid);
    if (!isPid) continue;
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QList<QByteArray> words = file.readAll().replace('\0', ' ').split(' ');
    if (!words.isEmpty() && words.first().endsWith("pulseaudio") && words.contains(socket)) return pid;
  }
  return -1;
}

// What a recording of the sink's monitor of its own heard, at 16 kHz mono.
std::vector<float> readReference(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  std::vector<float> samples(std::size_t(bytes.size()) / sizeof(float));
  std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
  return samples;
}

// A server that stalls for longer than the pad threshold has the track
// padded for the blocks it holds back, and then delivers them: the track
// runs ahead of the clock. A rebuild after that placed its first blocks by
// the track's end, which cut as much off what followed the seam. The tone
// after the rebuild is on the track as long as the sink played it.
TEST_F(SystemAudioTrackRecorderTest, SoundAtARebuildAfterAServerStallIsKeptWhole) {
  const pid_t server = pulseServer();
  ASSERT_GT(server, 0);
  const QString referencePath = QDir(TestEnvironment::homeDir()).filePath(QStringLiteral("reference.raw"));
  QProcess reference;
  reference.setStandardOutputFile(referencePath);
  reference.start(QStringLiteral("parec"), {QStringLiteral("--raw"), QStringLiteral("--format=float32le"),
                                            QStringLiteral("--rate=16000"), QStringLiteral("--channels=1"),
                                            QStringLiteral("--latency-msec=20"),
                                            QStringLiteral("--device=") + sink + QStringLiteral(".monitor")});
  ASSERT_TRUE(reference.waitForStarted());

  auto recorder = makeRecorder(0.5);
  ASSERT_TRUE(recorder->start(trackPath, Clock::shared().monotonicNow()));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return recorder->countersForTesting().capturedFrames > 0; }, 10s));
  ASSERT_TRUE(waitForCapturedSeconds(*recorder, 0.5));
  // The stall itself, not a wait: 0.9 s is past the 0.5 s pad threshold
  // however slow the machine.
  ASSERT_EQ(kill(server, SIGSTOP), 0);
  std::this_thread::sleep_for(900ms);
  ASSERT_EQ(kill(server, SIGCONT), 0);
  ASSERT_TRUE(waitForCapturedSeconds(*recorder, 0.5));
  {
    TonePlayer arming;
    ASSERT_TRUE(arming.isReady());
    ASSERT_TRUE(arming.play(0.3, 1000));
  }
  // The stall arms nothing: the quiet after the arming tone rebuilds, and
  // then the quiet after the speaker's.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return recorder->countersForTesting().rebuilds >= 1; }, 10s));
  {
    TonePlayer speaker;
    ASSERT_TRUE(speaker.isReady());
    ASSERT_TRUE(speaker.play(1.5, 2000));
  }
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return recorder->countersForTesting().rebuilds >= 2; }, 10s));
  ASSERT_TRUE(waitForCapturedSeconds(*recorder, 0.2));
  const TrackResult result = runTask(recorder->stop(), 30s);
  EXPECT_EQ(rebuildsByReason(log), (std::map<std::string, int>{{"silence_watchdog", 2}}));
  EXPECT_EQ(result.dropoutCount, 2);
  reference.terminate();
  ASSERT_TRUE(reference.waitForFinished());

  // The arming tone and the tone after the rebuild, on both.
  const std::vector<float> track = decodeTrack(trackPath);
  const std::vector<float> heard = readReference(referencePath);
  const auto trackRuns = loudRuns(track);
  const auto heardRuns = loudRuns(heard);
  ASSERT_EQ(trackRuns.size(), 2u);
  ASSERT_EQ(heardRuns.size(), 2u);
  const auto tone = [](const std::vector<float>& samples, std::pair<std::size_t, std::size_t> run) {
    return std::vector<float>(samples.begin() + std::ptrdiff_t(run.first), samples.begin() + std::ptrdiff_t(run.second));
  };
  const std::vector<float> recorded = tone(track, trackRuns[1]);
  const std::vector<float> played = tone(heard, heardRuns[1]);
  EXPECT_EQ(ToneAnalysis::dominantFrequency(recorded), 2000);
  // The seam may repeat or lose a server fragment (20 ms) of it.
  EXPECT_NEAR(double(ToneAnalysis::soundingLength(recorded)) / 16000,
              double(ToneAnalysis::soundingLength(played)) / 16000, 0.03);
}

}  // namespace
