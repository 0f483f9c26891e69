#include "audio/sound_manager.h"

#include "audio/audio_settings.h"
#include "platform/base/user_defaults.h"
#include "tests/support/manual_clock.h"
#include "tests/support/pulse_test_support.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"

#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const QStringList soundNames = {QStringLiteral("sound_start"), QStringLiteral("sound_end"),
                                QStringLiteral("sound_error"), QStringLiteral("sound_support_reply")};

// Our playback streams as the server lists them.
int ownSinkInputs() {
  const auto inputs = PulseTest::pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")});
  return inputs ? int(inputs->count(QStringLiteral("application.process.id = \"%1\"").arg(getpid()))) : -1;
}

// No stream of ours shows up for a while.
bool staysSilent() {
  for (int i = 0; i < 8; ++i) {
    if (ownSinkInputs() != 0) return false;
    QThread::msleep(100);
  }
  return true;
}

// Each sound is a two-second tone, so every play is still listed when the
// test counts them.
class SoundManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PulseTest::serverAvailable()) GTEST_SKIP() << "no PulseAudio server (PULSE_SERVER)";
    for (const QString& name : soundNames) {
      ASSERT_TRUE(PulseTest::writeToneWav(TestEnvironment::resourcesDir() + "/" + name + ".wav", 2, 440, 0.1));
    }
    clock = &installManualClock();
  }

  void TearDown() override {
    if (PulseTest::serverAvailable()) TestEnvironment::waitUntil([] { return ownSinkInputs() == 0; }, 5s);
  }

  ManualClock* clock = nullptr;
};

TEST_F(SoundManagerTest, EachSoundPlaysThroughTheServer) {
  SoundManager sounds;
  int expected = 0;
  for (const auto& play : std::initializer_list<std::function<void()>>{
           [&] { sounds.playStartListening(); }, [&] { sounds.playEndListening(); }, [&] { sounds.playError(); },
           [&] { sounds.playSupportReply(10); }}) {
    play();
    ++expected;
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return ownSinkInputs() == expected; }, 2s)) << expected;
  }
}

TEST_F(SoundManagerTest, MutedPlaysNothingAndKeepsTheTimes) {
  AudioSettings::shared().setSoundsMuted(true);
  SoundManager sounds;
  EXPECT_TRUE(sounds.isMuted());
  sounds.playStartListening();
  sounds.playEndListening();
  sounds.playError();
  sounds.playSupportReply(10);
  EXPECT_TRUE(staysSilent());
  EXPECT_FALSE(sounds.lastStartTime());
  EXPECT_FALSE(sounds.lastSupportReplyTime());

  // Unmuting takes effect on the next call, nothing is cached.
  sounds.setMuted(false);
  sounds.playError();
  EXPECT_TRUE(TestEnvironment::waitUntil([] { return ownSinkInputs() == 1; }, 2s));
}

TEST_F(SoundManagerTest, StartSoundIsSpacedByOneSecondFromTheLastOnePlayed) {
  SoundManager sounds;
  const QDateTime first = clock->now();
  sounds.playStartListening();
  clock->advance(300ms);
  sounds.playStartListening();  // skipped; the reference time stays
  EXPECT_EQ(sounds.lastStartTime(), first);
  EXPECT_TRUE(TestEnvironment::waitUntil([] { return ownSinkInputs() == 1; }, 2s));
  clock->advance(900ms);
  sounds.playStartListening();  // 1.2 s after the first
  EXPECT_EQ(sounds.lastStartTime(), clock->now());
  EXPECT_TRUE(TestEnvironment::waitUntil([] { return ownSinkInputs() == 2; }, 2s));
}

TEST_F(SoundManagerTest, StartSoundPlaysAgainAfterExactlyOneSecond) {
  SoundManager sounds;
  sounds.playStartListening();
  clock->advance(999ms);
  sounds.playStartListening();
  EXPECT_EQ(sounds.lastStartTime(), clock->now().addMSecs(-999));
  clock->advance(1ms);
  sounds.playStartListening();
  EXPECT_EQ(sounds.lastStartTime(), clock->now());
}

TEST_F(SoundManagerTest, EndAndErrorSoundsAreNotSpaced) {
  SoundManager sounds;
  sounds.playEndListening();
  sounds.playEndListening();
  sounds.playError();
  sounds.playError();
  EXPECT_TRUE(TestEnvironment::waitUntil([] { return ownSinkInputs() == 4; }, 2s));
}

TEST_F(SoundManagerTest, SupportReplyRingsOnceWithinTheWindow) {
  SoundManager sounds;
  const QDateTime first = clock->now();
  sounds.playSupportReply(10);
  clock->advance(5s);
  sounds.playSupportReply(10);
  EXPECT_EQ(sounds.lastSupportReplyTime(), first);
  EXPECT_TRUE(TestEnvironment::waitUntil([] { return ownSinkInputs() == 1; }, 2s));
  clock->advance(5s);  // exactly the window
  sounds.playSupportReply(10);
  EXPECT_EQ(sounds.lastSupportReplyTime(), clock->now());
  EXPECT_TRUE(TestEnvironment::waitUntil([] { return ownSinkInputs() == 2; }, 2s));
}

TEST_F(SoundManagerTest, SupportReplyNeverRingsDuringAMeeting) {
  SoundManager sounds;
  bool meeting = true;
  sounds.isMeetingActive = [&] { return meeting; };
  sounds.playSupportReply(10);
  clock->advance(60s);
  sounds.playSupportReply(0);
  EXPECT_TRUE(staysSilent());
  EXPECT_FALSE(sounds.lastSupportReplyTime());

  meeting = false;
  sounds.playSupportReply(10);
  EXPECT_TRUE(TestEnvironment::waitUntil([] { return ownSinkInputs() == 1; }, 2s));
}

TEST(SoundManagerMuteTest, ReadsAndWritesTheSettingEveryTime) {
  const QString key = QStringLiteral("zoved.soundsMuted");
  SoundManager sounds;
  EXPECT_FALSE(sounds.isMuted());  // absent reads unmuted
  UserDefaults::standard().setBool(key, true);
  EXPECT_TRUE(sounds.isMuted());
  EXPECT_TRUE(SoundManager::shared().isMuted());

  // Unmuting stores false rather than removing the key.
  sounds.setMuted(false);
  EXPECT_EQ(UserDefaults::standard().storedBool(key), std::optional<bool>(false));
  EXPECT_FALSE(SoundManager::shared().isMuted());
}

}  // namespace
