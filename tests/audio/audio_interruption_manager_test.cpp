/*
 * Checks how playing audio is silenced while something holds the manager and restored when the
 * last hold ends. The stored mode text picks the action: none, mute the default sink, or pause a
 * media player. Plain tests cover the names, the ledger that turns acquire and release calls into
 * begin and end transitions, and the hold timer on a manual clock. The fixtures then drive a real
 * PulseAudio server and read the sink state back through pactl, so the manager's effect is seen
 * from outside. Pause mode adds a fake MPRIS player whose received calls are the evidence, and its
 * answers arrive asynchronously, so those tests poll.
 */
#include "audio/audio_interruption_manager.h"

#include "platform/base/user_defaults.h"
#include "platform/pulse/sound_player.h"
#include "tests/audio/other_audio_player.h"
#include "tests/support/fake_mpris_player.h"
#include "tests/support/manual_clock.h"
#include "tests/support/pulse_modules.h"
#include "tests/support/pulse_test_support.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Mode = AudioInterruptionMode;

TEST(AudioInterruptionModeTest, RawValuesAndNames) {
  struct Case {
    Mode mode;
    const char* raw;
    const char* name;
  };
  const Case cases[] = {{Mode::none, "none", "None"}, {Mode::mute, "mute", "Mute"}, {Mode::pause, "pause", "Pause"}};
  // Stops the test if the lengths differ, because the loop below uses one index for the shared
  // array and the cases.
  ASSERT_EQ(std::size(allAudioInterruptionModes), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].raw);
    EXPECT_EQ(allAudioInterruptionModes[i], cases[i].mode);
    EXPECT_EQ(userSelectableAudioInterruptionModes[i], cases[i].mode);
    EXPECT_EQ(rawValue(cases[i].mode), QString::fromUtf8(cases[i].raw));
    EXPECT_EQ(displayName(cases[i].mode), QString::fromUtf8(cases[i].name));
    EXPECT_EQ(audioInterruptionModeFromRawValue(QString::fromUtf8(cases[i].raw)), cases[i].mode);
  }
  // Matching is exact and case-sensitive: "Mute" is a display name, not a raw value, so it yields
  // nullopt, as empty and unknown text do.
  for (const char* raw : {"", "Mute", "PAUSE", "off"}) {
    EXPECT_EQ(audioInterruptionModeFromRawValue(QString::fromUtf8(raw)), std::nullopt) << raw;
  }
}

TEST(AudioInterruptionModeTest, ModeIsReadFromTheUserDefaultsEachTime) {
  auto& defaults = UserDefaults::standard();
  // Has to run before the loop, which writes the key; an absent value counts as none.
  EXPECT_EQ(AudioInterruptionManager::mode(), Mode::none);  // absent
  struct Case {
    QVariant stored;
    Mode mode;
  };
  // Only the exact raw texts select a mode. A wrong case, an unknown word, and values that are not
  // text, such as true or 1, fall back to none instead of being read as "on". One process runs
  // through the whole list, so a mode cached from an earlier case would fail the next one.
  for (const Case& c : {Case{QStringLiteral("mute"), Mode::mute}, Case{QStringLiteral("pause"), Mode::pause},
                        Case{QStringLiteral("none"), Mode::none}, Case{QStringLiteral("Mute"), Mode::none},
                        Case{QStringLiteral("loud"), Mode::none}, Case{QVariant(true), Mode::none},
                        Case{QVariant(qint64(1)), Mode::none}}) {
    SCOPED_TRACE(c.stored.toString().toStdString());
    defaults.set(QStringLiteral("zoved.audioInterruptionMode"), c.stored);
    EXPECT_EQ(AudioInterruptionManager::mode(), c.mode);
  }
  // The setter writes the raw text, the same form the reads above accept.
  AudioInterruptionManager::setMode(Mode::pause);
  EXPECT_EQ(defaults.string(QStringLiteral("zoved.audioInterruptionMode")), QStringLiteral("pause"));
}

