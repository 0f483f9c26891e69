/*
 * Shows dictation status and messages in small top-level windows, one per screen area, and
 * animates them with timers. Showing a state first makes the window list match the screens, then
 * sets each capsule's mode; hiding fades the windows and deletes them when the fade ends. Capsules
 * and toasts have separate lists and timers, so a message can outlive the capsule. Windows are
 * held by QPointer, since a fade may still refer to one already deleted. The queue count is kept
 * in the indicator, so capsules built later start with it.
 */
#include "ui/overlays/bottom_status_indicator.h"

#include "audio/sound_manager.h"
#include "dictation/queue_chip_rule.h"
#include "platform/base/clock.h"
#include "platform/base/shared_instances.h"
#include "platform/x11/compositor.h"
#include "ui/kit/painting.h"
#include "ui/overlays/overlay_palette.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>


#include <algorithm>
#include <cmath>
#include <numbers>

using namespace OverlayPalette;

namespace {

constexpr qreal kRadius = 10;  // half the capsule's height

QFont chipFont() {
  QFont font = QApplication::font();
  font.setPixelSize(11);
  font.setWeight(QFont::DemiBold);
  return font;
}

QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

QPainterPath roundedPath(const QRectF& rect, qreal radius) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

double nowSeconds(std::chrono::milliseconds since) {
  return static_cast<double>((Clock::shared().monotonicNow() - since).count()) / 1000.0;
}

// Call this before the window is shown: in Qt, changing the window flags hides a widget that is
// already visible.
void applyOverlayWindowFlags(QWidget& window) {
  // Override-redirect: no window manager decorates, focuses or moves it,
  // and it shows on every workspace.
  window.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                        Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                        Qt::X11BypassWindowManagerHint);
  window.setAttribute(Qt::WA_ShowWithoutActivating);
  window.setAttribute(Qt::WA_TranslucentBackground);
  window.setAttribute(Qt::WA_TransparentForMouseEvents);
  window.setFocusPolicy(Qt::NoFocus);
}

}  // namespace

// --- the capsule -----------------------------------------------------------------

IndicatorContentView::IndicatorContentView(std::optional<bool> reduceMotion, QWidget* parent)
    : QWidget(parent), reduceMotion_(reduceMotion.value_or(!QApplication::isEffectEnabled(Qt::UI_General))) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedSize(windowSize);
  setAccessibleName(QStringLiteral("Dictation status"));
}

IndicatorContentView::~IndicatorContentView() { clearActivity(); }

// In the 248 × 60 window this is x 64, y 20, which leaves 64 px on the right for the gap and the
// chip.
QRectF IndicatorContentView::capsuleRect() const {
  const QRectF bounds(rect());
  return {(bounds.width() - capsuleSize.width()) / 2, (bounds.height() - capsuleSize.height()) / 2,
          capsuleSize.width(), capsuleSize.height()};
}

// The width follows the digits: a count 14 px wide gives 6 + 5 + 4 + 14 + 6 = 35. The chip starts
// at x 188, so 60 px remain before the window's edge.
QRectF IndicatorContentView::chipRect() const {
  if (!chip_) return {};
  const QFontMetricsF metrics(chipFont());
  const qreal textWidth = std::ceil(metrics.horizontalAdvance(QString::number(*chip_)));
  const qreal width = std::max(capsuleSize.height(), chipPadding + chipDotSize + chipGap + textWidth + chipPadding);
  const QRectF capsule = capsuleRect();
  return {capsule.right() + chipGap, capsule.top(), width, capsuleSize.height()};
}

// Deleting the bars also nulls the QPointer, so later calls see that there are none. The mode must
// be cleared before updateFrameTimer() reads it; a visible chip can still keep the timer going.
void IndicatorContentView::clearActivity() {
  if (bars_) {
    bars_->stop();
    delete bars_;
  }
  mode_.reset();
  setGlow(std::nullopt);
  updateFrameTimer();
}

