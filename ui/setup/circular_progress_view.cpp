/*
 * Paints a progress ring with a timer-driven dot from a few stored values. The setters store what
 * paintEvent later reads; those for progress and animation also go through updateTimer, which
 * creates or drops the timer that turns the dot. Each paint draws the track first, then either the
 * cross or the arc with the dot on top.
 */
#include "ui/setup/circular_progress_view.h"

#include "platform/base/clock.h"
#include "ui/kit/theme.h"
#include "ui/setup/setup_style.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

namespace {
constexpr double kTwoPi = 2 * std::numbers::pi;
}

CircularProgressView::CircularProgressView(QWidget* parent) : QWidget(parent) {
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

CircularProgressView::~CircularProgressView() = default;

void CircularProgressView::setProgress(double progress) {
  progress_ = progress;
  update();
  updateTimer();
}

void CircularProgressView::setAnimating(bool animating) {
  isAnimating_ = animating;
  updateTimer();
}

void CircularProgressView::setShowError(bool show) {
  showError_ = show;
  update();
}

void CircularProgressView::setLineWidth(qreal width) {
  lineWidth_ = width;
  update();
}

void CircularProgressView::setProgressColor(ColorSpec color) {
  progressColor_ = color;
  update();
}

void CircularProgressView::reset() {
  setProgress(0);
  setShowError(false);
  // Comes after the error is cleared: setAnimating decides on the timer, and with showError_ still
  // set it would leave the dot without one.
  setAnimating(true);
  rotationAngle_ = 0;
  update();
}

void CircularProgressView::holdStill() { timer_.reset(); }

void CircularProgressView::updateTimer() {
  if (isAnimating_ && progress_ < 1 && !showError_) {
    // A running timer is kept, so frequent progress updates do not restart its 16 ms interval.
    if (timer_) return;
    timer_ = Clock::shared().makeTimer();
    QPointer<CircularProgressView> self(this);
    timer_->onTimeout = [self] {
      if (self) self->tick();
    };
    timer_->start(std::chrono::milliseconds(16), true);
  } else {
    timer_.reset();
  }
}

void CircularProgressView::tick() {
  // In radians: a full turn takes about 126 ticks of 16 ms, some two seconds. A falling angle
  // moves the dot clockwise.
  rotationAngle_ -= 0.05;
  if (rotationAngle_ < -kTwoPi) rotationAngle_ += kTwoPi;
  update();
}

void CircularProgressView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF centre = QRectF(rect()).center();
  // Half the stroke lies outside the radius: a side of 120 with a line of 8 gives 56, so the outer
  // edge just reaches 60.
  const qreal radius = std::min(width(), height()) / 2.0 - lineWidth_ / 2.0;
  if (radius <= 0) return;

  p.setPen(QPen(SetupStyle::color(SetupStyle::system(SystemColor::Separator)), lineWidth_));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(centre, radius, radius);

  if (showError_) {
    p.setPen(QPen(SetupStyle::color(SetupStyle::system(SystemColor::Orange)), 4));
    p.drawLine(centre + QPointF(-15, -15), centre + QPointF(15, 15));
    p.drawLine(centre + QPointF(15, -15), centre + QPointF(-15, 15));
    return;
  }

  const QColor fill = SetupStyle::color(progressColor_);
  QPen arc(fill, lineWidth_);
  arc.setCapStyle(Qt::RoundCap);
  p.setPen(arc);
  const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
  // From the top, clockwise (Qt's angles run counter-clockwise, in 1/16°).
  const int span = static_cast<int>(std::lround(-std::clamp(progress_, 0.0, 1.0) * 360.0 * 16.0));
  // Starts at twelve o'clock; a progress of 0.25 gives a span of -1440, a quarter turn clockwise.
  if (span != 0) p.drawArc(box, 90 * 16, span);

  if (drawsDot()) {
    // The angle is measured with y growing upwards; the screen's y grows down.
    const QPointF dot(centre.x() + radius * std::cos(rotationAngle_), centre.y() - radius * std::sin(rotationAngle_));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(dot, 5.0, 5.0);
  }
}
