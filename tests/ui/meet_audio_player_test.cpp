/*
 * Tests audio playback on three levels: the player that clamps seeks, ticks and rewinds, the real
 * backend on the sound server, and the row with its button and slider. Where exact timing matters,
 * a scripted backend takes the place of the sound server: a test sets what it reports, moves the
 * manual clock, and reads what the player made of it. The script is shared between test and
 * backend, so it can still be read after the player is gone. Tests with real files write a
 * recording first and wait for the sound server within a time limit.
 */
#include "platform/pulse/audio_player.h"
#include "tests/meetings/store/meet_store_test_support.h"
#include "tests/support/manual_clock.h"
#include "tests/support/pulse_test_support.h"
#include "tests/support/test_environment.h"
#include "tests/ui/meet_recording_support.h"
#include "ui/meetings/detail/meet_audio_player.h"
#include "ui/meetings/detail/meet_playback_row.h"
#include "ui/kit/labels.h"

#include <QDir>
#include <QFile>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

using namespace std::chrono_literals;
using TestEnvironment::processEvents;
using TestEnvironment::waitUntil;

namespace {

// The backend as the tests script it: what it reports and what it was asked.
struct ScriptedPlayback {
  // In seconds, like the time below. Tests change these values behind the player's back, and the
  // player learns of it at its next tick or call.
  double duration = 10;
  bool playing = false;
  double time = 0;
  bool refusesPlay = false;
  int plays = 0;
  int pauses = 0;
  int seeks = 0;
};

// A backend without sound that answers from the shared script. The player owns the backend, while
// the test keeps its own hold on the script and can look at it after both are destroyed.
class ScriptedAudioBackend : public AudioPlayer {
 public:
  explicit ScriptedAudioBackend(std::shared_ptr<ScriptedPlayback> state) : state_(std::move(state)) {}
  double duration() const override { return state_->duration; }
  bool play() override {
    // Counted before the refusal is looked at, so a refused attempt counts as well.
    ++state_->plays;
    if (state_->refusesPlay) return false;
    state_->playing = true;
    return true;
  }
  void pause() override {
    ++state_->pauses;
    state_->playing = false;
  }
  bool isPlaying() const override { return state_->playing; }
  double currentTime() const override { return state_->time; }
  void setCurrentTime(double seconds) override {
    ++state_->seeks;
    // Stored as given, without clamping, so a position within the file proves that the player did
    // the clamping.
    state_->time = seconds;
  }

 private:
  std::shared_ptr<ScriptedPlayback> state_;
};

class MeetAudioPlayerTest : public ::testing::Test {
 protected:
  // The count starts again at zero just before the signal is connected, so it covers this player
  // only and nothing announced while it was being made.
  std::unique_ptr<MeetAudioPlayer> makePlayer() {
    auto player = MeetAudioPlayer::make(std::make_unique<ScriptedAudioBackend>(backend));
    changes = 0;
    QObject::connect(player.get(), &MeetAudioPlayer::changed, [this] { ++changes; });
    return player;
  }

  // Counts the active 250 ms timers on the manual clock. That stands for the player's ticker only
  // while nothing else in the test runs a timer of the same interval.
  size_t tickers() const { return clock.activeTimerCount(250ms, true); }

  // Installed anew for each test, since the fixture is, and in place before any test body makes a
  // player whose timer has to run on it.
  ManualClock& clock = installManualClock();
  std::shared_ptr<ScriptedPlayback> backend = std::make_shared<ScriptedPlayback>();
  int changes = 0;
};

// Our playback streams as the sound server lists them.
int audioPlayerTestSinkInputs() {
  const auto inputs = PulseTest::pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")});
  // Only streams that carry this process's id count. A listing that fails gives -1, which matches
  // neither the 0 nor the 1 that the tests wait for.
  return inputs ? int(inputs->count(QStringLiteral("application.process.id = \"%1\"").arg(getpid()))) : -1;
}

}  // namespace

