#include "meetings/record/meeting_audio_mixer.h"

#include "tests/meetings/record/track_test_support.h"
#include "zoved_test_paths.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace track_test;

namespace {

class MeetingAudioMixerTest : public ::testing::Test {
 protected:
  QString path(const QString& name) const { return dir.filePath(name); }
  QString mic() const { return path("mic.m4a"); }
  QString system() const { return path("system.m4a"); }
  QString merged() const { return path("merged.m4a"); }
  QTemporaryDir dir;
};

TEST_F(MeetingAudioMixerTest, TheMixIsAsLongAsTheLongerTrack) {
  LogCapture logs;
  writeTrack(mic(), tone(10, 0.3, 440));
  writeTrack(system(), tone(4, 0.3, 1000));
  const MixOutcome mixed = MeetingAudioMixer::mixSync(mic(), system(), merged(), 64);
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->outputPath, merged());
  EXPECT_DOUBLE_EQ(mixed->durationSeconds, 10.0);
  EXPECT_DOUBLE_EQ(mixed->micSeconds, 10.0);
  EXPECT_DOUBLE_EQ(mixed->systemSeconds, 4.0);
  EXPECT_TRUE(mixed->usedMicTrack);
  EXPECT_TRUE(mixed->usedSystemTrack);
  EXPECT_EQ(mixed->bytes, QFileInfo(merged()).size());

  const QJsonObject stream = probe(merged())["streams"].toArray().at(0).toObject();
  EXPECT_EQ(stream["codec_name"].toString(), "aac");
  EXPECT_EQ(stream["sample_rate"].toString(), "16000");
  EXPECT_EQ(stream["channels"].toInt(), 1);
  // Up to the rate asked for: tones from the tracks' quick search are clean
  // enough to take well under it.
  EXPECT_GT(stream["bit_rate"].toString().toDouble(), 24000);
  EXPECT_LT(stream["bit_rate"].toString().toDouble(), 80000);
  EXPECT_EQ(MeetingAudioMixer::measuredSeconds(merged()), 10.0);

  // Both tones while both tracks run, the microphone's alone after.
  const std::vector<float> decoded = decode(merged());
  ASSERT_EQ(decoded.size(), size_t(10 * rate));
  EXPECT_NEAR(rms(std::span(decoded).subspan(rate, rate)), std::sqrt(2 * 0.045), 0.02);
  EXPECT_NEAR(rms(std::span(decoded).subspan(6 * rate, rate)), std::sqrt(0.045), 0.02);
  EXPECT_TRUE(logLines(logs, "meet.mixer").contains(
      QString("meet mix done: 10.0s, %1 bytes, mic=1 sys=1").arg(mixed->bytes)));
}

TEST_F(MeetingAudioMixerTest, AWindowCutsSessionTimeFromBothTracks) {
  std::vector<float> micSignal = silence(45);
  micSignal[size_t(35 * rate)] = 0.9f;  // 5 s into the window
  writeTrack(mic(), micSignal);
  writeTrack(system(), tone(45, 0.01));
  const MixOutcome mixed = MeetingAudioMixer::mixSync(mic(), system(), merged(), 64, std::pair{30.0, 60.0});
  ASSERT_TRUE(mixed);
  EXPECT_DOUBLE_EQ(mixed->durationSeconds, 15.0);
  EXPECT_DOUBLE_EQ(mixed->micSeconds, 15.0);
  EXPECT_DOUBLE_EQ(mixed->systemSeconds, 15.0);
  const std::vector<float> decoded = decode(merged());
  ASSERT_EQ(decoded.size(), size_t(15 * rate));
  EXPECT_NEAR(double(loudestSample(decoded)), double(5 * rate), 2.0);
}

TEST_F(MeetingAudioMixerTest, AReadStartingLateMatchesAReadFromTheStart) {
  // A late start jumps ahead in the file instead of passing over every
  // packet; the samples and the track's end must come out the same.
  std::vector<float> signal = tone(40, 0.3, 440);
  signal[size_t(33 * rate + 100)] = 0.9f;
  writeTrack(mic(), signal);
  QFile file(mic());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray whole = file.readAll();
  QFile torn(path("torn.m4a"));
  ASSERT_TRUE(torn.open(QIODevice::WriteOnly | QIODevice::Truncate));
  torn.write(whole.left(whole.lastIndexOf("moof") + 40));
  torn.close();

  for (const QString& track : {mic(), path("torn.m4a")}) {
    const std::vector<float> fromStart = decode(track);
    ASSERT_GT(fromStart.size(), size_t(38 * rate)) << track.toStdString();
    for (const int64_t start : {int64_t(4000), int64_t(20 * rate), int64_t(33 * rate + 7), int64_t(38 * rate)}) {
      SCOPED_TRACE(track.toStdString() + " from " + std::to_string(start));
      const std::vector<float> late = decode(track, start);
      ASSERT_EQ(late.size(), fromStart.size() - size_t(start));
      float worst = 0;
      for (size_t i = 0; i < late.size(); ++i) worst = std::max(worst, std::abs(late[i] - fromStart[size_t(start) + i]));
      EXPECT_LT(worst, 1e-4f);
    }
  }
}

