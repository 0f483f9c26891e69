/*
 * Shows a small floating pill for meeting notes and decides which of its states is on screen. The
 * controller's render() asks the inputs for the current situation and picks one state by priority;
 * the pill view arranges its children for that state and returns the size it needs, and the
 * controller then resizes, places and raises the window. Notifications only trigger another
 * render(), which reads everything afresh. A second window above the pill, which lets clicks
 * through, carries a short message for each new recording start. Button clicks run the inputs'
 * callbacks, and a drag is remembered as an anchor for later placements.
 */
#include "ui/overlays/meeting_indicator.h"

#include "core/error_message_catalog.h"
#include "core/notification_names.h"
#include "meetings/policy/meet_policy.h"
#include "platform/base/clock.h"
#include "platform/focused_window.h"
#include "platform/x11/compositor.h"
#include "ui/kit/controls.h"
#include "ui/kit/focus_ring.h"
#include "ui/onboarding/onboarding_layout.h"
#include "ui/overlays/overlay_palette.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <algorithm>
#include <cmath>

using namespace std::chrono_literals;

namespace {

const QColor& meetPillLabelColor() {
  static const QColor color(255, 255, 255);
  return color;
}
QColor meetPillSecondaryColor() { return QColor::fromRgbF(1, 1, 1, 0.55F); }
// The desktop's usual red for a destructive action, as on a dark surface.
const QColor& meetPillStopRed() {
  static const QColor color(255, 69, 58);
  return color;
}

QFont meetPillFont(int pixelSize, QFont::Weight weight) {
  QFont font = QApplication::font();
  font.setPixelSize(pixelSize);
  font.setWeight(weight);
  return font;
}

int meetPillTextWidth(const QFont& font, const QString& text) {
  return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

QPainterPath meetPillCapsule(const QRectF& rect) {
  QPainterPath path;
  path.addRoundedRect(rect, rect.height() / 2, rect.height() / 2);
  return path;
}

// The mark as a template in `color`. The logo file is opaque (dark bars on
// its own amber tile), so an opaque picture's shape is taken from its dark
// parts; a picture with transparency keeps its alpha.
QImage meetPillTinted(const QImage& source, const QColor& color) {
  QImage image = source.convertToFormat(QImage::Format_ARGB32);
  // The bounds start crossed so that the first pixel sets both. An image without pixels leaves
  // them crossed, and the recolouring below is skipped.
  int lightest = 0, darkest = 255;
  bool opaque = true;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      opaque = opaque && qAlpha(line[x]) == 255;
      lightest = std::max(lightest, qGray(line[x]));
      darkest = std::min(darkest, qGray(line[x]));
    }
  }
  // A picture of one single shade has no shape to extract, and the strict comparison also keeps
  // the division below from having a zero divisor. Such a picture ends up as a solid block of
  // `color`.
  if (opaque && lightest > darkest) {
    for (int y = 0; y < image.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        // Shades near the tile's (its gradient) stay clear; the bars' edges keep their smoothing.
        const double depth = static_cast<double>(lightest - qGray(line[x])) / (lightest - darkest);
        // With lightest 200 and darkest 0, grey 180 has depth 0.1 and becomes fully clear, grey 60
        // has depth 0.7 and gets alpha 200, and grey 20 has depth 0.9 and is clamped to 255.
        line[x] = qRgba(0, 0, 0, static_cast<int>(std::lround(255 * std::clamp((depth - 0.15) / 0.7, 0.0, 1.0))));
      }
    }
  }
  image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  // SourceIn keeps the alpha already in the image and replaces its colour, so the black written
  // above never shows.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), color);
  return image;
}

constexpr auto meetPillFrameInterval = 33ms;

}  // namespace

// --- label -----------------------------------------------------------------------

MeetingPillLabel::MeetingPillLabel(QFont font, QColor color, QWidget* parent)
    : QWidget(parent), font_(std::move(font)), color_(std::move(color)) {
  // Presses on the text must fall through to the pill, which starts its drag from them.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MeetingPillLabel::setText(const QString& text) {
  // The elapsed label is set again on each timer tick; equal text costs no repaint.
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text);
  update();
}

void MeetingPillLabel::setLabelFont(const QFont& font) {
  font_ = font;
  update();
}

