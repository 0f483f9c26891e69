/*
 * Runs the continuous transcription panel in real windows and follows a draft through it: chunks
 * and typing go into the editor, the text sizes the window, and a drain fades it out before the
 * next session. Focus is read from the X server, since the panel takes it on show and gives it
 * back on hide. Tests about timing install a manual clock before the panel is shown, so that its
 * timers run on that clock, and then advance it step by step. The remaining tests check the
 * listening indicator and the caret geometry on their own.
 */
#include "core/notification_names.h"
#include "memory/memory_storage.h"
#include "platform/base/notification_center.h"
#include "tests/support/manual_clock.h"
#include "tests/support/pointer_events.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "ui/overlays/continuous_panel_views.h"
#include "ui/overlays/continuous_transcription_box.h"
#include "ui/overlays/overlay_palette.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QSizeGrip>
#include <QTest>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using TestEnvironment::waitUntil;

// The window that has the X input focus now.
unsigned long inputFocus() {
  // A separate connection asks the server itself, so the answer does not depend on which window Qt
  // believes is active. Zero means the display could not be opened or that no window has the
  // focus.
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 0;
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  XCloseDisplay(display);
  return focus;
}

class ContinuousPanelTest : public ::testing::Test {
 protected:
  // The window exists only once the box has been shown, so a test that stopped before that has
  // nothing to hide.
  void TearDown() override {
    if (box.window()) box.hide();
  }

  // Built and on screen, with editing open as a session starts it.
  void showBox() {
    // clear() comes first because the box keeps its text, its size set by hand and its drained
    // state across a hide. The ASSERTs end this helper and not the test that called it.
    box.clear();
    box.lockEditing(false);
    box.show();
    ASSERT_NE(box.window(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box.window()));
  }

  // Usable after showBox(), which builds the content; before that there may be no view to refer
  // to.
  EditorTextView& text() { return *box.content()->textView(); }

  // The available area leaves out panels and docks that reserve space, so it can be smaller than
  // the screen.
  QRect visible() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

  ContinuousTranscriptionBox box;
};

}  // namespace

TEST_F(ContinuousPanelTest, ShowTakesTheFocusAndHideGivesItBackToTheWindowBefore) {
  QWidget before;
  before.setWindowTitle(QStringLiteral("The user's window"));
  before.resize(300, 200);
  before.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&before));
  before.activateWindow();
  // The other window must really hold the focus before the panel opens, or hide() would have
  // nothing to give it back to. Focus moves through the server, hence the wait.
  ASSERT_TRUE(waitUntil([&] { return inputFocus() == before.winId(); }));

  showBox();
  ASSERT_TRUE(waitUntil([&] { return inputFocus() == box.window()->winId(); }));
  // The server's focus and Qt's active flag change at different moments, and both have to be in
  // place before the editor's focus means anything.
  ASSERT_TRUE(waitUntil([&] { return box.window()->isActiveWindow(); }));
  EXPECT_TRUE(text().hasFocus());

  box.hide();
  // Hiding keeps the window object, so it can still be asked and shown again.
  EXPECT_FALSE(box.window()->isVisible());
  EXPECT_TRUE(waitUntil([&] { return inputFocus() == before.winId(); }));

  // A panel that was not in front by the time it hides leaves the focus
  // where the user put it.
  QWidget elsewhere;
  elsewhere.resize(200, 100);
  showBox();
  ASSERT_TRUE(waitUntil([&] { return box.window()->isActiveWindow(); }));
  elsewhere.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&elsewhere));
  elsewhere.activateWindow();
  // Both sides are awaited: the server has moved the focus, and Qt knows that the panel is no
  // longer active when hide() runs.
  ASSERT_TRUE(waitUntil([&] { return inputFocus() == elsewhere.winId() && !box.window()->isActiveWindow(); }));
  box.hide();
  // A focus change sent by mistake would need a moment to arrive; without this pause the check
  // could pass too early.
  settleWindowEvents();
  EXPECT_EQ(inputFocus(), elsewhere.winId());
}

