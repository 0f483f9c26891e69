/*
 * Checks how playback of other processes is found and judged, on a running PulseAudio server.
 * There are two ways to ask: after start(), the streams are listened to and carry a peak level,
 * while otherPlaybackState() reads what the server says about them without listening. The tests
 * play WAV files through child processes and find their streams by process id. Streams appear,
 * change and vanish some time after the step that causes it, so most checks wait for the expected
 * state. Sounds of the test process itself must not show up either way.
 */
#include "zoved_test_paths.h"
#include "platform/pulse/audio_processes.h"

#include "platform/pulse/sound_player.h"
#include "tests/audio/other_audio_player.h"
#include "tests/support/pulse_test_support.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

constexpr float threshold = 0.0005f;

// A paplay process: the audio of another process.
class OtherPlayer {
 public:
  // Waits for the process only, not for its stream. Callers have to wait until the server lists
  // the stream before they judge it.
  explicit OtherPlayer(const QString& file) {
    // The client name given here comes back as the stream's applicationName.
    process_.start(QStringLiteral("paplay"), {QStringLiteral("--client-name=zoved-test-player"), file});
    process_.waitForStarted(5000);
  }
  // Ending the process is how a test ends its stream. The list may still show it for a moment, so
  // the tests wait for it to go.
  ~OtherPlayer() {
    process_.kill();
    process_.waitForFinished(5000);
  }
  int64_t pid() const { return process_.processId(); }

 private:
  QProcess process_;
};

class AudioProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PulseTest::serverAvailable()) GTEST_SKIP() << "no PulseAudio server (PULSE_SERVER)";
    ASSERT_TRUE(dir_.isValid());
    tone_ = dir_.filePath(QStringLiteral("tone.wav"));
    silence_ = dir_.filePath(QStringLiteral("silence.wav"));
    // The two files differ only in the last argument, 0.5 against 0, so a different verdict can
    // only come from the sound in them.
    ASSERT_TRUE(PulseTest::writeToneWav(tone_, 20, 440, 0.5));
    ASSERT_TRUE(PulseTest::writeToneWav(silence_, 20, 440, 0));
  }

  // Asks for the list anew on each call and returns a copy, so the peak is that of the moment of
  // the call and does not change afterwards.
  static std::optional<AudioProcesses::PlaybackStream> streamOf(AudioProcesses& processes, int64_t pid) {
    for (const auto& stream : processes.otherPlayback()) {
      if (stream.pid == pid) return stream;
    }
    return std::nullopt;
  }

  // Holds both WAV files and is removed with the fixture, after the players in the test body are
  // gone.
  QTemporaryDir dir_;
  QString tone_;
  QString silence_;
};

TEST_F(AudioProcessesTest, ToneOfAnotherProcessIsAudibleAndSilenceIsNot) {
  auto tone = std::make_unique<OtherPlayer>(tone_);  // plays before monitoring starts
  // Kept apart from the player, since the id is still needed to look for the stream after the
  // player has been destroyed.
  const int64_t tonePid = tone->pid();
  AudioProcesses processes;
  ASSERT_TRUE(processes.start());
  EXPECT_TRUE(processes.isMonitoring());

  // A stream can be listed before a level has arrived, so this waits for the peak and not just for
  // the stream.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] {
    const auto stream = streamOf(processes, tonePid);
    return stream && stream->peak > 0.1f;
  }));
  const auto stream = streamOf(processes, tonePid);
  EXPECT_EQ(stream->applicationName, QStringLiteral("zoved-test-player"));
  EXPECT_LE(stream->peak, 1.0f);
  EXPECT_TRUE(processes.isAnyOtherProcessAudible(threshold));
  // A peak counts only when strictly above the threshold.
  EXPECT_FALSE(processes.isAnyOtherProcessAudible(1.0f));

  OtherPlayer silence(silence_);  // starts while monitoring
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return streamOf(processes, silence.pid()).has_value(); }));

  tone.reset();
  // The tone has to be gone first, or it would still count as audible in the loop below.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !streamOf(processes, tonePid); }));
  OtherPlayer secondSilence(silence_);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return streamOf(processes, secondSilence.pid()).has_value(); }));
  // Silence stays silent over several peak periods.
  const QDeadlineTimer listen(800);
  // Looks about every 50 ms for 800 ms, so a level that arrives late or only briefly would be
  // noticed too.
  while (!listen.hasExpired()) {
    EXPECT_FALSE(processes.isAnyOtherProcessAudible(threshold));
    QThread::msleep(50);
  }
  // Both silent streams are listed although neither is audible: the list does not leave out
  // silence.
  EXPECT_EQ(processes.otherPlayback().size(), 2u);

  processes.stop();
  EXPECT_FALSE(processes.isMonitoring());
  // Both players still run here, so the list is empty because listening stopped.
  EXPECT_TRUE(processes.otherPlayback().empty());
  EXPECT_FALSE(processes.isAnyOtherProcessAudible(threshold));
}