// Elides for the current width at each call, so a later resize needs no extra step. The accessible
// name keeps the full text.
QString MeetingPillLabel::shownText() const {
  return QFontMetricsF(font_).elidedText(text_, Qt::ElideRight, width());
}

void MeetingPillLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font_);
  painter.setPen(color_);
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

// --- button ----------------------------------------------------------------------

MeetingPillButton::MeetingPillButton(Style style, const QString& title, const QString& accessibleName,
                                     QColor tint, QWidget* parent)
    : QAbstractButton(parent), style_(style), tint_(std::move(tint)) {
  setText(title);
  setAccessibleName(accessibleName);
  setFocusPolicy(Qt::StrongFocus);
  makeClickable(this);
}

void MeetingPillButton::setMark(const QImage& mark) {
  // Tinting scans every pixel, so it is done once here and not on each paint. A null image removes
  // the mark, and the title is then centred alone.
  mark_ = mark.isNull() ? QImage() : meetPillTinted(mark, OverlayPalette::zovedOnBrand());
  update();
}

void MeetingPillButton::mousePressEvent(QMouseEvent* event) {
  // The pill shows without taking the keyboard; a click hands it over.
  if (QWidget* top = window(); top->windowType() == Qt::Tool) top->activateWindow();
  QAbstractButton::mousePressEvent(event);
}

void MeetingPillButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF area = QRectF(rect());
  if (style_ == Style::filled) {
    QColor fill = OverlayPalette::zovedBrand();
    if (isDown()) fill = fill.darker(115);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(area, 16, 16);
    const QFont font = MeetingPillView::offerTitleFont();
    const qreal textWidth = QFontMetricsF(font).horizontalAdvance(text());
    const qreal markWidth = mark_.isNull() ? 0 : 20 + 6;
    // Mark, gap and title are centred as one group. In an area 120 wide with a title of 70, the 20
    // pixel mark starts at 12 and the title at 38.
    qreal x = (area.width() - markWidth - textWidth) / 2;
    if (!mark_.isNull()) {
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      const QSizeF scaled = QSizeF(mark_.size()).scaled(QSizeF(20, 20), Qt::KeepAspectRatio);
      const QRectF markRect(x + (20 - scaled.width()) / 2, (area.height() - scaled.height()) / 2, scaled.width(),
                            scaled.height());
      painter.drawImage(markRect, mark_);
      x += markWidth;
    }
    painter.setFont(font);
    painter.setPen(OverlayPalette::zovedOnBrand());
    painter.drawText(QRectF(x, 0, textWidth + 1, area.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
  } else {
    // The inline style: a faint rounded backing under tinted text.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(1, 1, 1, isDown() ? 0.2F : 0.1F));
    painter.drawRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    const bool isMark = text() == QStringLiteral("\u2715");
    painter.setFont(meetPillFont(10, isMark ? QFont::Normal : QFont::DemiBold));
    painter.setPen(tint_);
    painter.drawText(area, Qt::AlignCenter, text());
  }
  // The ring repeats the corner radii of the two shapes drawn above, 16 and 6; change them
  // together.
  FocusRing::paint(painter, this, area, style_ == Style::filled ? 16 : 6,
                   style_ == Style::filled ? FocusRing::Under::brandFill : FocusRing::Under::surface);
}

// --- pill ------------------------------------------------------------------------

QFont MeetingPillView::offerTitleFont() { return meetPillFont(12, QFont::DemiBold); }
QFont MeetingPillView::appNameFont() { return meetPillFont(11, QFont::Normal); }
QFont MeetingPillView::textFont() { return meetPillFont(11, QFont::Medium); }

// Without an explicit choice the desktop's setting for interface effects decides: when effects are
// off, the dot does not pulse.
MeetingPillView::MeetingPillView(std::optional<bool> reduceMotion, QWidget* parent)
    : QWidget(parent), reduceMotion_(reduceMotion.value_or(!QApplication::isEffectEnabled(Qt::UI_General))) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAccessibleName(QStringLiteral("Meeting notes"));
  // A click on the body gives the pill the keyboard focus, which keyPressEvent depends on.
  setFocusPolicy(Qt::ClickFocus);
  statusLabel_ = new MeetingPillLabel(textFont(), meetPillLabelColor(), this);
  appLabel_ = new MeetingPillLabel(appNameFont(), meetPillSecondaryColor(), this);
  appLabel_->hide();
  elapsedLabel_ = new MeetingPillLabel(meetPillFont(11, QFont::Normal), meetPillLabelColor(), this);
  elapsedLabel_->setText(QStringLiteral("00:00"));
  stopButton_ = new MeetingPillButton(MeetingPillButton::Style::inline_, QStringLiteral("Stop"),
                                      QStringLiteral("Stop recording"), meetPillStopRed(), this);
  resumeButton_ = new MeetingPillButton(MeetingPillButton::Style::inline_, QStringLiteral("Resume"),
                                        QStringLiteral("Resume recording"), OverlayPalette::zovedBrand(), this);
  resumeButton_->hide();
  takeNotesButton_ = new MeetingPillButton(MeetingPillButton::Style::filled, QStringLiteral("Take notes"),
                                           QStringLiteral("Take notes"), OverlayPalette::zovedOnBrand(), this);
  if (std::optional<QImage> mark = OnboardingLayout::loadLogoMark()) takeNotesButton_->setMark(*mark);
  takeNotesButton_->hide();
  dismissButton_ = new MeetingPillButton(MeetingPillButton::Style::inline_, QStringLiteral("\u2715"),
                                         QStringLiteral("Dismiss"), meetPillSecondaryColor(), this);
  dismissButton_->hide();
  // Needs all the child widgets above to exist, since it sets their geometry.
  layoutContents(QSize(recordingWidth, compactHeight));
  resize(recordingWidth, compactHeight);
}