TEST_F(MeetAudioPlayerTest, PlayingToTheEndStopsAtTheNextTickAndRewinds) {
  auto player = makePlayer();
  player->play();
  EXPECT_TRUE(player->isPlaying());
  EXPECT_EQ(tickers(), 1U);

  backend->time = 4.25;
  clock.advance(250ms);
  EXPECT_TRUE(player->isPlaying());
  EXPECT_EQ(player->currentTime(), 4.25);

  // The file ran out a little before its stated end.
  backend->playing = false;
  // The stop is found by the tick, not at the moment it happens. At 9.75 of 10 seconds it counts
  // as the end, so the player rewinds to 0; the test after this one stops at 6 and stays there.
  backend->time = 9.75;
  clock.advance(250ms);
  EXPECT_FALSE(player->isPlaying());
  EXPECT_EQ(player->currentTime(), 0);
  // The backend is moved back too, not just the position the player reports, or the next play
  // would start at 9.75.
  EXPECT_EQ(backend->time, 0);
  EXPECT_EQ(tickers(), 0U);

  // The next play starts from the beginning.
  player->toggle();
  EXPECT_TRUE(player->isPlaying());
  EXPECT_EQ(backend->time, 0);
}

TEST_F(MeetAudioPlayerTest, AStopEarlierInTheFileOrAPauseKeepsThePosition) {
  auto player = makePlayer();
  player->play();
  backend->time = 6;
  backend->playing = false;  // stopped by the system, well before the end
  clock.advance(250ms);
  EXPECT_FALSE(player->isPlaying());
  EXPECT_EQ(player->currentTime(), 6);

  player->play();
  // No tick falls between this change and the pause, so the 8 reported afterwards cannot come from
  // the ticker.
  backend->time = 8;
  player->toggle();  // pauses two seconds before the end
  EXPECT_FALSE(player->isPlaying());
  EXPECT_EQ(backend->pauses, 1);
  EXPECT_EQ(player->currentTime(), 8);
  EXPECT_EQ(tickers(), 0U);
  // With the ticker gone, a second of clock time must leave the position alone.
  clock.advance(1s);
  EXPECT_EQ(player->currentTime(), 8);

  player->toggle();
  EXPECT_TRUE(player->isPlaying());
  EXPECT_EQ(backend->time, 8);
}

TEST_F(MeetAudioPlayerTest, SeeksAreClampedToTheFileAndKeepTheState) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double asked;
    double expected;
  };
  // Finite values outside the file go to the nearer end, 15 to 10 and -5 to 0, and the infinities
  // likewise. NaN compares false with everything, so where a clamp sends it depends on how its
  // comparisons are written; here it has to be the end of the file.
  const Case cases[] = {{-5, 0}, {nan, 10}, {15, 10}, {3.5, 3.5}, {-inf, 0}, {inf, 10}, {10, 10}, {0, 0}};
  auto player = makePlayer();
  // The same player goes through the table paused and then playing, so a seek that started or
  // stopped playback would show in either round.
  for (bool playing : {false, true}) {
    if (playing) player->play();
    for (const Case& c : cases) {
      player->seek(c.asked);
      EXPECT_EQ(backend->time, c.expected) << c.asked << " playing=" << playing;
      EXPECT_EQ(player->currentTime(), c.expected) << c.asked << " playing=" << playing;
      EXPECT_EQ(player->isPlaying(), playing);
    }
  }
  // The one play is the test's own: a seek while playing must not call play on the backend again.
  EXPECT_EQ(backend->plays, 1);
}

TEST_F(MeetAudioPlayerTest, ARefusedPlayChangesNothingAndOnlyChangesAreAnnounced) {
  backend->refusesPlay = true;
  auto player = makePlayer();
  player->play();
  EXPECT_FALSE(player->isPlaying());
  // A refusal leaves no ticker behind and announces nothing, so a listener sees no brief change to
  // playing and back.
  EXPECT_EQ(tickers(), 0U);
  EXPECT_EQ(changes, 0);

  backend->refusesPlay = false;
  player->play();
  EXPECT_EQ(changes, 1);
  // Ticks that find the same position stay silent: the count is 1 after the play, still 1 after
  // two ticks, and 2 once the position has moved.
  clock.advance(250ms);  // same position
  clock.advance(250ms);
  EXPECT_EQ(changes, 1);
  backend->time = 1;
  clock.advance(250ms);
  EXPECT_EQ(changes, 2);
}

TEST_F(MeetAudioPlayerTest, GoingAwayStopsPlaybackAndTheTicker) {
  auto player = makePlayer();
  player->play();
  ASSERT_EQ(tickers(), 1U);
  player.reset();
  // Destroying the player has to pause the backend; the shared script still shows this although
  // the backend is gone as well.
  EXPECT_FALSE(backend->playing);
  EXPECT_EQ(tickers(), 0U);
  clock.advance(1s);  // a late tick would touch the gone player
}

