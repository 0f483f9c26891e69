#pragma once

#include "ui/onboarding/onboarding_screen.h"

#include <QWidget>

#include <functional>

// What every classic onboarding screen holds of the screen contract: the
// three actions the owner sets, and the widget itself as the view. Each
// screen answers its own id, name and back flag.
class ClassicOnboardingScreen : public QWidget, public OnboardingScreen {
  Q_OBJECT

 public:
  explicit ClassicOnboardingScreen(QWidget* parent = nullptr);

  std::function<void()> onComplete() const override { return onComplete_; }
  void setOnComplete(std::function<void()> action) override { onComplete_ = std::move(action); }
  std::function<void()> onBack() const override { return onBack_; }
  void setOnBack(std::function<void()> action) override { onBack_ = std::move(action); }
  std::function<void()> onSkip() const override { return onSkip_; }
  void setOnSkip(std::function<void()> action) override { onSkip_ = std::move(action); }

  QWidget* view() override { return this; }

 protected:
  // Run the action the owner set last, if any; a copy is run, so the
  // action may replace itself or delete the screen.
  void runOnComplete() const;
  void runOnBack() const;
  void runOnSkip() const;

 private:
  std::function<void()> onComplete_;
  std::function<void()> onBack_;
  std::function<void()> onSkip_;
};