TEST_F(ContinuousPanelTest, ChunksGoInAtTheCaretWithTheSpaceTheTextNeeds) {
  showBox();
  // The chunk is trimmed first. One space is then put before it unless the text is empty or ends
  // in white space, or the chunk starts with closing punctuation. So "hello" and "world" give
  // "hello world", "hello\n" keeps its line break alone, and ". next" joins directly. A chunk of
  // nothing but white space leaves the text as it was, without a trailing space, and the case of
  // the letters is not touched.
  const struct {
    QString before;
    QString chunk;
    QString after;
  } cases[] = {
      {"hello", "world", "hello world"},
      {"hello ", "world", "hello world"},
      {"hello\n", "world", "hello\nworld"},
      {"hello\t", "world", "hello\tworld"},
      {"hello", ". next", "hello. next"},
      {"hello", ", and then", "hello, and then"},
      {"hello", ") done", "hello) done"},
      {"", "  first  ", "first"},
      {"hello", " \n\t ", "hello"},
      {"Hello", "lower case stays", "Hello lower case stays"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before.toStdString() + " + " + c.chunk.toStdString());
    box.clear();
    // Inserting leaves the caret at the end of the text, and that is where the chunk goes.
    text().insertPlainText(c.before);
    box.appendChunk(c.chunk);
    EXPECT_EQ(box.currentText(), c.after);
  }

  // In the middle of the draft, and over a selection.
  box.clear();
  box.appendChunk("one three");
  QTextCursor cursor = text().textCursor();
  // Position 3 is just after "one". The chunk brings its own space before it, and the space
  // already in front of "three" serves after it, so no double space appears.
  cursor.setPosition(3);
  text().setTextCursor(cursor);
  box.appendChunk("two");
  EXPECT_EQ(box.currentText(), "one two three");
  // In "one two three" the last word covers positions 8 to 13. The second call keeps the anchor at
  // 8, which makes a selection, and the chunk replaces it.
  cursor.setPosition(8);
  cursor.setPosition(13, QTextCursor::KeepAnchor);
  // textCursor() returns a copy, so moving it has no effect on the editor until it is set back.
  text().setTextCursor(cursor);
  box.appendChunk("four");
  EXPECT_EQ(box.currentText(), "one two four");

  // Locked, a chunk still goes in and the draft stays read-only.
  box.lockEditing(true);
  // Read-only stops the user's keys, not changes made in code; the two checks below keep these
  // apart.
  box.appendChunk("five");
  EXPECT_EQ(box.currentText(), "one two four five");
  EXPECT_TRUE(text().isReadOnly());
  QTest::keyClicks(&text(), "typed");
  EXPECT_EQ(box.currentText(), "one two four five");
}

// Each piece goes in with the stored memories applied, read afresh for each
// piece; so does a piece that arrives before the panel is built.
TEST_F(ContinuousPanelTest, ChunksGoInWithTheStoredMemoriesApplied) {
  ContinuousTranscriptionBox unbuilt;
  unbuilt.appendChunk("see you brb");
  // No memory is stored yet, so the abbreviation goes in as it was spoken.
  EXPECT_EQ(unbuilt.currentText(), "see you brb");
  unbuilt.clear();

  // Saved between two chunks without telling the box, which finds the entries when the next chunk
  // arrives.
  ZovedMemoryStorage::saveEntries({MemoryEntry("brb", "Be right back."), MemoryEntry("my site", "example.com")});
  // The trigger matches in any case, and the replacement goes in exactly as stored.
  unbuilt.appendChunk("see you BRB");
  EXPECT_EQ(unbuilt.currentText(), "see you Be right back.");
  unbuilt.clear();

  showBox();
  text().insertPlainText("hello");
  // Punctuation right after a trigger goes with it: "brb!" becomes "Be right back." without the
  // exclamation mark, and "my site." becomes "example.com" without the full stop. The space after
  // "hello" comes from the joining rule.
  box.appendChunk(" brb! at my site. ");
  EXPECT_EQ(box.currentText(), "hello Be right back. at example.com");
}

