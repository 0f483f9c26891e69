#include "meetings/record/track_file_writer.h"

#include "meetings/record/meet_track_reader.h"
#include "meetings/record/meeting_audio_mixer.h"
#include "tests/meetings/config/shipped_defaults.h"
#include "tests/meetings/record/track_test_support.h"
#include "tests/support/manual_clock.h"
#include "zoved_test_paths.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <cmath>
#include <string_view>

#include <gtest/gtest.h>

using namespace track_test;
using namespace std::chrono_literals;

namespace {

class TrackFileWriterTest : public ::testing::Test {
 protected:
  QString path(const QString& name = QStringLiteral("mic.m4a")) const { return dir.filePath(name); }
  QTemporaryDir dir;
};

TEST_F(TrackFileWriterTest, WritesFragmentedMonoAacAt16kHz) {
  LogCapture logs;
  const std::vector<float> signal = tone(3);
  const TrackFileWriter::Outcome outcome = writeTrack(path(), signal);
  EXPECT_TRUE(outcome.finishedCleanly);
  EXPECT_DOUBLE_EQ(outcome.durationSeconds, 3.0);
  EXPECT_EQ(outcome.bytes, QFileInfo(path()).size());
  EXPECT_EQ(outcome.droppedFrames, 0);

  const QJsonObject probed = probe(path());
  const QJsonObject stream = probed["streams"].toArray().at(0).toObject();
  EXPECT_EQ(stream["codec_name"].toString(), "aac");
  EXPECT_EQ(stream["sample_rate"].toString(), "16000");
  EXPECT_EQ(stream["channels"].toInt(), 1);
  QFile file(path());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll().contains("moof"));

  // Exactly the samples written, the priming gone, the tone intact.
  const std::vector<float> decoded = decode(path());
  ASSERT_EQ(decoded.size(), signal.size());
  EXPECT_NEAR(rms(std::span(decoded).subspan(1600, 16000)), 0.5 / std::sqrt(2.0), 0.02);

  EXPECT_EQ(diagnostics(logs, "MEET_WRITER_OPEN"), QStringList{"MEET_WRITER_OPEN kind=mic fragment_s=1"});
  EXPECT_EQ(diagnostics(logs, "MEET_WRITER_FINISH"),
            QStringList{QString("MEET_WRITER_FINISH kind=mic frames=48000 bytes=%1 dropped=0 finished=1")
                            .arg(outcome.bytes)});
  EXPECT_TRUE(logLines(logs, "meet.writer")
                  .contains(QString("meet track mic finished: 3.0s, %1 bytes, clean=1").arg(outcome.bytes)));
  EXPECT_TRUE(diagnostics(logs, "MEET_TRACK_PAD").isEmpty());
}

TEST_F(TrackFileWriterTest, AClickDecodesAtItsOwnSample) {
  for (const int64_t at : {int64_t(16000), int64_t(1023), int64_t(40961)}) {
    std::vector<float> signal = silence(4);
    signal[size_t(at)] = 0.9f;
    writeTrack(path(), signal);
    const std::vector<float> decoded = decode(path());
    ASSERT_EQ(decoded.size(), signal.size());
    EXPECT_NEAR(double(loudestSample(decoded)), double(at), 2.0) << "click at " << at;
    // A reader that starts at a later frame keeps the same timeline.
    const std::vector<float> fromLater = decode(path(), at - 500);
    EXPECT_NEAR(double(loudestSample(fromLater)), 500.0, 2.0) << "click at " << at;
  }
}

// A tone over the faint noise floor of 16-bit audio: the encoder spends
// most but not all of the rate on it.
std::vector<float> toneOverNoiseFloor(double seconds) {
  std::vector<float> samples = tone(seconds, 0.3);
  uint32_t state = 1;
  for (float& sample : samples) {
    state = state * 1664525u + 1013904223u;
    sample += float(1e-5 * (double(state >> 8) / double(1 << 24) - 0.5));
  }
  return samples;
}

// A chord whose notes move every half second, swelling three times a second;
// with a beat, a burst of noise fading out every half second, which makes
// the packets swing between starved and over their share.
std::vector<float> chords(double seconds, bool beat = false) {
  std::vector<float> samples(size_t(seconds * rate));
  uint32_t state = 7;
  for (size_t n = 0; n < samples.size(); ++n) {
    const double t = double(n) / rate;
    const double moving = 330 + 110 * std::fmod(std::floor(2 * t), 3);
    const double x = std::sin(2 * std::numbers::pi * 220 * t) + 0.6 * std::sin(2 * std::numbers::pi * 440 * t) +
                     0.4 * std::sin(2 * std::numbers::pi * moving * t);
    samples[n] = float(0.1 * x * (0.7 + 0.3 * std::sin(2 * std::numbers::pi * 3 * t)));
    if (beat) {
      state = state * 1664525u + 1013904223u;
      const double noise = double(state >> 8) / double(1 << 24) - 0.5;
      samples[n] += float(0.15 * noise * std::exp(-25 * std::fmod(t, 0.5)));
    }
  }
  return samples;
}

