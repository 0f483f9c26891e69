/*
 * Builds the floating draft panel: a frameless window, a painted translucent background and, on
 * it, the text editor, hint, drag strip, size grip and listening box. The content lays these out
 * by hand and moves the listening box when the caret, the scroll position or the size changes.
 * Mouse actions move the window directly or go out through optional callbacks. The listening box
 * keeps a bars widget for its heights but paints the bars itself, and a state notification adds a
 * wave to them during transcription.
 */
#include "ui/overlays/continuous_panel_views.h"

#include "core/notification_names.h"
#include "platform/base/clock.h"
#include "ui/kit/fonts.h"
#include "ui/overlays/overlay_palette.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QSizeGrip>
#include <QTextBlock>
#include <QTextFrame>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

using namespace std::chrono_literals;

const QColor kYellow(255, 204, 0);

// The panel's insets around the draft: left and right 22, top and bottom 20.
constexpr int kInsetX = 22;
constexpr int kInsetY = 20;

// The text face at 15 logical pixels, regular.
QFont panelFont() {
  QFont font = QApplication::font();
  if (const QString& family = Fonts::shared().textFamily(); !family.isEmpty()) font.setFamilies({family});
  const QScreen* screen = QGuiApplication::primaryScreen();
  const qreal dpi = screen && screen->logicalDotsPerInchY() > 0 ? screen->logicalDotsPerInchY() : 96.0;
  // Turns pixels into points for the screen's density: 15 px is 11.25 pt at 96 dpi and 7.5 pt at
  // 144 dpi.
  font.setPointSizeF(15 * 72.0 / dpi);
  font.setWeight(QFont::Normal);
  return font;
}

}  // namespace

ContinuousEditorWindow::ContinuousEditorWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setAttribute(Qt::WA_TranslucentBackground);
  setWindowTitle(QStringLiteral("Zoved"));
  setMinimumSize(260, 76);
}

void ContinuousEditorWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (onMoved) onMoved();
}

void ContinuousEditorWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateMask();
  if (onResized) onResized();
}

void ContinuousEditorWindow::setCutToShape(bool cut) {
  cutToShape_ = cut;
  updateMask();
}

void ContinuousEditorWindow::updateMask() {
  if (!cutToShape_) {
    clearMask();
    return;
  }
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), TranslucentPanelView::cornerRadius, TranslucentPanelView::cornerRadius);
  setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

// Sees only objects on which this window was installed as a filter. It just watches: the event
// goes on to the grip, which does the resizing.
bool ContinuousEditorWindow::eventFilter(QObject* watched, QEvent* event) {
  // The corner grip's press and release bracket a live resize.
  if (qobject_cast<QSizeGrip*>(watched)) {
    if (event->type() == QEvent::MouseButtonPress && onLiveResizeStarted) onLiveResizeStarted();
    if (event->type() == QEvent::MouseButtonRelease && onLiveResizeEnded) onLiveResizeEnded();
  }
  return QWidget::eventFilter(watched, event);
}

EditorTextView::EditorTextView(QWidget* parent) : QTextEdit(parent) {
  setAcceptRichText(false);
  setFrameShape(QFrame::NoFrame);
  setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFont(panelFont());
  // The caret is drawn below, steady: no blinking timer repaints the panel.
  setCursorWidth(0);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Text, Qt::white);
  palette.setColor(QPalette::Highlight, QColor(255, 255, 255, 46));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  setPalette(palette);
  // The insets come from the root frame in resetText(), so the document's own margin must be 0 or
  // it would add to them.
  document()->setDocumentMargin(0);
  resetText();
}

// Empties the draft and sets its layout again. Clearing gives the document a fresh root frame, so
// the insets and the block format must be applied after it, each time.
void EditorTextView::resetText() {
  clear();
  QTextFrameFormat root = document()->rootFrame()->frameFormat();
  root.setLeftMargin(kInsetX);
  root.setRightMargin(kInsetX);
  root.setTopMargin(kInsetY);
  root.setBottomMargin(kInsetY);
  document()->rootFrame()->setFrameFormat(root);
  QTextBlockFormat block;
  block.setLineHeight(125, QTextBlockFormat::ProportionalHeight);
  block.setBottomMargin(2);
  QTextCharFormat character;
  character.setForeground(Qt::white);
  QTextCursor cursor(document());
  cursor.setBlockFormat(block);
  cursor.setBlockCharFormat(character);
  setTextCursor(cursor);
  setCurrentCharFormat(character);
  // The format changes above would otherwise be undo steps, and an undo in the empty draft could
  // take the insets away.
  document()->clearUndoRedoStacks();
}