TEST_F(MeetAudioPlayerTest, ALengthThatIsNoNumberCountsAsNone) {
  for (double length : {std::numeric_limits<double>::quiet_NaN(), -3.0, std::numeric_limits<double>::infinity()}) {
    backend->duration = length;
    auto player = makePlayer();
    EXPECT_EQ(player->duration(), 0) << length;
    // With a length of 0 the range for seeks is the single point 0, so asking for 5 gives 0.
    player->seek(5);
    EXPECT_EQ(player->currentTime(), 0) << length;
  }
}

TEST(MeetAudioPlayerFileTest, MissingOrUnreadableFilesGiveNoPlayer) {
  const QString missing = QDir::home().filePath(QStringLiteral("no-such-recording.m4a"));
  // Clears a file of that name that may be left in the home directory; without one the call just
  // fails.
  QFile::remove(missing);
  EXPECT_EQ(MeetAudioPlayer::open(missing), nullptr);
  EXPECT_EQ(MeetAudioPlayer::open(QString()), nullptr);
  // A directory exists and has a path, but it is no recording either.
  EXPECT_EQ(MeetAudioPlayer::open(QDir::homePath()), nullptr);

  const QString text = QDir::home().filePath(QStringLiteral("notes.m4a"));
  QFile file(text);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The file's name promises audio and its content does not, so opening has to judge by the
  // content.
  file.write("not audio at all\n");
  file.close();
  EXPECT_EQ(AudioPlayer::open(text), nullptr);

  // A recording deleted after it was written.
  const QString gone = writeRecording(QStringLiteral("gone.m4a"), 0.5);
  // Shows that the file was playable before it was removed. The player made here is destroyed at
  // the end of the statement, so it no longer holds the file.
  ASSERT_NE(AudioPlayer::open(gone), nullptr);
  QFile::remove(gone);
  EXPECT_EQ(MeetAudioPlayer::open(gone), nullptr);
}

// The real backend on the test session's sound server.
TEST(MeetAudioPlayerFileTest, TheRecordingPlaysOnTheSoundServerToTheEndAndRewinds) {
  ASSERT_TRUE(PulseTest::serverAvailable());
  const QString path = writeRecording(QStringLiteral("recording.m4a"), 1.5);
  auto player = MeetAudioPlayer::open(path);
  ASSERT_NE(player, nullptr);
  // The tolerance is far wider than the 0.001 used for the wave file below, so the encoded
  // recording may be slightly longer or shorter than asked.
  EXPECT_NEAR(player->duration(), 1.5, 0.07);

  player->play();
  ASSERT_TRUE(player->isPlaying());
  // The stream appears in the server's list some time after play returns, so the test waits for it
  // instead of looking once.
  EXPECT_TRUE(waitUntil([] { return audioPlayerTestSinkInputs() == 1; }, 3s));
  ASSERT_TRUE(waitUntil([&] { return player->currentTime() > 0.5; }, 5s)) << player->currentTime();
  EXPECT_TRUE(player->isPlaying());

  // The end: stopped, back at the start, the stream gone.
  ASSERT_TRUE(waitUntil([&] { return !player->isPlaying(); }, 5s));
  EXPECT_EQ(player->currentTime(), 0);
  EXPECT_TRUE(waitUntil([] { return audioPlayerTestSinkInputs() == 0; }, 3s));
}

// Not only the recorder's files: any audio FFmpeg reads, at its own rate.
TEST(MeetAudioPlayerFileTest, AWaveFilePlaysWithItsOwnLength) {
  ASSERT_TRUE(PulseTest::serverAvailable());
  const QString path = QDir::home().filePath(QStringLiteral("tone.wav"));
  ASSERT_TRUE(PulseTest::writeToneWav(path, 0.75, 660, 0.2, 44100));
  auto backend = AudioPlayer::open(path);
  ASSERT_NE(backend, nullptr);
  EXPECT_NEAR(backend->duration(), 0.75, 0.001);
  ASSERT_TRUE(backend->play());
  EXPECT_TRUE(waitUntil([&] { return !backend->isPlaying(); }, 5s));
  // The backend by itself stays at the end of the file; going back to 0 is the work of the player
  // above it.
  EXPECT_NEAR(backend->currentTime(), 0.75, 0.001);
}

