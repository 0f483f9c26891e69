#pragma once

#include "ui/onboarding/onboarding_screen.h"

#include <QWidget>

#include <memory>

// The stand-in for a screen whose layout is not built yet: its name and a
// Continue button that completes it, so the flow can always be walked.
class OnboardingPlaceholderView : public QWidget {
  Q_OBJECT

 public:
  OnboardingPlaceholderView(const QString& displayName, std::shared_ptr<OnboardingViewModel> viewModel,
                            QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<OnboardingViewModel> viewModel_;
};