TEST_F(AudioProcessesTest, StreamsThatStopDeliveringOrEndDoNotCount) {
  AudioProcesses processes;
  ASSERT_TRUE(processes.start());
  auto player = std::make_unique<OtherPlayer>(tone_);
  const int64_t pid = player->pid();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return processes.isAnyOtherProcessAudible(threshold); }));

  // A suspended sink delivers no levels; the last one goes stale.
  const auto index = streamOf(processes, pid)->index;
  ASSERT_TRUE(PulseTest::pactl({QStringLiteral("suspend-sink"), QString::fromUtf8(PulseTest::sinkName()),
                                QStringLiteral("1")}));
  // An EXPECT, so that the sink is resumed below even if this wait fails.
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !processes.isAnyOtherProcessAudible(threshold); }));
  ASSERT_TRUE(PulseTest::pactl({QStringLiteral("suspend-sink"), QString::fromUtf8(PulseTest::sinkName()),
                                QStringLiteral("0")}));
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return processes.isAnyOtherProcessAudible(threshold); }));
  // The same index shows that the stream lived on through the suspension and was not replaced by a
  // new one.
  EXPECT_EQ(streamOf(processes, pid)->index, index);

  player.reset();
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !streamOf(processes, pid); }));
  EXPECT_FALSE(processes.isAnyOtherProcessAudible(threshold));
}

TEST_F(AudioProcessesTest, OurOwnSoundsAreNotOtherAudio) {
  AudioProcesses processes;
  ASSERT_TRUE(processes.start());
  SoundPlayer player;
  ASSERT_TRUE(QFile::copy(QStringLiteral(ZOVED_BUILD_RESOURCES_DIR "/sound_start.wav"),
                          TestEnvironment::resourcesDir() + QStringLiteral("/sound_start.wav")));
  const QString ownPid = QString::number(getpid());
  // The checks in the loop would also pass if no sound ever played. Only a look at the server's
  // own list shows that there was something to leave out.
  bool seenOnServer = false;
  QElapsedTimer elapsed;
  elapsed.start();
  // At least 2 s of our sounds; on a loaded machine longer, until the server
  // has listed one.
  while (elapsed.elapsed() < 2000 || (!seenOnServer && elapsed.elapsed() < 10000)) {
    ASSERT_TRUE(player.playResource(QStringLiteral("sound_start"), 1.0f));
    const auto inputs = PulseTest::pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")});
    seenOnServer = seenOnServer ||
                   (inputs && inputs->contains(QStringLiteral("application.process.id = \"%1\"").arg(ownPid)));
    EXPECT_TRUE(processes.otherPlayback().empty());
    EXPECT_FALSE(processes.isAnyOtherProcessAudible(threshold));
    QThread::msleep(100);
  }
  EXPECT_TRUE(seenOnServer) << "our sound never reached the server";
}