MeetingPillView::~MeetingPillView() = default;

// Lays out the children for the returned size but does not resize the pill itself. The caller has
// to apply that size, otherwise the children and the window's edge disagree. The same holds for
// showNotice and showRecording.
QSize MeetingPillView::showOffer(const QString& appName) {
  display_ = Display::offer;
  statusLabel_->setLabelFont(offerTitleFont());
  statusLabel_->setText(QStringLiteral("Meeting detected"));
  statusLabel_->show();
  appLabel_->setText(appName);
  appLabel_->show();
  elapsedLabel_->hide();
  stopButton_->hide();
  resumeButton_->hide();
  takeNotesButton_->show();
  dismissButton_->show();
  const int w1 = meetPillTextWidth(offerTitleFont(), statusLabel_->text());
  const int w2 = meetPillTextWidth(appNameFont(), appName);
  // Room for the dot (30), some slack (6), a gap (12) and the button. If the wider text measures
  // 110, layoutContents later gives the labels 116, so nothing is cut. Once maxContentWidth limits
  // the body, the labels shrink and elide instead.
  const int body =
      std::min(std::max(w1, w2) + 30 + 6 + 12 + takeNotesWidth + takeNotesInset, maxContentWidth);
  // The dismiss disc stands outside the body and is added after the limit, so a full-width offer
  // is wider than maxContentWidth.
  const QSize size(body + dismissGap + dismissDisc, offerHeight);
  layoutContents(size);
  return size;
}

QSize MeetingPillView::showNotice(const QString& text) {
  display_ = Display::notice;
  statusLabel_->setLabelFont(textFont());
  statusLabel_->setText(text);
  statusLabel_->show();
  appLabel_->hide();
  elapsedLabel_->hide();
  stopButton_->hide();
  takeNotesButton_->hide();
  resumeButton_->show();
  dismissButton_->show();
  // The 130 is the same amount layoutContents takes off for the label. A text of 200 asks for 330
  // and gets its 200 back, unless the minimum or maximum width steps in.
  const int width = std::min(std::max(meetPillTextWidth(textFont(), text) + 130, suggestionWidth), maxContentWidth);
  const QSize size(width, compactHeight);
  layoutContents(size);
  return size;
}

// Recording and finishing have the same size, so the pill does not change its shape when the
// recording ends.
QSize MeetingPillView::showRecording(bool finishing) {
  display_ = finishing ? Display::finishing : Display::recording;
  statusLabel_->setLabelFont(textFont());
  statusLabel_->setText(finishing ? QStringLiteral("Finishing\u2026") : QString());
  statusLabel_->setVisible(finishing);
  appLabel_->hide();
  elapsedLabel_->setVisible(!finishing);
  stopButton_->setVisible(!finishing);
  resumeButton_->hide();
  takeNotesButton_->hide();
  dismissButton_->hide();
  const QSize size(recordingWidth, compactHeight);
  layoutContents(size);
  return size;
}