// Starts the mode afresh even when it is already the current one: old bars are deleted, the pulse
// clock restarts and the progress fill returns to 0. Listening has bars and no glow; the other
// modes glow in the given colour, or else blue for transcribing and green for formatting.
void IndicatorContentView::setMode(Mode mode, const QColor& color, std::optional<QColor> glowColor) {
  if (bars_) {
    bars_->stop();
    delete bars_;
  }
  mode_ = mode;
  color_ = color;
  animationStart_ = Clock::shared().monotonicNow();
  if (mode == Mode::listening) {
    setGlow(std::nullopt);
    VoiceReactiveBars::Config config;
    config.count = 7;
    config.width = 4;
    config.spacing = 3;
    config.minHeight = 4;
    config.maxHeight = 14;
    config.color = color;
    bars_ = new VoiceReactiveBars(config, reduceMotion_, this);
    placeBars();
    bars_->show();
    bars_->start();
  } else {
    setGlow(glowColor.value_or(mode == Mode::transcribing ? zovedBlue() : zovedGreen()));
  }
  progress_ = 0;
  updateFrameTimer();
  update();
}

void IndicatorContentView::setGlow(std::optional<QColor> color) {
  glow_ = color;
  update();
}

// A chip affects more than the drawing: its dot pulses even with no mode, so the frame timer may
// be needed, and a window cut to shape must open up for it.
void IndicatorContentView::setChip(std::optional<int> count) {
  chip_ = count;
  if (count) {
    setAccessibleDescription(QueueChipRule::accessibilityLabel(*count));
  } else {
    setAccessibleDescription({});
  }
  updateFrameTimer();
  updateMask();
  update();
}

void IndicatorContentView::setProgress(double fraction) {
  progress_ = fraction;
  update();
}

void IndicatorContentView::setCutToShape(bool cut) {
  cutToShape_ = cut;
  updateMask();
}

// The mask holds just the rounded capsule and chip, so the shadow and the outer glow are clipped
// away while it is set.
void IndicatorContentView::updateMask() {
  if (!cutToShape_) {
    clearMask();
    return;
  }
  QPainterPath shape = roundedPath(capsuleRect(), kRadius);
  if (chip_) shape.addPath(roundedPath(chipRect(), kRadius));
  setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

void IndicatorContentView::placeBars() {
  if (!bars_) return;
  const QPointF centre = capsuleRect().center();
  const QSize size = bars_->size();
  bars_->move(qRound(centre.x() - size.width() / 2.0), qRound(centre.y() - size.height() / 2.0));
}

void IndicatorContentView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeBars();
  updateMask();
}

// Frames tick only when motion is allowed, the widget is visible, and the dots or a chip have
// something to pulse. Call it after changing any of these; a timer already running is kept, so
// repeated calls do not disturb it.
void IndicatorContentView::updateFrameTimer() {
  const bool pulsing = mode_ && *mode_ != Mode::listening;
  const bool wanted = !reduceMotion_ && isVisible() && (pulsing || chip_);
  if (!wanted) {
    frameTimer_.reset();
    return;
  }
  if (frameTimer_) return;
  frameTimer_ = Clock::shared().makeTimer();
  frameTimer_->onTimeout = [this] { update(); };
  frameTimer_->start(frameInterval, true);
}

void IndicatorContentView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  updateFrameTimer();
}

void IndicatorContentView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  updateFrameTimer();
}

double IndicatorContentView::pulse(double halfPeriodSeconds, double delaySeconds) const {
  if (reduceMotion_) return 1.0;
  const double t = nowSeconds(animationStart_) - delaySeconds;
  // Before its start a pulse shows its resting opacity.
  if (t < 0) return 1.0;
  const double phase = std::fmod(t, 2 * halfPeriodSeconds);
  const double progress = phase < halfPeriodSeconds ? phase / halfPeriodSeconds : 2 - phase / halfPeriodSeconds;
  const double eased = (1 - std::cos(progress * std::numbers::pi)) / 2;
  return 0.3 + 0.7 * eased;
}

