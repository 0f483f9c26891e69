/*
 * Supplies the fixed overlay colours and animates a row of bars from the microphone level. Levels
 * arriving through receiveLevel only set a target amplitude; tick eases the smoothed amplitude
 * towards it and shapeBars turns that, with the elapsed time, into the heights paintEvent draws.
 * start and stop open and close a run, while updateTicker alone decides whether a running row also
 * gets a frame timer, so it has to follow any change of running state or visibility.
 */
#include "ui/overlays/overlay_palette.h"

#include "dictation/dictation.h"
#include "platform/base/clock.h"

#include <QApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace OverlayPalette {

const QColor& zovedBrand() {
  static const QColor color(254, 192, 7);
  return color;
}
const QColor& zovedOnBrand() {
  static const QColor color(22, 22, 22);
  return color;
}
const QColor& zovedGreen() {
  static const QColor color(194, 213, 64);
  return color;
}
const QColor& zovedBlue() {
  static const QColor color(110, 193, 228);
  return color;
}
const QColor& zovedGray() {
  static const QColor color(100, 100, 100);
  return color;
}
const QColor& zovedCoral() {
  static const QColor color(229, 150, 150);
  return color;
}
const QColor& zovedWarning() {
  static const QColor color(255, 149, 0);
  return color;
}
QColor zovedOverlaySurface() { return QColor::fromRgbF(22 / 255.0F, 22 / 255.0F, 28 / 255.0F, 0.9F); }
QColor zovedOverlayBorder() { return QColor::fromRgbF(1, 1, 1, 0.1F); }

// The save and restore pair keeps the antialiasing hint from leaking into the caller's later
// drawing.
void addOverlaySurfaceFill(QPainter& painter, const QPainterPath& shape) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(shape, zovedOverlaySurface());
  painter.restore();
}

}  // namespace OverlayPalette

VoiceReactiveBars::VoiceReactiveBars(Config config, std::optional<bool> reduceMotion, QWidget* parent)
    : QWidget(parent),
      config_(std::move(config)),
      reduceMotion_(reduceMotion.value_or(!QApplication::isEffectEnabled(Qt::UI_General))) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  buildBars();
  setFixedSize(sizeHint());
}

VoiceReactiveBars::~VoiceReactiveBars() {
  QObject::disconnect(observer_);
  ticker_.reset();
}

double VoiceReactiveBars::nowSeconds() {
  return static_cast<double>(Clock::shared().now().toMSecsSinceEpoch()) / 1000.0;
}

// Five bars at the default width 4 and spacing 3 give 5 * 4 + 4 * 3 = 32 by 14. The max keeps a
// count of zero from adding a negative gap.
QSizeF VoiceReactiveBars::intrinsicSize() const {
  const int count = config_.count;
  return {count * config_.width + std::max(count - 1, 0) * config_.spacing, config_.maxHeight};
}

QSize VoiceReactiveBars::sizeHint() const { return intrinsicSize().toSize(); }

void VoiceReactiveBars::buildBars() { barHeights_.assign(static_cast<std::size_t>(std::max(config_.count, 0)), config_.minHeight); }

void VoiceReactiveBars::resetBars() {
  std::fill(barHeights_.begin(), barHeights_.end(), config_.minHeight);
  update();
}

void VoiceReactiveBars::start() {
  if (isRunning_) return;
  isRunning_ = true;
  smoothedAmplitude_ = 0;
  targetAmplitude_ = 0;
  // Zero lies far in the past, so ticks count the input as idle until the first level arrives.
  lastRMSTime_ = 0;
  elapsed_ = 0;
  lastTickTime_ = nowSeconds();
  if (Dictation* dictation = Dictation::shared()) {
    observer_ = connect(dictation, &Dictation::audioLevelChanged, this, &VoiceReactiveBars::receiveLevel);
  }
  if (reduceMotion_) resetBars();
  updateTicker();
}

void VoiceReactiveBars::stop() {
  QObject::disconnect(observer_);
  ticker_.reset();
  isRunning_ = false;
  resetBars();
}