// Speech, plain tones, music and silence, as a meeting's track may hold
// them: the encoder codes a tone or silence with fewer bits than the rate
// allows, and what it does then must neither spoil the sound nor leave the
// speech after it off the rate.
TEST_F(TrackFileWriterTest, SpeechAfterTonesOrSilenceKeepsTheRateAndEveryPartItsSound) {
  const std::vector<float> voice = decode(QStringLiteral(ZOVED_SHARED_DIR "/audio/jfk.wav"));
  ASSERT_GE(voice.size(), size_t(10 * rate));
  const std::span<const float> speech = std::span(voice).subspan(0, size_t(10 * rate));
  struct Part {
    const char* what;
    std::vector<float> samples;
  };
  // Two tracks, each within the writer's backlog when appended at once.
  const std::vector<std::vector<Part>> tracks{
      {
          {"speech", {speech.begin(), speech.end()}},
          {"a tone", tone(6)},
          {"speech after a tone", {speech.begin(), speech.end()}},
          {"silence", silence(4)},
          {"speech after silence", {speech.begin(), speech.end()}},
          {"a quieter higher tone", tone(4, 0.3, 1000)},
          {"speech after the higher tone", {speech.begin(), speech.end()}},
      },
      {
          {"speech before the noise floor", {speech.begin(), speech.end()}},
          {"a tone over a noise floor", toneOverNoiseFloor(6)},
          {"speech after the noise floor", {speech.begin(), speech.end()}},
          {"music", chords(6)},
          {"speech after music", {speech.begin(), speech.end()}},
          {"music with a beat", chords(8, true)},
          {"speech after the beat", {speech.begin(), speech.end()}},
      },
  };
  for (const std::vector<Part>& parts : tracks) {
    std::vector<float> signal;
    for (const Part& part : parts) signal.insert(signal.end(), part.samples.begin(), part.samples.end());

    const int shippedKbps = int(shippedDefaultsSnapshot().recording.audioBitrateKbps);
    TrackFileWriter::Parameters p = parameters(path());
    p.bitrateKbps = shippedKbps;
    auto writer = TrackFileWriter::open(p);
    ASSERT_TRUE(writer);
    for (size_t at = 0; at < signal.size(); at += 3200) {
      (*writer)->append(std::span(signal).subspan(at, std::min<size_t>(3200, signal.size() - at)));
    }
    ASSERT_TRUE(runTask((*writer)->finish(), 60s).finishedCleanly);

    const std::vector<float> decoded = decode(path());
    ASSERT_EQ(decoded.size(), signal.size());
    // Each part's bits, from the packets' times.
    std::vector<int64_t> partBits(parts.size());
    for (const QJsonValue& packet : probe(path(), true)["packets"].toArray()) {
      const double at = packet["pts_time"].toString().toDouble();
      double end = 0;
      for (size_t i = 0; i < parts.size(); ++i) {
        end += double(parts[i].samples.size()) / rate;
        if (at < end) {
          partBits[i] += packet["size"].toString().toLongLong() * 8;
          break;
        }
      }
    }
    size_t start = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
      const Part& part = parts[i];
      const size_t count = part.samples.size();
      SCOPED_TRACE(part.what);
      const double kbps = double(partBits[i]) / (double(count) / rate) / 1000;
      EXPECT_LE(kbps, shippedKbps * 1.15);
      double error = 0;
      double power = 0;
      for (size_t n = 0; n < count; ++n) {
        error += std::pow(double(decoded[start + n]) - double(part.samples[n]), 2);
        power += std::pow(double(part.samples[n]), 2);
      }
      if (power == 0) {
        EXPECT_LT(rms(std::span(decoded).subspan(start, count)), 1e-3);
      } else {
        EXPECT_GT(10 * std::log10(power / error), 20) << "signal to noise, dB";
        if (std::string_view(part.what).starts_with("speech")) {
          EXPECT_GE(kbps, shippedKbps * 0.8);
        }
      }
      start += count;
    }
  }
}

// Music whose beat swings the packets between starved and over their share:
// the track keeps near the bitrate asked for, at the lowest rate a user may
// set as at the shipped one, and keeps the sound.
TEST_F(TrackFileWriterTest, MusicWithABeatKeepsNearTheRateAtEachSetting) {
  const std::vector<float> music = chords(20, true);
  for (const int kbps : {16, 32, 64}) {
    SCOPED_TRACE(kbps);
    TrackFileWriter::Parameters p = parameters(path());
    p.bitrateKbps = kbps;
    auto writer = TrackFileWriter::open(p);
    ASSERT_TRUE(writer);
    (*writer)->append(music);
    const TrackFileWriter::Outcome outcome = runTask((*writer)->finish(), 60s);
    ASSERT_TRUE(outcome.finishedCleanly);
    int64_t bits = 0;
    for (const QJsonValue& packet : probe(path(), true)["packets"].toArray()) {
      bits += packet["size"].toString().toLongLong() * 8;
    }
    const double spent = double(bits) / 20 / 1000;
    EXPECT_LE(spent, kbps * 1.1);
    EXPECT_GE(spent, kbps * 0.85);
    const std::vector<float> decoded = decode(path());
    ASSERT_EQ(decoded.size(), music.size());
    double error = 0;
    double power = 0;
    for (size_t n = 0; n < music.size(); ++n) {
      error += std::pow(double(decoded[n]) - double(music[n]), 2);
      power += std::pow(double(music[n]), 2);
    }
    EXPECT_GT(10 * std::log10(power / error), kbps >= 32 ? 20 : 10) << "signal to noise, dB";
  }
}

TEST_F(TrackFileWriterTest, AGrowingTrackReadsUpToItsLastFragment) {
  ManualClock& clock = installManualClock();
  TrackFileWriter::Parameters p = parameters(path());
  p.fragmentSeconds = 2;
  auto writer = TrackFileWriter::open(p);
  ASSERT_TRUE(writer);
  for (int second = 0; second < 20; ++second) {
    (*writer)->append(tone(1));
    clock.advance(1s);
  }
  std::optional<double> measured;
  EXPECT_TRUE(TestEnvironment::waitUntil([&] {
    measured = MeetingAudioMixer::measuredSeconds(path());
    return measured && *measured >= 17;
  })) << "measured " << measured.value_or(-1);
  EXPECT_LT(measured.value_or(0), 20.0);
  const std::vector<float> partial = decode(path());
  EXPECT_GE(partial.size(), size_t(17 * rate));

  const TrackFileWriter::Outcome outcome = runTask((*writer)->finish());
  EXPECT_DOUBLE_EQ(outcome.durationSeconds, 20.0);
  EXPECT_EQ(MeetingAudioMixer::measuredSeconds(path()), 20.0);
}

