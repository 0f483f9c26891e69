/*
 * Drives a MeetingIndicatorController and its pill through recording, finishing, notice and offer,
 * and checks what the windows show, where they sit and which callback each button fires.
 * FakeMeeting supplies state, notice and suggestion through closures and counts the requests that
 * come back; a test changes its fields, then calls render() or posts a notification so that the
 * controller reads them again. The reminder, its fade and the elapsed time follow a manual clock
 * that tests move by hand. Keyboard focus and workspace are asked of the X server itself, over
 * connections separate from Qt's, so those checks need a real display and a window manager.
 */
#include "ui/overlays/meeting_indicator.h"

#include "core/error_message_catalog.h"
#include "core/notification_names.h"
#include "platform/base/notification_center.h"
#include "tests/support/manual_clock.h"
#include "tests/support/pointer_events.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cmath>

using namespace std::chrono_literals;
using TestEnvironment::waitUntil;
using Shown = MeetingIndicatorController::Display;
using ScreenArea = MeetingIndicatorController::ScreenArea;

namespace {

// What the session controller and the suggestion coordinator would say,
// and what the indicator asked of them.
struct FakeMeeting {
  MeetingSessionState state = MeetingSessionState::idle();
  std::optional<MeetAutoStopNotice> notice;
  std::optional<DetectionApp> suggesting;
  int stops = 0, resumes = 0, noticeDismissals = 0, accepts = 0, suggestionDismissals = 0;

