/*
 * Checks the overlay colours, then the row of bars that moves with the voice. receiveLevel()
 * supplies a level, frames ease smoothedAmplitude() towards it, and the bar heights follow as a
 * wave between the configured minimum and maximum. Frames come from a timer on the manual clock,
 * which exists only while the bars are started, shown and allowed to move.
 */
#include "ui/overlays/overlay_palette.h"

#include "tests/support/manual_clock.h"
#include "tests/support/test_environment.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

VoiceReactiveBars::Config capsuleConfig() {
  VoiceReactiveBars::Config config;
  // Seven bars of 4 and six gaps of 3 give the row's width: 28 + 18 = 46.
  config.count = 7;
  config.width = 4;
  config.spacing = 3;
  config.minHeight = 4;
  config.maxHeight = 14;
  config.color = OverlayPalette::zovedBrand();
  return config;
}

class VoiceReactiveBarsTest : public ::testing::Test {
 protected:
  // Runs frames for `duration` of the test clock.
  void run(std::chrono::milliseconds duration) { clock.advance(duration); }
  std::size_t frameTimers() const { return clock.activeTimerCount(VoiceReactiveBars::frameInterval, true); }
  // Needs barHeights() to return a reference: on a temporary vector max_element would yield
  // std::ranges::dangling, which cannot be dereferenced.
  qreal tallest() const { return *std::ranges::max_element(bars->barHeights()); }
  qreal lowest() const { return *std::ranges::min_element(bars->barHeights()); }

  ManualClock& clock = installManualClock();
  std::unique_ptr<VoiceReactiveBars> bars = std::make_unique<VoiceReactiveBars>(capsuleConfig(), false);
};

}  // namespace

TEST(OverlayPaletteTest, SolidColoursAreSharedAndTheSurfaceIsMadeAnew) {
  EXPECT_EQ(&OverlayPalette::zovedBrand(), &OverlayPalette::zovedBrand());
  EXPECT_EQ(OverlayPalette::zovedBrand(), QColor(254, 192, 7));
  EXPECT_EQ(OverlayPalette::zovedWarning(), QColor(255, 149, 0));
  EXPECT_EQ(OverlayPalette::zovedOverlaySurface(), OverlayPalette::zovedOverlaySurface());
  EXPECT_EQ(OverlayPalette::zovedOverlaySurface().red(), 22);
  EXPECT_EQ(OverlayPalette::zovedOverlaySurface().blue(), 28);
  // The tolerance leaves room for rounding to 8 bits, where 0.9 becomes 230 / 255, about 0.902.
  EXPECT_NEAR(OverlayPalette::zovedOverlaySurface().alphaF(), 0.9, 0.005);
  EXPECT_NEAR(OverlayPalette::zovedOverlayBorder().alphaF(), 0.1, 0.005);
}

TEST_F(VoiceReactiveBarsTest, TheCapsuleRowIs46By14AndFlatInSilence) {
  EXPECT_EQ(bars->intrinsicSize(), QSizeF(46, 14));
  EXPECT_EQ(bars->size(), QSize(46, 14));
  bars->show();
  bars->start();
  run(500ms);
  EXPECT_EQ(tallest(), 4);
  EXPECT_EQ(lowest(), 4);
}

TEST_F(VoiceReactiveBarsTest, ALoudLevelReachesTheCrestAndSilenceSinksBack) {
  bars->show();
  bars->start();
  // Levels keep coming every frame for a full wave cycle.
  qreal crest = 0;
  for (int frame = 0; frame < 80; ++frame) {
    // A level of 1/22 is enough for the full amplitude of 1, and 0.5/22 gives half of it.
    bars->receiveLevel(1.0F / 22.0F);
    clock.advance(VoiceReactiveBars::frameInterval);
    // The wave moves along the row, so a single frame may have no bar at its crest; the highest
    // over the whole loop is compared.
    crest = std::max(crest, tallest());
    EXPECT_GE(lowest(), 4);
  }
  EXPECT_NEAR(bars->smoothedAmplitude(), 1.0, 0.01);
  EXPECT_NEAR(crest, 14, 0.1);
  // No level for more than 0.3 s: back to the floor along the release.
  run(300ms);
  EXPECT_GT(bars->smoothedAmplitude(), 0.5);
  run(1500ms);
  EXPECT_LT(tallest(), 4.01);
}

TEST_F(VoiceReactiveBarsTest, AQuietLevelGivesAPartialWave) {
  bars->show();
  bars->start();
  for (int frame = 0; frame < 30; ++frame) {
    bars->receiveLevel(0.5F / 22.0F);
    clock.advance(VoiceReactiveBars::frameInterval);
  }
  EXPECT_NEAR(bars->smoothedAmplitude(), 0.5, 0.02);
  // Half of the 10 between the lowest and highest bar, on top of 4, puts the crest near 9; 9.2
  // leaves room for the amplitude's tolerance of 0.02.
  EXPECT_LT(tallest(), 9.2);
}

TEST_F(VoiceReactiveBarsTest, OneTimerOnlyWhileRunningAndShown) {
  bars->start();
  EXPECT_EQ(frameTimers(), 0U) << "hidden";
  bars->receiveLevel(1.0F);
  run(200ms);
  EXPECT_EQ(tallest(), 4) << "no frames while hidden";
  bars->show();
  bars->start();
  EXPECT_EQ(frameTimers(), 1U) << "a second start keeps one timer";
  // Hiding drops the timer but not the started state, so the next show() resumes without start().
  bars->hide();
  EXPECT_EQ(frameTimers(), 0U);
  bars->show();
  EXPECT_EQ(frameTimers(), 1U);
  bars->receiveLevel(1.0F);
  run(100ms);
  EXPECT_GT(tallest(), 4);
  bars->stop();
  EXPECT_EQ(frameTimers(), 0U);
  EXPECT_EQ(tallest(), 4);
  bars->receiveLevel(1.0F);
  run(100ms);
  EXPECT_EQ(tallest(), 4) << "stopped bars ignore levels";
}

TEST_F(VoiceReactiveBarsTest, ReducedMotionKeepsTheBarsStillWithoutATimer) {
  VoiceReactiveBars still(capsuleConfig(), true);
  still.show();
  still.start();
  still.receiveLevel(1.0F);
  // isRunning() tells that the bars were started, not that they move.
  EXPECT_TRUE(still.isRunning());
  EXPECT_EQ(frameTimers(), 0U);
  run(200ms);
  EXPECT_EQ(*std::ranges::max_element(still.barHeights()), 4);
}

TEST_F(VoiceReactiveBarsTest, AClockSteppedBackwardsMovesNothing) {
  bars->show();
  bars->start();
  bars->receiveLevel(1.0F);
  run(50ms);
  const double amplitude = bars->smoothedAmplitude();
  const std::vector<qreal> heights = bars->barHeights();
  // The next frame would see about -5 s of elapsed time. That must count as no time at all:
  // neither the amplitude nor the wave may change.
  clock.setWallClock(clock.now().addSecs(-5));
  bars->receiveLevel(1.0F);
  bars->tick();
  EXPECT_EQ(bars->smoothedAmplitude(), amplitude);
  EXPECT_EQ(bars->barHeights(), heights);
}

TEST_F(VoiceReactiveBarsTest, AColourChangeKeepsTheBarsRunning) {
  bars->show();
  bars->start();
  bars->setColor(Qt::red);
  EXPECT_TRUE(bars->isRunning());
  EXPECT_EQ(frameTimers(), 1U);
  EXPECT_EQ(bars->config().color, QColor(Qt::red));
}
