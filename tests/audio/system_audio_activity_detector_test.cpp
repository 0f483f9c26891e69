#include "audio/system_audio_activity_detector.h"

#include "platform/main_queue.h"
#include "platform/sound_player.h"
#include "tests/audio/other_audio_player.h"
#include "tests/support/pulse_test_support.h"
#include "tests/support/test_environment.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Answers collected from the detector's thread.
struct Answers {
  std::mutex mutex;
  std::vector<bool> values;
  std::vector<std::thread::id> threads;

  std::function<void(bool)> collector() {
    return [this](bool playing) {
      std::lock_guard lock(mutex);
      values.push_back(playing);
      threads.push_back(std::this_thread::get_id());
    };
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return values.size();
  }
};

class SystemAudioActivityDetectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PulseTest::serverAvailable()) GTEST_SKIP() << "no PulseAudio server (PULSE_SERVER)";
    ASSERT_TRUE(dir_.isValid());
  }

  QString tone(double amplitude) {
    const QString path = dir_.filePath(QStringLiteral("tone-%1.wav").arg(amplitude));
    EXPECT_TRUE(PulseTest::writeToneWav(path, 20, 440, amplitude));
    return path;
  }

  static std::optional<bool> ask(SystemAudioActivityDetector& detector) {
    Answers answers;
    detector.isOtherAudioPlaying(answers.collector());
    if (!TestEnvironment::waitUntil([&] { return answers.size() == 1; })) return std::nullopt;
    EXPECT_NE(answers.threads[0], std::this_thread::get_id());
    return answers.values[0];
  }

  QTemporaryDir dir_;
};

TEST_F(SystemAudioActivityDetectorTest, AnotherProcessPlayingCountsAndOnlyAboveTheThreshold) {
  struct Case {
    double amplitude;
    bool playing;
  };
  // The threshold is 0.0005 of full scale.
  for (const Case& c : {Case{0.5, true}, Case{0.002, true}, Case{0.0002, false}, Case{0.0, false}}) {
    SCOPED_TRACE(c.amplitude);
    OtherAudioPlayer player(tone(c.amplitude));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return player.isOnServer(); }));
    SystemAudioActivityDetector detector;
    EXPECT_EQ(ask(detector), c.playing);
  }
}

TEST_F(SystemAudioActivityDetectorTest, NothingPlayingOrOnlyOurOwnSoundIsSilence) {
  SystemAudioActivityDetector detector;
  EXPECT_EQ(ask(detector), false);

  SoundPlayer ours;
  ASSERT_TRUE(ours.playFile(tone(0.5), 1.0f));
  ASSERT_TRUE(TestEnvironment::waitUntil([] { return OtherAudioPlayer::hasStreamOf(getpid()); }));
  EXPECT_EQ(ask(detector), false);
}

TEST_F(SystemAudioActivityDetectorTest, WithoutPermissionAnswersPlayingAtOnce) {
  const QByteArray server = qgetenv("PULSE_SERVER");
  qputenv("PULSE_SERVER", "unix:/nonexistent/zoved-test/native");
  SystemAudioActivityDetector detector;
  LogCapture logs;
  Answers answers;
  detector.isOtherAudioPlaying(answers.collector());
  qputenv("PULSE_SERVER", server);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers.values[0]);
  EXPECT_EQ(answers.threads[0], std::this_thread::get_id());
  EXPECT_TRUE(logs.contains(QStringLiteral("No system-audio permission — assuming audio is playing")));
}

TEST_F(SystemAudioActivityDetectorTest, QuestionsAreMeasuredOneAfterTheOther) {
  SystemAudioActivityDetector detector(100ms);
  Answers answers;
  QElapsedTimer elapsed;
  elapsed.start();
  detector.isOtherAudioPlaying(answers.collector());
  detector.isOtherAudioPlaying(answers.collector());
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return answers.size() == 2; }));
  EXPECT_GE(elapsed.elapsed(), 200);  // each listened for the full time
  EXPECT_EQ(answers.values, (std::vector<bool>{false, false}));
  EXPECT_EQ(answers.threads[0], answers.threads[1]);
}

TEST_F(SystemAudioActivityDetectorTest, QuestionsLeftWhenTheDetectorGoesAnswerPlaying) {
  Answers answers;
  auto detector = std::make_unique<SystemAudioActivityDetector>();
  for (int i = 0; i < 3; ++i) detector->isOtherAudioPlaying(answers.collector());
  detector.reset();  // waits for the queue
  ASSERT_EQ(answers.size(), 3u);
  // The first may already have been listening; the later ones never did.
  EXPECT_TRUE(answers.values[1]);
  EXPECT_TRUE(answers.values[2]);
}

}  // namespace
