/*
 * Puts a capsule and its toasts through show, hide, error, note, chip and progress calls and
 * checks the windows that result. Time moves only when the fixture's advance() moves the manual
 * clock, so fades and toast seconds are tested at exact moments. The screens come from a list that
 * a test may change between calls. The last test leaves that list aside and checks focus and
 * clicks on a real X display, where it has to wait in real time.
 */
#include "ui/overlays/bottom_status_indicator.h"

#include "audio/sound_manager.h"
#include "platform/x11/compositor.h"
#include "platform/x11/x11_display.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_environment.h"
#include "ui/overlays/overlay_palette.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cmath>

using namespace std::chrono_literals;
using State = BottomStatusIndicator::State;

namespace {

// The two screens differ in height and the second starts where the first ends, so a position
// worked out from the wrong screen cannot pass: the bottom edges are 875 and 1050.
const std::vector<QRect> twoScreens = {QRect(0, 0, 1440, 875), QRect(1440, 0, 1920, 1050)};

class BottomStatusIndicatorTest : public ::testing::Test {
 protected:
  BottomStatusIndicatorTest() { SoundManager::shared().setMuted(true); }

  void advance(std::chrono::milliseconds by) {
    clock.advance(by);
    QCoreApplication::processEvents();
  }

  // Members are built in this order: the manual clock must be in place before the indicator
  // exists, and screens before the callback can read it.
  ManualClock& clock = installManualClock();
  std::vector<QRect> screens = twoScreens;
  BottomStatusIndicator indicator{[this] { return screens; }, false};
};

class ClickCounter : public QWidget {
 public:
  int clicks = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++clicks; }
};

// Both are needed: the focus test hands Qt's window id to its own X connection, which works only
// when Qt itself runs on X.
bool displayAvailable() { return QGuiApplication::platformName() == "xcb" && !qgetenv("DISPLAY").isEmpty(); }

}  // namespace

TEST_F(BottomStatusIndicatorTest, OneCapsuleAndOneToastPerScreenAtTheBottomCentre) {
  indicator.showListening();
  indicator.showError("Mic unavailable", 2.0, false);
  ASSERT_EQ(indicator.windows().size(), 2U);
  ASSERT_EQ(indicator.toastWindows().size(), 2U);
  for (std::size_t i = 0; i < screens.size(); ++i) {
    const QRect area = screens[i];
    IndicatorContentView& window = *indicator.windows()[i];
    EXPECT_EQ(window.geometry().size(), QSize(248, 60));
    EXPECT_EQ(window.geometry().center().x(), area.center().x());
    // The capsule's bottom edge lies on the bottom of the available area.
    const QRectF capsule = window.capsuleRect().translated(window.geometry().topLeft());
    EXPECT_EQ(capsule.size(), QSizeF(120, 20));
    // QRectF::bottom() is top plus height, but QRect::bottom() is one less. So the capsule
    // compares directly with 875 on the first screen, while the toast's last pixel row, 846, needs
    // the + 1 to meet 875 - 28 = 847.
    EXPECT_EQ(capsule.bottom(), area.y() + area.height());
    const QRect toast = indicator.toastWindows()[i]->geometry();
    EXPECT_EQ(toast.size(), QSize(280, 44));
    EXPECT_EQ(toast.center().x(), area.center().x());
    EXPECT_EQ(toast.bottom() + 1, area.y() + area.height() - 28);
  }
}

TEST_F(BottomStatusIndicatorTest, WindowsFollowTheScreenCountOnlyAtTheNextShow) {
  indicator.showTranscribing();
  const QPointer<IndicatorContentView> first = indicator.windows().front();
  screens.push_back(QRect(3360, 0, 1280, 800));
  EXPECT_EQ(indicator.windows().size(), 2U);
  indicator.showTranscribing();
  EXPECT_EQ(indicator.windows().size(), 3U);
  EXPECT_TRUE(first.isNull()) << "the old windows were torn down";

  screens.clear();
  indicator.showListening();
  EXPECT_TRUE(indicator.windows().empty());
  EXPECT_EQ(indicator.currentState(), State::listening) << "the state is still recorded";
}