void MeetingPillView::setElapsedText(const QString& text) { elapsedLabel_->setText(text); }

// An empty rectangle outside the offer state; updateMask and paintEvent take that as having no
// disc to cut or draw.
QRect MeetingPillView::dismissDiscRect() const {
  if (display_ != Display::offer) return {};
  const int h = body_.height();
  return QRect(body_.width() + dismissGap, (h - dismissDisc) / 2, dismissDisc, dismissDisc);
}

// Works from the size passed in, because the widget itself is resized only after the show methods
// return. display_ must already hold the new state, as it selects the arrangement.
void MeetingPillView::layoutContents(QSize size) {
  const int w = size.width();
  const int h = size.height();
  if (display_ == Display::offer) {
    const int body = w - dismissGap - dismissDisc;
    body_ = QRect(0, 0, body, h);
    // A body narrower than its fixed parts would give a negative width; the labels get zero
    // instead.
    const int text = std::max(body - 30 - 12 - takeNotesWidth - takeNotesInset, 0);
    // Two lines around the middle: the title above, the name below.
    statusLabel_->setGeometry(30, h / 2 - 16, text, 15);
    appLabel_->setGeometry(30, h / 2 + 1, text, 14);
    takeNotesButton_->setGeometry(body - takeNotesWidth - takeNotesInset, (h - takeNotesHeight) / 2, takeNotesWidth,
                                  takeNotesHeight);
    dismissButton_->setGeometry(w - dismissDisc, (h - 20) / 2, dismissDisc, 20);
  } else {
    body_ = QRect(0, 0, w, h);
    // The same margin is used above the 20 pixel buttons and at the right end. For a height of 32
    // it is 6, and the text line starts at 8.
    const int margin = (h - 20) / 2;
    const int line = (h - 15) / 2;
    if (display_ == Display::notice) {
      statusLabel_->setGeometry(28, line, w - 130, 15);
      resumeButton_->setGeometry(w - margin - 24 - 6 - 58, margin, 58, 20);
      dismissButton_->setGeometry(w - margin - 24, margin, 24, 20);
    } else {
      // Status and elapsed time start at the same point; showRecording makes just one of them
      // visible.
      statusLabel_->setGeometry(28, line, w - 90, 15);
      elapsedLabel_->setGeometry(28, line, 60, 15);
      stopButton_->setGeometry(w - margin - 44, margin, 44, 20);
    }
  }
  // The mask is built from body_ and the disc, so it has to be renewed after each layout.
  updateMask();
  update();
}

void MeetingPillView::setCutToShape(bool cut) {
  cutToShape_ = cut;
  updateMask();
}

void MeetingPillView::updateMask() {
  // With a compositor the translucent background leaves the corners clear. Without one they would
  // be painted as a solid rectangle, so the window itself is cut to the shape.
  if (!cutToShape_) {
    clearMask();
    return;
  }
  QPainterPath shape = meetPillCapsule(QRectF(body_));
  if (QRect disc = dismissDiscRect(); !disc.isEmpty()) shape.addEllipse(QRectF(disc));
  // toFillPolygon joins the capsule and the disc into one polygon, so both stay inside a single
  // region. Whole-pixel points make this edge hard, not smoothed.
  setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

double MeetingPillView::dotOpacity() const {
  if (!pulseTimer_) return 1.0;
  // 1 → 0.35 → 1, each way one half period.
  const auto half = static_cast<double>(pulseHalfPeriod.count());
  // At half of the first half period the fraction is 0.5 and the opacity 0.675; at its end they
  // are 1 and 0.35; at one and a half they are 0.5 and 0.675 again. The counts are divided
  // directly, so the clock and pulseHalfPeriod must use the same unit.
  const double t = std::fmod(static_cast<double>((Clock::shared().monotonicNow() - pulseStart_).count()), 2 * half);
  const double fraction = t < half ? t / half : 2 - t / half;
  return 1.0 - 0.65 * fraction;
}

// The timer's existence is the pulse's on/off state, and dotOpacity reads it that way. The early
// return keeps a running pulse from jumping back to its start.
void MeetingPillView::updatePulse() {
  const bool wanted = !reduceMotion_ && isVisible();
  if (wanted == (pulseTimer_ != nullptr)) return;
  if (!wanted) {
    pulseTimer_.reset();
    return;
  }
  pulseStart_ = Clock::shared().monotonicNow();
  pulseTimer_ = Clock::shared().makeTimer();
  // Repaints just the strip from 10 to 26, which encloses the dot at 14 to 22. Moving the dot in
  // paintEvent means moving this strip too.
  pulseTimer_->onTimeout = [this] { update(QRect(10, 0, 16, height())); };
  pulseTimer_->start(meetPillFrameInterval, true);
}

void MeetingPillView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  updatePulse();
}