// Only the 0 to 1 and 1 to 0 steps of the holder count report a transition. Here a begins, b joins
// silently, a leaves silently, and b ends the hold. Releasing an id that is not held reports none,
// so a repeated release cannot end a hold twice.
TEST(HoldLedgerTest, BeginsWithTheFirstHolderAndEndsWithTheLast) {
  using T = HoldLedger::Transition;
  HoldLedger ledger;
  const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
  EXPECT_EQ(ledger.acquire(a), T::begin);
  EXPECT_EQ(ledger.acquire(b), T::none);
  EXPECT_EQ(ledger.count(), 2);
  EXPECT_EQ(ledger.release(a), T::none);
  EXPECT_EQ(ledger.release(a), T::none);  // not held any more
  EXPECT_EQ(ledger.release(b), T::end);
  EXPECT_EQ(ledger.release(b), T::none);
  EXPECT_EQ(ledger.count(), 0);
}

TEST(AudioInterruptionManagerTest, HoldsAreCountedAndTimedWithoutTheLiftedStretch) {
  // Installed before the manager exists, so the times below come from the advances alone and the
  // expected values can be exact.
  ManualClock& clock = installManualClock();
  AudioInterruptionManager manager;  // mode none: nothing outside is touched
  const auto first = manager.acquire(QStringLiteral("one"));
  clock.advance(300ms);
  const auto second = manager.acquire(QStringLiteral("two"));
  EXPECT_NE(first, second);
  EXPECT_EQ(manager.holderCount(), 2);
  clock.advance(200ms);
  // Lifting ends the timed stretch at 300 + 200 = 500 ms but keeps both holders, who still release
  // later as usual.
  manager.liftForMeeting();
  EXPECT_EQ(manager.holderCount(), 2);
  clock.advance(1500ms);
  manager.release(first);
  manager.release(first);  // twice is harmless
  manager.release(std::nullopt);
  // A token with an id that was never acquired must not lower the count, so one holder is left
  // after these four releases.
  manager.release(AudioInterruptionManager::HoldToken{QUuid::createUuid(), QStringLiteral("stranger")});
  EXPECT_EQ(manager.holderCount(), 1);
  // The duration is published when the last holder leaves; until then the old value stays, here
  // the initial 0.
  EXPECT_EQ(manager.lastHoldMs(), 0);
  manager.release(second);
  EXPECT_EQ(manager.holderCount(), 0);
  // The 1500 ms after the lift are left out: 500, not 2000.
  EXPECT_EQ(manager.lastHoldMs(), 500);

  // A later hold is timed afresh, to the whole millisecond.
  const auto third = manager.acquire(QStringLiteral("three"));
  clock.advance(1234ms);
  manager.release(third);
  EXPECT_EQ(manager.lastHoldMs(), 1234);
}

// Gives each test an unmuted test sink as the server's default. Tests change the mute state
// through pactl, as a user would from another program, and compare it with what the manager did.
class PulseInterruptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from this function, so pactl is not run without a server.
    if (!PulseTest::serverAvailable()) GTEST_SKIP() << "no PulseAudio server (PULSE_SERVER)";
    ASSERT_TRUE(PulseTest::pactl({QStringLiteral("set-default-sink"), QString::fromUtf8(PulseTest::sinkName())}));
    setSinkMuted(false);
  }
  // GoogleTest calls TearDown even when SetUp skipped, so the server is checked for again.
  // Unmuting keeps a failed test from leaving the shared sink muted for the next one.
  void TearDown() override {
    if (PulseTest::serverAvailable()) setSinkMuted(false);
  }

  // A failed assertion here returns from this helper only; the calling test runs on and is
  // reported as failed.
  static void setSinkMuted(bool muted, const QString& sink = QString::fromUtf8(PulseTest::sinkName())) {
    ASSERT_TRUE(PulseTest::pactl({QStringLiteral("set-sink-mute"), sink, muted ? QStringLiteral("1") : QStringLiteral("0")}));
  }
  // The server's own answer, read by another client; none for a sink that is gone.
  static std::optional<bool> sinkMuted(const QString& sink = QString::fromUtf8(PulseTest::sinkName())) {
    const auto out = PulseTest::pactl({QStringLiteral("get-sink-mute"), sink});
    // nullopt equals neither true nor false, so a failed query fails a comparison with either
    // state instead of passing as "unmuted".
    if (!out) return std::nullopt;
    return out->contains(QStringLiteral("yes"));
  }
  static void setDefaultSink(const QString& sink) {
    ASSERT_TRUE(PulseTest::pactl({QStringLiteral("set-default-sink"), sink}));
  }
};

