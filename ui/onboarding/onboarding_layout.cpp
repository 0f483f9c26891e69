#include "ui/onboarding/onboarding_layout.h"

#include "ui/kit/painting.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

OnboardingTwoPanelLayout::OnboardingTwoPanelLayout(QWidget* left, QWidget* right, QWidget* parent)
    : QWidget(parent), left_(left), right_(right) {
  left_->setParent(this);
  right_->setParent(this);
}

void OnboardingTwoPanelLayout::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int leftWidth = qRound(width() * OnboardingLayout::leftPanelFraction);
  left_->setGeometry(0, 0, leftWidth, height());
  right_->setGeometry(leftWidth, 0, width() - leftWidth, height());
}

OnboardingBackgroundImage::OnboardingBackgroundImage(QWidget* parent) : QWidget(parent) {
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void OnboardingBackgroundImage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Theme::shared().color(ColorToken::onboardingLeftPanel));
}

OnboardingBrandingPanel::OnboardingBrandingPanel(bool showTitle, QWidget* parent) : OnboardingBackgroundImage(parent) {
  auto* column = new QVBoxLayout(this);
  column->addStretch();
  if (showTitle) column->addWidget(new QLabel(QStringLiteral("Welcome to Zoved"), this), 0, Qt::AlignHCenter);
  column->addStretch();
  column->addSpacing(int(OnboardingLayout::bottomStripHeight));
}

OnboardingPrimaryButton::OnboardingPrimaryButton(const QString& title, bool isEnabled, bool isLoading,
                                                 std::optional<qreal> maxWidth, std::function<void()> action,
                                                 QWidget* parent)
    : QAbstractButton(parent),
      isEnabled_(isEnabled),
      isLoading_(isLoading),
      maxWidth_(maxWidth),
      action_(std::move(action)) {
  setText(title);
  if (maxWidth_) setMaximumWidth(int(*maxWidth_));
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (isEnabled_ && !isLoading_ && action_) action_();
  });
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  applyInteractivity();
}

void OnboardingPrimaryButton::setEnabledState(bool enabled) {
  isEnabled_ = enabled;
  applyInteractivity();
  update();
}

void OnboardingPrimaryButton::setLoading(bool loading) {
  isLoading_ = loading;
  applyInteractivity();
  update();
}

void OnboardingPrimaryButton::applyInteractivity() { setEnabled(isEnabled_ && !isLoading_); }

QSize OnboardingPrimaryButton::sizeHint() const { return {200, 40}; }

void OnboardingPrimaryButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = Theme::shared().color(ColorToken::brand);
  if (!isEnabled_) fill.setAlphaF(0.4f);
  painter.fillRect(rect(), fill);
  painter.setPen(Theme::shared().color(ColorToken::badgePremiumText));
  painter.drawText(rect(), Qt::AlignCenter, text());
}
