/*
 * Runs the floating draft panel of continuous dictation: builds its window on the first show(),
 * puts recognised pieces in at the caret and fits the frame to the text. Changes in the text view
 * arrive at textDidChange, which copies the draft to the base class and refits; before the window
 * exists the base class holds the text. isUpdatingFrame_, isProgrammaticEdit_ and isDraining_ tell
 * the panel's own work from the user's. A move by the user ends in handleDragEnd, whose anchor
 * later fits follow; a live resize turns automatic sizing off until clear() or refitAndCenter().
 */
#include "ui/overlays/continuous_transcription_box.h"

#include "account/user_session_manager.h"
#include "core/event_type.h"
#include "platform/base/clock.h"
#include "platform/base/main_queue.h"
#include "platform/focused_window.h"
#include "platform/x11/compositor.h"
#include "ui/overlays/continuous_panel_views.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QSizeGrip>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>

namespace {

using namespace std::chrono_literals;

constexpr auto kDrainTick = 15ms;
constexpr auto kDrainSettle = 50ms;

// 70% of the work area's width, up to the cap. An empty rectangle gives 0 and a 300 wide area 210,
// so callers raise the result to at least 260.
int computedWidth(const QRect& visible) {
  return std::min(static_cast<int>(0.7 * visible.width()), ContinuousTranscriptionBox::maxPanelWidth);
}

QSize maximumWindowSize(const QRect& visible) {
  return {static_cast<int>(0.98 * visible.width()), static_cast<int>(0.95 * visible.height())};
}

// Null when no display is connected, so callers have to check.
QScreen* fallbackScreen() {
  if (QScreen* primary = QGuiApplication::primaryScreen()) return primary;
  const QList<QScreen*> screens = QGuiApplication::screens();
  return screens.isEmpty() ? nullptr : screens.front();
}

void track(EventType event) { UserSessionManager::shared().trackEvent(event); }

}  // namespace

ContinuousTranscriptionBox::ContinuousTranscriptionBox(QObject* parent) : QObject(parent) {}

// The timers go first so that no drain step touches a window being torn down. A drain cut short
// here never calls its completion, unless that was already queued.
ContinuousTranscriptionBox::~ContinuousTranscriptionBox() {
  drainTimer_.reset();
  drainFinish_.reset();
  if (window_) window_->hide();
}

// Puts a space before `incoming` when it would otherwise stick to the character left of the
// insertion point: "Hello" at 5 with "world" gives " world", while "," stays ",". At the start of
// the text, or after a space, tab or line break, nothing is added.
QString ContinuousTranscriptionBox::spacedChunkText(const QString& fullText, qsizetype insertionPoint,
                                                    const QString& incoming) {
  if (fullText.isEmpty() || insertionPoint <= 0 || incoming.isEmpty()) return incoming;
  // An insertion point past the end counts as the end: 9 in "Hello" looks at the "o".
  const QChar before = fullText.at(std::min(insertionPoint, fullText.size()) - 1);
  if (before == QLatin1Char(' ') || before == QLatin1Char('\n') || before == QLatin1Char('\t') ||
      before == QChar::ParagraphSeparator || before == QChar::LineSeparator) {
    return incoming;
  }
  if (QStringLiteral(".,!?;:)]}").contains(incoming.front())) return incoming;
  return QLatin1Char(' ') + incoming;
}

