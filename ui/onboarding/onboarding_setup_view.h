#pragma once

#include "ui/onboarding/onboarding_screen.h"
#include "ui/onboarding/setup_view_state.h"
#include <QWidget>

#include <memory>
#include <optional>

// The speech-model download screen; shows the coordinator's setup state.
class OnboardingSetupView : public QWidget {
  Q_OBJECT

 public:
  OnboardingSetupView(std::shared_ptr<OnboardingViewModel> viewModel, SetupViewState* state, QWidget* parent = nullptr);

 private:
  std::shared_ptr<OnboardingViewModel> viewModel_;
};