int EditorTextView::caretHeight() const { return static_cast<int>(std::ceil(QFontMetricsF(font()).capHeight())) + 4; }

// Shrinks a tall line's rectangle to the caret height and places it 2.5 px below the exact middle.
// With a 24 px line and k = 15, the top moves down by 4.5 + 2.5 = 7. The shift needs the line's
// height, so it comes before setHeight(). A line no taller than k is returned unchanged.
QRectF EditorTextView::caretRect(const QRectF& lineRect) const {
  const double k = caretHeight();
  QRectF rect = lineRect;
  if (rect.height() > k) {
    rect.moveTop(rect.top() + (rect.height() - k) * 0.5 + 2.5);
    rect.setHeight(k);
  }
  return rect;
}

// The base class paints the text first, then the caret goes over it. The painter must open on the
// viewport, where QTextEdit draws and whose coordinates cursorRect() uses. Without focus, or in a
// read-only draft, there is no caret.
void EditorTextView::paintEvent(QPaintEvent* event) {
  QTextEdit::paintEvent(event);
  if (!hasFocus() || isReadOnly()) return;
  const QRect line = cursorRect();
  QRectF caret = caretRect(QRectF(line.x(), line.y(), 2, line.height()));
  QPainter painter(viewport());
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // The glow: a few widening, fading copies of the caret.
  for (int spread = 5; spread >= 1; spread -= 2) {
    QColor glow = kYellow;
    glow.setAlphaF(0.12);
    painter.setBrush(glow);
    painter.drawRoundedRect(caret.adjusted(-spread, -spread * 0.5, spread, spread * 0.5), spread, spread);
  }
  painter.setBrush(kYellow);
  painter.drawRect(caret);
}

TranslucentPanelView::TranslucentPanelView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
}

TranslucentPanelView::~TranslucentPanelView() { stopFormattingBorder(); }

void TranslucentPanelView::setMoveModeBorder(bool on) {
  moveModeBorder_ = on;
  update();
}

// A non-null pulse_ is also the flag by which paintEvent() draws the formatting border. A second
// call keeps the animation and restarts it from 0.
void TranslucentPanelView::startFormattingBorder() {
  if (!pulse_) {
    pulse_ = new QVariantAnimation(this);
    // 0.6 s each way, back and forth, eased.
    pulse_->setDuration(1200);
    pulse_->setStartValue(0.0);
    pulse_->setKeyValueAt(0.5, 1.0);
    pulse_->setEndValue(0.0);
    pulse_->setEasingCurve(QEasingCurve::InOutSine);
    pulse_->setLoopCount(-1);
    connect(pulse_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
      pulseProgress_ = value.toDouble();
      update();
    });
  }
  pulse_->stop();
  pulse_->start();
  update();
}

// Stopping alone would leave pulse_ set and the border on screen, so the animation is deleted and
// the pointer cleared.
void TranslucentPanelView::stopFormattingBorder() {
  if (!pulse_) return;
  pulse_->stop();
  delete pulse_;
  pulse_ = nullptr;
  update();
}

void TranslucentPanelView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds = QRectF(rect());
  QPainterPath shape;
  shape.addRoundedRect(bounds, cornerRadius, cornerRadius);
  // No desktop blur here: the overlay surface stands in for it, the dark
  // tint lies over it.
  OverlayPalette::addOverlaySurfaceFill(painter, shape);
  painter.fillPath(shape, QColor(0, 0, 0, 153));
  const double borderWidth = moveModeBorder_ ? 1.5 : 0.75;
  QColor border = Qt::white;
  border.setAlphaF(moveModeBorder_ ? 0.55 : 0.22);
  painter.setPen(QPen(border, borderWidth));
  painter.setBrush(Qt::NoBrush);
  // A stroke is centred on its path, so the path moves in by half the width to keep the whole line
  // inside the panel: 0.75 px in move mode.
  const double half = borderWidth / 2;
  painter.drawRoundedRect(bounds.adjusted(half, half, -half, -half), cornerRadius - half, cornerRadius - half);
  if (pulse_) {
    // The formatting border: opacity 0.4 to 1, its glow 8 to 22 wide.
    const double opacity = 0.9 * (0.4 + 0.6 * pulseProgress_);
    const double glow = 8 + 14 * pulseProgress_;
    const QRectF ring = bounds.adjusted(1, 1, -1, -1);
    // Draws two strokes at the dimmest point, for spreads 4 and 2, and six at the brightest, from
    // 11 down to 1. They overlap most near the ring, which makes the glow fade with distance.
    for (double spread = glow / 2; spread > 0.5; spread -= 2) {
      QColor halo = kYellow;
      halo.setAlphaF(opacity * 0.7 * 0.12);
      painter.setPen(QPen(halo, 2 + spread));
      painter.drawRoundedRect(ring, 21, 21);
    }
    QColor line = kYellow;
    line.setAlphaF(0.85 * opacity);
    painter.setPen(QPen(line, 2));
    painter.drawRoundedRect(ring.adjusted(1, 1, -1, -1), 20, 20);
  }
}