void MeetingPillView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  updatePulse();
}

void MeetingPillView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF body = QRectF(body_);
  const QPainterPath capsule = meetPillCapsule(body);
  OverlayPalette::addOverlaySurfaceFill(painter, capsule);
  painter.setPen(QPen(OverlayPalette::zovedBrand(), 1.5));
  painter.setBrush(Qt::NoBrush);
  // Insetting by half the pen's width puts the outer edge of the stroke on the body's edge, where
  // the window or its mask would otherwise clip it.
  painter.drawPath(meetPillCapsule(body.adjusted(0.75, 0.75, -0.75, -0.75)));
  if (QRect disc = dismissDiscRect(); !disc.isEmpty()) {
    QPainterPath round;
    round.addEllipse(QRectF(disc));
    OverlayPalette::addOverlaySurfaceFill(painter, round);
  }
  QColor dot = OverlayPalette::zovedBrand();
  dot.setAlphaF(static_cast<float>(dotOpacity()));
  painter.setPen(Qt::NoPen);
  painter.setBrush(dot);
  painter.drawRoundedRect(QRectF(14, (body.height() - 8) / 2, 8, 8), 4, 4);
}

void MeetingPillView::keyPressEvent(QKeyEvent* event) {
  // Hidden buttons do not count, so one key serves several states: Return accepts an offer or
  // resumes from a notice. While recording all three buttons used here are hidden, and the key
  // goes on to the base class.
  const auto press = [&](MeetingPillButton* button) {
    if (button->isHidden()) return false;
    button->click();
    return true;
  };
  const int key = event->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    if (press(takeNotesButton_) || press(resumeButton_)) return;
  } else if (key == Qt::Key_Escape) {
    if (press(dismissButton_)) return;
  }
  QWidget::keyPressEvent(event);
}

void MeetingPillView::mousePressEvent(QMouseEvent* event) {
  // Only a top-level pill can be dragged; as a child of another widget it leaves the press to the
  // base class.
  if (!isWindow() || event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  activateWindow();
  // Remembers where inside the pill the press fell. With the pill at (100, 50) and a press at
  // (130, 60) the offset is (30, 10), so a pointer at (200, 90) puts the pill at (170, 80).
  dragOffset_ = event->globalPosition().toPoint() - pos();
}

void MeetingPillView::mouseMoveEvent(QMouseEvent* event) {
  if (!dragOffset_) return;
  move(event->globalPosition().toPoint() - *dragOffset_);
}

void MeetingPillView::mouseReleaseEvent(QMouseEvent* event) {
  if (dragOffset_) move(event->globalPosition().toPoint() - *dragOffset_);
  dragOffset_.reset();
}

// --- heads-up --------------------------------------------------------------------

MeetingHeadsUpView::MeetingHeadsUpView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAccessibleName(text());
  // The 6 is slack for the text, and the 24 below are the 12 pixel insets that paintEvent uses on
  // both sides.
  const int label = meetPillTextWidth(MeetingPillView::textFont(), text()) + 6;
  resize(label + 24, viewHeight);
}

QString MeetingHeadsUpView::text() const { return MeetingIndicatorController::headsUpText; }

void MeetingHeadsUpView::setCutToShape(bool cut) {
  if (cut) {
    setMask(QRegion(meetPillCapsule(QRectF(rect())).toFillPolygon().toPolygon()));
  } else {
    clearMask();
  }
}

void MeetingHeadsUpView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  OverlayPalette::addOverlaySurfaceFill(painter, meetPillCapsule(QRectF(rect())));
  painter.setFont(MeetingPillView::textFont());
  painter.setPen(meetPillLabelColor());
  painter.drawText(QRectF(12, 5.5, width() - 24, 15), Qt::AlignLeft | Qt::AlignVCenter, text());
}

// --- controller ------------------------------------------------------------------

