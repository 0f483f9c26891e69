/*
 * Puts fake MPRIS players on the session bus and checks that pausing and resuming touch only the
 * right ones. The list pausePlaying returns is what resume takes, so the caller carries the state
 * between the two. Each fake logs the calls it gets, which shows both what was sent and what was
 * not.
 */
#include "platform/desktop/media_players.h"

#include "tests/support/fake_mpris_player.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

namespace {

class MediaPlayersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running.
    if (!qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session bus";
  }
};

TEST_F(MediaPlayersTest, PausesOnlyPlayingPlayersAndResumesExactlyThose) {
  FakeMprisPlayer playing(QStringLiteral("zovedtest"), QStringLiteral("Playing"));
  FakeMprisPlayer stopped(QStringLiteral("zovedtest.stopped"), QStringLiteral("Stopped"));
  FakeMprisPlayer paused(QStringLiteral("zovedtest.paused"), QStringLiteral("Paused"));
  ASSERT_TRUE(playing.isRegistered() && stopped.isRegistered() && paused.isRegistered());

  MediaPlayers players;
  const QStringList names = players.playerNames();
  // Looks for the fakes by name, so other players on the bus do no harm here; the exact comparison
  // of pausedNow below does need them not to be playing.
  EXPECT_TRUE(names.contains(playing.busName()));
  EXPECT_TRUE(names.contains(stopped.busName()));

  const QStringList pausedNow = players.pausePlaying();
  EXPECT_EQ(pausedNow, QStringList{playing.busName()});
  EXPECT_EQ(playing.calls(), QStringList{QStringLiteral("Pause")});
  EXPECT_EQ(playing.playbackStatus(), QStringLiteral("Paused"));

  // Nothing plays any more, so a second pause finds nothing.
  EXPECT_TRUE(players.pausePlaying().isEmpty());

  players.resume(pausedNow);
  // The log already holds "Pause", so a size of 2 means "Play" has arrived.
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return playing.calls().size() == 2; }));
  EXPECT_EQ(playing.calls(), (QStringList{QStringLiteral("Pause"), QStringLiteral("Play")}));
  EXPECT_EQ(playing.playbackStatus(), QStringLiteral("Playing"));
  EXPECT_TRUE(stopped.calls().isEmpty());
  EXPECT_TRUE(paused.calls().isEmpty());
}

TEST_F(MediaPlayersTest, WithoutPlayersOrWithGoneOnesNothingHappens) {
  MediaPlayers players;
  EXPECT_TRUE(players.pausePlaying().isEmpty());
  // A player that quit meanwhile: resuming it is harmless.
  players.resume({QStringLiteral("org.mpris.MediaPlayer2.zovedtest.gone")});

  FakeMprisPlayer stopped(QStringLiteral("zovedtest"), QStringLiteral("Stopped"));
  ASSERT_TRUE(stopped.isRegistered());
  EXPECT_TRUE(players.pausePlaying().isEmpty());
  // Gives a call still under way the chance to reach the fake before its log is checked.
  TestEnvironment::processEvents();
  EXPECT_TRUE(stopped.calls().isEmpty());
}

}  // namespace