TEST(MeetAudioPlayerFileTest, PauseAndSeekMoveTheRealPosition) {
  ASSERT_TRUE(PulseTest::serverAvailable());
  const QString path = writeRecording(QStringLiteral("seek.m4a"), 3);
  auto backend = AudioPlayer::open(path);
  ASSERT_NE(backend, nullptr);

  // Paused: the position moves, nothing plays.
  backend->setCurrentTime(2);
  EXPECT_EQ(backend->currentTime(), 2);
  EXPECT_FALSE(backend->isPlaying());

  ASSERT_TRUE(backend->play());
  ASSERT_TRUE(waitUntil([&] { return backend->currentTime() > 2.2; }, 5s));
  backend->pause();
  const double paused = backend->currentTime();
  EXPECT_GT(paused, 2.2);
  EXPECT_LT(paused, 3.0);
  EXPECT_FALSE(backend->isPlaying());
  // A pause gives up the stream on the server, and the position has to outlast that wait
  // unchanged.
  EXPECT_TRUE(waitUntil([] { return audioPlayerTestSinkInputs() == 0; }, 3s));
  EXPECT_EQ(backend->currentTime(), paused);

  // A seek while playing goes on from there.
  ASSERT_TRUE(backend->play());
  backend->setCurrentTime(0.25);
  EXPECT_TRUE(backend->isPlaying());
  EXPECT_GE(backend->currentTime(), 0.25);
  // Playback had passed 2.2 seconds, so a position below 1.0 shows that the seek took hold; the
  // gap above 0.25 leaves room for sound played since.
  EXPECT_LT(backend->currentTime(), 1.0);
  backend->pause();
}

TEST(MeetPlaybackRowTest, TheSliderAndTimesNeverUseALengthBelowATenthOrNotANumber) {
  struct Case {
    double duration;
    double upper;
  };
  const Case cases[] = {{0.05, 0.1}, {0, 0.1}, {-2, 0.1}, {std::numeric_limits<double>::quiet_NaN(), 0.1},
                        {std::numeric_limits<double>::infinity(), 0.1}, {42.5, 42.5}};
  // The bound never falls below 0.1, so the slider has a range to move in even when the length is
  // zero, negative, infinite or NaN.
  for (const Case& c : cases) EXPECT_EQ(MeetPlaybackRow::sliderUpperBound(c.duration), c.upper) << c.duration;

  // 65 seconds read 01:05 and 2530 read 42:10. Hours appear only when there are some, as in 3725
  // for 1:02:05, and NaN or a negative time reads as zero.
  EXPECT_EQ(MeetPlaybackRow::timeText(65, 2530), QStringLiteral("01:05 / 42:10"));
  EXPECT_EQ(MeetPlaybackRow::timeText(std::numeric_limits<double>::quiet_NaN(), -1), QStringLiteral("00:00 / 00:00"));
  EXPECT_EQ(MeetPlaybackRow::timeText(3725, 7200), QStringLiteral("1:02:05 / 2:00:00"));

  // A length beyond what the slider counts is held at its end.
  auto state = std::make_shared<ScriptedPlayback>();
  // In milliseconds this is 1e15, and the position 5e14, both far above the 2147483647 an int can
  // hold. A plain conversion would overflow, so both are held at that maximum.
  state->duration = 1e12;
  state->time = 5e11;
  auto player = MeetAudioPlayer::make(std::make_unique<ScriptedAudioBackend>(state));
  player->seek(5e11);
  // The row takes the player by reference, so the player is declared first and outlives it.
  MeetPlaybackRow row(*player);
  EXPECT_EQ(row.slider()->maximum(), std::numeric_limits<int>::max());
  EXPECT_EQ(row.slider()->value(), std::numeric_limits<int>::max());
}

// The row over a real short recording; the ticker stays on the manual clock,
// so the row sees the player playing until the test says otherwise.
TEST(MeetPlaybackRowTest, PlaySendsTheEventOncePauseSendsNothing) {
  ManualClock& clock = installManualClock();
  // In place before the first press, so that the event the press sends is kept for the count.
  KeptTelemetry telemetry;
  const QString path = writeRecording(QStringLiteral("short.m4a"), 0.05);
  auto player = MeetAudioPlayer::open(path);
  ASSERT_NE(player, nullptr);
  MeetPlaybackRow row(*player);
  row.resize(480, 48);
  row.show();
  processEvents();

  EXPECT_EQ(row.slider()->minimum(), 0);
  EXPECT_EQ(row.slider()->maximum(), 100);  // 0.1 s in milliseconds
  EXPECT_EQ(row.timeLabel()->text(), QStringLiteral("00:00 / 00:00"));
  EXPECT_EQ(row.playButton()->accessibleName(), QStringLiteral("Play the recording"));
  EXPECT_EQ(row.playButton()->focusPolicy(), Qt::StrongFocus);

  QTest::mouseClick(row.playButton(), Qt::LeftButton);
  EXPECT_TRUE(player->isPlaying());
  EXPECT_EQ(row.playButton()->accessibleName(), QStringLiteral("Pause"));
  EXPECT_EQ(telemetry.of(EventType::meetingAudioPlayed).size(), 1U);

  // Space on the focused button pauses, as the click would.
  row.playButton()->setFocus();
  QTest::keyClick(row.playButton(), Qt::Key_Space);
  EXPECT_FALSE(player->isPlaying());
  // Still one event: the pause adds none to the one sent by the play.
  EXPECT_EQ(telemetry.of(EventType::meetingAudioPlayed).size(), 1U);
  clock.advance(1s);

  // A page that owns the press gets it instead.
  int pressed = 0;
  // Once this is set, a press goes to the page and the row sends no event of its own, so the count
  // stays at 1.
  row.onPlayPressed = [&] { ++pressed; };
  QTest::mouseClick(row.playButton(), Qt::LeftButton);
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(telemetry.of(EventType::meetingAudioPlayed).size(), 1U);
}

