#pragma once

#include "ui/onboarding/onboarding_screen.h"
#include "ui/onboarding/setup_view_state.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class DownloadProgressView;
class OnboardingProgressBar;

// The speech-model download screen: the coordinator's setup state shown in
// the download progress view, with its retry and fallback actions behind
// the failure buttons. The screen starts nothing itself.
class OnboardingSetupView : public QWidget {
  Q_OBJECT

 public:
  OnboardingSetupView(std::shared_ptr<OnboardingViewModel> viewModel, SetupViewState* state, QWidget* parent = nullptr);

  // Which look was last pushed into this screen's progress view.
  enum class AppliedState { inProgress, completed, failed };
  AppliedState appliedState() const { return applied_; }

  DownloadProgressView* progressView() const { return progress_; }
  // None when the application has no logo mark image.
  QWidget* logoMark() const { return logo_; }
  OnboardingProgressBar* progressBar() const { return progressBar_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void showState();
  void contactSupport();

  std::shared_ptr<OnboardingViewModel> viewModel_;
  QPointer<SetupViewState> state_;
  DownloadProgressView* progress_ = nullptr;
  QWidget* logo_ = nullptr;
  OnboardingProgressBar* progressBar_ = nullptr;
  // Per view, starting from the progress view's initial look: a screen
  // built for a state that has already moved on shows it at once.
  AppliedState applied_ = AppliedState::inProgress;
  // The failed look as shown: its first message and whether it offers
  // Contact Support.
  QString shownFailure_;
  bool shownSupportOffer_ = true;
};