TEST_F(TrackFileWriterTest, AGrowingTrackIsReadableToWithinTwoSecondsOfItsAudioWithTheShippedSettings) {
  // What a reader of the growing track sees (the live cutter) and what a
  // crash keeps: all but the open fragment and the encoder's delay.
  const MeetConfigSnapshot::Recording shipped = shippedDefaultsSnapshot().recording;
  ASSERT_EQ(shipped.fragmentSeconds, 10);
  ManualClock& clock = installManualClock();
  TrackFileWriter::Parameters p = parameters(path());
  p.fragmentSeconds = shipped.fragmentSeconds;
  p.padThresholdMs = shipped.padThresholdMs;
  auto writer = TrackFileWriter::open(p);
  ASSERT_TRUE(writer);
  double worstLag = 0;
  for (int second = 1; second <= 40; ++second) {
    (*writer)->append(tone(1));
    clock.advance(1s);
    (*writer)->settleForTesting();
    const double readable = MeetingAudioMixer::measuredSeconds(path()).value_or(0);
    worstLag = std::max(worstLag, second - readable);
  }
  EXPECT_LE(worstLag, 1.5) << "seconds of audio not yet readable";
  runTask((*writer)->finish());
}

TEST_F(TrackFileWriterTest, AKilledWriterLeavesItsFragmentsReadable) {
  QProcess child;
  child.start(QStringLiteral(ZOVED_TEST_TRACK_WRITER_PATH), {path(), "10", "8"});
  ASSERT_TRUE(child.waitForStarted());
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return child.readAllStandardOutput().contains("ready"); },
                                         std::chrono::seconds(60)))
      << child.readAllStandardError().toStdString();
  child.kill();  // SIGKILL: nothing gets to finish the file
  ASSERT_TRUE(child.waitForFinished());
  EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

  const std::vector<float> decoded = decode(path());
  EXPECT_GE(decoded.size(), size_t(8 * rate));
  EXPECT_LT(decoded.size(), size_t(10 * rate)) << "the open fragment cannot have reached the file";
  EXPECT_NEAR(rms(std::span(decoded).subspan(rate, rate)), 0.5 / std::sqrt(2.0), 0.02);
  const std::optional<double> measured = MeetingAudioMixer::measuredSeconds(path());
  ASSERT_TRUE(measured);
  EXPECT_DOUBLE_EQ(*measured * rate, double(decoded.size()));
}

TEST_F(TrackFileWriterTest, AFullDiskIsReportedOnceAndWhatWasWrittenStaysReadable) {
  SmallVolume volume(path("volume"), 48);
  if (!volume.isMounted()) GTEST_SKIP() << "cannot mount a small file system here";
  ManualClock& clock = installManualClock();
  TrackFileWriter::Parameters p = parameters(path("volume/mic.m4a"));
  std::atomic<int> reports{0};
  std::atomic<bool> full{false};
  p.onWriteStopped = [&](bool diskFull) {
    ++reports;
    full = diskFull;
  };
  LogCapture logs;
  auto writer = TrackFileWriter::open(p);
  ASSERT_TRUE(writer);
  int second = 0;
  for (; second < 60 && reports == 0; ++second) {
    (*writer)->append(tone(1));
    clock.advance(1s);
    (*writer)->settleForTesting();
  }
  ASSERT_EQ(reports.load(), 1) << "after " << second << " s";
  EXPECT_TRUE(full);
  for (int more = 0; more < 3; ++more) {
    (*writer)->append(tone(1));
    clock.advance(1s);
  }
  const TrackFileWriter::Outcome outcome = runTask((*writer)->finish());
  EXPECT_FALSE(outcome.finishedCleanly);
  EXPECT_EQ(reports.load(), 1) << "reported once";
  EXPECT_EQ(diagnostics(logs, "MEET_WRITER_STOPPED"), QStringList{"MEET_WRITER_STOPPED kind=mic disk_full=1"});
  const double kept = MeetingAudioMixer::measuredSeconds(p.path).value_or(0);
  EXPECT_GT(kept, 1.0);
  EXPECT_LE(kept, second);
}

// A disk that fails (an I/O error, as one unplugged or dying gives) is
// reported once too, as no full disk; what reached it before stays.
TEST_F(TrackFileWriterTest, AnIOErrorIsReportedOnceAsNoFullDiskAndWhatWasWrittenStays) {
  LoopVolume volume(path("volume"), 32);
  if (!volume.isMounted()) GTEST_SKIP() << "cannot mount a loop file system here";
  ManualClock& clock = installManualClock();
  TrackFileWriter::Parameters p = parameters(path("volume/mic.m4a"));
  std::atomic<int> reports{0};
  std::atomic<bool> full{true};
  p.onWriteStopped = [&](bool diskFull) {
    ++reports;
    full = diskFull;
  };
  LogCapture logs;
  {
    auto writer = TrackFileWriter::open(p);
    ASSERT_TRUE(writer);
    for (int second = 0; second < 3; ++second) {
      (*writer)->append(tone(1));
      clock.advance(1s);
      (*writer)->settleForTesting();
    }
    ASSERT_TRUE(volume.shutDown(true));
    for (int second = 0; second < 10 && reports == 0; ++second) {
      (*writer)->append(tone(1));
      clock.advance(1s);
      (*writer)->settleForTesting();
    }
    ASSERT_EQ(reports.load(), 1);
    EXPECT_FALSE(full);
    EXPECT_FALSE(runTask((*writer)->finish()).finishedCleanly);
  }
  EXPECT_EQ(reports.load(), 1) << "reported once";
  EXPECT_EQ(diagnostics(logs, "MEET_WRITER_STOPPED"), QStringList{"MEET_WRITER_STOPPED kind=mic disk_full=0"});
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return volume.remount(); }));
  EXPECT_GT(MeetingAudioMixer::measuredSeconds(p.path).value_or(0), 1.0);
}