DragHandleView::DragHandleView(QWidget* parent) : QWidget(parent) {
  setCursor(Qt::OpenHandCursor);
  setAttribute(Qt::WA_TranslucentBackground);
}

// Keeps the pointer in screen coordinates: the strip moves along with the window, so widget
// coordinates would not show how far the drag has gone.
void DragHandleView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragStartScreenPoint_ = event->globalPosition().toPoint();
  windowStartOrigin_ = window() ? std::optional<QPoint>(window()->pos()) : std::nullopt;
  if (onDragBegan) onDragBegan();
  setCursor(Qt::ClosedHandCursor);
}

void DragHandleView::mouseMoveEvent(QMouseEvent* event) {
  if (!dragStartScreenPoint_ || !windowStartOrigin_ || !window()) return;
  // Measured from the start of the drag, not from the last event, so no error builds up: a pointer
  // 30 px right of its start puts the window 30 px right of its own.
  window()->move(*windowStartOrigin_ + (event->globalPosition().toPoint() - *dragStartScreenPoint_));
}

// Does nothing without a drag. Qt also sends a release after a double click, but that second press
// came in as the double click and set no start point, so onDragEnded is not run again.
void DragHandleView::mouseReleaseEvent(QMouseEvent*) {
  if (!dragStartScreenPoint_) return;
  dragStartScreenPoint_.reset();
  windowStartOrigin_.reset();
  if (onDragEnded) onDragEnded();
  setCursor(Qt::OpenHandCursor);
}

void DragHandleView::mouseDoubleClickEvent(QMouseEvent*) {
  if (onDoubleTap) onDoubleTap();
}

void DragHandleView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF grip((width() - 36) * 0.5, (height() - 4) * 0.5 + 1, 36, 4);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(255, 255, 255, 64));
  painter.drawRoundedRect(grip, 2, 2);
}

MoveOverlayView::MoveOverlayView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setCursor(Qt::SizeAllCursor);
  setMouseTracking(true);
}

void MoveOverlayView::mousePressEvent(QMouseEvent*) {
  if (onClickedWithoutDrag) onClickedWithoutDrag();
}

// Mouse tracking delivers moves with no button held. Each reports the step since the last one:
// (100, 100) to (104, 98) gives (4, -2). The first has nothing to compare with and only sets the
// starting point.
void MoveOverlayView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pointer = event->globalPosition().toPoint();
  if (lastPointer_ && onPointerMoved) onPointerMoved(pointer - *lastPointer_);
  lastPointer_ = pointer;
}

CaretListeningIndicatorView::CaretListeningIndicatorView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedSize(boxSize);
  VoiceReactiveBars::Config config;
  config.count = 4;
  config.width = 4.5;
  config.spacing = 3.5;
  config.minHeight = 4.5;
  config.maxHeight = 13;
  config.color = kYellow;
  config.rmsSensitivity = 19;
  // The bars have both a parent and a unique_ptr. The unique_ptr deletes them first, and a deleted
  // child leaves its parent's list, so they are deleted once.
  bars_ = std::make_unique<VoiceReactiveBars>(config, std::nullopt, this);
  // The bars are painted here, each with its own bob; the bars view only
  // keeps their heights and says when they change.
  bars_->setAttribute(Qt::WA_TransparentForMouseEvents);
  bars_->installEventFilter(this);
  const QSizeF size = bars_->intrinsicSize();
  bars_->setGeometry(QRectF((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(),
                            size.height())
                         .toAlignedRect());
  bars_->start();
  QPointer<CaretListeningIndicatorView> self(this);
  stateObserver_ = ObserverToken(NotificationCenter::defaultCenter(),
                                 NotificationCenter::defaultCenter().addObserver(
                                     NotificationName::continuousStateChanged, NotificationCenter::Delivery::MainQueue,
                                     [self](const Notification& notification) {
                                       if (self) self->handleStateChange(notification);
                                     }));
}

