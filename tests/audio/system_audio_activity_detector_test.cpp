#include "audio/system_audio_activity_detector.h"

#include "platform/base/main_queue.h"
#include "platform/pulse/sound_player.h"
#include "tests/audio/other_audio_player.h"
#include "tests/support/pulse_test_support.h"
#include "tests/support/test_environment.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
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
  void TearDown() override {
    if (!PulseTest::serverAvailable()) return;
    const QString sink = QString::fromUtf8(PulseTest::sinkName());
    PulseTest::pactl({QStringLiteral("set-sink-mute"), sink, QStringLiteral("0")});
    PulseTest::pactl({QStringLiteral("suspend-sink"), sink, QStringLiteral("0")});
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

// Streams the server says cannot be heard answer false at once: no stream
// is opened to listen to them.
TEST_F(SystemAudioActivityDetectorTest, StreamsThatCannotBeHeardAnswerWithoutListening) {
  const QString sink = QString::fromUtf8(PulseTest::sinkName());
  struct Case {
    const char* name;
    std::function<void(qint64 pid)> quiet;  // makes the tone's stream inaudible
    std::function<void()> undo;
  };
  const auto pactl = [](QStringList arguments) { ASSERT_TRUE(PulseTest::pactl(arguments)); };
  const Case cases[] = {
      {"its stream muted",
       [&](qint64 pid) {
         const auto input = OtherAudioPlayer::sinkInputOf(pid);
         ASSERT_TRUE(input);
         pactl({QStringLiteral("set-sink-input-mute"), *input, QStringLiteral("1")});
       },
       [] {}},
      {"its sink muted", [&](qint64) { pactl({QStringLiteral("set-sink-mute"), sink, QStringLiteral("1")}); },
       [&] { pactl({QStringLiteral("set-sink-mute"), sink, QStringLiteral("0")}); }},
      {"its sink suspended",
       [&](qint64) { pactl({QStringLiteral("suspend-sink"), sink, QStringLiteral("1")}); },
       [&] { pactl({QStringLiteral("suspend-sink"), sink, QStringLiteral("0")}); }},
  };
  SystemAudioActivityDetector detector;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OtherAudioPlayer player(tone(0.5));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return player.isOnServer(); }));
    c.quiet(player.pid());
    ServerEvents events;
    ASSERT_TRUE(events.isSynced());
    EXPECT_EQ(ask(detector), false);
    ASSERT_TRUE(events.sync());
    EXPECT_EQ(events.newRecordStreams(), 0);
    c.undo();
  }
}

// paplay never corks; this player corks and uncorks its one stream.
TEST_F(SystemAudioActivityDetectorTest, ACorkedStreamIsNotPlayingAndAnUncorkedOneIs) {
  CorkablePlayer player(0.5, true);
  ASSERT_TRUE(player.isReady());
  SystemAudioActivityDetector detector;
  ServerEvents events;
  ASSERT_TRUE(events.isSynced());
  EXPECT_EQ(ask(detector), false);
  ASSERT_TRUE(events.sync());
  EXPECT_EQ(events.newRecordStreams(), 0);  // answered from the stream state

  ASSERT_TRUE(player.cork(false));
  events.clear();
  EXPECT_EQ(ask(detector), true);
  ASSERT_TRUE(player.cork(true));
  EXPECT_EQ(ask(detector), false);
  ASSERT_TRUE(events.sync());
  // The uncorked stream was listened to.
  EXPECT_GE(events.newRecordStreams(), 1);
}

// A playing stream may carry silence: its level decides, strictly above
// 0.0005 of full scale. The listening time is generous here so that a
// loaded machine cannot make a quiet stream miss it; a loud one ends the
// listening at its first level.
TEST_F(SystemAudioActivityDetectorTest, APlayingStreamCountsOnlyAboveTheThreshold) {
  struct Case {
    double amplitude;
    bool playing;
  };
  for (const Case& c : {Case{0.5, true}, Case{0.002, true}, Case{0.0002, false}, Case{0.0, false}}) {
    SCOPED_TRACE(c.amplitude);
    OtherAudioPlayer player(tone(c.amplitude));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return player.isOnServer(); }));
    SystemAudioActivityDetector detector(2s);
    EXPECT_EQ(ask(detector), c.playing);
  }
}

TEST_F(SystemAudioActivityDetectorTest, NothingPlayingOrOnlyOurOwnSoundIsSilence) {
  SystemAudioActivityDetector detector;
  ServerEvents events;
  ASSERT_TRUE(events.isSynced());
  EXPECT_EQ(ask(detector), false);

  SoundPlayer ours;
  ASSERT_TRUE(ours.playFile(tone(0.5), 1.0f));
  ASSERT_TRUE(TestEnvironment::waitUntil([] { return OtherAudioPlayer::hasStreamOf(getpid()); }));
  EXPECT_EQ(ask(detector), false);
  ASSERT_TRUE(events.sync());
  EXPECT_EQ(events.newRecordStreams(), 0);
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

TEST_F(SystemAudioActivityDetectorTest, QuestionsAreAnsweredOneAfterTheOtherOnOneThread) {
  OtherAudioPlayer player(tone(0.5));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return player.isOnServer(); }));
  SystemAudioActivityDetector detector;
  Answers answers;
  detector.isOtherAudioPlaying(answers.collector());
  detector.isOtherAudioPlaying(answers.collector());
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return answers.size() == 2; }));
  EXPECT_EQ(answers.values, (std::vector<bool>{true, true}));
  EXPECT_EQ(answers.threads[0], answers.threads[1]);
  EXPECT_NE(answers.threads[0], std::this_thread::get_id());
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