// A power cut while recording (the file system goes down without even its
// journal reaching the disk): the track keeps all but its last seconds, as
// after a kill. Without syncs the page cache would have held all of it.
TEST_F(TrackFileWriterTest, APowerCutWhileRecordingLosesOnlyTheLastSeconds) {
  LoopVolume volume(path("volume"), 32);
  if (!volume.isMounted()) GTEST_SKIP() << "cannot mount a loop file system here";
  ManualClock& clock = installManualClock();
  const TrackFileWriter::Parameters p = parameters(path("volume/mic.m4a"));
  {
    auto writer = TrackFileWriter::open(p);
    ASSERT_TRUE(writer);
    for (int second = 0; second < 10; ++second) {
      (*writer)->append(tone(1));
      (*writer)->settleForTesting();
      clock.advance(1s);
    }
    // Ten flushes, one sync per 2 s of them: cheap.
    EXPECT_EQ((*writer)->syncCountForTesting(), 5);
    ASSERT_TRUE(volume.shutDown(false));
    runTask((*writer)->finish());
  }
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return volume.remount(); }));
  EXPECT_GE(MeetingAudioMixer::measuredSeconds(p.path).value_or(0), 7.0);
}

TEST_F(TrackFileWriterTest, ATornTailIsTheEndOfTheTrack) {
  writeTrack(path(), tone(10));
  QFile file(path());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray whole = file.readAll();
  // Cut inside the last fragment, its header or its media data, as a crash
  // mid-write would.
  const qsizetype lastFragment = whole.lastIndexOf("moof");
  for (const qsizetype cut : {lastFragment + 40, whole.lastIndexOf("mdat") + 100, lastFragment - 4}) {
    QFile torn(path("torn.m4a"));
    ASSERT_TRUE(torn.open(QIODevice::WriteOnly | QIODevice::Truncate));
    torn.write(whole.left(cut));
    torn.close();
    const std::vector<float> decoded = decode(path("torn.m4a"));
    EXPECT_GE(decoded.size(), size_t(8 * rate)) << "cut at " << cut;
    EXPECT_LT(decoded.size(), size_t(10 * rate)) << "cut at " << cut;
    EXPECT_EQ(MeetTrackReader::measureFrames(path("torn.m4a")), int64_t(decoded.size())) << "cut at " << cut;
  }
}

TEST_F(TrackFileWriterTest, ATrackBehindTheClockIsPaddedWithSilence) {
  ManualClock& clock = installManualClock();
  LogCapture logs;
  TrackFileWriter::Parameters p = parameters(path());
  p.padThresholdMs = 500;
  auto writer = TrackFileWriter::open(p);
  ASSERT_TRUE(writer);
  clock.advance(10s);
  // Captured over the 0.1 s up to its arrival.
  std::vector<float> click(1600);
  click[0] = 0.9f;
  (*writer)->append(click);
  const TrackFileWriter::Outcome outcome = runTask((*writer)->finish());
  EXPECT_DOUBLE_EQ(outcome.durationSeconds, 160000.0 / rate);
  EXPECT_EQ(diagnostics(logs, "MEET_TRACK_PAD"), QStringList{"MEET_TRACK_PAD kind=mic events=1 pad_s=9"});
  const std::vector<float> decoded = decode(path());
  ASSERT_EQ(decoded.size(), size_t(160000));
  EXPECT_NEAR(double(loudestSample(decoded)), 158400.0, 2.0);
  EXPECT_LT(rms(std::span(decoded).subspan(0, 150000)), 1e-4);
}

