#include "ui/onboarding/onboarding_progress_bar.h"

#include "ui/kit/theme.h"

#include <QPainter>

OnboardingProgressBar::OnboardingProgressBar(int currentStep, int totalSteps, QWidget* parent)
    : QWidget(parent), currentStep_(currentStep), totalSteps_(std::max(totalSteps, 0)) {
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

QSize OnboardingProgressBar::sizeHint() const { return {200, int(segmentHeight)}; }

void OnboardingProgressBar::paintEvent(QPaintEvent*) {
  if (totalSteps_ == 0) return;
  QPainter painter(this);
  const qreal segment = (width() - segmentSpacing * (totalSteps_ - 1)) / totalSteps_;
  QColor empty = Theme::shared().color(ColorToken::border);
  empty.setAlphaF(empty.alphaF() * 0.5f);
  for (int i = 0; i < totalSteps_; ++i) {
    const QRectF r(i * (segment + segmentSpacing), 0, segment, segmentHeight);
    painter.fillRect(r, i <= currentStep_ ? Theme::shared().color(ColorToken::brand) : empty);
  }
}