namespace {

std::vector<MeetingIndicatorController::ScreenArea> meetIndicatorScreens() {
  std::vector<MeetingIndicatorController::ScreenArea> areas;
  QScreen* primary = QGuiApplication::primaryScreen();
  // The primary screen must come first, because pillOrigin uses the front entry as its default.
  // The loop then skips it so that it is not listed twice.
  if (primary) areas.push_back({primary->geometry(), primary->availableGeometry()});
  for (QScreen* screen : QGuiApplication::screens()) {
    if (screen != primary) areas.push_back({screen->geometry(), screen->availableGeometry()});
  }
  return areas;
}

void meetIndicatorWindowFlags(QWidget& window, bool takesClicks) {
  Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
  if (!takesClicks) flags |= Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus;
  // setWindowFlags hides a window that is already on screen, so this setup belongs before the
  // first show().
  window.setWindowFlags(flags);
  // The pill may appear while the user types elsewhere; showing it must not take the keyboard
  // away.
  window.setAttribute(Qt::WA_ShowWithoutActivating);
  window.setAttribute(Qt::WA_TranslucentBackground);
  window.setAttribute(Qt::WA_X11NetWmWindowTypeUtility);
}

}  // namespace

MeetingIndicatorController::MeetingIndicatorController(MeetingIndicatorInputs inputs, ScreenAreas screens,
                                                       std::optional<bool> reduceMotion)
    : inputs_(std::move(inputs)),
      screens_(screens ? std::move(screens) : ScreenAreas(meetIndicatorScreens)),
      reduceMotion_(reduceMotion) {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  const auto rerender = [this](const Notification&) { render(); };
  sessionObserver_ = ObserverToken(
      center, center.addObserver(NotificationName::meetingSessionStateChanged,
                                 NotificationCenter::Delivery::MainQueue, rerender));
  suggestionObserver_ = ObserverToken(
      center, center.addObserver(NotificationName::meetingSuggestionDidChange,
                                 NotificationCenter::Delivery::MainQueue, rerender));
}

// The observers go first so that no notification can call render() during destruction. The filter
// is removed before the members are destroyed, so the dying window sends no events to eventFilter.
MeetingIndicatorController::~MeetingIndicatorController() {
  sessionObserver_.reset();
  suggestionObserver_.reset();
  if (window_) window_->removeEventFilter(this);
}

// The order of the checks is the priority: recording, mixing, auto-stop notice, suggestion,
// nothing. An unset state callback counts as idle, and an unset notice or suggestion callback as
// having none.
void MeetingIndicatorController::render() {
  const MeetingSessionState state = inputs_.state ? inputs_.state() : MeetingSessionState::idle();
  if (state.kind() == MeetingSessionState::Kind::recording) {
    showRecording(state.startedAt().value_or(Clock::shared().now()), false);
    return;
  }
  if (state.kind() == MeetingSessionState::Kind::mixing) {
    // Keeps the start time remembered from the recording; the current time stands in when this
    // controller never saw that recording.
    showRecording(startedAt_.value_or(Clock::shared().now()), true);
    return;
  }
  if (std::optional<MeetAutoStopNotice> notice = inputs_.autoStopNotice ? inputs_.autoStopNotice() : std::nullopt) {
    showNotice(*notice);
    return;
  }
  if (std::optional<DetectionApp> app = inputs_.suggesting ? inputs_.suggesting() : std::nullopt) {
    showOffer(*app);
    return;
  }
  hide();
}

bool MeetingIndicatorController::isHeadsUpShown() const { return headsUp_ && headsUp_->isVisible(); }

void MeetingIndicatorController::showOffer(const DetectionApp& app) {
  ensureWindow();
  hideHeadsUp(false);
  elapsedTimer_.reset();
  display_ = Display::offer;
  resize(window_->showOffer(app.name));
  orderFront();
}

void MeetingIndicatorController::showNotice(const MeetAutoStopNotice& notice) {
  ensureWindow();
  hideHeadsUp(false);
  elapsedTimer_.reset();
  display_ = Display::notice;
  resize(window_->showNotice(ErrorMessageCatalog::shared().message(rawValue(notice.reason))));
  orderFront();
}

void MeetingIndicatorController::showRecording(const QDateTime& started, bool finishing) {
  // Must be set first: updateElapsed and showHeadsUp both read it.
  startedAt_ = started;
  ensureWindow();
  display_ = finishing ? Display::finishing : Display::recording;
  resize(window_->showRecording(finishing));
  // Fills in the time at once; otherwise the label would keep its old text until the first tick.
  updateElapsed();
  startElapsedTimer();
  orderFront();
  if (finishing) {
    hideHeadsUp(true);
  } else {
    showHeadsUp();
  }
}

