#pragma once

#include "ui/onboarding/onboarding_screen.h"

#include <QWidget>

#include <memory>
#include <optional>

// The first screen: the welcome, then sign-in by e-mail code.
class OnboardingWelcomeView : public QWidget {
  Q_OBJECT

 public:
  OnboardingWelcomeView(std::shared_ptr<OnboardingViewModel> viewModel, QWidget* parent = nullptr);

 private:
  std::shared_ptr<OnboardingViewModel> viewModel_;
};