// A block given its time goes to that place: after silence up to it, or
// without the head that the track already has.
TEST_F(TrackFileWriterTest, ABlockWithItsTimeGoesToItsPlaceOnTheTrack) {
  struct Case {
    const char* name;
    std::chrono::milliseconds startsAt;  // from the session start; the track holds 1 s
    int64_t length;                      // of the finished track
    int64_t loudest;                     // where its loudest sample is; -1: all silent
  };
  // The block's clicks: 0.9 at its first sample, 0.5 at its 800th.
  const Case cases[] = {
      {"after the end", 1500ms, 24000 + 1600, 24000},
      {"at the end", 1000ms, 16000 + 1600, 16000},
      {"half over the end", 950ms, 16000 + 800, 16000},
      {"wholly over the track", -200ms, 16000, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock& clock = installManualClock();
    auto writer = TrackFileWriter::open(parameters(path()));
    ASSERT_TRUE(writer);
    (*writer)->append(std::vector<float>(16000, 0.0f));
    std::vector<float> block(1600, 0.0f);
    block[0] = 0.9f;
    block[800] = 0.5f;
    (*writer)->append(block, clock.monotonicNow() + c.startsAt);
    const TrackFileWriter::Outcome outcome = runTask((*writer)->finish());
    EXPECT_EQ(std::llround(outcome.durationSeconds * rate), c.length);
    const std::vector<float> decoded = decode(path());
    ASSERT_EQ(int64_t(decoded.size()), c.length);
    if (c.loudest >= 0) {
      EXPECT_NEAR(double(loudestSample(decoded)), double(c.loudest), 2.0);
    } else {
      EXPECT_LT(rms(decoded), 1e-4);
    }
  }
}

// Blocks shorter than a batch wait together; a timed one among them is
// placed in its turn, after the block appended before it.
TEST_F(TrackFileWriterTest, ATimedBlockKeepsItsTurnWithinABatch) {
  ManualClock& clock = installManualClock();
  auto writer = TrackFileWriter::open(parameters(path()));
  ASSERT_TRUE(writer);
  const int64_t blockFrames = 1600;  // well under a batch
  ASSERT_LT(blockFrames * 3, int64_t(TrackFileWriter::batch.count()) * rate / 1000);
  (*writer)->append(std::vector<float>(std::size_t(blockFrames), 0.0f));
  std::vector<float> timed(std::size_t(blockFrames), 0.0f);
  timed[0] = 0.9f;
  (*writer)->append(timed, clock.monotonicNow() + 100ms);
  std::vector<float> after(std::size_t(blockFrames), 0.0f);
  after[0] = 0.5f;
  (*writer)->append(after);
  const TrackFileWriter::Outcome outcome = runTask((*writer)->finish());
  EXPECT_EQ(std::llround(outcome.durationSeconds * rate), 3 * blockFrames);
  const std::vector<float> decoded = decode(path());
  ASSERT_EQ(int64_t(decoded.size()), 3 * blockFrames);
  EXPECT_NEAR(double(loudestSample(decoded)), double(blockFrames), 2.0);
  EXPECT_GT(rms(std::span(decoded).subspan(std::size_t(2 * blockFrames) - 50, 200)), 1e-3);
}

// A block timed by its capture goes after silence only where the capture's
// times show the stream stopped, however late it arrives.
TEST_F(TrackFileWriterTest, ABlockTimedByItsCaptureIsPaddedOnlyForAGapInThoseTimes) {
  struct Case {
    const char* name;
    std::chrono::microseconds gap;  // after the first block's end, by the capture
    std::chrono::milliseconds arrival;  // of the second block, from the session start
    int64_t padded;
  };
  // The first block holds 1 s; the threshold is 200 ms.
  const Case cases[] = {
      {"a late read is no gap", 10ms, 1500ms, 0},
      {"a gap at the threshold", 200ms, 1500ms, 0},
      {"a gap over the threshold, arriving on time", 300ms, 1000ms, 4800},
      {"a gap over the threshold, arriving late", 300ms, 2000ms, 4800},
      {"an overlap follows the block before", -50ms, 1000ms, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock& clock = installManualClock();
    TrackFileWriter::Parameters p = parameters(path());
    p.padThresholdMs = 200;
    auto writer = TrackFileWriter::open(p);
    ASSERT_TRUE(writer);
    (*writer)->append(std::vector<float>(16000, 0.0f));
    clock.advance(c.arrival);
    std::vector<float> block(3200, 0.0f);
    block[0] = 0.9f;
    (*writer)->appendAfterGap(block, c.gap);
    runTask((*writer)->finish());
    EXPECT_NEAR(double(loudestSample(decode(path()))), double(16000 + c.padded), 2.0);
  }
}

// A capture that times every block, its times against its sample count:
// a source whose sample clock runs slower or faster than the system's, or
// times that jitter. Blocks followed one another wherever the gap between
// their times stayed under the pad threshold, so a slow source fell behind
// the session clock without bound (and the other track with it). Ten
// minutes off by 600 ppm drift 0.36 s, as an hour off by 100 ppm does.
// The times of blocks between two reports lie their sample counts apart;
// each report (here one a second) places them anew, off by a few ms.
TEST_F(TrackFileWriterTest, ATimedTrackStaysWithinThePadThresholdOfItsTimesAndJitterChangesNothing) {
  struct Case {
    const char* name;
    double ppm;      // how much longer than its samples each block lasts
    int jitterMs;    // the largest error of a report, either way
  };
  const Case cases[] = {{"a slow source", 600, 0}, {"a fast source", -600, 0}, {"reports off by up to 8 ms", 0, 8}};
  constexpr int64_t blockFrames = 3200;
  constexpr int64_t blocks = 10 * 60 * 5;
  constexpr int64_t markerEvery = 5 * 60;  // blocks: a minute
  constexpr double thresholdMs = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    installManualClock();
    LogCapture logs;
    TrackFileWriter::Parameters p = parameters(path());
    p.padThresholdMs = thresholdMs;
    auto writer = TrackFileWriter::open(p);
    ASSERT_TRUE(writer);
    const std::vector<float> quiet(blockFrames, 0.0f);
    const std::vector<float> marker = tone(0.2, 0.5, 1000);
    const auto capturedAt = [&](int64_t block) {
      const double seconds = double(block * blockFrames) / rate * (1 + c.ppm / 1e6);
      // The first block is where its capture placed it.
      const int jitter =
          c.jitterMs == 0 || block == 0 ? 0 : int(block / 5 * 7919 % (2 * c.jitterMs + 1)) - c.jitterMs;
      return p.sessionStart + std::chrono::milliseconds(std::llround(seconds * 1000) + jitter);
    };
    (*writer)->append(quiet, capturedAt(0));
    for (int64_t block = 1; block < blocks; ++block) {
      (*writer)->appendTimed(block % markerEvery == 0 ? marker : quiet, capturedAt(block));
      // The writer keeps up, as in a recording: nothing waits for the encoder.
      if (block % 100 == 0) (*writer)->settleForTesting();
    }
    const TrackFileWriter::Outcome outcome = runTask((*writer)->finish(), 120s);
    EXPECT_EQ(outcome.droppedFrames, 0);
    if (c.ppm == 0) {
      EXPECT_EQ(int64_t(std::llround(outcome.durationSeconds * rate)), blocks * blockFrames);
      EXPECT_TRUE(diagnostics(logs, "MEET_TRACK_PAD").isEmpty());
    }

    const std::vector<float> track = decode(path());
    for (int64_t block = markerEvery; block < blocks; block += markerEvery) {
      SCOPED_TRACE(block);
      const double expected = double((capturedAt(block) - p.sessionStart).count()) / 1000;
      // The marker's onset, in 10 ms windows from a second before.
      std::optional<double> onset;
      for (auto at = std::size_t((expected - 1) * rate); !onset && at + 160 <= track.size(); at += 160) {
        if (rms(std::span(track).subspan(at, 160)) > 0.1) onset = double(at) / rate;
      }
      ASSERT_TRUE(onset);
      if (c.ppm == 0) {
        // Where its samples put it: nothing was added or left out.
        EXPECT_NEAR(*onset, double(block * blockFrames) / rate, 0.011);
      } else {
        EXPECT_NEAR(*onset, expected, thresholdMs / 1000 + 0.011);
      }
    }
  }
}

// Audio lost from a timed stream (the server's queue overran, the source
// stalled) shows as a gap between one block's time and the next's. Under
// the pad threshold the block followed the one before, so the rest of the
// track ran early by the loss; the loss is silence in place. One block
// timed early (a report taken around a wall-clock step) that the next
// block's time corrects lost nothing.
TEST_F(TrackFileWriterTest, ALossBetweenTimedBlocksIsPaddedInPlaceUnderThePadThreshold) {
  struct Case {
    const char* name;
    int shiftMs;
    bool lost;  // every later block shifted, else only the one before the marker, back
  };
  const Case cases[] = {{"30 ms lost", 30, true},
                        {"100 ms lost", 100, true},
                        {"190 ms lost", 190, true},
                        {"one block timed 100 ms early", 100, false}};
  constexpr int64_t blockFrames = 3200;
  constexpr int64_t markerAt = 11;  // blocks
  constexpr int64_t blocks = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    installManualClock();
    TrackFileWriter::Parameters p = parameters(path());
    p.padThresholdMs = 200;
    auto writer = TrackFileWriter::open(p);
    ASSERT_TRUE(writer);
    const std::vector<float> quiet(blockFrames, 0.0f);
    const std::vector<float> marker = tone(0.2, 0.5, 1000);
    const auto capturedAt = [&](int64_t block) {
      const int64_t shift = c.lost ? (block >= markerAt ? c.shiftMs : 0) : (block == markerAt - 1 ? -c.shiftMs : 0);
      return p.sessionStart + std::chrono::milliseconds(block * 200 + shift);
    };
    (*writer)->append(quiet, capturedAt(0));
    for (int64_t block = 1; block < blocks; ++block) {
      (*writer)->appendTimed(block == markerAt ? marker : quiet, capturedAt(block));
    }
    const TrackFileWriter::Outcome outcome = runTask((*writer)->finish());
    const int64_t paddedFrames = c.lost ? c.shiftMs * rate / 1000 : 0;
    EXPECT_EQ(std::llround(outcome.durationSeconds * rate), blocks * blockFrames + paddedFrames);

    const std::vector<float> track = decode(path());
    std::optional<double> onset;
    for (std::size_t at = std::size_t(markerAt * blockFrames / 2); !onset && at + 160 <= track.size(); at += 160) {
      if (rms(std::span(track).subspan(at, 160)) > 0.1) onset = double(at) / rate;
    }
    ASSERT_TRUE(onset);
    EXPECT_NEAR(*onset, double((capturedAt(markerAt) - p.sessionStart).count()) / 1000, 0.011);
  }
}