void ContinuousTranscriptionBox::ensureWindow() {
  QScreen* screen = currentlyActiveScreen();
  const QRect visible = screen ? screen->availableGeometry() : QRect();
  width_ = std::max(computedWidth(visible), 260);
  maxHeight_ = static_cast<int>(0.5 * visible.height());
  if (screen) lastFittedScreenFrame_ = screen->geometry();

  window_ = std::make_unique<ContinuousEditorWindow>();
  window_->setCutToShape(!desktopCompositorRunning());
  if (screen) window_->setMaximumSize(maximumWindowSize(visible));
  auto* layout = new QVBoxLayout(window_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  content_ = new ContinuousPanelContent(window_.get());
  layout->addWidget(content_);
  // QRect::bottom() is the last row inside the rectangle, hence the + 1: an area of 1000 rows from
  // 0 has bottom() 999 and its edge at 1000.
  const QRect frame(visible.center().x() - width_ / 2, visible.bottom() + 1 - bottomOffset - minHeight, width_,
                    minHeight);
  setFrame(frame);

  std::weak_ptr<bool> alive = alive_;
  // Tells the user's moves from the panel's own. The flag covers events delivered inside setFrame;
  // the comparison with ownFrame_ covers those the window system reports after setFrame has
  // returned.
  window_->onMoved = [this, alive] {
    if (alive.expired() || isUpdatingFrame_ || !window_) return;
    if (window_->geometry().topLeft() == ownFrame_.topLeft()) return;
    handleDragEnd();
  };
  window_->onResized = [this, alive] {
    if (alive.expired() || isUpdatingFrame_ || !content_) return;
    content_->textView()->setVerticalScrollBarPolicy(content_->contentHeight() >= window_->height()
                                                         ? Qt::ScrollBarAsNeeded
                                                         : Qt::ScrollBarAlwaysOff);
    content_->updateCaretVisualizerPosition();
  };
  // The move overlay holds the mouse grab, so move mode has to end before the grip is used.
  window_->onLiveResizeStarted = [this, alive] {
    if (!alive.expired()) exitMoveMode();
  };
  window_->onLiveResizeEnded = [this, alive] {
    if (!alive.expired()) handleLiveResizeEnded();
  };
  content_->sizeGrip()->installEventFilter(window_.get());

  DragHandleView* handle = content_->dragHandle();
  handle->onDragBegan = [this, alive] {
    if (!alive.expired()) isDragging_ = true;
  };
  handle->onDragEnded = [this, alive] {
    if (!alive.expired()) handleDragEnd();
  };
  handle->onDoubleTap = [this, alive] {
    if (alive.expired()) return;
    if (isInMoveMode_) {
      exitMoveMode();
    } else {
      enterMoveMode();
    }
  };

  EditorTextView* text = content_->textView();
  // The text kept while there was no panel.
  text->insertPlainText(ContinuousTranscriptionPanel::currentText());
  // The lock may have been set before there was a view to apply it to.
  text->setReadOnly(isEditingLocked());
  // Connected after the kept text went in; otherwise restoring it would run textDidChange and be
  // tracked as a manual edit.
  QObject::connect(text, &QTextEdit::textChanged, this, [this] { textDidChange(); });
  watchScreens();
  content_->updatePlaceholderVisibility();
}

// Follows the displays present now and those plugged in later. The connections have this object as
// context, so they end with it.
void ContinuousTranscriptionBox::watchScreens() {
  auto watch = [this](QScreen* screen) {
    connect(screen, &QScreen::availableGeometryChanged, this, [this] { handleScreenParametersChanged(); });
    connect(screen, &QScreen::geometryChanged, this, [this] { handleScreenParametersChanged(); });
  };
  for (QScreen* screen : QGuiApplication::screens()) watch(screen);
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app) return;
  connect(app, &QGuiApplication::screenAdded, this, [this, watch](QScreen* screen) {
    watch(screen);
    handleScreenParametersChanged();
  });
  connect(app, &QGuiApplication::screenRemoved, this, [this] { handleScreenParametersChanged(); });
}

// Sets the panel's own geometry. ownFrame_ is stored first because setGeometry may deliver the
// move event before it returns. The old flag value is put back, not false, so a call from within
// updateFrameForCurrentText leaves the outer guard standing.
void ContinuousTranscriptionBox::setFrame(const QRect& frame) {
  const bool wasUpdating = std::exchange(isUpdatingFrame_, true);
  ownFrame_ = frame;
  window_->setGeometry(frame);
  isUpdatingFrame_ = wasUpdating;
}

