// Minimal screens until their real layouts land: a title and a button that
// completes the screen.
#include "ui/onboarding/onboarding_customize_view.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

void fill(QWidget* view, const QString& title, std::function<void()> onContinue) {
  auto* layout = new QVBoxLayout(view);
  layout->addWidget(new QLabel(title, view));
  auto* button = new QPushButton(QStringLiteral("Continue"), view);
  QObject::connect(button, &QPushButton::clicked, view, std::move(onContinue));
  layout->addWidget(button);
}

}  // namespace

OnboardingCustomizeView::OnboardingCustomizeView(std::shared_ptr<OnboardingViewModel> viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(std::move(viewModel)) {
  fill(this, QStringLiteral("Customize"), [this] { viewModel_->complete(); });
}