// Paints from back to front: shadow and outer glow, then surface, tint and progress clipped to the
// pill, then border, dots and chip. The shadow and glow lie outside the pill, so they must be
// drawn before the clip is set.
void IndicatorContentView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF capsule = capsuleRect();
  const QPainterPath shape = roundedPath(capsule, kRadius);

  Painting::paintShadow(painter, capsule, kRadius, {withAlpha(Qt::black, 0.3), 4, QPointF(0, 0)});
  if (glow_) {
    // Maps the pulse's 0.3…1 onto 0.5…1, so the ring's alpha swings between 0.35 and 0.7 and does
    // not go out between beats. The tint below uses the same curve and beats with it.
    const double blink = 0.5 + 0.5 * (pulse(1.0, 0) - 0.3) / 0.7;
    painter.setPen(QPen(withAlpha(*glow_, 0.7 * blink), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(capsule.adjusted(-1, -1, 1, 1), kRadius + 1, kRadius + 1);
  }

  painter.save();
  painter.setClipPath(shape);
  addOverlaySurfaceFill(painter, shape);
  if (glow_) {
    const double tint = 0.5 + 0.5 * (pulse(1.0, 0) - 0.3) / 0.7;
    painter.fillRect(capsule, withAlpha(*glow_, 0.55 * tint));
  }
  if (mode_ == Mode::listening && progress_ > 0) {
    painter.fillRect(QRectF(capsule.left(), capsule.top(), progressWidth(), capsule.height()),
                     withAlpha(Qt::white, 0.16));
  }
  painter.restore();
  Painting::strokeInside(painter, capsule, kRadius, glow_ ? withAlpha(*glow_, 0.7) : zovedOverlayBorder(), 0.5);

  if (mode_ && *mode_ != Mode::listening) {
    // The dot centres fall 11 px left of the middle, on it and 11 px right of it: -14 + 3, -14 +
    // 14 and -14 + 25.
    const QPointF origin(capsule.center().x() - 14, capsule.center().y() - 3);
    for (int i = 0; i < 3; ++i) {
      painter.setOpacity(pulse(0.6, 0.2 * i));
      Painting::fillDot(painter, origin + QPointF(11 * i + 3, 3), 6, color_);
    }
    // Opacity is painter state: without this the chip would be drawn with the last dot's value.
    painter.setOpacity(1);
  }

  if (chip_) {
    const QRectF chip = chipRect();
    const QPainterPath chipShape = roundedPath(chip, kRadius);
    addOverlaySurfaceFill(painter, chipShape);
    Painting::strokeInside(painter, chip, kRadius, withAlpha(zovedBlue(), 0.7), 0.5);
    painter.setOpacity(pulse(0.6, 0));
    Painting::fillDot(painter, QPointF(chip.left() + chipPadding + chipDotSize / 2, chip.center().y()), chipDotSize,
                      zovedBlue());
    painter.setOpacity(1);
    painter.setFont(chipFont());
    painter.setPen(Qt::white);
    // The same sums as in chipRect(); change them together, or the digits no longer fit the chip.
    const qreal textLeft = chip.left() + chipPadding + chipDotSize + chipGap;
    painter.drawText(QRectF(textLeft, chip.top(), chip.right() - textLeft, chip.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, QString::number(*chip_));
  }
}

// --- the toast ---------------------------------------------------------------------

ToastContentView::ToastContentView(QWidget* parent) : QWidget(parent), label_(new QLabel(this)) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedSize(size);
  QFont font = QApplication::font();
  font.setPixelSize(12);
  font.setWeight(QFont::Medium);
  label_->setFont(font);
  label_->setAlignment(Qt::AlignCenter);
  label_->setWordWrap(true);
  // The full line width, so a message wraps only where it must.
  label_->setFixedWidth(250);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(15, 0, 15, 0);
  layout->addWidget(label_, 0, Qt::AlignVCenter);
  setMessage({}, false);
}

void ToastContentView::setMessage(const QString& message, bool isError) {
  isError_ = isError;
  // Two lines at most: a longer message ends in an ellipsis.
  const QFontMetrics metrics(label_->font());
  QString shown = message;
  // Measured with the label's width and wrapping, so the height tells how many lines the text
  // would take. With an average character of 7 px, the shortened text may be 500 - 28 = 472 px
  // long; the slack allows for a first line that wraps early.
  if (metrics.boundingRect(QRect(0, 0, 250, 1000), Qt::TextWordWrap, message).height() > 2 * metrics.lineSpacing()) {
    shown = metrics.elidedText(message, Qt::ElideRight, 2 * 250 - metrics.averageCharWidth() * 4);
  }
  label_->setText(shown);
  label_->setToolTip(message);
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, textColor());
  label_->setPalette(palette);
  setAccessibleName(message);
}