// A sink that was already muted at the start stays muted at the end, since that mute belongs to
// the user. The undo depends on what the hold did and not on the mode in force at release: with
// the mode changed to none or pause midway, a sink muted by the hold is still unmuted.
TEST_F(PulseInterruptionTest, MuteModeMutesDuringTheHoldsAndUndoesOnlyItsOwnMute) {
  struct Case {
    bool mutedByUser;
    Mode modeAtEnd;
  };
  for (const Case& c : {Case{false, Mode::mute}, Case{true, Mode::mute}, Case{false, Mode::none},
                        Case{false, Mode::pause}, Case{true, Mode::none}}) {
    SCOPED_TRACE(testing::Message() << "muted by user " << c.mutedByUser << ", mode at end " << rawValue(c.modeAtEnd).toStdString());
    setSinkMuted(c.mutedByUser);
    AudioInterruptionManager::setMode(Mode::mute);
    AudioInterruptionManager manager;
    const auto first = manager.acquire(QStringLiteral("first"));
    EXPECT_EQ(sinkMuted(), true);
    const auto second = manager.acquire(QStringLiteral("second"));
    // Changed while both holds are open, so the releases below run under a different mode than the
    // acquires did.
    AudioInterruptionManager::setMode(c.modeAtEnd);
    manager.release(first);
    EXPECT_EQ(sinkMuted(), true);  // a holder remains
    manager.release(second);
    EXPECT_EQ(sinkMuted(), c.mutedByUser);
  }
}

// The user switches the output mid-dictation (headphones plugged in, another
// device picked): the end unmutes the sink that was muted, not the new default.
TEST_F(PulseInterruptionTest, TheEndUnmutesTheSinkItMutedEvenAfterTheDefaultChanged) {
  // The fixture's own sink, which SetUp made the default; the second sink is created anew in each
  // case.
  const QString first = QString::fromUtf8(PulseTest::sinkName());
  struct Case {
    const char* name;
    bool secondMutedByUser;
    bool secondIsGoneAtEnd;  // the muted sink itself unplugged
  };
  for (const Case& c : {Case{"to a second sink", false, false}, Case{"to a muted second sink", true, false},
                        Case{"and the muted sink is gone", false, true}}) {
    SCOPED_TRACE(c.name);
    PulseModules modules;
    const QString second = PulseModules::uniqueName(QStringLiteral("zoved_second_sink"));
    const auto module = modules.load(QStringLiteral("module-null-sink"), {QStringLiteral("sink_name=") + second});
    ASSERT_TRUE(module);
    setSinkMuted(c.secondMutedByUser, second);
    AudioInterruptionManager::setMode(Mode::mute);
    AudioInterruptionManager manager;
    // Capturing starts before the acquire so that a failure message from either end of the hold
    // would be seen.
    LogCapture logs;

    // Here the roles are swapped: the second sink is the one muted, because it can be unloaded
    // while the fixture's sink has to survive.
    if (c.secondIsGoneAtEnd) {
      // Muted the second; the first becomes the default; the second goes.
      setDefaultSink(second);
      const auto token = manager.acquire(QStringLiteral("dictation"));
      ASSERT_EQ(sinkMuted(second), true);
      setDefaultSink(first);
      // Unloaded before the release, so the end finds no sink to unmute. It must neither touch the
      // new default nor log a failed mute.
      ASSERT_TRUE(modules.unload(*module));
      manager.release(token);
      EXPECT_EQ(sinkMuted(first), false);
      EXPECT_FALSE(logs.contains(QStringLiteral("Failed to set mute state")));
      continue;
    }

    setDefaultSink(first);
    const auto token = manager.acquire(QStringLiteral("dictation"));
    ASSERT_EQ(sinkMuted(first), true);
    // Only the default sink is muted at the start; the other keeps the state the user gave it.
    EXPECT_EQ(sinkMuted(second), c.secondMutedByUser);
    // The default moves during the hold. A release that looked up the current default would unmute
    // the second sink, which the muted second sink case would show, and leave the first one muted.
    setDefaultSink(second);
    manager.release(token);
    EXPECT_EQ(sinkMuted(first), false);
    EXPECT_EQ(sinkMuted(second), c.secondMutedByUser);  // untouched
    setDefaultSink(first);
  }
}

