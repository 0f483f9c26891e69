#pragma once

#include "ui/onboarding/onboarding_screen.h"

#include <QWidget>

#include <functional>

class BrandingHeaderView;

// A ready-made screen: the branding header above an empty content area
// that a subclass fills in setupContent().
class BaseOnboardingScreen : public QWidget, public OnboardingScreen {
  Q_OBJECT

 public:
  explicit BaseOnboardingScreen(QWidget* parent = nullptr);

  bool canGoBack() const override { return false; }

  std::function<void()> onComplete() const override { return onComplete_; }
  void setOnComplete(std::function<void()> action) override { onComplete_ = std::move(action); }
  std::function<void()> onBack() const override { return onBack_; }
  void setOnBack(std::function<void()> action) override { onBack_ = std::move(action); }
  std::function<void()> onSkip() const override { return onSkip_; }
  void setOnSkip(std::function<void()> action) override { onSkip_ = std::move(action); }

  QWidget* view() override;

  // Runs onComplete when set.
  virtual void proceedToNext();
  // Runs onBack when set and the screen offers a way back.
  virtual void goBack();

  BrandingHeaderView* brandingHeader() const { return brandingHeader_; }
  QWidget* contentContainer() const { return contentContainer_; }

 protected:
  // Fills contentContainer(); runs once, when the view is first built, after
  // the header and the container are placed.
  virtual void setupContent() {}

 private:
  void setupBaseUI();

  std::function<void()> onComplete_;
  std::function<void()> onBack_;
  std::function<void()> onSkip_;
  BrandingHeaderView* brandingHeader_;
  QWidget* contentContainer_;
  bool viewLoaded_ = false;
};