TEST(MeetPlaybackRowTest, MovingTheSliderWhilePausedSeeksWithoutPlaying) {
  ManualClock& clock = installManualClock();
  const QString path = writeRecording(QStringLiteral("slider.m4a"), 2);
  auto player = MeetAudioPlayer::open(path);
  ASSERT_NE(player, nullptr);
  MeetPlaybackRow row(*player);
  row.resize(480, 48);
  row.show();
  processEvents();
  // The slider counts whole milliseconds, so the length in seconds is rounded to the nearest one.
  ASSERT_EQ(row.slider()->maximum(), int(std::lround(player->duration() * 1000)));

  // Moves an interval apart each seek at once.
  row.slider()->setFocus();
  QTest::keyClick(row.slider(), Qt::Key_End);
  EXPECT_FALSE(player->isPlaying());
  EXPECT_DOUBLE_EQ(player->currentTime(), player->duration());
  // Without this pause the next key would come within an interval of the last seek and its own
  // seek would be held back.
  clock.advance(MeetPlaybackRow::seekInterval);
  QTest::keyClick(row.slider(), Qt::Key_Home);
  EXPECT_EQ(player->currentTime(), 0);
  clock.advance(MeetPlaybackRow::seekInterval);
  row.slider()->setValue(1000);
  EXPECT_DOUBLE_EQ(player->currentTime(), 1.0);
  EXPECT_EQ(row.timeLabel()->text(), QStringLiteral("00:01 / 00:02"));
  EXPECT_FALSE(player->isPlaying());
}

// Each seek while playing restarts the sound stream, so a drag seeks a few
// times a second at most and once more where the knob is let go; clicks and
// keys still seek at once.
TEST(MeetPlaybackRowTest, DraggingTheKnobSeeksAtABoundedRateAndWhereItIsLetGo) {
  ManualClock& clock = installManualClock();
  auto backend = std::make_shared<ScriptedPlayback>();
  backend->duration = 600;
  auto player = MeetAudioPlayer::make(std::make_unique<ScriptedAudioBackend>(backend));
  MeetPlaybackRow row(*player);
  row.resize(480, 48);
  row.show();
  processEvents();
  player->play();
  QSlider& slider = *row.slider();

  const int steps = 100;
  const auto stepTime = 20ms;
  // Marks the knob as held, which makes the value changes that follow a drag without any mouse
  // events.
  slider.setSliderDown(true);
  for (int i = 1; i <= steps; ++i) {
    // Each step moves the knob by 3 seconds, so the hundredth puts it at 300000 ms, the 300
    // seconds expected after the release.
    slider.setValue(i * 3000);
    clock.advance(stepTime);
  }
  const int duringDrag = backend->seeks;
  slider.setSliderDown(false);

  EXPECT_GE(duringDrag, 1);
  // The drag lasts 100 times 20 ms, or 2 seconds; dividing that by the interval gives the number
  // of whole intervals in it, and so the most seeks allowed.
  EXPECT_LE(duringDrag, int((steps * stepTime) / MeetPlaybackRow::seekInterval));
  // The release adds a seek only if the last move is still waiting for one. A change to the step
  // count, step time or interval that lets a seek fall due on the last step would break this
  // count.
  EXPECT_EQ(backend->seeks, duringDrag + 1);
  EXPECT_DOUBLE_EQ(player->currentTime(), 300.0);
  EXPECT_TRUE(player->isPlaying());

  // Let go without a move since the last seek: nothing more to do.
  slider.setSliderDown(true);
  slider.setValue(120000);
  // A full interval with the knob held still lets the waiting seek run, so the release finds
  // nothing left to do.
  clock.advance(MeetPlaybackRow::seekInterval);
  const int afterPause = backend->seeks;
  slider.setSliderDown(false);
  EXPECT_EQ(backend->seeks, afterPause);
  EXPECT_DOUBLE_EQ(player->currentTime(), 120.0);

  // The knob is not held now, so this counts as a click or key and seeks at once.
  slider.setValue(60000);
  EXPECT_EQ(backend->seeks, afterPause + 1);
  EXPECT_DOUBLE_EQ(player->currentTime(), 60.0);
}