TEST_F(BottomStatusIndicatorTest, HideRemovesTheWindowsAfterTheFadeUnlessAShowComesFirst) {
  indicator.showListening();
  const QPointer<IndicatorContentView> window = indicator.windows().front();
  indicator.hide();
  EXPECT_EQ(indicator.currentState(), State::hidden);
  advance(100ms);
  ASSERT_FALSE(window.isNull());
  EXPECT_LT(window->windowOpacity(), 1.0);
  indicator.showListening();
  EXPECT_EQ(window->windowOpacity(), 1.0);
  // Long enough for a removal left over from the first hide to strike, so the show must have
  // cancelled it and not just restored the opacity.
  advance(500ms);
  ASSERT_FALSE(window.isNull()) << "a show within the fade keeps the windows";
  EXPECT_EQ(indicator.windows().front(), window);
  EXPECT_EQ(window->mode(), IndicatorContentView::Mode::listening);

  indicator.hide();
  advance(BottomStatusIndicator::hideFade + 20ms);
  EXPECT_TRUE(window.isNull());
  EXPECT_TRUE(indicator.windows().empty());
  EXPECT_EQ(clock.activeTimerCount(), 0U) << "nothing ticks while hidden";
}

TEST_F(BottomStatusIndicatorTest, ProgressFillsTheCapsuleOnlyWhileListening) {
  // The capsule is 120 wide, so 0.5 gives 60. Values outside 0 to 1 are clamped: 1.7 fills it and
  // -0.2 empties it. NaN counts as full, and the last row shows that the fill can shrink again, to
  // 30.
  const struct {
    double value;
    qreal width;
  } cases[] = {{0.5, 60}, {1.7, 120}, {-0.2, 0}, {std::nan(""), 120}, {0.25, 30}};
  indicator.showListening();
  for (const auto& c : cases) {
    indicator.updateProgress(c.value);
    EXPECT_EQ(indicator.windows().front()->progressWidth(), c.width) << c.value;
  }
  // Leaves a width of 60 behind, so a missing reset would still show 60 and an accepted 0.9 would
  // show 108.
  indicator.updateProgress(0.5);
  indicator.showTranscribing();
  indicator.updateProgress(0.9);
  EXPECT_EQ(indicator.windows().front()->progressWidth(), 0) << "the look's change resets it; transcribing ignores it";
}

TEST_F(BottomStatusIndicatorTest, TheChipShowsBesideTheCapsuleAndSurvivesATeardown) {
  indicator.showTranscribing();
  IndicatorContentView& window = *indicator.windows().front();
  indicator.setQueueChip(3);
  const QRectF three = window.chipRect();
  EXPECT_EQ(three.left(), window.capsuleRect().right() + 4);
  EXPECT_EQ(three.height(), 20);
  EXPECT_GE(three.width(), 20);
  EXPECT_EQ(window.accessibleDescription(), "3 dictations still coming");
  indicator.setQueueChip(12);
  EXPECT_GT(window.chipRect().width(), three.width());
  indicator.setQueueChip(1);
  EXPECT_EQ(window.accessibleDescription(), "1 dictation still coming");

  indicator.hide();
  // Must outlast the fade. A show that came earlier would keep the old windows, and the chip on
  // them would prove nothing about new ones.
  advance(300ms);
  indicator.showListening();
  EXPECT_EQ(indicator.windows().front()->chip(), 1) << "a new window shows the current chip";
  indicator.setQueueChip(std::nullopt);
  EXPECT_TRUE(indicator.windows().front()->chipRect().isEmpty());
}

TEST_F(BottomStatusIndicatorTest, ToastsReplaceEachOtherAndHideOnTheirTimer) {
  // An error without seconds stays, in white, and turns the capsule red.
  indicator.showTranscribing();
  indicator.showError("Your mic disconnected.", std::nullopt, true);
  ASSERT_EQ(indicator.toastWindows().size(), 2U);
  EXPECT_EQ(indicator.toastWindows().front()->textColor(), QColor(Qt::white));
  EXPECT_FALSE(indicator.hasToastTimer());
  EXPECT_EQ(indicator.windows().front()->mode(), IndicatorContentView::Mode::listening);
  EXPECT_EQ(indicator.windows().front()->activityColor().red(), 255);
  EXPECT_EQ(indicator.currentState(), State::transcribing) << "the state does not change";
  advance(60s);
  EXPECT_EQ(indicator.toastWindows().size(), 2U);

  // A note replaces it at once and goes after its seconds and the fade.
  const QPointer<ToastContentView> error = indicator.toastWindows().front();
  indicator.showNote("Still working, one moment", false, 2);
  EXPECT_TRUE(error.isNull());
  const QPointer<ToastContentView> note = indicator.toastWindows().front();
  EXPECT_EQ(note->message(), "Still working, one moment");
  EXPECT_EQ(note->textColor(), OverlayPalette::zovedWarning());
  advance(1900ms);
  EXPECT_EQ(indicator.toastWindows().size(), 2U);
  // Now 2.1 s have passed: the timer fired at 2 s and took the toast off the list, but the widget
  // lives on until its fade ends. toastWindows() therefore does not list a fading toast.
  advance(200ms);
  EXPECT_TRUE(indicator.toastWindows().empty());
  ASSERT_FALSE(note.isNull()) << "fading";
  advance(BottomStatusIndicator::toastFade);
  EXPECT_TRUE(note.isNull());
}