TEST_F(MeetingAudioMixerTest, TheAsynchronousMixesRunSideBySide) {
  writeTrack(mic(), tone(3));
  writeTrack(system(), tone(2));
  auto whole = MeetingAudioMixer::mix(mic(), system(), merged(), 64);
  auto piece = MeetingAudioMixer::mix(mic(), system(), 1.0, 2.5, path("piece.m4a"), 64);
  const MixOutcome wholeResult = runTask(std::move(whole), std::chrono::seconds(60));
  const MixOutcome pieceResult = runTask(std::move(piece), std::chrono::seconds(60));
  ASSERT_TRUE(wholeResult);
  ASSERT_TRUE(pieceResult);
  EXPECT_DOUBLE_EQ(wholeResult->durationSeconds, 3.0);
  EXPECT_DOUBLE_EQ(pieceResult->durationSeconds, 1.5);
  EXPECT_DOUBLE_EQ(pieceResult->systemSeconds, 1.0);
}

TEST_F(MeetingAudioMixerTest, AMissingOrSilentTrackLeavesTheOtherAlone) {
  writeTrack(mic(), tone(3));
  const MixOutcome alone = MeetingAudioMixer::mixSync(mic(), path("absent.m4a"), merged(), 64);
  ASSERT_TRUE(alone);
  EXPECT_DOUBLE_EQ(alone->durationSeconds, 3.0);
  EXPECT_TRUE(alone->usedMicTrack);
  EXPECT_FALSE(alone->usedSystemTrack);
  EXPECT_EQ(alone->systemSeconds, 0.0);

  writeTrack(system(), silence(2));
  const MixOutcome withSilence = MeetingAudioMixer::mixSync(mic(), system(), merged(), 64);
  ASSERT_TRUE(withSilence);
  EXPECT_TRUE(withSilence->usedSystemTrack);
  EXPECT_DOUBLE_EQ(withSilence->systemSeconds, 2.0);

  // A file that is no audio counts as missing.
  QFile junk(path("junk.m4a"));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write(QByteArray(5000, 'j'));
  junk.close();
  const MixOutcome withJunk = MeetingAudioMixer::mixSync(path("junk.m4a"), system(), merged(), 64);
  ASSERT_TRUE(withJunk);
  EXPECT_FALSE(withJunk->usedMicTrack);
  EXPECT_DOUBLE_EQ(withJunk->durationSeconds, 2.0);
}

TEST_F(MeetingAudioMixerTest, NothingToMixWritesNoFile) {
  writeTrack(mic(), tone(3));
  writeTrack(system(), tone(2));
  struct Case {
    const char* name;
    QString mic;
    QString system;
    std::optional<std::pair<double, double>> window;
    MixError::Kind error;
  };
  const Case cases[] = {
      {"both missing", path("a.m4a"), path("b.m4a"), std::nullopt, MixError::Kind::bothTracksMissing},
      {"both end before the window", mic(), system(), std::pair{5.0, 8.0}, MixError::Kind::bothTracksMissing},
      {"a window of no length", mic(), system(), std::pair{1.0, 1.0}, MixError::Kind::emptyOutput},
      {"a window ending before it starts", mic(), system(), std::pair{2.0, 1.0}, MixError::Kind::emptyOutput},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MixOutcome mixed = MeetingAudioMixer::mixSync(c.mic, c.system, merged(), 64, c.window);
    ASSERT_FALSE(mixed);
    EXPECT_EQ(mixed.error().kind, c.error);
    EXPECT_FALSE(QFile::exists(merged()));
  }
}

TEST_F(MeetingAudioMixerTest, AnOutputThatCannotBeWrittenFails) {
  writeTrack(mic(), tone(1));
  const MixOutcome mixed = MeetingAudioMixer::mixSync(mic(), system(), path("missing/merged.m4a"), 64);
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().kind, MixError::Kind::outputFailed);
  EXPECT_FALSE(mixed.error().description.isEmpty());
}