  // The closures capture this and read the fields when called, so a later change to a field is
  // seen without building the inputs again. The struct must therefore stay at its address for as
  // long as the controller may call them.
  MeetingIndicatorInputs inputs() {
    return {
        .state = [this] { return state; },
        .autoStopNotice = [this] { return notice; },
        .stopMeeting = [this] { ++stops; },
        .resumeFromNotice = [this] { ++resumes; },
        .dismissNotice = [this] { ++noticeDismissals; },
        .suggesting = [this] { return suggesting; },
        .acceptSuggestion = [this] { ++accepts; },
        .dismissSuggestion = [this] { ++suggestionDismissals; },
    };
  }
};

// Rounds up, so an advance of 100.2 counts as 101 pixels. The expected pill widths are built on
// this number and match only if the pill rounds the same way.
int indicatorTextWidth(const QFont& font, const QString& text) {
  return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

// Asks the server rather than Qt, which only knows about its own windows. Each call opens and
// closes its own connection, so it can be polled inside waitUntil; 0 stands for a display that
// could not be opened.
unsigned long indicatorInputFocus() {
  ::Display* display = XOpenDisplay(nullptr);
  if (!display) return 0;
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  XCloseDisplay(display);
  return focus;
}

// Reads a single 32-bit value of the property. The result is empty when there is no display, when
// the request fails and when the window lacks the property, since Xlib then reports Success with
// no items.
std::optional<quint32> workspaceOf(WId window) {
  ::Display* display = XOpenDisplay(nullptr);
  if (!display) return std::nullopt;
  const Atom desktop = XInternAtom(display, "_NET_WM_DESKTOP", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<quint32> value;
  if (XGetWindowProperty(display, static_cast<Window>(window), desktop, 0, 1, False, XA_CARDINAL, &type, &format,
                         &items, &after, &data) == Success &&
      data && items == 1) {
    // Xlib hands 32-bit items over as longs.
    value = static_cast<quint32>(*reinterpret_cast<unsigned long*>(data));
  }
  // The buffer is Xlib's to allocate and the caller's to free, also when the item count was not 1,
  // so the release stands outside the check above.
  if (data) XFree(data);
  XCloseDisplay(display);
  return value;
}

// A real click and key presses on the test display.
class FakeInput {
 public:
  // A failed open leaves display_ null. Callers have to test the object through operator bool
  // first, because click() and key() pass display_ on as it is.
  FakeInput() : display_(XOpenDisplay(nullptr)) {}
  ~FakeInput() {
    if (display_) XCloseDisplay(display_);
  }
  explicit operator bool() const { return display_ != nullptr; }

  // The pointer is moved first because a fake button event lands wherever the pointer stands.
  // XSync returns once the server has handled the requests, but the Qt windows learn of them
  // through the event loop, so callers still have to wait for the effect.
  void click(QPoint global) {
    XTestFakeMotionEvent(display_, -1, global.x(), global.y(), CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
  }
  // A fake key names no window: it goes to whichever one holds the focus, so the focus must be
  // settled before this is called.
  void key(KeySym symbol) {
    const KeyCode code = XKeysymToKeycode(display_, symbol);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
  }

 private:
  ::Display* display_;
};

// The order of the members matters. The clock is installed before the controller is built, and
// meeting comes before indicator so that it is destroyed after it, since the controller's closures
// point into meeting.
class MeetingIndicatorTest : public ::testing::Test {
 protected:
  // Runs the event loop after moving the clock, so that whatever the due timers posted is
  // delivered before the test looks.
  void advance(std::chrono::milliseconds by) {
    clock.advance(by);
    QCoreApplication::processEvents();
  }

  void startRecording() {
    meeting.state = MeetingSessionState::recording(clock.now());
    indicator.render();
  }

  QRect available() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

  ManualClock& clock = installManualClock();
  FakeMeeting meeting;
  MeetingIndicatorController indicator{meeting.inputs(), {}, true};
};

}  // namespace

// The body is the wider text plus 172, at most 460, and the pill adds 30 for the gap of 6 and the
// disc of 24. A wider text of 110 gives a body of 282 and a pill of 312; any text above 288 leaves
// the body at 460 and the pill at 490, and the name is cut.
TEST_F(MeetingIndicatorTest, TheOfferIsSizedFromItsTextsUpToTheWidestPill) {
  const struct {
    QString name;
    bool truncated;
  } cases[] = {
      {QStringLiteral("Zoom"), false},
      {QStringLiteral("A call application whose name goes on and on far beyond what any pill could show"), true},
  };
  // Both names go through the same indicator, so the second turn also shows that a pill already on
  // screen is resized for a new offer.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    meeting.suggesting = DetectionApp{.bundleID = QStringLiteral("us.zoom.xos"), .name = c.name};
    indicator.render();
    ASSERT_EQ(indicator.display(), Shown::offer);
    MeetingPillView& pill = *indicator.window();
    const int w1 = indicatorTextWidth(MeetingPillView::offerTitleFont(), QStringLiteral("Meeting detected"));
    const int w2 = indicatorTextWidth(MeetingPillView::appNameFont(), c.name);
    const int body = std::min(std::max(w1, w2) + 172, 460);
    EXPECT_EQ(pill.size(), QSize(body + 30, 48));
    EXPECT_EQ(pill.bodyRect(), QRect(0, 0, body, 48));
    // The ✕ disc sits 6 to the right of the body, centred on it.
    EXPECT_EQ(pill.dismissDiscRect(), QRect(body + 6, 12, 24, 24));
    EXPECT_EQ(pill.statusLabel()->text(), QStringLiteral("Meeting detected"));
    EXPECT_EQ(pill.appLabel()->text(), c.name);
    // text() keeps the whole name while shownText() is what fits, so the ellipsis is looked for
    // only in the latter.
    EXPECT_EQ(pill.appLabel()->shownText().endsWith(QStringLiteral("\u2026")), c.truncated);
    EXPECT_FALSE(pill.takeNotesButton()->isHidden());
    EXPECT_FALSE(pill.dismissButton()->isHidden());
    EXPECT_TRUE(pill.stopButton()->isHidden());
    EXPECT_TRUE(pill.elapsedLabel()->isHidden());
    EXPECT_TRUE(pill.isVisible());
  }
}

// The width is the text plus 130, held between 260 and 460: a text of 100 gives 260, one of 200
// gives 330, one of 400 gives 460. capReached has to stay last in the list, because the checks
// after the loop look at the pill it leaves behind.
TEST_F(MeetingIndicatorTest, ANoticeIsBetweenTheLeastAndTheWidestPill) {
  for (MeetStopReason reason : {MeetStopReason::callEnded, MeetStopReason::capReached}) {
    SCOPED_TRACE(rawValue(reason).toStdString());
    meeting.notice = MeetAutoStopNotice{.reason = reason, .itemID = QUuid::createUuid()};
    indicator.render();
    ASSERT_EQ(indicator.display(), Shown::notice);
    MeetingPillView& pill = *indicator.window();
    // The wording comes from the catalog under the reason's raw value. Shortening the capReached
    // message to 330 pixels or less would fail the check for the ellipsis below.
    const QString text = ErrorMessageCatalog::shared().message(rawValue(reason));
    EXPECT_EQ(pill.statusLabel()->text(), text);
    const int expected = std::clamp(indicatorTextWidth(MeetingPillView::textFont(), text) + 130, 260, 460);
    EXPECT_EQ(pill.size(), QSize(expected, 34));
    EXPECT_FALSE(pill.resumeButton()->isHidden());
    EXPECT_FALSE(pill.dismissButton()->isHidden());
    EXPECT_TRUE(pill.takeNotesButton()->isHidden());
    EXPECT_TRUE(pill.dismissDiscRect().isEmpty());
  }
  // The long one is cut; a short text keeps the least width.
  EXPECT_EQ(indicator.window()->width(), 460);
  EXPECT_TRUE(indicator.window()->statusLabel()->shownText().endsWith(QStringLiteral("\u2026")));
  // A view of its own, without a controller, since showNotice takes any text and returns the size.
  // A text under 130 pixels ends at the lower bound.
  MeetingPillView view(true);
  EXPECT_EQ(view.showNotice(QStringLiteral("Stopped.")), QSize(260, 34));
}

// Counted from the start, the second render comes at 4 s and the reminder must be gone at 6.4 s.
// Had that render restarted the six seconds, the reminder would stay until 10 s and the check
// would fail.
TEST_F(MeetingIndicatorTest, ARecordingCountsTheTimeAndRemindsOnceForSixSeconds) {
  startRecording();
  ASSERT_EQ(indicator.display(), Shown::recording);
  MeetingPillView& pill = *indicator.window();
  EXPECT_EQ(pill.size(), QSize(180, 34));
  EXPECT_EQ(pill.elapsedLabel()->text(), QStringLiteral("00:00"));
  EXPECT_FALSE(pill.stopButton()->isHidden());
  EXPECT_TRUE(pill.statusLabel()->isHidden());
  // Centred 46 above the bottom of the visible area.
  EXPECT_EQ(pill.geometry().center().x(), available().center().x());
  // QRect::bottom() is one less than the true edge, hence the 1 added on both sides. With a
  // visible area ending at 1080 the pill's lower edge has to lie at 1034.
  EXPECT_EQ(pill.geometry().bottom() + 1, available().bottom() + 1 - 46);

  ASSERT_TRUE(indicator.isHeadsUpShown());
  MeetingHeadsUpView& headsUp = *indicator.headsUpWindow();
  EXPECT_EQ(headsUp.text(), QStringLiteral("Let others on the call know you're taking notes."));
  EXPECT_EQ(headsUp.height(), 26);
  EXPECT_EQ(headsUp.geometry().bottom() + 1, pill.geometry().top() - 6);
  // Two windows of which one has an odd width cannot share an exact centre, so a difference of one
  // pixel is allowed.
  EXPECT_LE(std::abs(headsUp.geometry().center().x() - pill.geometry().center().x()), 1);
  EXPECT_TRUE(headsUp.windowFlags().testFlag(Qt::WindowTransparentForInput));

  advance(1s);
  EXPECT_EQ(pill.elapsedLabel()->text(), QStringLiteral("00:01"));
  // Another state notification during the same recording neither restarts
  // the reminder's six seconds nor shows it again once gone.
  advance(3s);
  indicator.render();
  EXPECT_TRUE(indicator.isHeadsUpShown());
  // The first step reaches the six seconds; the 400 ms after it leave time for a fade before the
  // reminder has to be gone.
  advance(2s);
  advance(400ms);
  EXPECT_FALSE(indicator.isHeadsUpShown());
  indicator.render();
  EXPECT_FALSE(indicator.isHeadsUpShown());

  // The tick restarted with the last render, 0.4 s off the whole second.
  advance(std::chrono::hours(1) - 6000ms);
  // 6.4 s so far and 3594 s more make 3600.4 s, just where a tick counted from 6.4 s falls due.
  // The fraction is dropped and the hour form begins.
  EXPECT_EQ(pill.elapsedLabel()->text(), QStringLiteral("1:00:00"));

  // The next recording reminds again.
  meeting.state = MeetingSessionState::idle();
  indicator.render();
  startRecording();
  EXPECT_TRUE(indicator.isHeadsUpShown());
}

TEST_F(MeetingIndicatorTest, StoppingShowsFinishingAndFadesTheReminder) {
  startRecording();
  advance(2s);
  ASSERT_TRUE(indicator.isHeadsUpShown());
  meeting.state = MeetingSessionState::mixing();
  indicator.render();
  ASSERT_EQ(indicator.display(), Shown::finishing);
  MeetingPillView& pill = *indicator.window();
  EXPECT_EQ(pill.size(), QSize(180, 34));
  EXPECT_EQ(pill.statusLabel()->text(), QStringLiteral("Finishing\u2026"));
  EXPECT_FALSE(pill.statusLabel()->isHidden());
  EXPECT_TRUE(pill.elapsedLabel()->isHidden());
  EXPECT_TRUE(pill.stopButton()->isHidden());
  // The start time is kept while the recording is being finished. It goes only when nothing is
  // shown any more, which the next test checks.
  EXPECT_EQ(indicator.startedAt(), clock.now().addSecs(-2));
  // Fading, then gone.
  EXPECT_TRUE(indicator.isHeadsUpShown());
  // At 150 ms the fade is under way and at 350 ms the window must be gone, so a longer fade would
  // fail the second check.
  advance(150ms);
  EXPECT_LT(indicator.headsUpWindow()->windowOpacity(), 1.0);
  advance(200ms);
  EXPECT_FALSE(indicator.isHeadsUpShown());
}

// Going straight to idle takes the reminder away at once, without the fade that follows a stop,
// and must leave no timer behind. The pill's window is only hidden, so a pointer to it stays good
// for the next offer.
TEST_F(MeetingIndicatorTest, NothingToShowOrdersThePillOutAndTheNextOfferReusesIt) {
  startRecording();
  MeetingPillView* window = indicator.window();
  meeting.state = MeetingSessionState::idle();
  indicator.render();
  EXPECT_EQ(indicator.display(), Shown::hidden);
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(indicator.isHeadsUpShown());
  EXPECT_FALSE(indicator.hasElapsedTimer());
  EXPECT_FALSE(indicator.startedAt().has_value());

  meeting.suggesting = DetectionApp{.bundleID = QStringLiteral("com.slack"), .name = QStringLiteral("Slack")};
  // Here the notification, not render(), makes the controller read the suggestion again, and the
  // wait leaves room for it to arrive through the event loop.
  NotificationCenter::defaultCenter().post(NotificationName::meetingSuggestionDidChange);
  ASSERT_TRUE(waitUntil([&] { return indicator.display() == Shown::offer; }));
  EXPECT_EQ(indicator.window(), window);
  EXPECT_TRUE(window->isVisible());
}

// Each row presses one button and expects its counter and the sum of all five to be 1, so a button
// that makes a second request fails too. The notice rows also carry a suggestion: finding the
// resume button there shows that a notice goes before an offer.
TEST_F(MeetingIndicatorTest, EachButtonCallsItsOwner) {
  const QUuid item = QUuid::createUuid();
  const DetectionApp app{.bundleID = QStringLiteral("us.zoom.xos"), .name = QStringLiteral("Zoom")};
  const struct {
    const char* what;
    MeetingSessionState state;
    std::optional<MeetAutoStopNotice> notice;
    std::optional<DetectionApp> suggesting;
    MeetingPillButton* (MeetingPillView::*button)() const;
    int FakeMeeting::*counter;
  } cases[] = {
      {"stop", MeetingSessionState::recording(clock.now()), {}, {}, &MeetingPillView::stopButton, &FakeMeeting::stops},
      {"resume", MeetingSessionState::idle(), MeetAutoStopNotice{MeetStopReason::callEnded, item}, app,
       &MeetingPillView::resumeButton, &FakeMeeting::resumes},
      {"dismiss notice", MeetingSessionState::idle(), MeetAutoStopNotice{MeetStopReason::callEnded, item}, app,
       &MeetingPillView::dismissButton, &FakeMeeting::noticeDismissals},
      {"take notes", MeetingSessionState::idle(), {}, app, &MeetingPillView::takeNotesButton, &FakeMeeting::accepts},
      {"dismiss offer", MeetingSessionState::idle(), {}, app, &MeetingPillView::dismissButton,
       &FakeMeeting::suggestionDismissals},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new value in the same object sets all counters back to 0 while the controller's closures
    // keep pointing at it.
    meeting = FakeMeeting{.state = c.state, .notice = c.notice, .suggesting = c.suggesting};
    indicator.render();
    MeetingPillButton* button = (indicator.window()->*c.button)();
    ASSERT_FALSE(button->isHidden());
    EXPECT_FALSE(button->accessibleName().isEmpty());
    EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
    button->click();
    EXPECT_EQ(meeting.*c.counter, 1);
    EXPECT_EQ(meeting.stops + meeting.resumes + meeting.noticeDismissals + meeting.accepts +
                  meeting.suggestionDismissals,
              1);
  }
}

TEST_F(MeetingIndicatorTest, ThePillTakesTheKeyboardOnlyWhenClicked) {
  FakeInput input;
  ASSERT_TRUE(input);
  QWidget before;
  before.resize(300, 200);
  before.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&before));
  before.activateWindow();
  // The focus has to rest on another window first; otherwise finding it there later would not show
  // that the pill left it alone.
  ASSERT_TRUE(waitUntil([&] { return indicatorInputFocus() == before.winId(); }));