TEST_F(ContinuousPanelTest, TheUsersEditsAreTheTextAndTheUndoStackIsTheirs) {
  showBox();
  box.appendChunk("dictated words");
  QTest::keyClick(&text(), Qt::Key_End);
  QTest::keyClicks(&text(), " typed");
  EXPECT_EQ(box.currentText(), "dictated words typed");
  // One undo removes the whole typed run, because the editor merges consecutive typing into a
  // single step. The dictated words are a step of their own and stay.
  QTest::keyClick(&text(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(box.currentText(), "dictated words");
  QTest::keyClick(&text(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(box.currentText(), "dictated words typed");
  QTest::keyClick(&text(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(text().textCursor().selectedText(), "dictated words typed");

  // A hidden panel keeps its text; clear() empties it.
  box.hide();
  // The text must survive hide(), since it may be read after the panel has left the screen.
  EXPECT_EQ(box.currentText(), "dictated words typed");
  box.clear();
  EXPECT_EQ(box.currentText(), "");
  // isHidden() asks about the placeholder itself. isVisible() would be false for any child here,
  // because the panel is hidden.
  EXPECT_FALSE(box.content()->placeholder()->isHidden());
}

TEST_F(ContinuousPanelTest, DrainTakesAboutTenTicksThenCallsItsCompletionOnce) {
  // Installed before the panel is shown so that the timers started from here on run on the manual
  // clock.
  ManualClock& clock = installManualClock();
  showBox();
  // The tick counts agree with a step of length / 10 in whole numbers, but at least 1. 100
  // characters go 10 at a time in 10 ticks, 15 go singly in 15, and 5 go singly in 5.
  const struct {
    int length;
    int ticks;
  } cases[] = {{100, 10}, {5, 5}, {15, 15}, {1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    box.clear();
    box.appendChunk(QString(c.length, QLatin1Char('x')));
    box.lockEditing(true);
    int completions = 0;
    box.animateTextDrain([&] { ++completions; });
    EXPECT_TRUE(box.isDraining());
    // Stops one tick short of the end; for 100 characters that is 9 ticks, or 135 ms.
    for (int tick = 1; tick < c.ticks; ++tick) clock.advance(15ms);
    settleWindowEvents();
    EXPECT_EQ(completions, 0);
    // This is the last tick. The completion follows 50 ms later: 49 ms must not bring it, and the
    // one millisecond further down must.
    clock.advance(15ms);
    clock.advance(49ms);
    settleWindowEvents();
    EXPECT_EQ(completions, 0);
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return completions == 1; }));
    EXPECT_FALSE(box.isDraining());
    // The text stays, every character transparent, until the next clear.
    EXPECT_EQ(box.currentText().size(), c.length);
    QTextCursor last(text().document());
    // A cursor reports the format of the character before it, so the position at the end of the
    // text describes the last character.
    last.setPosition(c.length);
    EXPECT_EQ(last.charFormat().foreground().color().alpha(), 0);
    EXPECT_EQ(text().textInteractionFlags(), Qt::NoTextInteraction);
    // A whole second further on, the count is unchanged, so the timer does not fire again.
    clock.advance(1s);
    settleWindowEvents();
    EXPECT_EQ(completions, 1);
  }

  box.clear();
  int completions = 0;
  box.animateTextDrain([&] { ++completions; });
  // With no text there is nothing to fade, and the completion runs inside the call, before
  // animateTextDrain() returns.
  EXPECT_EQ(completions, 1);

  // Editable again at the next session's start, in visible characters.
  box.lockEditing(false);
  QTest::keyClicks(&text(), "again");
  EXPECT_EQ(box.currentText(), "again");
  // The format used for new input must have lost the transparency of the drain, or the user would
  // type invisible text.
  EXPECT_NE(text().textCursor().charFormat().foreground().color().alpha(), 0);
}

TEST_F(ContinuousPanelTest, ADraggedPanelGrowsAwayFromTheNearerScreenEdge) {
  showBox();
  ContinuousEditorWindow& window = *box.window();
  DragHandleView& strip = *box.content()->dragHandle();
  const QRect screen = visible();
  // Not moved: centred 42 above the bottom, growing upward.
  EXPECT_EQ(window.geometry().bottom() + 1, screen.bottom() + 1 - ContinuousTranscriptionBox::bottomOffset);
  // An empty draft leaves room for the two-line hint and the indicator.
  const int emptyHeight = std::max(box.content()->placeholderHeight(), +ContinuousTranscriptionBox::minHeight);
  EXPECT_EQ(window.height(), emptyHeight);
  // The anchor stays empty until the panel has been moved; until then its place follows from the
  // default offset.
  EXPECT_EQ(box.anchor(), std::nullopt);
  // The test display has no compositor: the window is cut to its rounded
  // corners instead of showing them as a dark box.
  EXPECT_FALSE(window.mask().contains(QPoint(1, 1)));
  // The corner lies outside the mask and the centre inside, so the mask cuts the corners without
  // emptying the window.
  EXPECT_TRUE(window.mask().contains(window.rect().center()));

  const QPoint grip = strip.mapToGlobal(QPoint(strip.width() / 2, 10));
  // A fifth of the way down puts the panel in the upper half, so its top edge is held and the text
  // makes it grow downward.
  const QPoint upper(grip.x() - 100, screen.top() + screen.height() / 5);
  dragWithLeftButton(strip, grip, upper);
  ASSERT_TRUE(box.anchor().has_value());
  EXPECT_TRUE(box.anchor()->growsDown);
  const int top = window.geometry().top();
  const int left = window.geometry().left();
  // The anchor stores the edge that must not move; with growsDown that is the top.
  EXPECT_EQ(box.anchor()->fixedEdgeY, top);

  const int heightBefore = window.height();
  for (int i = 0; i < 6; ++i) text().insertPlainText(QStringLiteral("\nAnother line of the draft"));
  // The height is read straight after inserting, so the panel has to follow the text without
  // waiting for the event loop.
  EXPECT_GT(window.height(), heightBefore);
  EXPECT_EQ(window.geometry().top(), top);
  EXPECT_EQ(window.geometry().left(), left);

  // Dragged into the lower half the bottom edge holds instead.
  const QPoint grip2 = strip.mapToGlobal(QPoint(strip.width() / 2, 10));
  // On a screen 1000 high with a panel of 200, the pointer ends near 999 - 250 - 200 = 549. The
  // bottom edge then lies about a quarter above the screen's bottom, which is the nearer edge.
  dragWithLeftButton(strip, grip2, QPoint(grip2.x(), screen.bottom() - screen.height() / 4 - window.height()));
  ASSERT_TRUE(box.anchor().has_value());
  EXPECT_FALSE(box.anchor()->growsDown);
  const int bottom = window.geometry().bottom();
  const int tallBefore = window.height();
  for (int i = 0; i < 3; ++i) text().insertPlainText(QStringLiteral("\nMore"));
  EXPECT_GT(window.height(), tallBefore);
  EXPECT_EQ(window.geometry().bottom(), bottom);

  // However far it is dragged, it stays inside the visible frame, and it
  // never grows past half the screen's height.
  dragWithLeftButton(strip, strip.mapToGlobal(QPoint(5, 5)), QPoint(screen.right() + 500, screen.bottom() + 500));
  // Sixty lines need more than half the screen, so this runs into the height limit while the panel
  // is pushed into the corner.
  for (int i = 0; i < 60; ++i) text().insertPlainText(QStringLiteral("\nLine"));
  EXPECT_TRUE(screen.contains(window.geometry())) << window.geometry().y() << "+" << window.geometry().height() << " in " << screen.y() << "+" << screen.height();
  EXPECT_LE(window.height(), screen.height() / 2);
  // At the limit the rest of the draft can be reached only by scrolling, so the bar must no longer
  // be switched off.
  EXPECT_NE(text().verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

  // The next session shows it at the same place with its automatic size.
  box.hide();
  box.clear();
  box.show();
  EXPECT_EQ(window.height(), emptyHeight);
  EXPECT_TRUE(screen.contains(window.geometry()));
  // The anchor outlives both hide() and clear(): the panel comes back at the screen's bottom and
  // not at its default offset.
  EXPECT_EQ(window.geometry().bottom(), screen.bottom());
}

TEST_F(ContinuousPanelTest, AfterAResizeByHandTheDraftNoLongerSizesThePanel) {
  showBox();
  ContinuousEditorWindow& window = *box.window();
  QWidget& grip = *box.content()->sizeGrip();
  // Sends the event straight to the grip with no button held on release, which is how Qt reports a
  // button that has just gone up.
  const auto send = [&](QEvent::Type type) {
    const QPoint local(4, 4);
    QMouseEvent event(type, QPointF(local), QPointF(grip.mapToGlobal(local)), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&grip, &event);
  };
  send(QEvent::MouseButtonPress);
  // The size changes between press and release, as it does during a drag. That is how the panel
  // comes to treat it as the user's choice and not as its own fitting to the text.
  window.resize(420, 300);
  send(QEvent::MouseButtonRelease);
  ASSERT_TRUE(box.userOverridesSize());
  const QSize chosen = window.size();
  for (int i = 0; i < 20; ++i) text().insertPlainText(QStringLiteral("\nA line that would have grown the panel"));
  EXPECT_EQ(window.size(), chosen);
  // With the size fixed, twenty lines no longer fit, so scrolling has to be possible.
  EXPECT_NE(text().verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

  box.clear();
  EXPECT_FALSE(box.userOverridesSize());
  // clear() both ends the override and returns to the automatic size at once, without a new
  // show().
  EXPECT_NE(window.size(), chosen);
}

TEST_F(ContinuousPanelTest, MoveModeFollowsThePointerUntilAClick) {
  showBox();
  ContinuousEditorWindow& window = *box.window();
  DragHandleView& strip = *box.content()->dragHandle();
  QTest::mouseDClick(&strip, Qt::LeftButton, {}, QPoint(strip.width() / 2, 10));
  ASSERT_TRUE(box.isInMoveMode());
  EXPECT_TRUE(box.content()->hasMoveModeBorder());
  auto* overlay = box.content()->findChild<MoveOverlayView*>();
  ASSERT_NE(overlay, nullptr);

  const QPoint start = window.pos();
  // No button is held, since move mode follows the bare pointer. The local position is worked out
  // anew for every event because the overlay moves along with the window.
  const auto moveTo = [&](QPoint global) {
    QMouseEvent event(QEvent::MouseMove, QPointF(overlay->mapFromGlobal(global)), QPointF(global), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(overlay, &event);
  };
  // The first move only sets the point to measure from. The second is (-20, -50) away from it, and
  // the window shifts by exactly that.
  moveTo(QPoint(400, 400));
  moveTo(QPoint(380, 350));
  EXPECT_EQ(window.pos(), start + QPoint(-20, -50));

  QTest::mouseClick(overlay, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !box.isInMoveMode(); }));
  EXPECT_FALSE(box.content()->hasMoveModeBorder());
  // A place chosen in move mode is kept as an anchor, just like one chosen by dragging.
  EXPECT_TRUE(box.anchor().has_value());

  // A second double click ends it as well, and so does hiding.
  QTest::mouseDClick(&strip, Qt::LeftButton, {}, QPoint(strip.width() / 2, 10));
  ASSERT_TRUE(box.isInMoveMode());
  QTest::mouseDClick(&strip, Qt::LeftButton, {}, QPoint(strip.width() / 2, 10));
  // Here the end is immediate and read without waiting, unlike after the click on the overlay.
  EXPECT_FALSE(box.isInMoveMode());
  QTest::mouseDClick(&strip, Qt::LeftButton, {}, QPoint(strip.width() / 2, 10));
  box.hide();
  EXPECT_FALSE(box.isInMoveMode());
}

TEST_F(ContinuousPanelTest, AHiddenPanelRunsNoTimer) {
  ManualClock& clock = installManualClock();
  // What runs without the panel (the services its telemetry wakes up).
  showBox();
  box.hide();
  // Taken after one full show and hide, so timers of services that start on first use belong to
  // the baseline and are not blamed on the panel.
  const std::size_t others = clock.activeTimerCount();

  showBox();
  box.appendChunk("listening");
  NotificationCenter::defaultCenter().post(NotificationName::continuousStateChanged, nullptr,
                                           {{"state", "transcribing"}});
  CaretListeningIndicatorView& indicator = *box.content()->caretIndicator();
  ASSERT_TRUE(waitUntil([&] { return indicator.isWaving(); }));
  box.startFormattingAnimation();
  EXPECT_TRUE(box.content()->hasFormattingBorder());
  // Proves that timers were running, or the equal count after hiding would show nothing.
  EXPECT_GT(clock.activeTimerCount(), others);

  box.hide();
  // Read directly after hide(): the timers have to be stopped by the call itself and not by a
  // later event.
  EXPECT_EQ(clock.activeTimerCount(), others);
  EXPECT_FALSE(box.content()->hasFormattingBorder());
  EXPECT_FALSE(indicator.isWaving());
  EXPECT_FALSE(indicator.bars().hasFrameTimer());

  // A drain cut short by hiding still ends, then nothing is left ticking.
  showBox();
  box.appendChunk("drained");
  int completions = 0;
  box.animateTextDrain([&] { ++completions; });
  box.hide();
  // "drained" has 7 letters and needs 7 ticks, so ten are enough whether hiding shortens the drain
  // or not. The 50 ms after them cover the delay before the completion.
  for (int i = 0; i < 10; ++i) clock.advance(15ms);
  clock.advance(50ms);
  ASSERT_TRUE(waitUntil([&] { return completions == 1; }));
  EXPECT_EQ(clock.activeTimerCount(), others);
}

TEST(CaretListeningIndicator, BarsBobWhileTranscribingAndStopAtAnyOtherState) {
  installManualClock();
  CaretListeningIndicatorView indicator;
  indicator.show();
  // Takes any value, so that a state which is not text can be posted too. The events are settled
  // here because the indicator may be told later than the post.
  const auto post = [](QVariant state) {
    NotificationCenter::defaultCenter().post(NotificationName::continuousStateChanged, nullptr, {{"state", state}});
    settleWindowEvents();
  };
  post(QStringLiteral("transcribing"));
  EXPECT_TRUE(indicator.isWaving());
  post(42);  // not a state: the wave goes on
  EXPECT_TRUE(indicator.isWaving());
  post(QStringLiteral("listening"));
  EXPECT_FALSE(indicator.isWaving());
  // The bars still follow the level.
  EXPECT_TRUE(indicator.bars().isRunning());

  // Up 4 points and back within 0.6 s, each bar 0.12 s after the last.
  EXPECT_DOUBLE_EQ(CaretListeningIndicatorView::waveOffset(0.3, 0), -4);
  // The arguments are the time in seconds and the index of the bar; a negative offset is upward,
  // as y grows downward in Qt.
  EXPECT_NEAR(CaretListeningIndicatorView::waveOffset(0.6, 0), 0, 1e-9);
  // Bar 1 starts at 0.12 s, so at 0.1 s it still rests. At 0.42 s it is 0.3 s into its own wave
  // and stands at the peak, where bar 0 was at 0.3 s.
  EXPECT_DOUBLE_EQ(CaretListeningIndicatorView::waveOffset(0.1, 1), 0);
  EXPECT_DOUBLE_EQ(CaretListeningIndicatorView::waveOffset(0.42, 1), -4);
}

TEST(EditorTextView, TheCaretIsTheCapHeightPlusFourBelowTheLinesMiddle) {
  EditorTextView view;
  const int k = view.caretHeight();
  // The cap height is rounded up before 4 is added, so a cap height of 9.2 gives a caret of 14.
  EXPECT_EQ(k, static_cast<int>(std::ceil(QFontMetricsF(view.font()).capHeight())) + 4);
  const QRectF tall = view.caretRect(QRectF(10, 100, 2, k + 10));
  EXPECT_DOUBLE_EQ(tall.height(), k);
  // The line is 10 taller than the caret, so centring leaves 5 above it, and the caret sits
  // another 2.5 lower: 107.5 for a line that starts at 100.
  EXPECT_DOUBLE_EQ(tall.top(), 100 + 5 + 2.5);
  EXPECT_DOUBLE_EQ(tall.width(), 2);
  const QRectF shortLine(10, 100, 2, k - 1);
  // A line shorter than the caret gets its own rectangle back unchanged, so the caret does not
  // reach into the neighbouring lines.
  EXPECT_EQ(view.caretRect(shortLine), shortLine);
}
