/*
 * Checks reading the default sink, and reading and setting the mute of a named sink, on a running
 * PulseAudio server. Results are compared with what pactl reports, so AudioOutput is not just
 * checked against itself. The fixture makes the test sink the default before each test and unmutes
 * it afterwards. The last test points PULSE_SERVER at a socket that does not exist to see the
 * answers without a server.
 */
#include "platform/pulse/audio_output.h"

#include "tests/support/pulse_modules.h"
#include "tests/support/pulse_test_support.h"
#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

namespace {

class AudioOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PulseTest::serverAvailable()) GTEST_SKIP() << "no PulseAudio server (PULSE_SERVER)";
    ASSERT_TRUE(PulseTest::pactl({QStringLiteral("set-default-sink"), QString::fromUtf8(PulseTest::sinkName())}));
  }
  void TearDown() override {
    if (PulseTest::serverAvailable()) {
      // The mute lives in the server and not in the AudioOutput object, so it would carry over
      // into a test that expects the sink to start unmuted.
      PulseTest::pactl(
          {QStringLiteral("set-sink-mute"), QString::fromUtf8(PulseTest::sinkName()), QStringLiteral("0")});
    }
  }

  // The server's own answer, read by another client.
  static std::optional<bool> mutedPerPactl() {
    // Asks about the test sink only. No value means that pactl failed, which is kept apart from
    // "not muted".
    const auto out = PulseTest::pactl({QStringLiteral("get-sink-mute"), QString::fromUtf8(PulseTest::sinkName())});
    if (!out) return std::nullopt;
    return out->contains(QStringLiteral("yes"));
  }
};

TEST_F(AudioOutputTest, MuteRoundTripOnANamedSink) {
  AudioOutput output;
  const auto sink = output.defaultOutputName();
  ASSERT_EQ(sink, PulseTest::sinkName());
  // The repeated true shows that the mute is set and not toggled: a toggle would leave the sink
  // unmuted after the second round. The last value leaves it unmuted.
  for (bool muted : {true, true, false, true, false}) {
    SCOPED_TRACE(muted);
    ASSERT_EQ(output.setOutputMuted(*sink, muted), AudioOutput::MuteResult::done);
    EXPECT_EQ(output.isOutputMuted(*sink), muted);
    EXPECT_EQ(mutedPerPactl(), muted);
  }
}

TEST_F(AudioOutputTest, ReadsAMuteSetByAnotherClient) {
  AudioOutput output;
  EXPECT_EQ(output.isOutputMuted(PulseTest::sinkName()), false);
  ASSERT_TRUE(PulseTest::pactl(
      {QStringLiteral("set-sink-mute"), QString::fromUtf8(PulseTest::sinkName()), QStringLiteral("1")}));
  EXPECT_EQ(output.isOutputMuted(PulseTest::sinkName()), true);
  // Asking does not change it.
  EXPECT_EQ(mutedPerPactl(), true);
}

TEST_F(AudioOutputTest, NamesTheCurrentDefaultAndMutesOnlyTheNamedSink) {
  PulseModules modules;
  const QString other = PulseModules::uniqueName(QStringLiteral("zoved_other_sink"));
  const auto module = modules.load(QStringLiteral("module-null-sink"), {QStringLiteral("sink_name=") + other});
  ASSERT_TRUE(module);
  AudioOutput output;
  ASSERT_TRUE(PulseTest::pactl({QStringLiteral("set-default-sink"), other}));
  EXPECT_EQ(output.defaultOutputName(), other.toUtf8());
  EXPECT_EQ(output.setOutputMuted(other.toUtf8(), true), AudioOutput::MuteResult::done);
  EXPECT_EQ(mutedPerPactl(), false);  // the former default is left alone
  EXPECT_EQ(output.isOutputMuted(other.toUtf8()), true);
  // The default goes back to the test sink while the other sink still exists, so unloading that
  // one does not force the server to pick a new default.
  PulseTest::pactl({QStringLiteral("set-default-sink"), QString::fromUtf8(PulseTest::sinkName())});

  // A sink that went away is told apart from a failure.
  ASSERT_TRUE(modules.unload(*module));
  EXPECT_EQ(output.setOutputMuted(other.toUtf8(), false), AudioOutput::MuteResult::noSuchOutput);
  EXPECT_EQ(output.isOutputMuted(other.toUtf8()), std::nullopt);
}

TEST_F(AudioOutputTest, UnreachableServerGivesNoAnswer) {
  const QByteArray server = qgetenv("PULSE_SERVER");
  // The checks up to the next qputenv are EXPECTs, which do not leave the test when they fail, so
  // the real server address is put back for the tests that follow.
  qputenv("PULSE_SERVER", "unix:/nonexistent/zoved-test/native");
  AudioOutput output;
  EXPECT_EQ(output.defaultOutputName(), std::nullopt);
  EXPECT_EQ(output.isOutputMuted(PulseTest::sinkName()), std::nullopt);
  EXPECT_EQ(output.setOutputMuted(PulseTest::sinkName(), true), AudioOutput::MuteResult::failed);
  qputenv("PULSE_SERVER", server);
  // The same instance connects once the server can be reached.
  EXPECT_EQ(output.isOutputMuted(PulseTest::sinkName()), false);
}

}  // namespace