  meeting.suggesting = DetectionApp{.bundleID = QStringLiteral("us.zoom.xos"), .name = QStringLiteral("Zoom")};
  indicator.render();
  MeetingPillView& pill = *indicator.window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pill));
  EXPECT_TRUE(pill.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(pill.windowFlags().testFlag(Qt::FramelessWindowHint));
  // In _NET_WM_DESKTOP this value means that the window is on all workspaces.
  EXPECT_EQ(workspaceOf(pill.winId()), 0xFFFFFFFFU);
  // Gives a late focus change time to arrive. Checked at once, the focus could look untouched
  // while the change was still on its way.
  settleWindowEvents();
  EXPECT_EQ(indicatorInputFocus(), before.winId());
  EXPECT_FALSE(pill.isActiveWindow());

  // A click on the pill's background hands it the keyboard.
  input.click(pill.mapToGlobal(QPoint(24, 24)));
  ASSERT_TRUE(waitUntil([&] { return indicatorInputFocus() == pill.winId() && pill.isActiveWindow(); }));
  input.key(XK_Return);
  EXPECT_TRUE(waitUntil([&] { return meeting.accepts == 1; }));
  // The fake only counts the accept and leaves the suggestion set, so the offer is still there for
  // Escape to dismiss.
  input.key(XK_Escape);
  EXPECT_TRUE(waitUntil([&] { return meeting.suggestionDismissals == 1; }));
  EXPECT_EQ(meeting.accepts, 1);
}