// What the server says of each stream, read without listening to any.
TEST_F(AudioProcessesTest, TheStateTellsWhichStreamsCanBeHeard) {
  const QString sink = QString::fromUtf8(PulseTest::sinkName());
  CorkablePlayer corked(0.5, true);
  ASSERT_TRUE(corked.isReady());
  OtherPlayer tone(tone_);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return OtherAudioPlayer::hasStreamOf(tone.pid()); }));
  SoundPlayer ours;
  ASSERT_TRUE(ours.playFile(tone_, 1.0f));
  // Our own stream has to be on the server before its absence from the results means anything.
  ASSERT_TRUE(TestEnvironment::waitUntil([] { return OtherAudioPlayer::hasStreamOf(getpid()); }));

  AudioProcesses processes;
  // Asks the server on each call. No value means either that the query failed or that no stream
  // has this process id.
  const auto stateOf = [&](int64_t pid) -> std::optional<AudioProcesses::StreamState> {
    const auto streams = processes.otherPlaybackState();
    if (!streams) return std::nullopt;
    for (const auto& stream : *streams) {
      EXPECT_NE(stream.pid, static_cast<int64_t>(getpid()));  // ours are left out
      if (stream.pid == pid) return stream;
    }
    return std::nullopt;
  };
  // ASSERT_TRUE returns from the function it stands in, here only the lambda, so the test goes on
  // after a failed command.
  const auto pactl = [](const QStringList& arguments) { ASSERT_TRUE(PulseTest::pactl(arguments)); };
  // The wait above has already seen this stream, so there is a value to take. It is the stream's
  // index as text, the form pactl expects.
  const QString input = *OtherAudioPlayer::sinkInputOf(tone.pid());

  const auto playing = stateOf(tone.pid());
  ASSERT_TRUE(playing);
  EXPECT_EQ(playing->applicationName, QStringLiteral("zoved-test-player"));
  EXPECT_EQ(playing->index, input.toUInt());
  EXPECT_TRUE(playing->isPlaying());
  const auto paused = stateOf(corked.pid());
  ASSERT_TRUE(paused);
  EXPECT_TRUE(paused->corked);
  EXPECT_FALSE(paused->isPlaying());
  EXPECT_FALSE(processes.isMonitoring());  // nothing listened

  struct Case {
    const char* name;
    QStringList quiet, undo;
    bool muted, sinkRunning;
  };
  // Zero volume is reported as muted, and so is a muted sink, although the stream's own mute is
  // off in both rows. A suspended sink is not muted but not running. Each of these alone is enough
  // for isPlaying() to be false.
  const Case cases[] = {
      {"stream muted", {"set-sink-input-mute", input, "1"}, {"set-sink-input-mute", input, "0"}, true, true},
      {"stream at zero volume", {"set-sink-input-volume", input, "0"}, {"set-sink-input-volume", input, "100%"}, true,
       true},
      {"sink muted", {"set-sink-mute", sink, "1"}, {"set-sink-mute", sink, "0"}, true, true},
      {"sink suspended", {"suspend-sink", sink, "1"}, {"suspend-sink", sink, "0"}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pactl(c.quiet);
    const auto state = stateOf(tone.pid());
    // Undone before the checks, since a failed ASSERT would otherwise leave the shared sink muted
    // or suspended for later tests.
    pactl(c.undo);
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->corked);
    EXPECT_EQ(state->muted, c.muted);
    EXPECT_EQ(state->sinkRunning, c.sinkRunning);
    EXPECT_FALSE(state->isPlaying());
    // The undo may take a moment to show. The next row has to start from a playing stream, or its
    // result could come from this one.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return stateOf(tone.pid()) && stateOf(tone.pid())->isPlaying(); }));
  }

  ASSERT_TRUE(corked.cork(false));
  EXPECT_TRUE(stateOf(corked.pid())->isPlaying());

  // Listening can be kept to the streams named.
  ASSERT_TRUE(processes.start(std::set<uint32_t>{playing->index}));
  const auto monitored = processes.otherPlayback();
  // The formerly corked player is playing by now too, so a single entry shows that the set of
  // indexes was obeyed.
  ASSERT_EQ(monitored.size(), 1u);
  EXPECT_EQ(monitored[0].pid, tone.pid());
}

TEST_F(AudioProcessesTest, UnreachableServerStartsNothing) {
  const QByteArray server = qgetenv("PULSE_SERVER");
  qputenv("PULSE_SERVER", "unix:/nonexistent/zoved-test/native");
  AudioProcesses processes;
  EXPECT_FALSE(processes.start());
  EXPECT_FALSE(processes.isMonitoring());
  EXPECT_TRUE(processes.otherPlayback().empty());
  // No value says that the server could not be asked, which differs from an empty list of streams.
  EXPECT_FALSE(processes.otherPlaybackState().has_value());
  qputenv("PULSE_SERVER", server);
}

}  // namespace