CaretListeningIndicatorView::~CaretListeningIndicatorView() {
  stateObserver_.reset();
  waveTimer_.reset();
  if (bars_) bars_->stop();
}

// A notice without a text state is ignored; a state other than transcribing stops the wave. The
// flag is kept as well, so showEvent() can start a wave that was asked for while the box was
// hidden.
void CaretListeningIndicatorView::handleStateChange(const Notification& notification) {
  const QVariant state = notification.userInfo.value(QStringLiteral("state"));
  if (state.typeId() != QMetaType::QString) return;
  transcribing_ = state.toString() == QLatin1String("transcribing");
  setWaving(transcribing_);
}

void CaretListeningIndicatorView::setWaving(bool on) {
  if (!on) {
    waveTimer_.reset();
    waveSeconds_ = 0;
    update();
    return;
  }
  if (!waveTimer_ && isVisible()) startWaveTimer();
}

void CaretListeningIndicatorView::startWaveTimer() {
  waveTimer_ = Clock::shared().makeTimer();
  waveSeconds_ = 0;
  QPointer<CaretListeningIndicatorView> self(this);
  waveTimer_->onTimeout = [self] {
    if (!self) return;
    // Counts ticks, not clock time, so a delayed tick slows the wave instead of making it jump.
    self->waveSeconds_ += std::chrono::duration<double>(VoiceReactiveBars::frameInterval).count();
    self->update();
  };
  waveTimer_->start(VoiceReactiveBars::frameInterval, true);
}

// Negative is up. At 0.3 s bar 0 is at its peak of -4, bar 1 is 0.18 s into its turn at about
// -3.2, and bar 3, due at 0.36 s, still rests at 0.
double CaretListeningIndicatorView::waveOffset(double seconds, int bar) {
  // 0, -4, 0 over 0.6 s, each bar 0.12 s after the one before.
  const double local = seconds - 0.12 * bar;
  if (local < 0) return 0;
  const double phase = std::fmod(local, 0.6) / 0.6;
  return -4 * std::sin(phase * std::numbers::pi);
}

void CaretListeningIndicatorView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (transcribing_ && !waveTimer_) startWaveTimer();
}

void CaretListeningIndicatorView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Hidden, nothing ticks.
  waveTimer_.reset();
}

// Returning true keeps the bars widget from painting itself; its paint event only serves as a sign
// that the heights may have changed. The comparison is needed because update() repaints this box
// and the child on it, which sends another paint event: without it the repainting would not end.
bool CaretListeningIndicatorView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == bars_.get() && event->type() == QEvent::Paint) {
    if (bars_->barHeights() != paintedHeights_) update();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void CaretListeningIndicatorView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
  painter.setPen(QPen(QColor(255, 255, 255, 38), 0.5));
  painter.setBrush(QColor(0, 0, 0, 115));
  painter.drawRoundedRect(box, 12, 12);
  const VoiceReactiveBars::Config& config = bars_->config();
  const QSizeF size = bars_->intrinsicSize();
  const double left = (width() - size.width()) / 2;
  const double middle = height() / 2.0;
  // Stored for the event filter, which compares later heights with those drawn here.
  paintedHeights_ = bars_->barHeights();
  painter.setPen(Qt::NoPen);
  painter.setBrush(config.color);
  for (int i = 0; i < static_cast<int>(paintedHeights_.size()); ++i) {
    const double h = paintedHeights_[static_cast<std::size_t>(i)];
    const double bob = waveTimer_ ? waveOffset(waveSeconds_, i) : 0;
    const QRectF bar(left + (config.width + config.spacing) * i, middle - h / 2 + bob, config.width, h);
    painter.drawRoundedRect(bar, config.width / 2, config.width / 2);
  }
}

const QString ContinuousPanelContent::placeholderText = QStringLiteral(
    "Start talking. Each time you pause, your text appears here. This is a draft \u2014 edit freely, then end the "
    "session to send it to your app");