TEST_F(MeetingIndicatorTest, ADraggedPillComesBackAtTheDropPointInsideTheScreen) {
  startRecording();
  MeetingPillView& pill = *indicator.window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pill));
  const QPoint grab = pill.mapToGlobal(QPoint(100, 17));
  dragWithLeftButton(pill, grab, grab + QPoint(-200, -300));
  const QRect dropped = pill.geometry();
  // The anchor is the middle of the pill's lower edge. A pill at x 100 and 180 wide has a
  // center().x() of 189, and the 1 added gives the true middle, 190.
  ASSERT_EQ(indicator.droppedAnchor(), QPoint(dropped.center().x() + 1, dropped.bottom() + 1));

  meeting.state = MeetingSessionState::idle();
  indicator.render();
  startRecording();
  EXPECT_EQ(pill.geometry(), dropped);

  // Dropped half off the right edge: the next display is pulled back in.
  dragWithLeftButton(pill, pill.mapToGlobal(QPoint(100, 17)),
                     QPoint(available().right() - 10, pill.mapToGlobal(QPoint(0, 17)).y()));
  meeting.state = MeetingSessionState::idle();
  indicator.render();
  startRecording();
  // Held at x 100 of 180 and let go 10 short of the edge, the pill would reach about 70 past it.
  // Only x is corrected: the drag kept its height, so the bottom stays.
  EXPECT_EQ(pill.geometry().right(), available().right());
  EXPECT_EQ(pill.geometry().bottom(), dropped.bottom());
}

