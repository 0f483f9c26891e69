#include "platform/audio_output.h"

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
      PulseTest::pactl(
          {QStringLiteral("set-sink-mute"), QString::fromUtf8(PulseTest::sinkName()), QStringLiteral("0")});
    }
  }

  // The server's own answer, read by another client.
  static std::optional<bool> mutedPerPactl() {
    const auto out = PulseTest::pactl({QStringLiteral("get-sink-mute"), QString::fromUtf8(PulseTest::sinkName())});
    if (!out) return std::nullopt;
    return out->contains(QStringLiteral("yes"));
  }
};

TEST_F(AudioOutputTest, MuteRoundTripOnTheDefaultSink) {
  AudioOutput output;
  for (bool muted : {true, true, false, true, false}) {
    SCOPED_TRACE(muted);
    ASSERT_TRUE(output.setDefaultOutputMuted(muted));
    EXPECT_EQ(output.isDefaultOutputMuted(), muted);
    EXPECT_EQ(mutedPerPactl(), muted);
  }
}

TEST_F(AudioOutputTest, ReadsAMuteSetByAnotherClient) {
  AudioOutput output;
  EXPECT_EQ(output.isDefaultOutputMuted(), false);
  ASSERT_TRUE(PulseTest::pactl(
      {QStringLiteral("set-sink-mute"), QString::fromUtf8(PulseTest::sinkName()), QStringLiteral("1")}));
  EXPECT_EQ(output.isDefaultOutputMuted(), true);
  // Asking does not change it.
  EXPECT_EQ(mutedPerPactl(), true);
}

TEST_F(AudioOutputTest, FollowsTheDefaultSinkWhenItChanges) {
  const auto module = PulseTest::pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                        QStringLiteral("sink_name=zoved_test_other_sink")});
  ASSERT_TRUE(module);
  AudioOutput output;
  ASSERT_TRUE(output.setDefaultOutputMuted(false));
  ASSERT_TRUE(PulseTest::pactl({QStringLiteral("set-default-sink"), QStringLiteral("zoved_test_other_sink")}));
  EXPECT_TRUE(output.setDefaultOutputMuted(true));
  EXPECT_EQ(mutedPerPactl(), false);  // the former default is left alone
  EXPECT_EQ(output.isDefaultOutputMuted(), true);
  PulseTest::pactl({QStringLiteral("unload-module"), module->trimmed()});
  PulseTest::pactl({QStringLiteral("set-default-sink"), QString::fromUtf8(PulseTest::sinkName())});
}

TEST_F(AudioOutputTest, UnreachableServerGivesNoAnswer) {
  const QByteArray server = qgetenv("PULSE_SERVER");
  qputenv("PULSE_SERVER", "unix:/nonexistent/zoved-test/native");
  AudioOutput output;
  EXPECT_EQ(output.isDefaultOutputMuted(), std::nullopt);
  EXPECT_FALSE(output.setDefaultOutputMuted(true));
  qputenv("PULSE_SERVER", server);
  // The same instance connects once the server can be reached.
  EXPECT_EQ(output.isDefaultOutputMuted(), false);
}

}  // namespace