TEST_F(TrackFileWriterTest, PaddingStartsAboveTheThresholdAndStopsAtTheSessionLength) {
  struct Case {
    const char* name;
    double thresholdMs;
    double maxSessionMinutes;
    int64_t firstBlock;  // samples appended at the session start
    std::chrono::milliseconds later;
    int64_t padded;        // silence inserted before the second block (of 160)
    int64_t paddedAtEnd;   // and when finishing, at the same clock reading
  };
  // The second block counts as captured before its arrival.
  const Case cases[] = {
      {"deficit equal to the threshold", 500, 240, 15840, 1500ms, 0, 0},
      {"one sample more", 500, 240, 15839, 1500ms, 8001, 0},
      {"negative threshold counts as 0", -20, 240, 16000, 1011ms, 16, 0},
      {"zero deficit with no threshold", 0, 240, 16000, 1010ms, 0, 0},
      // 90 s behind: one step pads a minute, finishing the rest.
      {"under a minute still pads a minute", 500, 0.1, 0, 90s, 960000, 1440000 - 960000 - 160},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock& clock = installManualClock();
    LogCapture logs;
    TrackFileWriter::Parameters p = parameters(path());
    p.padThresholdMs = c.thresholdMs;
    p.maxSessionMinutes = c.maxSessionMinutes;
    auto writer = TrackFileWriter::open(p);
    ASSERT_TRUE(writer);
    if (c.firstBlock > 0) (*writer)->append(silence(double(c.firstBlock) / rate));
    clock.advance(c.later);
    (*writer)->append(std::vector<float>(160, 0.1f));
    const TrackFileWriter::Outcome outcome = runTask((*writer)->finish());
    EXPECT_EQ(int64_t(std::llround(outcome.durationSeconds * rate)), c.firstBlock + c.padded + 160 + c.paddedAtEnd);
    const int events = (c.padded > 0 ? 1 : 0) + (c.paddedAtEnd > 0 ? 1 : 0);
    const QStringList pad = diagnostics(logs, "MEET_TRACK_PAD");
    if (events == 0) {
      EXPECT_TRUE(pad.isEmpty());
    } else {
      EXPECT_EQ(pad, QStringList{QString("MEET_TRACK_PAD kind=mic events=%1 pad_s=%2")
                                     .arg(events)
                                     .arg((c.padded + c.paddedAtEnd) / rate)});
    }
  }
}