// After releaseAll the old tokens mean nothing: two late releases and a second releaseAll leave
// the mute that the user set in between.
TEST_F(PulseInterruptionTest, ReleasingAllUnmutesAtOnceAndLaterReleasesEndNothing) {
  AudioInterruptionManager::setMode(Mode::mute);
  AudioInterruptionManager manager;
  const auto first = manager.acquire(QStringLiteral("first"));
  const auto second = manager.acquire(QStringLiteral("second"));
  ASSERT_EQ(sinkMuted(), true);
  manager.releaseAll();
  EXPECT_EQ(sinkMuted(), false);
  EXPECT_EQ(manager.holderCount(), 0);
  // Muted by hand so that a stray unmute becomes visible; on an unmuted sink it would go
  // unnoticed.
  setSinkMuted(true);  // the user, meanwhile
  manager.release(first);
  manager.release(second);
  manager.releaseAll();
  EXPECT_EQ(sinkMuted(), true);
}

TEST_F(PulseInterruptionTest, ModeNoneTouchesNothing) {
  AudioInterruptionManager::setMode(Mode::none);
  AudioInterruptionManager manager;
  const auto token = manager.acquire(QStringLiteral("dictation"));
  EXPECT_EQ(sinkMuted(), false);
  // The mode turned on mid-hold begins with the next acquire.
  AudioInterruptionManager::setMode(Mode::mute);
  // This acquire raises the count from 1 to 2, so muting is not tied to the first holder. It
  // happens on an acquire that finds the mode on while nothing has been muted yet.
  const auto later = manager.acquire(QStringLiteral("later"));
  EXPECT_EQ(sinkMuted(), true);
  manager.release(token);
  // The last release undoes the mute, although the hold itself began under mode none.
  manager.release(later);
  EXPECT_EQ(sinkMuted(), false);
}

// The lift undoes the mute but keeps the holder. The release that follows brings the count to zero
// and still must not unmute, because the undo has already been spent.
TEST_F(PulseInterruptionTest, LiftForMeetingUnmutesAtOnceAndLaterReleasesEndNothing) {
  AudioInterruptionManager::setMode(Mode::mute);
  AudioInterruptionManager manager;
  const auto token = manager.acquire(QStringLiteral("dictation"));
  ASSERT_EQ(sinkMuted(), true);
  manager.liftForMeeting();
  EXPECT_EQ(sinkMuted(), false);
  EXPECT_EQ(manager.holderCount(), 1);
  setSinkMuted(true);  // the user, meanwhile
  manager.release(token);
  EXPECT_EQ(sinkMuted(), true);
}

TEST_F(PulseInterruptionTest, UnreachableOutputMutesNothingAndEndsQuietly) {
  // Kept so the real address can be put back within the test; the fixture and pactl need it too.
  const QByteArray server = qgetenv("PULSE_SERVER");
  qputenv("PULSE_SERVER", "unix:/nonexistent/zoved-test/native");
  AudioInterruptionManager::setMode(Mode::mute);
  AudioInterruptionManager manager;
  LogCapture logs;
  const auto token = manager.acquire(QStringLiteral("dictation"));
  // Restored before the release, so the end could reach the real server. That it still does
  // nothing shows that a failed begin leaves nothing to undo.
  qputenv("PULSE_SERVER", server);
  EXPECT_TRUE(logs.contains(QStringLiteral("Failed to get default output device")));
  manager.release(token);
  EXPECT_EQ(sinkMuted(), false);
  EXPECT_FALSE(logs.contains(QStringLiteral("Failed to set mute state")));
}

