/*
 * Relays a view's continue, back and skip requests to whatever callbacks are set at that moment.
 * The view calls the view model, which runs its stored action or does nothing when none is set.
 * The hosting screen shares that view model, so each setter here takes effect on the view's next
 * request without the view being told.
 */
#include "ui/onboarding/onboarding_screen.h"

#include <QVBoxLayout>

void OnboardingViewModel::complete() const {
  if (completeAction) completeAction();
}

void OnboardingViewModel::goBack() const {
  if (backAction) backAction();
}

void OnboardingViewModel::skip() const {
  if (skipAction) skipAction();
}

// A null view model is replaced by a new one, so the setters below can use it unchecked.
OnboardingHostingScreen::OnboardingHostingScreen(QString screenId, QString displayName, bool canGoBack,
                                                 std::shared_ptr<OnboardingViewModel> viewModel, Hooks hooks,
                                                 QWidget* rootView, QWidget* parent)
    : QWidget(parent),
      screenId_(std::move(screenId)),
      displayName_(std::move(displayName)),
      canGoBack_(canGoBack),
      viewModel_(viewModel ? std::move(viewModel) : std::make_shared<OnboardingViewModel>()),
      hooks_(std::move(hooks)),
      rootView_(rootView) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Adding the view to the layout makes this screen its parent, which is what gives it ownership.
  if (rootView_) layout->addWidget(rootView_);
}

void OnboardingHostingScreen::setOnComplete(std::function<void()> action) {
  // Copy first, move second: the other order would leave the getter an empty function.
  onComplete_ = action;
  viewModel_->completeAction = std::move(action);
}

void OnboardingHostingScreen::setOnBack(std::function<void()> action) {
  onBack_ = action;
  viewModel_->backAction = std::move(action);
}

void OnboardingHostingScreen::setOnSkip(std::function<void()> action) {
  onSkip_ = action;
  viewModel_->skipAction = std::move(action);
}

bool OnboardingHostingScreen::canProceed() const { return !hooks_.canProceedCheck || hooks_.canProceedCheck(); }

void OnboardingHostingScreen::willAppear() {
  if (hooks_.willAppear) hooks_.willAppear();
}

void OnboardingHostingScreen::willDisappear() {
  if (hooks_.willDisappear) hooks_.willDisappear();
}
