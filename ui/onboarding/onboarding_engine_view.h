#pragma once

#include "ui/onboarding/onboarding_screen.h"
#include <functional>
#include <QWidget>

#include <memory>
#include <optional>

// Where speech is recognised: on this device or by the service.
class OnboardingEngineView : public QWidget {
  Q_OBJECT

 public:
  OnboardingEngineView(std::shared_ptr<OnboardingViewModel> viewModel, bool showsProgressBar, bool localFormattingDefault,
                       std::optional<QString> subheaderOverride, QWidget* parent = nullptr);

  // Called when the user confirms a choice, before the view completes.
  std::function<void(bool isCloud, bool formattingOn)> onEngineChosen;

 private:
  std::shared_ptr<OnboardingViewModel> viewModel_;
};