void ToastContentView::setCutToShape(bool cut) {
  if (cut) {
    setMask(QRegion(roundedPath(QRectF(rect()), 15).toFillPolygon().toPolygon()));
  } else {
    clearMask();
  }
}

// The accessible name holds the full text, so this returns the message as it was before any
// shortening.
QString ToastContentView::message() const { return accessibleName(); }

QColor ToastContentView::textColor() const { return isError_ ? QColor(Qt::white) : zovedWarning(); }

void ToastContentView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds(rect());
  addOverlaySurfaceFill(painter, roundedPath(bounds, 15));
  Painting::strokeInside(painter, bounds, 15, zovedOverlayBorder(), 0.5);
}

// --- the indicator -------------------------------------------------------------------

BottomStatusIndicator::BottomStatusIndicator(ScreenAreas screens, std::optional<bool> reduceMotion)
    : screens_(std::move(screens)), reduceMotion_(reduceMotion) {
  // With no screen source given, Qt is asked at each call, so screens added or removed later are
  // seen.
  if (!screens_) {
    screens_ = [] {
      std::vector<QRect> areas;
      for (QScreen* screen : QGuiApplication::screens()) areas.push_back(screen->availableGeometry());
      return areas;
    };
  }
}

// The fade timers go first, so no fade runs while the windows are deleted. The windows have no
// parent, so Qt would not delete them with this object.
BottomStatusIndicator::~BottomStatusIndicator() {
  toastFadeTimer_.reset();
  hideTimer_.reset();
  for (const QPointer<ToastContentView>& toast : toastWindows_) delete toast;
  for (const QPointer<ToastContentView>& toast : fadingToasts_) delete toast;
  for (const QPointer<IndicatorContentView>& window : windows_) delete window;
}

BottomStatusIndicator& BottomStatusIndicator::shared() { return SharedInstances::get<BottomStatusIndicator>(); }

// For an available area of 1920 × 1080 at the origin: x = 960 - 124 = 836 and y = 1080 - 60 + 20 =
// 1040. The capsule, 20 px down in the window, then covers 1060 to 1080.
QRect BottomStatusIndicator::capsuleGeometry(const QRect& available) {
  const QSize size = IndicatorContentView::windowSize;
  const int bottom = available.y() + available.height();
  // The capsule's bottom edge on the area's bottom; the shadow margin of
  // the window hangs below it.
  const int glowPadding = (size.height() - static_cast<int>(IndicatorContentView::capsuleSize.height())) / 2;
  return {available.x() + available.width() / 2 - size.width() / 2, bottom - size.height() + glowPadding,
          size.width(), size.height()};
}

// For the same 1920 × 1080 area: x = 820 and y = 1080 - 28 - 44 = 1008. The toast ends at 1052, 8
// px above the capsule.
QRect BottomStatusIndicator::toastGeometry(const QRect& available) {
  const QSize size = ToastContentView::size;
  const int bottom = available.y() + available.height();
  return {available.x() + available.width() / 2 - size.width() / 2, bottom - toastBottomMargin - size.height(),
          size.width(), size.height()};
}

// Full opacity is restored first, because a window caught in the middle of a fade is still partly
// transparent.
void BottomStatusIndicator::raise(QWidget& window) {
  window.setWindowOpacity(1.0);
  window.show();
  window.raise();
}