ContinuousPanelContent::ContinuousPanelContent(QWidget* parent) : TranslucentPanelView(parent) {
  textView_ = new EditorTextView(this);
  textView_->setAccessibleName(QStringLiteral("Draft"));
  placeholder_ = new QLabel(placeholderText, this);
  placeholder_->setWordWrap(true);
  placeholder_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  placeholder_->setFont(panelFont());
  placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
  QPalette palette = placeholder_->palette();
  palette.setColor(QPalette::WindowText, QColor(255, 255, 255, 128));
  placeholder_->setPalette(palette);
  dragHandle_ = new DragHandleView(this);
  sizeGrip_ = new QSizeGrip(this);
  sizeGrip_->setFixedSize(16, 16);
  // A child of the viewport, so it is placed in the same coordinates as the caret rectangle.
  caretIndicator_ = new CaretListeningIndicatorView(textView_->viewport());
  connect(textView_, &QTextEdit::cursorPositionChanged, this, [this] { updateCaretVisualizerPosition(); });
  // Scrolling moves the caret on screen without changing its place in the text, so
  // cursorPositionChanged alone is not enough. The bar is not shown, but its value still changes.
  connect(textView_->verticalScrollBar(), &QScrollBar::valueChanged, this,
          [this] { updateCaretVisualizerPosition(); });
  resize(600, 76);
  // Qt holds back the resize event of a widget that is not yet shown, so the first layout is done
  // here.
  layoutChildren();
  updatePlaceholderVisibility();
}

void ContinuousPanelContent::resizeEvent(QResizeEvent* event) {
  TranslucentPanelView::resizeEvent(event);
  layoutChildren();
}

void ContinuousPanelContent::layoutChildren() {
  textView_->setGeometry(rect());
  // 26 from the left, 23 from the top, 24 clear of the right edge; every
  // line of the hint shows (a narrow panel wraps it to more than two).
  const int labelWidth = std::max(0, width() - 50);
  placeholder_->setGeometry(26, 23, labelWidth, placeholder_->heightForWidth(labelWidth));
  dragHandle_->setGeometry(0, 0, width(), DragHandleView::stripHeight);
  // The editor fills the whole panel, so the strip and the grip must lie above it to get the
  // mouse.
  dragHandle_->raise();
  sizeGrip_->move(width() - sizeGrip_->width() - 6, height() - sizeGrip_->height() - 6);
  sizeGrip_->raise();
  updateCaretVisualizerPosition();
}

// Lays the document out at the current viewport width, so the result holds only for that width.
// The measured size already includes the 20 px insets above and below.
int ContinuousPanelContent::contentHeight() const {
  QTextDocument* document = textView_->document();
  document->setTextWidth(textView_->viewport()->width());
  return static_cast<int>(std::ceil(document->size().height())) + 10;
}

// Adds up the hint's top at 23, its height, a 6 px gap, the listening box and 20 px below. The
// label width must match layoutChildren(), or the hint would wrap differently from what is
// measured.
int ContinuousPanelContent::placeholderHeight() const {
  const int p = placeholder_->heightForWidth(std::max(0, width() - 50));
  return p + 23 + 6 + CaretListeningIndicatorView::boxSize.height() + 20;
}

void ContinuousPanelContent::updatePlaceholderVisibility() {
  placeholder_->setVisible(textView_->document()->isEmpty());
}

void ContinuousPanelContent::updateCaretVisualizerPosition() {
  const QSize box = CaretListeningIndicatorView::boxSize;
  // isHidden() asks about the label itself; isVisible() would also be false while the whole panel
  // is off screen.
  if (textView_->document()->isEmpty() && !placeholder_->isHidden()) {
    const QRect label = placeholder_->geometry();
    // QRect::bottom() is the last row inside, hence the + 1: a 40 px hint at 23 ends on row 62, so
    // the box starts at 69, which is 23 + 40 + 6.
    const QPoint below = textView_->viewport()->mapFrom(this, QPoint(kInsetX, label.bottom() + 1 + 6));
    caretIndicator_->setGeometry(QRect(below, box));
    return;
  }
  const QRectF caret = textView_->caretRect(QRectF(textView_->cursorRect()));
  const int k = textView_->caretHeight();
  // Keeps the box from running past the right edge; the outer max() gives 0 when the viewport is
  // narrower than the box.
  const int x = std::max(0, std::min(textView_->viewport()->width() - box.width(), static_cast<int>(caret.left())));
  caretIndicator_->setGeometry(x, static_cast<int>(std::round(caret.top())) + k + 7, box.width(), box.height());
}
