#pragma once

#include "ui/classic/classic_screen.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class BrandingHeaderView;
class DownloadProgressView;
class Timer;

// The classic "Setup" screen: a branding header over the model download's
// progress. It starts no download; its owner reports progress and failure
// and answers the retry and default-settings buttons. It completes when the
// selected model is already here, when progress reaches 1 (half a second
// later, once), or at once when the user takes the default settings.
class SetupScreen final : public ClassicOnboardingScreen {
  Q_OBJECT

 public:
  explicit SetupScreen(QWidget* parent = nullptr);
  ~SetupScreen() override;

  QString screenId() const override;
  QString displayName() const override;
  bool canGoBack() const override { return false; }
  // Whether the selected speech model is on this computer now.
  bool canProceed() const override;
  void willAppear() override;

  // A fraction from 0 to 1; 1 or more completes the screen.
  void updateProgress(double fraction);
  void handleDownloadFailed(const QString& message, const QString& modelId);

  // Set by the owner; run by "Use Default Settings" and "Try Again".
  std::function<void()> onFallbackSelected;
  std::function<void()> onRetryDownload;

  const std::optional<QString>& failedModelId() const { return failedModelId_; }
  bool didComplete() const { return didComplete_; }
  BrandingHeaderView* brandingHeader() const { return brandingHeader_; }
  DownloadProgressView* progressView() const { return progressView_; }

 private:
  void completeIfNeeded();
  void retryDownload();
  void selectFallback();

  QWidget* containerView_;
  BrandingHeaderView* brandingHeader_;
  DownloadProgressView* progressView_;
  std::optional<QString> failedModelId_;
  bool didComplete_ = false;
  // The delayed completion; it dies with the screen, so a screen deleted
  // within the delay never completes.
  std::unique_ptr<Timer> completionTimer_;
};