// Leaves one live window per area, or none when there are no areas. Entries whose window is gone
// are dropped first; if the count then differs from the number of areas, all are rebuilt,
// otherwise the existing windows stay as they are.
void BottomStatusIndicator::ensureWindowsCreated() {
  const std::vector<QRect> areas = screens_();
  std::erase_if(windows_, [](const QPointer<IndicatorContentView>& window) { return window.isNull(); });
  if (windows_.size() != areas.size()) stopAndRemoveWindows();
  if (!windows_.empty()) return;
  const bool cut = !areas.empty() && !desktopCompositorRunning();
  for (const QRect& area : areas) {
    auto* window = new IndicatorContentView(reduceMotion_);
    applyOverlayWindowFlags(*window);
    window->setCutToShape(cut);
    window->setWindowTitle(QStringLiteral("Zoved status"));
    window->setGeometry(capsuleGeometry(area));
    window->setChip(chipCount_);
    windows_.emplace_back(window);
  }
}

void BottomStatusIndicator::stopAndRemoveWindows() {
  hideTimer_.reset();
  for (const QPointer<IndicatorContentView>& window : windows_) {
    if (!window) continue;
    window->clearActivity();
    window->hide();
    delete window;
  }
  windows_.clear();
}

// The windows must come first, so that the state reaches new and existing capsules alike. After
// ensureWindowsCreated() no entry is null, so the loop uses them without a check.
void BottomStatusIndicator::show(State state) {
  ensureWindowsCreated();
  currentState_ = state;
  // A show during the fade keeps the windows.
  hideTimer_.reset();
  for (const QPointer<IndicatorContentView>& window : windows_) {
    switch (state) {
      case State::listening:
        window->setMode(IndicatorContentView::Mode::listening, zovedBrand());
        break;
      case State::transcribing:
        window->setMode(IndicatorContentView::Mode::transcribing, Qt::white, zovedBlue());
        break;
      case State::formatting:
        window->setMode(IndicatorContentView::Mode::formatting, Qt::white, zovedGreen());
        break;
      case State::hidden: break;
    }
    raise(*window);
  }
}

void BottomStatusIndicator::showListening() { show(State::listening); }
void BottomStatusIndicator::showTranscribing() { show(State::transcribing); }
void BottomStatusIndicator::showFormatting() { show(State::formatting); }

// The opacity follows the clock, not the number of ticks, so late ticks do not lengthen the fade:
// 50 ms into 200 ms gives 0.75. `timer` is the caller's slot: starting a new fade in it replaces
// the old one, and resetting it cancels the fade without calling `done`.
void BottomStatusIndicator::fadeOut(std::vector<QWidget*> windows, std::chrono::milliseconds duration,
                                    std::unique_ptr<Timer>& timer, std::function<void()> done) {
  const std::chrono::milliseconds start = Clock::shared().monotonicNow();
  std::vector<QPointer<QWidget>> fading(windows.begin(), windows.end());
  timer = Clock::shared().makeTimer();
  Timer* raw = timer.get();
  raw->onTimeout = [raw, fading, start, duration, done = std::move(done)] {
    const auto elapsed = Clock::shared().monotonicNow() - start;
    const double left = 1.0 - static_cast<double>(elapsed.count()) / static_cast<double>(duration.count());
    for (const QPointer<QWidget>& window : fading) {
      if (window) window->setWindowOpacity(std::max(left, 0.0));
    }
    if (left > 0) return;
    raw->stop();
    done();
  };
  raw->start(std::chrono::milliseconds(16), true);
}

// The state turns hidden at once, while the windows stay until the fade ends; the state is then
// checked again before they are removed.
void BottomStatusIndicator::hide(bool keepToastVisible) {
  currentState_ = State::hidden;
  if (!keepToastVisible) hideToast();
  if (windows_.empty()) return;
  std::vector<QWidget*> fading;
  for (const QPointer<IndicatorContentView>& window : windows_) {
    if (window) fading.push_back(window);
  }
  QPointer<BottomStatusIndicator> self(this);
  fadeOut(std::move(fading), hideFade, hideTimer_, [self] {
    if (self && self->currentState_ == State::hidden) self->stopAndRemoveWindows();
  });
}

