/*
 * Paints a row of equal rounded segments over the widget's width, in the brand colour up to and
 * including the current step and in a faded border colour after it. Positions are worked out from
 * the current size at each paint, so a resize leaves nothing to update.
 */
#include "ui/onboarding/onboarding_progress_bar.h"

#include "ui/kit/painting.h"
#include "ui/kit/theme.h"

#include <QPainter>

// A negative total becomes 0, for which paintEvent() draws nothing. The current step is kept as
// given.
OnboardingProgressBar::OnboardingProgressBar(int currentStep, int totalSteps, QWidget* parent)
    : QWidget(parent), currentStep_(currentStep), totalSteps_(std::max(totalSteps, 0)) {
  setFixedHeight(qCeil(segmentHeight));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

QSize OnboardingProgressBar::sizeHint() const { return {200, qCeil(segmentHeight)}; }

bool OnboardingProgressBar::isSegmentFilled(int index) const { return index <= currentStep_; }

// Needs at least one segment, as it divides by their number. With ten segments in 200 pixels, nine
// gaps take 54, each segment is 14.6 wide and segment 1 starts at 20.6.
QRectF OnboardingProgressBar::segmentRect(int index) const {
  // All segments share what the gaps leave of the width.
  const qreal segment = (width() - segmentSpacing * (totalSteps_ - 1)) / totalSteps_;
  return {index * (segment + segmentSpacing), (height() - segmentHeight) / 2, std::max<qreal>(segment, 0),
          segmentHeight};
}

void OnboardingProgressBar::paintEvent(QPaintEvent*) {
  if (totalSteps_ == 0) return;
  const Theme& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor filled = theme.color(ColorToken::brand);
  const QColor empty = theme.color(colorSpec(ColorToken::border).at(0.5));
  for (int i = 0; i < totalSteps_; ++i) {
    // A radius of half the height makes a capsule.
    Painting::fillSquircle(painter, segmentRect(i), segmentHeight, isSegmentFilled(i) ? filled : empty);
  }
}