void ContinuousTranscriptionBox::show() {
  ContinuousTranscriptionPanel::show();
  if (!window_) ensureWindow();
  if (!window_->isVisible()) {
    // Whoever has the focus now gets it back when the panel goes.
    const std::optional<RunningApplication> front = FocusedWindow::shared().frontmostApplication();
    const quint64 own = window_->internalWinId();
    // 0 means there is nobody to give the focus back to. The panel's own window is left out, or
    // hide() would hand the focus to itself.
    focusBefore_ = front && front->windowId != own ? front->windowId : 0;
  }
  QScreen* active = currentlyActiveScreen();
  QScreen* best = bestScreen(window_->geometry());
  // The panel comes up on the display under the pointer. Changing display drops the user's
  // placement and size; on the same display both are kept.
  if (active && best && best->geometry() != active->geometry()) refitAndCenter(active, minHeight);
  // Fitted before the window is shown, so it doesn't appear at an old size first.
  updateFrameForCurrentText();
  window_->setWindowOpacity(1.0);
  window_->show();
  window_->raise();
  window_->activateWindow();
  EditorTextView* text = content_->textView();
  text->setFocus(Qt::ActiveWindowFocusReason);
  QTextCursor cursor = text->textCursor();
  cursor.movePosition(QTextCursor::End);
  text->setTextCursor(cursor);
  content_->caretIndicator()->show();
  content_->updateCaretVisualizerPosition();
  track(EventType::continuousBoxDisplayed);
}

void ContinuousTranscriptionBox::hide() {
  ContinuousTranscriptionPanel::hide();
  exitMoveMode();
  stopFormattingAnimation();
  if (window_) {
    // Read before the window is hidden, since a hidden window is no longer the active one.
    const bool wasKey = window_->isActiveWindow();
    window_->hide();
    // Only a panel that had the focus gives it back; otherwise the user
    // has moved on and is left alone.
    if (wasKey && focusBefore_ != 0) returnFocusTo(focusBefore_);
    focusBefore_ = 0;
  }
  track(EventType::continuousBoxHidden);
}

QString ContinuousTranscriptionBox::currentText() const {
  if (!content_) return ContinuousTranscriptionPanel::currentText();
  return content_->textView()->toPlainText();
}

void ContinuousTranscriptionBox::clear() {
  ContinuousTranscriptionPanel::clear();
  if (!content_) return;
  {
    const bool wasProgrammatic = std::exchange(isProgrammaticEdit_, true);
    content_->textView()->resetText();
    isProgrammaticEdit_ = wasProgrammatic;
  }
  // The next draft sizes itself again, while the anchor stays, so the panel keeps its place. The
  // refit below is needed because any refit during resetText still saw the user's size.
  userOverridesSize_ = false;
  content_->updatePlaceholderVisibility();
  updateFrameForCurrentText();
}

void ContinuousTranscriptionBox::lockEditing(bool locked) {
  ContinuousTranscriptionPanel::lockEditing(locked);
  if (!content_) return;
  EditorTextView* text = content_->textView();
  if (locked) {
    text->setReadOnly(true);
  } else {
    text->setReadOnly(false);
    // Also ends the state a drain leaves behind, in which the view accepts no interaction at all.
    text->setTextInteractionFlags(Qt::TextEditorInteraction);
  }
}

// Without a view the piece is appended to the kept text ("one" and "two" become "one two"). With
// one it goes in at the caret, and textDidChange stores the result.
void ContinuousTranscriptionBox::insertPiece(const QString& piece) {
  if (piece.isEmpty()) return;
  if (!content_) {
    const QString kept = ContinuousTranscriptionPanel::currentText();
    setText(kept + spacedChunkText(kept, kept.size(), piece));
    return;
  }
  EditorTextView* text = content_->textView();
  QScrollBar* scroll = text->verticalScrollBar();
  // Taken before the insertion, which can raise the maximum. With a maximum of 100, a value of 92
  // follows the new text and 91 stays where the user scrolled to.
  const bool atBottom = scroll->value() + 8 >= scroll->maximum();
  QTextCursor cursor = text->textCursor();
  // The start of the selection, not the caret: the selected text is replaced, so the piece lands
  // behind the character before it.
  const QString spaced = spacedChunkText(text->toPlainText(), cursor.selectionStart(), piece);
  {
    const bool wasProgrammatic = std::exchange(isProgrammaticEdit_, true);
    // Goes in at the caret, replacing a selection, whether or not the
    // user may edit (a cursor's edits ignore the view's read-only state).
    // One undo step of its own: the document merges a change into the
    // step before only while it counts as modified.
    cursor.beginEditBlock();
    cursor.insertText(spaced, text->currentCharFormat());
    cursor.endEditBlock();
    text->document()->setModified(false);
    // textCursor() returned a copy; this moves the view's own caret behind the new text.
    text->setTextCursor(cursor);
    isProgrammaticEdit_ = wasProgrammatic;
  }
  if (atBottom) scroll->setValue(scroll->maximum());
}