// A paced capture reads once an interval and hands on what came since: a
// late tick brings a block longer than the interval, an early one a shorter
// block. Neither is a gap, whatever the threshold; a stream that stops for a
// while is one, and the sound after it goes where it was captured.
TEST_F(TrackFileWriterTest, PacedDeliveryIsPaddedOnlyWhereTheStreamHasAGap) {
  struct Case {
    const char* name;
    double thresholdMs;
    std::vector<int> tickOffsetsMs;  // of each read from its paced time, 200 ms apart
    int gapAfterTick;                // the stream stops there (-1: never)...
    std::chrono::milliseconds gap;   // ...for this long
  };
  const std::vector<int> jitter = {40, -30, 60, 0, -45, 25, 70, -60, 10, 55, -20, 35};
  const Case cases[] = {
      {"jitter around a threshold equal to the interval", 200, jitter, -1, 0ms},
      {"jitter around a threshold under the interval", 150, jitter, -1, 0ms},
      {"a source that stops for a second", 200, jitter, 5, 1000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock& clock = installManualClock();
    LogCapture logs;
    TrackFileWriter::Parameters p = parameters(path());
    p.padThresholdMs = c.thresholdMs;
    auto writer = TrackFileWriter::open(p);
    ASSERT_TRUE(writer);
    // One continuous tone, cut where each read falls.
    const std::vector<float> sound = tone(4.0, 0.5, 500);
    std::size_t taken = 0;
    std::chrono::milliseconds readUpTo{0};  // of the stream's own time
    std::chrono::milliseconds stopped{0};
    for (std::size_t tick = 0; tick < c.tickOffsetsMs.size(); ++tick) {
      const auto at = std::chrono::milliseconds(200 * int(tick + 1) + c.tickOffsetsMs[tick]) + stopped;
      clock.advance(at - clock.monotonicNow());
      const auto upTo = std::min<std::size_t>(sound.size(), std::size_t((at - stopped).count()) * rate / 1000);
      (*writer)->append(std::span(sound).subspan(taken, upTo - taken));
      taken = upTo;
      readUpTo = at;
      if (int(tick) == c.gapAfterTick) stopped += c.gap;
    }
    const TrackFileWriter::Outcome outcome = runTask((*writer)->finish());
    const auto gapFrames = int64_t(c.gap.count()) * rate / 1000;
    EXPECT_EQ(std::llround(outcome.durationSeconds * rate), int64_t(taken) + gapFrames);
    EXPECT_EQ(readUpTo.count() * rate / 1000, int64_t(taken) + gapFrames) << "the track ends on the clock";

    const std::vector<float> decoded = decode(path());
    ASSERT_EQ(decoded.size(), taken + std::size_t(gapFrames));
    // Every 10 ms of the tone sounds; only the gap is silent (the coder
    // smears its edges over a frame).
    const std::size_t gapStart =
        c.gapAfterTick < 0 ? decoded.size()
                           : std::size_t((200 * (c.gapAfterTick + 1) + c.tickOffsetsMs[std::size_t(c.gapAfterTick)]) *
                                         rate / 1000);
    const std::size_t gapEnd = gapStart + std::size_t(gapFrames);
    constexpr std::size_t edge = 1024;
    for (std::size_t at = edge; at + 160 + edge <= decoded.size(); at += 160) {
      const double level = rms(std::span(decoded).subspan(at, 160));
      if (at + 160 + edge <= gapStart || at >= gapEnd + edge) {
        ASSERT_GT(level, 0.2) << "at sample " << at;
      } else if (at >= gapStart + edge && at + 160 + edge <= gapEnd) {
        ASSERT_LT(level, 1e-3) << "at sample " << at;
      }
    }
    const QStringList pad = diagnostics(logs, "MEET_TRACK_PAD");
    if (c.gapAfterTick < 0) {
      EXPECT_TRUE(pad.isEmpty()) << pad.join('\n').toStdString();
    } else {
      EXPECT_EQ(pad, QStringList{"MEET_TRACK_PAD kind=mic events=1 pad_s=1"});
    }
  }
}

TEST_F(TrackFileWriterTest, AStalledEncoderDropsTheOldestAudioButKeepsTheTimeline) {
  ManualClock& clock = installManualClock();
  LogCapture logs;
  auto writer = TrackFileWriter::open(parameters(path()));
  ASSERT_TRUE(writer);
  (*writer)->holdInputForTesting(true);
  const std::vector<float> second = tone(1);
  for (int i = 0; i < 61; ++i) {
    (*writer)->append(second);
    clock.advance(1s);
  }
  const TrackFileWriter::Outcome outcome = runTask((*writer)->finish(), std::chrono::seconds(60));
  EXPECT_EQ(outcome.droppedFrames, 16000);
  EXPECT_DOUBLE_EQ(outcome.durationSeconds, 61.0);
  EXPECT_TRUE(outcome.finishedCleanly);
  EXPECT_EQ(diagnostics(logs, "MEET_WRITER_FINISH"),
            QStringList{QString("MEET_WRITER_FINISH kind=mic frames=976000 bytes=%1 dropped=16000 finished=1")
                            .arg(outcome.bytes)});

  const std::vector<float> decoded = decode(path());
  ASSERT_EQ(decoded.size(), size_t(61 * rate));
  EXPECT_LT(rms(std::span(decoded).subspan(0, 15000)), 1e-3) << "the dropped second is silence";
  EXPECT_GT(rms(std::span(decoded).subspan(size_t(rate) + 1000, 14000)), 0.3);
  double previous = -1e9;
  for (const QJsonValue& packet : probe(path(), true)["packets"].toArray()) {
    const double pts = packet.toObject()["pts"].toDouble();
    EXPECT_GT(pts, previous);
    previous = pts;
  }
}

TEST_F(TrackFileWriterTest, OnlyTheFirstThreeWriteFailuresAreLogged) {
  LogCapture logs;
  auto writer = TrackFileWriter::open(parameters(path()));
  ASSERT_TRUE(writer);
  (*writer)->refuseNextWritesForTesting(4);
  const std::vector<float> signal = tone(2);
  (*writer)->append(signal);
  const TrackFileWriter::Outcome outcome = runTask((*writer)->finish());
  EXPECT_EQ(diagnostics(logs, "MEET_WRITER_FAIL"),
            (QStringList{"MEET_WRITER_FAIL kind=mic n=1", "MEET_WRITER_FAIL kind=mic n=2",
                         "MEET_WRITER_FAIL kind=mic n=3"}));
  EXPECT_TRUE(logLines(logs, "meet.writer").contains("meet track write failed (#3, mic): append refused"));
  // The refused stretch is silence; everything after it stays in place.
  EXPECT_DOUBLE_EQ(outcome.durationSeconds, 2.0);
  const std::vector<float> decoded = decode(path());
  ASSERT_EQ(decoded.size(), signal.size());
  EXPECT_LT(rms(std::span(decoded).subspan(0, 3 * 1024)), 0.05);
  EXPECT_NEAR(rms(std::span(decoded).subspan(8000, 16000)), 0.5 / std::sqrt(2.0), 0.02);
}

TEST_F(TrackFileWriterTest, FinishingTwiceReportsTheSameTrack) {
  LogCapture logs;
  auto writer = TrackFileWriter::open(parameters(path()));
  ASSERT_TRUE(writer);
  (*writer)->append(tone(1.5));
  const TrackFileWriter::Outcome first = runTask((*writer)->finish());
  const QDateTime modified = QFileInfo(path()).lastModified();
  (*writer)->append(tone(1));  // after the end: not written
  const TrackFileWriter::Outcome second = runTask((*writer)->finish());
  EXPECT_DOUBLE_EQ(first.durationSeconds, 1.5);
  EXPECT_DOUBLE_EQ(second.durationSeconds, 1.5);
  EXPECT_TRUE(second.finishedCleanly);
  EXPECT_EQ(second.bytes, first.bytes);
  EXPECT_EQ(QFileInfo(path()).lastModified(), modified);
  EXPECT_EQ(diagnostics(logs, "MEET_WRITER_FINISH").size(), 1);
}

TEST_F(TrackFileWriterTest, FinishingAtQuitWritesEverythingOrLeavesTheFragments) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "in time");
    LogCapture logs;
    TrackFileWriter::Parameters p = parameters(path());
    p.terminationWaitSeconds = held ? 0.2 : 30;
    auto writer = TrackFileWriter::open(p);
    ASSERT_TRUE(writer);
    (*writer)->holdFinishingForTesting(held);
    (*writer)->append(tone(2.5));
    const TrackFileWriter::Outcome outcome = (*writer)->finishSync();
    EXPECT_EQ(outcome.finishedCleanly, !held);
    EXPECT_DOUBLE_EQ(outcome.durationSeconds, 2.5);
    const QStringList finish = diagnostics(logs, "MEET_WRITER_FINISH");
    ASSERT_EQ(finish.size(), 1);
    EXPECT_TRUE(finish[0].endsWith(held ? "finished=0" : "finished=1")) << finish[0].toStdString();
    EXPECT_EQ(logLines(logs, "meet.writer").contains("meet track mic left to its fragments (quit took too long)"),
              held);
    if (!held) {
      EXPECT_EQ(decode(path()).size(), size_t(2.5 * rate));
    }
    (*writer)->holdFinishingForTesting(false);
  }
}

