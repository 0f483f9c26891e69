#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

// What an onboarding view holds to ask for continue, back and skip. The
// view never navigates: whatever the coordinator set last runs, or nothing.
class OnboardingViewModel {
 public:
  std::function<void()> completeAction;
  std::function<void()> backAction;
  std::function<void()> skipAction;

  void complete() const;
  void goBack() const;
  void skip() const;
};

// The contract through which the coordinator drives every screen alike.
class OnboardingScreen {
 public:
  virtual ~OnboardingScreen() = default;

  virtual QString screenId() const = 0;
  virtual QString displayName() const = 0;
  virtual bool canGoBack() const = 0;

  virtual std::function<void()> onComplete() const = 0;
  virtual void setOnComplete(std::function<void()> action) = 0;
  virtual std::function<void()> onBack() const = 0;
  virtual void setOnBack(std::function<void()> action) = 0;
  virtual std::function<void()> onSkip() const = 0;
  virtual void setOnSkip(std::function<void()> action) = 0;

  virtual bool canProceed() const { return true; }
  virtual void willAppear() {}
  virtual void willDisappear() {}

  // The widget the coordinator places in its window.
  virtual QWidget* view() = 0;
};

// Hosts one onboarding view. Setting a callback also sets the view model's
// matching action, so the view, which holds only the view model, reaches
// what the coordinator set last.
class OnboardingHostingScreen final : public QWidget, public OnboardingScreen {
  Q_OBJECT

 public:
  struct Hooks {
    std::function<bool()> canProceedCheck;
    std::function<void()> willAppear;
    std::function<void()> willDisappear;
  };

  // Takes ownership of `rootView`.
  OnboardingHostingScreen(QString screenId, QString displayName, bool canGoBack,
                          std::shared_ptr<OnboardingViewModel> viewModel, Hooks hooks, QWidget* rootView,
                          QWidget* parent = nullptr);

  QString screenId() const override { return screenId_; }
  QString displayName() const override { return displayName_; }
  bool canGoBack() const override { return canGoBack_; }

  std::function<void()> onComplete() const override { return onComplete_; }
  void setOnComplete(std::function<void()> action) override;
  std::function<void()> onBack() const override { return onBack_; }
  void setOnBack(std::function<void()> action) override;
  std::function<void()> onSkip() const override { return onSkip_; }
  void setOnSkip(std::function<void()> action) override;

  bool canProceed() const override;
  void willAppear() override;
  void willDisappear() override;

  QWidget* view() override { return this; }
  QWidget* rootView() const { return rootView_; }
  const std::shared_ptr<OnboardingViewModel>& viewModel() const { return viewModel_; }

 private:
  QString screenId_;
  QString displayName_;
  bool canGoBack_;
  std::function<void()> onComplete_;
  std::function<void()> onBack_;
  std::function<void()> onSkip_;
  std::shared_ptr<OnboardingViewModel> viewModel_;
  Hooks hooks_;
  QWidget* rootView_;
};