TEST_F(BottomStatusIndicatorTest, AHideCanLeaveTheToastRunning) {
  indicator.showListening();
  indicator.showNote("One dictation could not be turned into text", true, 3);
  indicator.hide(true);
  advance(1s);
  EXPECT_TRUE(indicator.windows().empty());
  EXPECT_EQ(indicator.toastWindows().size(), 2U);
  EXPECT_TRUE(indicator.hasToastTimer());
  // 3.5 s in total, past the toast's 3 s; until then its timer ran on although the capsule was
  // gone.
  advance(2500ms);
  EXPECT_TRUE(indicator.toastWindows().empty());

  indicator.showListening();
  indicator.showNote("gone with the capsule", true, 3);
  indicator.hide();
  EXPECT_TRUE(indicator.toastWindows().empty());
  EXPECT_FALSE(indicator.hasToastTimer());
}

TEST_F(BottomStatusIndicatorTest, HiddenCapsulesRunNoTimers) {
  indicator.showTranscribing();
  indicator.setQueueChip(2);
  EXPECT_TRUE(indicator.windows().front()->hasFrameTimer());
  indicator.showListening();
  EXPECT_TRUE(indicator.windows().front()->voiceBars()->hasFrameTimer());
  indicator.hide();
  advance(1s);
  EXPECT_EQ(clock.activeTimerCount(), 0U);

  // The first indicator left no timers on the shared clock, so one counted below would belong to
  // this indicator.
  BottomStatusIndicator still([this] { return screens; }, true);
  still.showTranscribing();
  still.setQueueChip(2);
  still.showListening();
  EXPECT_EQ(clock.activeTimerCount(), 0U) << "reduced motion: nothing repeats";
}

// On the test display: the real screen, its focus and its pointer.
TEST_F(BottomStatusIndicatorTest, TheCapsuleNeverTakesTheFocusOrTheClick) {
  if (!displayAvailable()) GTEST_SKIP() << "needs the X display of scripts/test";
  BottomStatusIndicator real({}, false);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();

  // A window under the capsule, focused, that counts its clicks.
  ClickCounter below;
  below.setGeometry(area.center().x() - 200, area.bottom() - 200, 400, 200);
  below.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&below));
  below.activateWindow();
  X11Display x;
  ASSERT_TRUE(x);
  const Window belowId = below.winId();
  // Sets the focus directly, without relying on a window manager. X refuses this for a window that
  // is not viewable, hence the wait above; XSync returns once the server has handled the request.
  XSetInputFocus(x.get(), belowId, RevertToParent, CurrentTime);
  XSync(x.get(), False);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(x.get(), &focus, &revert);
  ASSERT_EQ(focus, belowId);

  real.showListening();
  ASSERT_EQ(real.windows().size(), static_cast<std::size_t>(QGuiApplication::screens().size()));
  IndicatorContentView& window = *real.windows().front();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(window.geometry(), BottomStatusIndicator::capsuleGeometry(area));
  // The test display has no compositor: the margin around the capsule is
  // cut away rather than shown as a dark box.
  ASSERT_FALSE(desktopCompositorRunning());
  EXPECT_FALSE(window.mask().contains(QPoint(2, 2)));
  EXPECT_TRUE(window.mask().contains(window.capsuleRect().center().toPoint()));
  real.showError("Shown without the focus", 2.0, false);
  // Real time, not the manual clock: the X server and a window manager need it to act on the new
  // windows.
  QTest::qWait(100);
  XSync(x.get(), False);
  XGetInputFocus(x.get(), &focus, &revert);
  EXPECT_EQ(focus, belowId) << "showing took the focus";

  // A click at the capsule's centre reaches the window below.
  const QPoint centre = window.mapToGlobal(window.capsuleRect().center().toPoint());
  // XTest events enter at the server and are routed by what lies under the pointer. A QTest click
  // goes straight to a named widget and could not show that the capsule lets clicks through.
  XTestFakeMotionEvent(x.get(), -1, centre.x(), centre.y(), CurrentTime);
  XTestFakeButtonEvent(x.get(), 1, True, CurrentTime);
  XTestFakeButtonEvent(x.get(), 1, False, CurrentTime);
  XSync(x.get(), False);
  // The click arrives on Qt's own connection, so events must be run until it has been delivered.
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return below.clicks == 1; }, 2s));
  real.hide();
}