void VoiceReactiveBars::setColor(const QColor& color) {
  config_.color = color;
  update();
}

// With the default sensitivity of 22, an rms of 0.02 gives a target of 0.44, and anything above
// about 0.045 is already full height.
void VoiceReactiveBars::receiveLevel(float rms) {
  if (!isRunning_) return;
  targetAmplitude_ = std::clamp(static_cast<double>(rms * config_.rmsSensitivity), 0.0, 1.0);
  lastRMSTime_ = nowSeconds();
}

void VoiceReactiveBars::tick() {
  if (!isRunning_) return;
  const double now = nowSeconds();
  // A clock stepped backwards gives no step rather than a negative one.
  const double dt = std::max(now - lastTickTime_, 0.0);
  lastTickTime_ = now;
  elapsed_ += dt;
  // Without this, the last level would hold the bars up after reports cease.
  if (now - lastRMSTime_ > config_.idleAfterSeconds) targetAmplitude_ = 0;
  const double target = targetAmplitude_;
  const double tau = target > smoothedAmplitude_ ? config_.attackTau : config_.releaseTau;
  // Exponential easing scaled by dt, so late or uneven frames follow the same curve. A 16 ms step
  // covers about 27% of the gap when rising (tau 0.05) but 9% when falling (0.18). A tau of zero
  // jumps straight to the target.
  const double k = tau > 0 ? 1 - std::exp(-dt / tau) : 1;
  smoothedAmplitude_ += (target - smoothedAmplitude_) * k;
  shapeBars();
}

// Bypasses the clock and the easing; on a running row the next tick continues from these values.
void VoiceReactiveBars::pose(double elapsedSeconds, double amplitude) {
  elapsed_ = elapsedSeconds;
  smoothedAmplitude_ = std::clamp(amplitude, 0.0, 1.0);
  shapeBars();
}

void VoiceReactiveBars::shapeBars() {
  for (std::size_t i = 0; i < barHeights_.size(); ++i) {
    // Each bar lags its left neighbour by phaseStep radians, which makes the wave travel
    // rightwards. With s = 0, amplitude 0.5 and the default heights, a bar is 4 + 0.5 * 0.5 * 10 =
    // 6.5 high; at amplitude 0 all rest at the minimum.
    const double s = std::sin(elapsed_ * 2 * std::numbers::pi / config_.cycleSeconds -
                              static_cast<double>(i) * config_.phaseStep);
    const double height =
        config_.minHeight + (s + 1) / 2 * smoothedAmplitude_ * (config_.maxHeight - config_.minHeight);
    barHeights_[i] = std::max(config_.minHeight, height);
  }
  update();
}

void VoiceReactiveBars::updateTicker() {
  const bool wanted = isRunning_ && !reduceMotion_ && isVisible();
  if (!wanted) {
    ticker_.reset();
    return;
  }
  // Keeps a live timer, so a repeated call doesn't restart its interval or lose the time since the
  // last tick.
  if (ticker_) return;
  // Frames resume from now: the time spent hidden is not animated.
  lastTickTime_ = nowSeconds();
  ticker_ = Clock::shared().makeTimer();
  ticker_->onTimeout = [this] { tick(); };
  ticker_->start(frameInterval, true);
}

void VoiceReactiveBars::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  updateTicker();
}

void VoiceReactiveBars::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  updateTicker();
}

void VoiceReactiveBars::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(config_.color);
  const qreal radius = config_.width / 2;
  const QSizeF size = intrinsicSize();
  const QPointF offset((width() - size.width()) / 2, (height() - size.height()) / 2);
  for (std::size_t i = 0; i < barHeights_.size(); ++i) {
    const qreal h = barHeights_[i];
    const qreal x = static_cast<qreal>(i) * (config_.width + config_.spacing);
    const QRectF bar(offset.x() + x, offset.y() + (config_.maxHeight - h) / 2, config_.width, h);
    painter.drawRoundedRect(bar, radius, radius);
  }
}