void MeetingIndicatorController::startElapsedTimer() {
  elapsedTimer_ = Clock::shared().makeTimer();
  elapsedTimer_->setTolerance(elapsedTolerance);
  elapsedTimer_->onTimeout = [this] { updateElapsed(); };
  elapsedTimer_->start(elapsedInterval, true);
}

void MeetingIndicatorController::updateElapsed() {
  if (!startedAt_ || !window_) return;
  const double seconds = static_cast<double>(startedAt_->msecsTo(Clock::shared().now())) / 1000.0;
  window_->setElapsedText(MeetDuration::clock(seconds));
}

void MeetingIndicatorController::showHeadsUp() {
  // render() can run many times during one recording. The start time identifies the recording, so
  // its message does not come back with each run.
  if (headsUpShownFor_ == startedAt_) return;
  headsUpShownFor_ = startedAt_;
  if (!window_) return;
  if (!headsUp_) {
    headsUp_ = std::make_unique<MeetingHeadsUpView>();
    meetIndicatorWindowFlags(*headsUp_, false);
    headsUp_->setCutToShape(!desktopCompositorRunning());
  }
  // An earlier message may still be fading. Its timers are dropped and the opacity is restored,
  // since a fade leaves the window nearly transparent even after hiding it.
  headsUpTimer_.reset();
  fadeTimer_.reset();
  headsUp_->setWindowOpacity(1.0);
  placeHeadsUp();
  headsUp_->show();
  headsUp_->raise();
  showOnEveryWorkspace(headsUp_->winId());
  headsUpTimer_ = Clock::shared().after(headsUpDuration, [this] { hideHeadsUp(true); });
}

void MeetingIndicatorController::placeHeadsUp() {
  if (!headsUp_ || !window_) return;
  const QRect pill = window_->geometry();
  // Centres the message over the pill: a pill at x 400 with width 240 and a message 180 wide give
  // x 430.
  headsUp_->move(pill.x() + pill.width() / 2 - headsUp_->width() / 2, pill.y() - headsUpGap - headsUp_->height());
}

// Cancels the pending automatic hide in either case. Without animation a running fade is cut
// short; with animation a second call lets the running fade finish instead of restarting it.
void MeetingIndicatorController::hideHeadsUp(bool animated) {
  headsUpTimer_.reset();
  if (!headsUp_ || !headsUp_->isVisible()) return;
  if (!animated) {
    fadeTimer_.reset();
    headsUp_->hide();
    return;
  }
  if (fadeTimer_) return;  // already fading
  fadeStart_ = Clock::shared().monotonicNow();
  fadeTimer_ = Clock::shared().makeTimer();
  fadeTimer_->onTimeout = [this] {
    const auto gone = Clock::shared().monotonicNow() - fadeStart_;
    if (gone >= headsUpFade) {
      headsUp_->hide();
      // Comes after the hide and directly before the return, because it destroys the timer that
      // holds this callback.
      fadeTimer_.reset();
      return;
    }
    // Opacity falls evenly with the elapsed share of headsUpFade, so halfway through it is 0.5.
    // Both counts must be in the same unit.
    headsUp_->setWindowOpacity(1.0 - static_cast<double>(gone.count()) / static_cast<double>(headsUpFade.count()));
  };
  fadeTimer_->start(meetPillFrameInterval, true);
}

// Forgets the start time but keeps droppedAnchor_, so the next pill appears where the user last
// dragged it.
void MeetingIndicatorController::hide() {
  hideHeadsUp(false);
  elapsedTimer_.reset();
  startedAt_.reset();
  display_ = Display::hidden;
  if (window_) window_->hide();
}

