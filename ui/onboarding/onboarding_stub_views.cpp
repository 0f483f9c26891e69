// Minimal screens until their real layouts land: a title and a button that
// completes the screen.
#include "ui/onboarding/onboarding_engine_view.h"
#include "ui/onboarding/onboarding_setup_view.h"
#include "ui/onboarding/onboarding_welcome_view.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Gives the view a layout of its own, so it must be called once per view, on one that has no
// layout yet.
void fill(QWidget* view, const QString& title, std::function<void()> onContinue) {
  auto* layout = new QVBoxLayout(view);
  layout->addWidget(new QLabel(title, view));
  auto* button = new QPushButton(QStringLiteral("Continue"), view);
  // The view is the connection's context object, so the callback, which captures the view, cannot
  // run after the view is gone.
  QObject::connect(button, &QPushButton::clicked, view, std::move(onContinue));
  layout->addWidget(button);
}

}  // namespace

OnboardingWelcomeView::OnboardingWelcomeView(std::shared_ptr<OnboardingViewModel> viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(std::move(viewModel)) {
  fill(this, QStringLiteral("Welcome"), [this] { viewModel_->complete(); });
}

OnboardingSetupView::OnboardingSetupView(std::shared_ptr<OnboardingViewModel> viewModel, SetupViewState*,
                                         QWidget* parent)
    : QWidget(parent), viewModel_(std::move(viewModel)) {
  // The download state is not consulted: a click completes the screen whatever the state says.
  fill(this, QStringLiteral("Setup"), [this] { viewModel_->complete(); });
}

OnboardingEngineView::OnboardingEngineView(std::shared_ptr<OnboardingViewModel> viewModel, bool, bool,
                                           std::optional<QString>, QWidget* parent)
    : QWidget(parent), viewModel_(std::move(viewModel)) {
  fill(this, QStringLiteral("Engine"), [this] {
    // The choice is reported before completion, so the listener has it by the time the complete
    // action runs.
    if (onEngineChosen) onEngineChosen(true, true);
    viewModel_->complete();
  });
}