void ContinuousTranscriptionBox::textDidChange() {
  // Recolouring characters during a drain raises textChanged too, though the text is the same.
  if (isDraining_ || !content_) return;
  setText(content_->textView()->toPlainText());
  content_->updatePlaceholderVisibility();
  updateFrameForCurrentText();
  if (!isProgrammaticEdit_) track(EventType::continuousBoxManualEdit);
}

// Fits the panel to the draft: width from the display, height from the text between minHeight and
// half the work area. With an area 1000 high and a draft needing 700, the panel stops at 500 and
// scrolls. Does nothing during a drag or a drain, so the panel doesn't jump under the pointer or
// while the text fades.
void ContinuousTranscriptionBox::updateFrameForCurrentText() {
  if (!window_ || !content_ || isDragging_ || isDraining_) return;
  const bool wasUpdating = std::exchange(isUpdatingFrame_, true);
  QScreen* screen = bestScreen(window_->geometry());
  const QRect visible = screen ? screen->availableGeometry() : window_->geometry();
  if (screen) window_->setMaximumSize(maximumWindowSize(visible));
  EditorTextView* text = content_->textView();
  // After a live resize the user's size and position stand; the scroll bar is all that adapts.
  if (userOverridesSize_) {
    text->setVerticalScrollBarPolicy(content_->contentHeight() > window_->height() ? Qt::ScrollBarAsNeeded
                                                                                    : Qt::ScrollBarAlwaysOff);
  } else {
    width_ = std::max(computedWidth(visible), 260);
    maxHeight_ = std::max(static_cast<int>(0.5 * visible.height()), minHeight);
    // The width first: the draft's height depends on it.
    if (window_->width() != width_) setFrame(QRect(window_->geometry().topLeft(), QSize(width_, window_->height())));
    int wanted = content_->contentHeight();
    // isHidden() rather than isVisible(): show() gets here before the window is on screen, when no
    // child counts as visible.
    if (text->document()->isEmpty() && !content_->placeholder()->isHidden()) {
      wanted = std::max(wanted, content_->placeholderHeight());
    }
    const int h = std::min(maxHeight_, std::max(wanted, static_cast<int>(minHeight)));
    text->setVerticalScrollBarPolicy(h >= maxHeight_ ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    const int visibleBottom = visible.y() + visible.height();
    int x = visible.center().x() - width_ / 2;
    int y = visibleBottom - bottomOffset - h;
    // A user-placed panel keeps its anchored edge. With the bottom edge fixed at 900, a height of
    // 200 puts the top at 700 and a height of 300 at 600. The result is then kept inside the work
    // area, the top left corner winning if the panel doesn't fit.
    if (anchor_) {
      x = std::max(visible.x(), std::min(visible.x() + visible.width() - width_, anchor_->x));
      const int y0 = anchor_->growsDown ? anchor_->fixedEdgeY : anchor_->fixedEdgeY - h;
      y = std::max(visible.y(), std::min(visibleBottom - h, y0));
    }
    setFrame(QRect(x, y, width_, h));
  }
  content_->updateCaretVisualizerPosition();
  isUpdatingFrame_ = wasUpdating;
}

void ContinuousTranscriptionBox::startFormattingAnimation() {
  ContinuousTranscriptionPanel::startFormattingAnimation();
  if (content_) content_->startFormattingBorder();
}

void ContinuousTranscriptionBox::stopFormattingAnimation() {
  ContinuousTranscriptionPanel::stopFormattingAnimation();
  if (content_) content_->stopFormattingBorder();
}

// Fades the draft out from its start by making characters transparent in about ten steps, then
// calls `completion`. The text itself stays, transparent and locked, until clear() and
// lockEditing(false). An empty draft calls `completion` at once, before this returns.
void ContinuousTranscriptionBox::animateTextDrain(std::function<void()> completion) {
  // The document counts its closing paragraph separator as a character, so an empty draft has 1.
  const qsizetype length = content_ ? content_->textView()->document()->characterCount() - 1 : 0;
  if (length < 1) {
    if (completion) completion();
    return;
  }
  isDraining_ = true;
  EditorTextView* text = content_->textView();
  text->setReadOnly(true);
  text->setTextInteractionFlags(Qt::NoTextInteraction);
  // 25 characters go in steps of 2: twelve full steps reach 24 and a thirteenth takes the last
  // one. Below 10 characters the division would give 0 and the drain would never advance.
  const qsizetype step = length < 10 ? 1 : length / 10;
  auto drained = std::make_shared<qsizetype>(0);
  auto done = std::make_shared<std::function<void()>>(std::move(completion));
  drainTimer_ = Clock::shared().makeTimer();
  std::weak_ptr<bool> alive = alive_;
  drainTimer_->onTimeout = [this, alive, step, length, drained, done] {
    if (alive.expired()) return;
    if (!content_) {
      drainTimer_->stop();
      isDraining_ = false;
      MainQueue::async([done] {
        if (*done) (*done)();
      });
      return;
    }
    const qsizetype end = std::min(*drained + step, length);
    QTextCursor cursor(content_->textView()->document());
    cursor.setPosition(static_cast<int>(*drained));
    cursor.setPosition(static_cast<int>(end), QTextCursor::KeepAnchor);
    QTextCharFormat clearColour;
    clearColour.setForeground(Qt::transparent);
    cursor.mergeCharFormat(clearColour);
    // Worked out before *drained moves on. At 22 of 25 with step 2 there is more to do; computed
    // from 24 the answer would be no, and the last character would stay visible.
    const bool more = *drained + step < length;
    *drained = end;
    if (more) return;
    // Stopped, not destroyed: the closure now running belongs to this timer.
    drainTimer_->stop();
    drainFinish_ = Clock::shared().after(kDrainSettle, [this, alive, done] {
      if (alive.expired()) return;
      // Cleared before the completion is queued, so that a completion which clears or refills the
      // draft gets normal frame updates.
      isDraining_ = false;
      MainQueue::async([done] {
        if (*done) (*done)();
      });
    });
  };
  drainTimer_->start(kDrainTick, true);
}

void ContinuousTranscriptionBox::enterMoveMode() {
  if (!content_ || isInMoveMode_) return;
  isInMoveMode_ = true;
  track(EventType::continuousBoxMoved);
  content_->setMoveModeBorder(true);
  // A child of the content, so it lies over the text view and goes with the panel.
  moveOverlay_ = new MoveOverlayView(content_);
  moveOverlay_->setGeometry(content_->rect());
  moveOverlay_->show();
  moveOverlay_->raise();
  std::weak_ptr<bool> alive = alive_;
  moveOverlay_->onClickedWithoutDrag = [this, alive] {
    if (alive.expired()) return;
    // Not while the overlay's own press is being delivered.
    MainQueue::async([this, alive] {
      if (alive.expired()) return;
      handleDragEnd();
      exitMoveMode();
    });
  };
  moveOverlay_->onPointerMoved = [this, alive](QPoint delta) {
    if (alive.expired() || !window_) return;
    // Not marked as the panel's own move, so onMoved runs handleDragEnd as the pointer travels,
    // which keeps the panel inside the work area and its anchor current.
    window_->move(window_->pos() + delta);
  };
  // The pointer is followed, and a press ends move mode, wherever it is:
  // the overlay holds the mouse until then.
  moveOverlay_->grabMouse();
}

// Harmless outside move mode, so hide() and the start of a live resize call it without asking.
void ContinuousTranscriptionBox::exitMoveMode() {
  if (!isInMoveMode_) return;
  isInMoveMode_ = false;
  if (moveOverlay_) {
    moveOverlay_->releaseMouse();
    // Deletion waits for the event loop, as the overlay may still be handling an event.
    moveOverlay_->deleteLater();
    moveOverlay_->hide();
  }
  moveOverlay_ = nullptr;
  if (content_) content_->setMoveModeBorder(false);
}

// Settles the panel after the user moved or resized it: adapts the width to a new display, pushes
// the frame back into the work area and records the anchor for later fits.
void ContinuousTranscriptionBox::handleDragEnd() {
  isDragging_ = false;
  if (!window_) return;
  QScreen* screen = bestScreen(window_->geometry());
  if (!screen) return;
  const QRect visible = screen->availableGeometry();
  if (lastFittedScreenFrame_ && *lastFittedScreenFrame_ != screen->geometry() && !userOverridesSize_) {
    // Moved to another display: the width follows it.
    width_ = std::max(computedWidth(visible), 260);
    maxHeight_ = std::max(static_cast<int>(0.5 * visible.height()), minHeight);
    setFrame(QRect(window_->geometry().topLeft(), QSize(width_, window_->height())));
  }
  // Updated after the comparison above, which needs the display of the previous fit.
  lastFittedScreenFrame_ = screen->geometry();
  QRect frame = window_->geometry();
  // In an area from 0 to 1920, a panel 600 wide dropped at 1500 goes back to 1320, and one at -40
  // to 0.
  const int x = std::max(visible.x(), std::min(visible.x() + visible.width() - frame.width(), frame.x()));
  const int y = std::max(visible.y(), std::min(visible.y() + visible.height() - frame.height(), frame.y()));
  if (QPoint(x, y) != frame.topLeft()) {
    frame.moveTopLeft(QPoint(x, y));
    setFrame(frame);
  }
  // The edge nearer the screen's edge stays put as the draft grows.
  if (frame.center().y() < visible.center().y()) {
    anchor_ = PanelAnchor{frame.x(), frame.y(), true};
  } else {
    // A frame from 600 with height 200 in a 1000 high area fixes the edge at 800; when the draft
    // needs 300, the top moves to 500.
    anchor_ = PanelAnchor{frame.x(), frame.y() + frame.height(), false};
  }
}

void ContinuousTranscriptionBox::handleLiveResizeEnded() {
  if (!window_) return;
  // Set before handleDragEnd, which would otherwise replace the chosen width when the panel has
  // changed display.
  userOverridesSize_ = true;
  width_ = window_->width();
  ownFrame_ = window_->geometry();
  handleDragEnd();
}

// Forgets the user's placement and size and puts the panel centred above the bottom of `screen`.
// `height` is taken as it is; both callers refit to the text afterwards.
void ContinuousTranscriptionBox::refitAndCenter(QScreen* screen, int height) {
  if (!window_ || !screen) return;
  anchor_.reset();
  userOverridesSize_ = false;
  lastFittedScreenFrame_ = screen->geometry();
  const QRect visible = screen->availableGeometry();
  width_ = std::max(computedWidth(visible), 260);
  maxHeight_ = std::max(static_cast<int>(0.5 * visible.height()), minHeight);
  window_->setMaximumSize(maximumWindowSize(visible));
  setFrame(QRect(visible.center().x() - width_ / 2, visible.y() + visible.height() - bottomOffset - height, width_,
                 height));
}

void ContinuousTranscriptionBox::handleScreenParametersChanged() {
  // One change can raise several signals; the first queues the work and the others return here.
  if (!window_ || !window_->isVisible() || screenChangeRepositionScheduled_) return;
  screenChangeRepositionScheduled_ = true;
  std::weak_ptr<bool> alive = alive_;
  MainQueue::async([this, alive] {
    if (alive.expired()) return;
    // Cleared before the checks below: a panel hidden in the meantime would otherwise ignore later
    // display changes.
    screenChangeRepositionScheduled_ = false;
    if (!window_ || !window_->isVisible()) return;
    if (QScreen* screen = currentlyActiveScreen()) {
      refitAndCenter(screen, window_->height());
      updateFrameForCurrentText();
    }
  });
}

QScreen* ContinuousTranscriptionBox::currentlyActiveScreen() const {
  // The display under the pointer is the one the user works on.
  if (QScreen* under = QGuiApplication::screenAt(QCursor::pos())) return under;
  return fallbackScreen();
}

// The display whose work area `rect` covers most. On a tie the earlier one stays, and with no
// overlap the fallback is returned, which may be null.
QScreen* ContinuousTranscriptionBox::bestScreen(const QRect& rect) const {
  QScreen* best = fallbackScreen();
  qint64 bestArea = 0;
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect overlap = screen->availableGeometry().intersected(rect);
    const qint64 area = overlap.isEmpty() ? 0 : static_cast<qint64>(overlap.width()) * overlap.height();
    if (area > bestArea) {
      best = screen;
      bestArea = area;
    }
  }
  return best;
}
