/*
 * Shows a download that its owner runs and decides when the screen is finished. Progress reaches
 * the view through updateProgress(), and a full fraction or an already available model leads to
 * completeIfNeeded(), which acts once and completes after a delay. A failure stores the model id
 * that retryDownload() needs, while the fallback path completes without the delay.
 */
#include "ui/classic/setup_screen.h"

#include "core/event_type.h"
#include "core/onboarding_flow_config.h"
#include "core/telemetry.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "recognition/model_manager.h"
#include "ui/setup/download_progress_view.h"
#include "ui/setup/setup_cards.h"

#include <QPointer>
#include <QVBoxLayout>

#include <chrono>

namespace {

const Log& setupScreenLog() {
  static const Log l(QStringLiteral("SetupScreen"));
  return l;
}

constexpr std::chrono::milliseconds setupScreenCompletionDelay{500};

}  // namespace

// The header and the progress view are created as children of containerView_, so it must stay
// declared before them in the class: members are initialised in declaration order.
SetupScreen::SetupScreen(QWidget* parent)
    : ClassicOnboardingScreen(parent),
      containerView_(new QWidget(this)),
      brandingHeader_(new BrandingHeaderView(containerView_)),
      progressView_(new DownloadProgressView(containerView_)) {
  auto* rootLayout = new QVBoxLayout(this);
  rootLayout->setContentsMargins(0, 0, 0, 0);
  rootLayout->addWidget(containerView_);

  auto* layout = new QVBoxLayout(containerView_);
  layout->setContentsMargins(40, 50, 40, 0);
  layout->setSpacing(0);
  brandingHeader_->setFixedHeight(70);
  layout->addWidget(brandingHeader_, 0, Qt::AlignHCenter);
  layout->addSpacing(40);
  progressView_->setFixedHeight(280);
  layout->addWidget(progressView_);
  layout->addStretch(1);

  // The setup texts are the view's own defaults; no support button here.
  progressView_->configure(DownloadProgressView::Configuration{});

  QPointer<SetupScreen> self(this);
  progressView_->onRetry = [self] {
    if (self) self->retryDownload();
  };
  progressView_->onFallback = [self] {
    if (self) self->selectFallback();
  };
  setupScreenLog().debug(QStringLiteral("SetupScreen loaded"));
}

SetupScreen::~SetupScreen() = default;

QString SetupScreen::screenId() const { return OnboardingFlowConfig::ScreenID::setup; }

QString SetupScreen::displayName() const { return QStringLiteral("Setup"); }

bool SetupScreen::canProceed() const {
  // The shared manager answers, as the owner's download lands there.
  return ModelManager::shared().isModelAvailable(ModelManager::readSelectedModelId());
}

void SetupScreen::willAppear() {
  Telemetry::trackEvent(EventType::onboardingSetupViewLoaded);
  if (canProceed()) {
    completeIfNeeded();
  } else {
    progressView_->showInProgress();
  }
}

// A fraction of 0.99 only moves the bar; 1.0 also completes.
void SetupScreen::updateProgress(double fraction) {
  progressView_->updateProgress(fraction);
  if (fraction >= 1.0) completeIfNeeded();
}

// The flag is set before anything else, so a second updateProgress(1.0) or another willAppear()
// within the delay starts no second timer and tracks no second event.
void SetupScreen::completeIfNeeded() {
  if (didComplete_) return;
  didComplete_ = true;
  progressView_->showCompleted();
  Telemetry::trackEvent(EventType::setupDownloadCompleted);
  QPointer<SetupScreen> self(this);
  completionTimer_ = Clock::shared().after(setupScreenCompletionDelay, [self] {
    // Queued, so that the owner may delete the screen in onComplete while
    // its timer is no longer running.
    QMetaObject::invokeMethod(
        self,
        [self] {
          if (self) self->runOnComplete();
        },
        Qt::QueuedConnection);
  });
}

void SetupScreen::handleDownloadFailed(const QString& message, const QString& modelId) {
  failedModelId_ = modelId;
  progressView_->showFailed(message, true);
  Telemetry::trackEvent(EventType::setupDownloadFailed,
                        {{QStringLiteral("model_id"), modelId}, {QStringLiteral("error"), message}});
}

// Does nothing until a failure has been reported, as there is no model id to retry.
void SetupScreen::retryDownload() {
  if (!failedModelId_) return;
  Telemetry::trackEvent(EventType::setupRetryClicked, {{QStringLiteral("model_id"), *failedModelId_}});
  progressView_->reset();
  // Runs a copy, so the owner may replace or clear onRetryDownload while it is running.
  if (auto action = onRetryDownload) action();
}

// The owner's action runs before completion, so its default settings can be in place when the flow
// moves on.
void SetupScreen::selectFallback() {
  Telemetry::trackEvent(EventType::setupFallbackClicked);
  QPointer<SetupScreen> self(this);
  if (auto action = onFallbackSelected) action();
  // The owner may have let go of the screen in its fallback action.
  if (self) runOnComplete();
}
