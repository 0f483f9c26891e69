#pragma once

#include "ui/onboarding/onboarding_screen.h"

#include <QWidget>

#include <memory>
#include <optional>

class PermissionState;
class QAbstractButton;
class QBoxLayout;

// Permissions and hotkeys: the user grants microphone and accessibility
// access and may change the push-to-talk and hands-free keys. Continue
// leads on with both permissions, or after a try at each missing one.
class OnboardingCustomizeView : public QWidget {
  Q_OBJECT

 public:
  OnboardingCustomizeView(std::shared_ptr<OnboardingViewModel> viewModel, QWidget* parent = nullptr);

  PermissionState& permissionState() const { return *permState_; }

  // The row with this title ("Microphone Access", "Push-to-talk Mode", ...).
  QWidget* row(const QString& title) const;
  // The row's action button ("Grant" or "Change"); none while a permission
  // row shows its check mark.
  QAbstractButton* rowButton(const QString& title) const;
  QAbstractButton* continueButton() const { return continueButton_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* makeRightPanel();
  void continueClicked();

  std::shared_ptr<OnboardingViewModel> viewModel_;
  PermissionState* permState_;
  QAbstractButton* continueButton_ = nullptr;
};