// The pill hangs from the middle of its lower edge, so its origin is the anchor less 90 and 34:
// (2000, 600) gives (1910, 566). The result is then clamped: (3350, 1075) gives (3260, 1041),
// which becomes (3180, 1006), and on the main screen alone 1910 becomes 1440 - 180 = 1260.
TEST(MeetingIndicatorPlacement, AnchoredOnTheScreenHoldingTheDropElseTheMainOne) {
  const ScreenArea main{QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875)};
  // The first rectangle decides which screen holds the drop, the second bounds the pill. The drop
  // at y 1075 lies below the visible 1040 and still belongs to this screen.
  const ScreenArea second{QRect(1440, 0, 1920, 1080), QRect(1440, 0, 1920, 1040)};
  const QSize pill(180, 34);
  const struct {
    const char* what;
    std::optional<QPoint> anchor;
    std::vector<ScreenArea> screens;
    std::optional<QPoint> origin;
  } cases[] = {
      {"no drop: centred above the main screen's bottom", std::nullopt, {main, second}, QPoint(630, 900 - 46 - 34)},
      {"drop on the second screen", QPoint(2000, 600), {main, second}, QPoint(1910, 566)},
      {"drop near its corner is pulled in", QPoint(3350, 1075), {main, second}, QPoint(3180, 1006)},
      {"its screen gone: clamped into the main one", QPoint(2000, 600), {main}, QPoint(1260, 566)},
      {"above the main screen's visible top", QPoint(300, 10), {main, second}, QPoint(210, 25)},
      {"no screens", QPoint(300, 10), {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MeetingIndicatorController::pillOrigin(pill, c.anchor, c.screens), c.origin);
  }
}

// The constructor's flag means reduced motion: set, the dot stays fully opaque; clear, it stands
// at 0.35 after 900 ms.
TEST(MeetingPillMotion, TheDotPulsesOnlyWhenMotionIsAllowed) {
  ManualClock& clock = installManualClock();
  for (bool reduce : {true, false}) {
    SCOPED_TRACE(reduce);
    MeetingPillView pill(reduce);
    pill.showRecording(false);
    pill.show();
    EXPECT_EQ(pill.pulses(), !reduce);
    clock.advance(900ms);
    EXPECT_DOUBLE_EQ(pill.dotOpacity(), reduce ? 1.0 : 0.35);
    // Hiding has to end the pulse, so that a pill nobody sees keeps no animation running.
    pill.hide();
    EXPECT_FALSE(pill.pulses());
  }
}