// Held arrow keys and the wheel step the slider many times a second: the
// first step seeks at once, the rest at most once an interval, the slider
// keeps its place while the player catches up, and the player ends where
// the slider stopped.
TEST(MeetPlaybackRowTest, HeldKeysAndTheWheelSeekAtABoundedRateAndEndWhereTheSliderStops) {
  ManualClock& clock = installManualClock();
  auto backend = std::make_shared<ScriptedPlayback>();
  backend->duration = 3600;
  auto player = MeetAudioPlayer::make(std::make_unique<ScriptedAudioBackend>(backend));
  MeetPlaybackRow row(*player);
  row.resize(480, 48);
  row.show();
  processEvents();
  player->play();
  QSlider& slider = *row.slider();
  slider.setFocus();

  const auto wheel = [&](int delta) {
    const QPointF at(slider.width() / 2.0, slider.height() / 2.0);
    // An angle of 120 is one notch of an ordinary wheel in Qt. The event is sent directly, so the
    // slider has handled it when the call returns.
    QWheelEvent event(at, slider.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&slider, &event);
  };
  struct Case {
    const char* name;
    std::function<void()> step;
  };
  const Case cases[] = {
      {"held Right", [&] { QTest::keyClick(&slider, Qt::Key_Right); }},
      {"held Left", [&] { QTest::keyClick(&slider, Qt::Key_Left); }},
      {"wheel up", [&] { wheel(120); }},
      {"Page Down", [&] { QTest::keyClick(&slider, Qt::Key_PageDown); }},
  };
  // Starts halfway through the hour, so steps in both directions have room before they reach an
  // end.
  slider.setValue(1800 * 1000);
  clock.advance(MeetPlaybackRow::seekInterval);
  const int steps = 60;
  const auto stepTime = 30ms;  // a key's auto-repeat
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = backend->seeks;
    const int from = slider.value();
    c.step();
    EXPECT_EQ(backend->seeks, before + 1) << "after a quiet interval the first step seeks at once";
    EXPECT_DOUBLE_EQ(player->currentTime(), slider.value() / 1000.0);
    // The step size is taken from the first step instead of being assumed, and it is negative for
    // the cases that move back.
    const int stepSize = slider.value() - from;
    ASSERT_NE(stepSize, 0);
    for (int i = 1; i < steps; ++i) {
      // The scripted time does not run by itself. Moving it on by 0.03 seconds a step sets player
      // and slider apart, which gives the ticks a position they could wrongly pull the slider back
      // to.
      backend->time += std::chrono::duration<double>(stepTime).count();  // it plays on meanwhile
      clock.advance(stepTime);
      c.step();
    }
    const int stopped = slider.value();
    // The first step and the 59 of the loop make 60. The clamp covers a step size large enough to
    // reach an end of the slider.
    EXPECT_EQ(stopped, std::clamp(from + steps * stepSize, 0, slider.maximum())) << "every step counted";
    // Gives the last waiting seek time to run. The scripted time stands still meanwhile, so the
    // position can be compared exactly.
    clock.advance(MeetPlaybackRow::seekInterval);
    EXPECT_EQ(slider.value(), stopped) << "the player's ticks never pull the slider back";
    EXPECT_DOUBLE_EQ(player->currentTime(), stopped / 1000.0);
    // The 60 steps take 1800 ms, which allows one seek for each whole interval in that time, plus
    // two to cover the immediate first one and the last one after the steps stop.
    EXPECT_LE(backend->seeks - before, 2 + (steps * stepTime) / MeetPlaybackRow::seekInterval);
    // A further quiet interval, so that the next case's first step may seek at once again.
    clock.advance(MeetPlaybackRow::seekInterval);
    EXPECT_TRUE(player->isPlaying());
  }
}
