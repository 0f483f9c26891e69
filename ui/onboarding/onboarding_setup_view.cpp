/*
 * Shows the state of a model download and passes button clicks back to it. Every change of the
 * state runs one method, which picks the failed, completed or running look and remembers which one
 * it last applied, so that a look is not pushed again on each signal. Retry and fallback go to the
 * actions held by the state, while contacting support builds a request from the recorded failure.
 */
#include "ui/onboarding/onboarding_setup_view.h"

#include "ui/kit/theme.h"
#include "ui/onboarding/onboarding_layout.h"
#include "ui/onboarding/onboarding_progress_bar.h"
#include "ui/setup/download_progress_view.h"
#include "ui/setup/model_download_support_request.h"

#include <QPainter>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <optional>

namespace {

constexpr int kLogoSide = 48;
constexpr int kProgressHeight = 280;
constexpr int kProgressMaxWidth = 400;
constexpr int kProgressBarWidth = 200;

// The view's default setup texts, with the support button.
DownloadProgressView::Configuration setupConfiguration() {
  DownloadProgressView::Configuration config;
  config.showContactSupportButton = true;
  return config;
}

}  // namespace

OnboardingSetupView::OnboardingSetupView(std::shared_ptr<OnboardingViewModel> viewModel, SetupViewState* state,
                                         QWidget* parent)
    : QWidget(parent), viewModel_(std::move(viewModel)), state_(state) {
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  stack->addStretch(1);

  auto* centre = new QVBoxLayout;
  centre->setContentsMargins(0, 0, 0, 0);
  centre->setSpacing(int(Spacing::xxl));
  // Without an image the logo pointer stays null and the progress view moves up into its place.
  if (std::optional<QImage> image = OnboardingLayout::loadLogoMark()) {
    logo_ = new OnboardingLogoMark(std::move(*image), kLogoSide, this);
    centre->addWidget(logo_, 0, Qt::AlignHCenter);
  }
  progress_ = new DownloadProgressView(this);
  progress_->configure(setupConfiguration());
  progress_->setFixedHeight(kProgressHeight);
  progress_->setMaximumWidth(kProgressMaxWidth);
  progress_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // As wide as the window allows up to its maximum, centred.
  auto* across = new QHBoxLayout;
  across->setContentsMargins(0, 0, 0, 0);
  across->addStretch(1);
  // The large stretch factor outweighs the two side stretches of 1, so the progress view takes
  // nearly all the width until its maximum stops it. At 300 pixels it gets about 298; at 600 it
  // stops at 400 and leaves 100 on each side.
  across->addWidget(progress_, kProgressMaxWidth);
  across->addStretch(1);
  centre->addLayout(across);
  stack->addLayout(centre);
  stack->addStretch(1);

  progressBar_ = new OnboardingProgressBar(4, 10, this);
  progressBar_->setFixedWidth(kProgressBarWidth);
  stack->addWidget(progressBar_, 0, Qt::AlignHCenter);
  stack->addSpacing(int(Spacing::xxl));

  // The buttons reach the state weakly: the progress view never keeps it.
  progress_->onRetry = [state = state_] {
    // The action is looked up at click time, so one set or replaced after construction still runs.
    // A destroyed state or an unset action makes the click do nothing.
    if (state && state->onRetry) state->onRetry();
  };
  progress_->onFallback = [state = state_] {
    if (state && state->onFallback) state->onFallback();
  };
  progress_->onContactSupport = [this] { contactSupport(); };

  if (state_) connect(state_, &SetupViewState::changed, this, &OnboardingSetupView::showState);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  // The signal reports only later changes, so what the state already holds has to be read once
  // here.
  showState();
}

void OnboardingSetupView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Theme::shared().color(ColorToken::onboardingRightPanel));
}

void OnboardingSetupView::showState() {
  if (!state_) return;
  // A failure wins over completion; either look is applied once per entry,
  // and leaving it puts the view back to its running look first.
  if (const std::optional<QString>& message = state_->failedMessage()) {
    // A missing reason also differs from "network", so support is offered until a reason says
    // otherwise. For example, a message alone shows the button; when "network" follows, the offer
    // turns false and the branch below shows the same message without it.
    const bool offerSupport = state_->failedReason() != QStringLiteral("network");
    if (applied_ != AppliedState::failed) {
      progress_->showFailed(*message, offerSupport);
      applied_ = AppliedState::failed;
      shownFailure_ = *message;
      shownSupportOffer_ = offerSupport;
    } else if (offerSupport != shownSupportOffer_) {
      // The reason is written after the message, so the failed look may
      // already show when it arrives: only the offer follows it.
      progress_->showFailed(shownFailure_, offerSupport);
      shownSupportOffer_ = offerSupport;
    }
    return;
  }
  if (state_->isCompleted()) {
    if (applied_ != AppliedState::completed) {
      progress_->showCompleted();
      applied_ = AppliedState::completed;
    }
    return;
  }
  // Only a return from the failed or completed look needs the reset; ordinary progress just
  // updates the figures.
  if (applied_ != AppliedState::inProgress) progress_->reset();
  progress_->updateProgress(state_->progress());
  applied_ = AppliedState::inProgress;
}

void OnboardingSetupView::contactSupport() {
  // A request has to name a model, so without a failed model id nothing is sent. A missing reason
  // or message is replaced by a general text instead.
  if (!state_ || !state_->failedModelId()) return;
  ModelDownloadSupportRequest::send(*state_->failedModelId(),
                                    state_->failedReason().value_or(QStringLiteral("unknown")),
                                    state_->failedMessage().value_or(QStringLiteral("Model download failed")),
                                    progress_);
}