TEST_F(MeetingAudioMixerTest, ATimestampNoRecordingCanHaveEndsTheTrackInsteadOfSilenceWithoutEnd) {
  // One fragment of a 4 s track claims a time far past a recording that
  // lasted 4 s: 74.6 hours or 2,200 years into it, or (the first fragment)
  // so far that its start plus the track's length overflows 64 bits.
  struct Case {
    const char* name;
    int fragment;
    quint64 time;
    double micFrom;  // what is read of the track: the part before the damage
    double micTo;
  };
  const Case cases[] = {
      {"2^32-1", 2, 0xffffffffull, 1.5, 3.5},
      {"2^50", 2, 1ull << 50, 1.5, 3.5},
      {"2^62 from the start", 0, 1ull << 62, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeTrack(mic(), tone(4, 0.3));
    writeTrack(system(), tone(4, 0.3, 1000));
    setFragmentTime(mic(), c.fragment, c.time);
    LogCapture logs;

    const MixOutcome mixed = MeetingAudioMixer::mixSync(mic(), system(), merged(), 64, std::nullopt, 10.0);
    ASSERT_TRUE(mixed);
    EXPECT_NEAR(mixed->durationSeconds, 4, 0.01) << "the system track's length";
    EXPECT_GE(mixed->micSeconds, c.micFrom);
    EXPECT_LE(mixed->micSeconds, c.micTo);
    EXPECT_FALSE(logLines(logs, "meet.mixer").filter("damaged").isEmpty());

    // Without a length to hold it to, the day-long bound still applies.
    const std::optional<int64_t> frames = MeetTrackReader::measureFrames(mic());
    ASSERT_TRUE(frames);
    EXPECT_GE(double(*frames), c.micFrom * rate);
    EXPECT_LE(double(*frames), c.micTo * rate);
    EXPECT_EQ(MeetTrackReader::measureFrames(mic(), 10 * rate), frames);
    EXPECT_EQ(int64_t(decode(mic()).size()), *frames) << "reading and measuring agree";
    QFile::remove(merged());
  }
}

// Holds every open of a named pipe until released; from then on a writer
// opens and closes it at once for each, so every read finds its end. It
// lets go by itself after `bound`, so that an open on the test's own thread
// fails the test instead of hanging it.
class PipeGate {
 public:
  PipeGate(const QString& pipe, std::chrono::seconds bound)
      : name_(QFile::encodeName(pipe)), opener_([this, bound] {
          {
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, bound, [this] { return released_; });
          }
          while (!stopping_) {
            const int writer = ::open(name_.constData(), O_WRONLY);
            if (writer >= 0) ::close(writer);
          }
        }) {}
  ~PipeGate() {
    release();
    stopping_ = true;
    // A reader of its own lets the writer's last open through.
    const int reader = ::open(name_.constData(), O_RDONLY | O_NONBLOCK);
    opener_.join();
    if (reader >= 0) ::close(reader);
  }
  PipeGate(const PipeGate&) = delete;
  PipeGate& operator=(const PipeGate&) = delete;

  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_one();
  }

 private:
  const QByteArray name_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  std::atomic<bool> stopping_{false};
  std::thread opener_;
};

TEST_F(MeetingAudioMixerTest, MeasuringOffTheCallingThreadGivesTheSameLength) {
  writeTrack(mic(), tone(3));
  const QString pipe = path("held.m4a");
  ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  PipeGate gate(pipe, std::chrono::seconds(60));
  auto held = MeetingAudioMixer::measure(pipe);
  // The held measure waits in its open on a thread of its own: this one
  // goes on, and so do other measures.
  EXPECT_FALSE(held.isReady());
  EXPECT_EQ(MeetingAudioMixer::measuredSeconds(mic()), std::optional<double>(3.0));
  EXPECT_EQ(runTask(MeetingAudioMixer::measure(mic())), std::optional<double>(3.0));
  EXPECT_EQ(runTask(MeetingAudioMixer::measure(path("absent.m4a"))), std::nullopt);
  EXPECT_FALSE(held.isReady());
  // A pipe that ends with nothing in it has no length.
  gate.release();
  EXPECT_EQ(runTask(std::move(held)), std::nullopt);
}

TEST_F(MeetingAudioMixerTest, AMeasureStillRunningAtQuitEndsBeforeTheApplicationHasGone) {
  // In a process of its own, which ends its application while the measure
  // waits for its file: nothing of the mixer may still run after that.
  const QString pipe = path("waiting.m4a");
  ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  QProcess child;
  child.start(QStringLiteral(ZOVED_TEST_TRACK_WRITER_PATH), {QStringLiteral("quit-while-measuring"), pipe});
  ASSERT_TRUE(child.waitForFinished(60000));
  const QByteArray output = child.readAllStandardOutput();
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
  EXPECT_TRUE(output.contains("after quit running=0")) << output.toStdString();
}

TEST(MeetingAudioMixerSum, SumsAtFullLevelAndClipsToOne) {
  struct Case {
    std::vector<float> a;
    std::vector<float> b;
    std::vector<float> mixed;
  };
  const Case cases[] = {
      {{0.8f}, {0.7f}, {1.0f}},
      {{-0.9f}, {-0.6f}, {-1.0f}},
      {{0.25f, -0.5f}, {0.5f, 0.25f}, {0.75f, -0.25f}},
      {{0.5f, 0.5f, 0.5f}, {0.1f}, {0.6f, 0.5f, 0.5f}},  // the shorter block is silence after its end
      {{}, {-0.3f, 2.0f}, {-0.3f, 1.0f}},
  };
  for (const Case& c : cases) {
    std::vector<float> out(c.mixed.size(), 42.0f);
    MeetingAudioMixer::sumInto(out, c.a, c.b);
    for (size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], c.mixed[i]) << "sample " << i;
  }
}

TEST(MeetingAudioMixerMeasure, AnUnreadableFileHasNoLength) {
  QTemporaryDir dir;
  EXPECT_FALSE(MeetingAudioMixer::measuredSeconds(dir.filePath("absent.m4a")));
  QFile empty(dir.filePath("empty.m4a"));
  ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
  empty.close();
  EXPECT_FALSE(MeetingAudioMixer::measuredSeconds(dir.filePath("empty.m4a")));
}

}  // namespace