// Adds what pause mode needs: a session bus for the MPRIS player and a tone file that makes real
// sound on the server.
class PauseInterruptionTest : public PulseInterruptionTest {
 protected:
  void SetUp() override {
    PulseInterruptionTest::SetUp();
    // A skip in the base SetUp returns from that function only, so without this check the setup
    // would go on without a server.
    if (IsSkipped()) return;
    if (!qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session bus";
    ASSERT_TRUE(dir_.isValid());
    tone_ = dir_.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(PulseTest::writeToneWav(tone_, 20, 440, 0.5));
    AudioInterruptionManager::setMode(Mode::pause);
  }

  // Polls until the text is logged, since the measurement answers some time after acquire. False
  // means the wait ran out.
  static bool sawLine(const LogCapture& logs, const char* text) {
    return TestEnvironment::waitUntil([&] { return logs.contains(QString::fromUtf8(text)); });
  }

  // A hold whose measurement hears nothing: the playing player is left alone.
  static void expectHoldLeavesPlayerAlone(FakeMprisPlayer& player) {
    AudioInterruptionManager manager;
    LogCapture logs;
    const auto token = manager.acquire(QStringLiteral("dictation"));
    // Waits for the verdict first; an empty call list before it would prove nothing.
    ASSERT_TRUE(sawLine(logs, "Pause mode: no audible audio, leaving it paused"));
    manager.release(token);
    // Lets pending events run, so a call sent to the player by mistake has a chance to arrive
    // before the list is checked.
    TestEnvironment::processEvents();
    EXPECT_TRUE(player.calls().isEmpty());
  }

  // Owns the folder of the tone file; QTemporaryDir deletes it when the fixture is destroyed.
  QTemporaryDir dir_;
  QString tone_;
};

// The player gets Pause once sound from another process is heard, and Play at the end whatever the
// mode is by then. As with muting, the end undoes what the hold did.
TEST_F(PauseInterruptionTest, AudibleOtherProcessPausesThePlayerAndTheEndResumesIt) {
  for (const Mode modeAtEnd : {Mode::pause, Mode::none, Mode::mute}) {
    SCOPED_TRACE(rawValue(modeAtEnd).toStdString());
    AudioInterruptionManager::setMode(Mode::pause);
    FakeMprisPlayer player(QStringLiteral("zovedtest"), QStringLiteral("Playing"));
    ASSERT_TRUE(player.isRegistered());
    OtherAudioPlayer other(tone_);
    // The stream has to be on the server before the hold starts, or the measurement could find
    // silence and leave the player alone.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return other.isOnServer(); }));

    AudioInterruptionManager manager;
    const auto token = manager.acquire(QStringLiteral("dictation"));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !player.calls().isEmpty(); }));
    EXPECT_EQ(player.calls(), QStringList{QStringLiteral("Pause")});
    // Pause mode works through the player alone and leaves the sink's mute state as it was.
    EXPECT_EQ(sinkMuted(), false);

    AudioInterruptionManager::setMode(modeAtEnd);
    manager.release(token);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return player.calls().size() == 2; }));
    EXPECT_EQ(player.calls(), (QStringList{QStringLiteral("Pause"), QStringLiteral("Play")}));
    EXPECT_EQ(sinkMuted(), false);
  }
}

TEST_F(PauseInterruptionTest, NothingAudibleSendsNothing) {
  FakeMprisPlayer player(QStringLiteral("zovedtest"), QStringLiteral("Playing"));
  ASSERT_TRUE(player.isRegistered());
  // Another player's stream, paused.
  CorkablePlayer paused(0.5, true);
  // The stream exists but is corked, so a check that merely counted streams would wrongly find
  // other audio.
  ASSERT_TRUE(paused.isReady());
  expectHoldLeavesPlayerAlone(player);
}

TEST_F(PauseInterruptionTest, OurOwnSoundAloneIsNotOtherAudio) {
  FakeMprisPlayer player(QStringLiteral("zovedtest"), QStringLiteral("Playing"));
  ASSERT_TRUE(player.isRegistered());
  SoundPlayer ours;
  ASSERT_TRUE(ours.playFile(tone_, 1.0f));
  // Waits until this process has a stream on the server; otherwise the test could pass simply
  // because nothing was playing yet.
  ASSERT_TRUE(TestEnvironment::waitUntil([] { return OtherAudioPlayer::hasStreamOf(getpid()); }));
  expectHoldLeavesPlayerAlone(player);
}

TEST_F(PauseInterruptionTest, AnAnswerAfterTheEndIsDropped) {
  FakeMprisPlayer player(QStringLiteral("zovedtest"), QStringLiteral("Playing"));
  ASSERT_TRUE(player.isRegistered());
  OtherAudioPlayer other(tone_);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return other.isOnServer(); }));
  AudioInterruptionManager manager;
  LogCapture logs;
  // The first hold is over before its measurement answers. Acting on that answer would pause the
  // player with no holder left to resume it.
  manager.release(manager.acquire(QStringLiteral("short")));  // ends before the answer
  // A new hold's measurement answers after the dropped one (one queue).
  const auto token = manager.acquire(QStringLiteral("next"));
  ASSERT_TRUE(sawLine(logs, "Pause mode: paused other audio"));
  EXPECT_EQ(player.calls(), QStringList{QStringLiteral("Pause")});
  manager.release(token);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return player.calls().size() == 2; }));
  EXPECT_EQ(player.calls(), (QStringList{QStringLiteral("Pause"), QStringLiteral("Play")}));
  // Only the second hold's answer acted.
  EXPECT_EQ(logs.allText().count(QStringLiteral("Pause mode: paused other audio")), 1);
}

}  // namespace
