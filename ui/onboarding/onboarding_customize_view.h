#pragma once

#include "ui/onboarding/onboarding_screen.h"

#include <QWidget>

#include <memory>
#include <optional>

// Permissions and hotkeys.
class OnboardingCustomizeView : public QWidget {
  Q_OBJECT

 public:
  OnboardingCustomizeView(std::shared_ptr<OnboardingViewModel> viewModel, QWidget* parent = nullptr);

 private:
  std::shared_ptr<OnboardingViewModel> viewModel_;
};
