/*
 * Stacks a name and a Continue button between two equal stretches, which keep the pair vertically
 * centred, over a background filled with the right panel's colour. A click goes straight to the
 * view model's complete(), with no condition to meet first.
 */
#include "ui/onboarding/onboarding_placeholder_view.h"

#include "ui/kit/labels.h"
#include "ui/kit/theme.h"
#include "ui/onboarding/onboarding_layout.h"

#include <QPainter>
#include <QVBoxLayout>

OnboardingPlaceholderView::OnboardingPlaceholderView(const QString& displayName,
                                                     std::shared_ptr<OnboardingViewModel> viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(std::move(viewModel)) {
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(48, 48, 48, 48);
  layout->addStretch(1);
  layout->addWidget(new TokenLabel(displayName, TypeToken::title, colorSpec(ColorToken::textPrimary), 0, this), 0,
                    Qt::AlignHCenter);
  layout->addSpacing(24);
  // The button's callback holds only a weak pointer, so it never keeps the view model alive by
  // itself. If the model is gone when the click comes, lock() gives null and the click does
  // nothing.
  std::weak_ptr<OnboardingViewModel> model = viewModel_;
  layout->addWidget(new OnboardingPrimaryButton(QStringLiteral("Continue"), true, false, 280.0,
                                                [model] {
                                                  if (auto m = model.lock()) m->complete();
                                                },
                                                this),
                    0, Qt::AlignHCenter);
  layout->addStretch(1);
}

void OnboardingPlaceholderView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Theme::shared().color(ColorToken::onboardingRightPanel));
}