TEST_F(TrackFileWriterTest, OpeningOverAFileReplacesIt) {
  QFile old(path());
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write(QByteArray(200000, 'x'));
  old.close();
  writeTrack(path(), tone(1));
  QFile file(path());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_FALSE(file.readAll().contains(QByteArray(64, 'x')));
  EXPECT_EQ(decode(path()).size(), size_t(rate));
}

TEST_F(TrackFileWriterTest, OpeningWhereNoFileCanBeMadeFails) {
  auto writer = TrackFileWriter::open(parameters(path("missing/mic.m4a")));
  ASSERT_FALSE(writer);
  EXPECT_FALSE(writer.error().description.isEmpty());
  EXPECT_FALSE(QFile::exists(path("missing/mic.m4a")));
}

TEST_F(TrackFileWriterTest, SoundIsALevelStrictlyAboveTheThreshold) {
  struct Case {
    double thresholdDbfs;
    float level;
    bool sound;
  };
  const Case cases[] = {
      {0, 1.0f, false},      // equal to the threshold
      {0, 1.001f, true},
      {12, 1.0f, false},     // above 0 dBFS counts as 0 dBFS
      {12, 1.001f, true},
      {-50, 0.01f, true},
      {-50, 0.001f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.thresholdDbfs << " dBFS, level " << c.level);
    ManualClock& clock = installManualClock();
    TrackFileWriter::Parameters p = parameters(path());
    p.silenceThresholdDbfs = c.thresholdDbfs;
    auto writer = TrackFileWriter::open(p);
    ASSERT_TRUE(writer);
    EXPECT_FALSE((*writer)->lastSoundAt());
    clock.advance(3s);
    (*writer)->append(std::vector<float>(1600, c.level));
    EXPECT_EQ((*writer)->lastSoundAt(), c.sound ? std::optional(clock.monotonicNow()) : std::nullopt);
    (*writer)->append({});  // an empty block is no sound
    EXPECT_EQ((*writer)->lastSoundAt().has_value(), c.sound);
    runTask((*writer)->finish());
  }
}

TEST(TrackFileWriterMeanSquare, SumsInDoublePrecision) {
  EXPECT_EQ(TrackFileWriter::meanSquare({}), 0.0);
  const std::vector<float> block{0.5f, -0.5f, 1.0f, 0.0f};
  EXPECT_DOUBLE_EQ(TrackFileWriter::meanSquare(block), 1.5 / 4);
  // 1e6 samples of 1e-4: a float sum would drift.
  EXPECT_NEAR(TrackFileWriter::meanSquare(std::vector<float>(1000000, 1e-4f)), 1e-8, 1e-12);
}

}  // namespace