// Turns the bars of existing capsules red without changing currentState_, and creates no capsule
// when there is none. Without a dismiss time the toast stays until it is hidden or replaced, and
// the 0 passed on is not used.
void BottomStatusIndicator::showError(const QString& message, std::optional<double> autoDismissAfter,
                                      bool playSound) {
  if (playSound) SoundManager::shared().playError();
  for (const QPointer<IndicatorContentView>& window : windows_) {
    if (window) window->setMode(IndicatorContentView::Mode::listening, QColor(255, 59, 48));
  }
  showToast(message, !autoDismissAfter.has_value(), true, autoDismissAfter.value_or(0));
}

void BottomStatusIndicator::showNote(const QString& message, bool isError, double dismissAfter) {
  showToast(message, false, isError, dismissAfter);
}

// Replaces the current toasts at once, without a fade; those already fading are in fadingToasts_
// and run on. The old dismiss timer is dropped first, or it would close the new message early.
void BottomStatusIndicator::showToast(const QString& message, bool persistent, bool isError, double dismissAfter) {
  toastDismissTimer_.reset();
  for (const QPointer<ToastContentView>& toast : toastWindows_) delete toast;
  toastWindows_.clear();
  const std::vector<QRect> areas = screens_();
  const bool cut = !areas.empty() && !desktopCompositorRunning();
  for (const QRect& area : areas) {
    auto* toast = new ToastContentView;
    applyOverlayWindowFlags(*toast);
    toast->setCutToShape(cut);
    toast->setWindowTitle(QStringLiteral("Zoved message"));
    toast->setGeometry(toastGeometry(area));
    toast->setMessage(message, isError);
    toastWindows_.emplace_back(toast);
    raise(*toast);
  }
  if (persistent) return;
  QPointer<BottomStatusIndicator> self(this);
  toastDismissTimer_ = Clock::shared().after(std::chrono::milliseconds(std::llround(dismissAfter * 1000)), [self] {
    if (self) self->hideToast();
  });
}

// The toasts move to fadingToasts_ before the fade starts, so a message that arrives meanwhile
// gets its own windows and leaves these alone.
void BottomStatusIndicator::hideToast() {
  toastDismissTimer_.reset();
  if (toastWindows_.empty()) return;
  // A fade still running ends now: its windows go at once.
  toastFadeTimer_.reset();
  for (const QPointer<ToastContentView>& toast : fadingToasts_) delete toast;
  fadingToasts_ = std::exchange(toastWindows_, {});
  std::vector<QWidget*> fading;
  for (const QPointer<ToastContentView>& toast : fadingToasts_) {
    if (toast) fading.push_back(toast);
  }
  QPointer<BottomStatusIndicator> self(this);
  fadeOut(std::move(fading), toastFade, toastFadeTimer_, [self] {
    if (!self) return;
    for (const QPointer<ToastContentView>& toast : std::exchange(self->fadingToasts_, {})) delete toast;
  });
}

void BottomStatusIndicator::setQueueChip(std::optional<int> count) {
  if (count == chipCount_) return;
  chipCount_ = count;
  for (const QPointer<IndicatorContentView>& window : windows_) {
    if (window) window->setChip(count);
  }
}

// Ignored unless the state is listening. Values out of range are clamped, 1.2 to 1; NaN, which
// std::clamp would let through, counts as full.
void BottomStatusIndicator::updateProgress(double fraction) {
  if (currentState_ != State::listening) return;
  const double value = std::isnan(fraction) ? 1.0 : std::clamp(fraction, 0.0, 1.0);
  for (const QPointer<IndicatorContentView>& window : windows_) {
    if (window) window->setProgress(value);
  }
}