// Creates the window on first use. Later calls only place it again, which picks up screens that
// have changed since.
void MeetingIndicatorController::ensureWindow() {
  if (window_) {
    position();
    return;
  }
  window_ = std::make_unique<MeetingPillView>(reduceMotion_);
  meetIndicatorWindowFlags(*window_, true);
  window_->setWindowTitle(QStringLiteral("Meeting notes"));
  window_->setCutToShape(!desktopCompositorRunning());
  window_->installEventFilter(this);
  const auto call = [](const std::function<void()>& action) {
    if (action) action();
  };
  connect(window_->stopButton(), &QAbstractButton::clicked, this, [this, call] { call(inputs_.stopMeeting); });
  connect(window_->resumeButton(), &QAbstractButton::clicked, this, [this, call] { call(inputs_.resumeFromNotice); });
  connect(window_->takeNotesButton(), &QAbstractButton::clicked, this,
          [this, call] { call(inputs_.acceptSuggestion); });
  connect(window_->dismissButton(), &QAbstractButton::clicked, this, [this, call] {
    // One button dismisses both kinds of message. The inputs are asked at the moment of the click,
    // with the notice ahead of the suggestion as in render().
    const bool notice = inputs_.autoStopNotice && inputs_.autoStopNotice().has_value();
    call(notice ? inputs_.dismissNotice : inputs_.dismissSuggestion);
  });
  position();
}

void MeetingIndicatorController::resize(QSize size) {
  if (!window_) return;
  // The size has to be settled before position(), which computes the origin from it.
  if (window_->size() != size) window_->resize(size);
  position();
}

// Without screens there is no answer, and position() then leaves the window where it is.
std::optional<QPoint> MeetingIndicatorController::pillOrigin(QSize size, std::optional<QPoint> droppedAnchor,
                                                             const std::vector<ScreenArea>& screens) {
  if (screens.empty()) return std::nullopt;
  const int w = size.width();
  const int h = size.height();
  if (droppedAnchor) {
    const QPoint anchor = *droppedAnchor;
    // The anchor is the pill's bottom edge, which may lie on the screen's.
    const auto holds = [&](const ScreenArea& screen) { return screen.frame.adjusted(0, 0, 0, 1).contains(anchor); };
    // A pill resting on the bottom of a 1080 pixel screen has its anchor at y 1080, one past the
    // last row, hence the extra row in the test. The first match wins, and an anchor on a screen
    // that has gone falls back to the front entry.
    const auto found = std::find_if(screens.begin(), screens.end(), holds);
    const QRect visible = (found != screens.end() ? *found : screens.front()).available;
    // Position plus width is used because QRect::right() is one less than the true edge.
    const int right = visible.x() + visible.width();
    const int bottom = visible.y() + visible.height();
    // With a width of 240 and an area from 0 to 1920, an anchor at x 1900 asks for 1780 and is
    // pulled back to 1680. The right and bottom limits are applied last, so they win when the pill
    // is larger than the area.
    return QPoint(std::min(std::max(anchor.x() - w / 2, visible.x()), right - w),
                  std::min(std::max(anchor.y() - h, visible.y()), bottom - h));
  }
  const QRect visible = screens.front().available;
  return QPoint(visible.x() + visible.width() / 2 - w / 2, visible.y() + visible.height() - bottomOffset - h);
}

void MeetingIndicatorController::position() {
  if (!window_) return;
  const std::optional<QPoint> origin = pillOrigin(window_->size(), droppedAnchor_, screens_());
  if (!origin) return;
  // Must be stored before the move: the resulting Move event reaches pillMoved, which would
  // otherwise take it for a drag.
  placedOrigin_ = *origin;
  window_->move(*origin);
  placeHeadsUp();
}

void MeetingIndicatorController::orderFront() {
  const bool wasVisible = window_->isVisible();
  window_->show();
  window_->raise();
  // Requested after show() and only when the pill was hidden before, so repeated renders do not
  // ask again.
  if (!wasVisible) showOnEveryWorkspace(window_->winId());
}

// Stores the bottom centre, which stays put when a state of another size follows. A 240 by 32 pill
// dropped at (800, 900) gives the anchor (920, 932), and pillOrigin turns that back into (800,
// 900).
void MeetingIndicatorController::pillMoved() {
  const QRect frame = window_->geometry();
  if (placedOrigin_ && *placedOrigin_ == frame.topLeft()) return;
  // Not our own move: the user dragged the pill there.
  droppedAnchor_ = QPoint(frame.x() + frame.width() / 2, frame.y() + frame.height());
  placeHeadsUp();
}

bool MeetingIndicatorController::eventFilter(QObject* watched, QEvent* event) {
  // Only observes the move; the event still goes on to the pill through the base class result.
  if (window_ && watched == window_.get() && event->type() == QEvent::Move) pillMoved();
  return QObject::eventFilter(watched, event);
}
