/*
 * Lays out the ring, three labels and a button row once, then rewrites them from state_, config_
 * and currentProgress_ whenever a show method, configure or reset ends in applyState.
 * updateProgress is the lighter path for a running download: it touches only the ring and the
 * percentage until the fraction reaches 1, which moves the view to Completed. The buttons call the
 * owner's callbacks and change no state, so after a retry the owner has to call showInProgress or
 * reset.
 */
#include "ui/setup/download_progress_view.h"

#include "ui/kit/focus_ring.h"
#include "ui/setup/setup_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

QLabel* makeLabel(const QString& text, const QFont& font, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  label->setAlignment(Qt::AlignCenter);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  return label;
}

}  // namespace

DownloadProgressView::DownloadProgressView(QWidget* parent) : QWidget(parent) {
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  stack->addStretch(1);

  ring_ = new CircularProgressView(this);
  stack->addWidget(ring_, 0, Qt::AlignHCenter);
  stack->addSpacing(24);

  titleLabel_ = makeLabel(config_.inProgressTitle, SetupStyle::font(22, QFont::Bold), this);
  SetupStyle::setTextColor(titleLabel_, SetupStyle::system(SystemColor::Label));
  stack->addWidget(titleLabel_);
  stack->addSpacing(8);

  subtitleLabel_ = makeLabel(config_.inProgressSubtitle, SetupStyle::font(14), this);
  subtitleLabel_->setWordWrap(true);
  SetupStyle::setTextColor(subtitleLabel_, SetupStyle::system(SystemColor::SecondaryLabel));
  stack->addWidget(subtitleLabel_);
  stack->addSpacing(10);

  QFont digits = SetupStyle::font(16, QFont::Medium);
  statusLabel_ = makeLabel(QStringLiteral("0%"), digits, this);
  SetupStyle::setTextColor(statusLabel_, SetupStyle::system(SystemColor::SecondaryLabel));
  stack->addWidget(statusLabel_);
  stack->addSpacing(24);

  buttonRow_ = new QWidget(this);
  auto* buttons = new QHBoxLayout(buttonRow_);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(16);
  retryButton_ = new QPushButton(config_.retryButtonTitle, buttonRow_);
  fallbackButton_ = new QPushButton(config_.fallbackButtonTitle, buttonRow_);
  SetupStyle::setTextColor(fallbackButton_, SetupStyle::system(SystemColor::SecondaryLabel));
  contactSupportButton_ = new QPushButton(config_.contactSupportButtonTitle, buttonRow_);
  // Return presses Try Again.
  retryButton_->setDefault(true);
  // With autoDefault on, a focused button would take over as the dialog's default and Return would
  // press it instead.
  fallbackButton_->setAutoDefault(false);
  contactSupportButton_->setAutoDefault(false);
  // The style draws a default button alike with and without the focus.
  for (QPushButton* button : {retryButton_, fallbackButton_, contactSupportButton_}) FocusRing::paintOver(button);
  buttons->addWidget(retryButton_);
  buttons->addWidget(fallbackButton_);
  buttons->addWidget(contactSupportButton_);
  buttonRow_->hide();
  stack->addWidget(buttonRow_, 0, Qt::AlignHCenter);
  stack->addStretch(1);

  connect(retryButton_, &QPushButton::clicked, this, [this] {
    // Looked up at the click, so the owner may set or replace the callbacks after construction; an
    // empty one does nothing.
    if (onRetry) onRetry();
  });
  connect(fallbackButton_, &QPushButton::clicked, this, [this] {
    if (onFallback) onFallback();
  });
  connect(contactSupportButton_, &QPushButton::clicked, this, [this] {
    if (onContactSupport) onContactSupport();
  });

  ring_->setFixedSize(QSize(static_cast<int>(config_.circleSize), static_cast<int>(config_.circleSize)));
  // The state is first applied by the owner; the dot turns from then on.
  SetupStyle::followTheme(this);
}

QString DownloadProgressView::percentText(double fraction) {
  // 0.999 gives 99.9 and shows "99%"; rounding would claim 100% before the download is done.
  return QString::number(static_cast<long long>(std::trunc(fraction * 100.0))) + QLatin1Char('%');
}

void DownloadProgressView::configure(const Configuration& config) {
  config_ = config;
  const int side = static_cast<int>(std::lround(config_.circleSize));
  ring_->setFixedSize(side, side);
  retryButton_->setText(config_.retryButtonTitle);
  fallbackButton_->setText(config_.fallbackButtonTitle);
  contactSupportButton_->setText(config_.contactSupportButtonTitle);
  // Brings the new titles into the current state; this also puts back the subtitle and contact
  // button that setContactSupportStatus changed.
  applyState();
}

void DownloadProgressView::updateProgress(double fraction) {
  currentProgress_ = fraction;
  ring_->setProgress(fraction);
  statusLabel_->setText(percentText(fraction));
  // Below 1 the state stays as it is. At 1 applyState replaces the "100%" just set with "Ready!".
  if (fraction >= 1.0) {
    state_ = Completed{};
    applyState();
  }
}

void DownloadProgressView::showInProgress() {
  // currentProgress_ is kept: after a failure at 0.5 the label resumes at "50%", where reset would
  // start from "0%".
  state_ = InProgress{};
  applyState();
}

void DownloadProgressView::showCompleted() {
  state_ = Completed{};
  applyState();
}

void DownloadProgressView::showFailed(const QString& message, bool offerContactSupport) {
  // Set before applyState, which reads it, and kept so that a later configure decides the same
  // way.
  offerContactSupportOnFailure_ = offerContactSupport;
  state_ = Failed{message};
  applyState();
}

void DownloadProgressView::setContactSupportStatus(const QString& text, const ColorSpec& color, bool contactEnabled) {
  // Written straight to the widgets and not stored, so the next applyState overwrites it.
  subtitleLabel_->setText(text);
  SetupStyle::setTextColor(subtitleLabel_, color);
  contactSupportButton_->setEnabled(contactEnabled);
}

void DownloadProgressView::reset() {
  currentProgress_ = 0;
  ring_->reset();
  state_ = InProgress{};
  applyState();
}

void DownloadProgressView::applyState() {
  const ColorSpec secondary = SetupStyle::system(SystemColor::SecondaryLabel);
  const ColorSpec green = SetupStyle::system(SystemColor::Green);
  if (std::holds_alternative<InProgress>(state_)) {
    titleLabel_->setText(config_.inProgressTitle);
    subtitleLabel_->setText(config_.inProgressSubtitle);
    SetupStyle::setTextColor(subtitleLabel_, secondary);
    statusLabel_->setText(percentText(currentProgress_));
    SetupStyle::setTextColor(statusLabel_, secondary);
    buttonRow_->hide();
    // The error goes first, since setAnimating starts the ring's timer only while no error is set.
    ring_->setShowError(false);
    ring_->setAnimating(true);
  } else if (std::holds_alternative<Completed>(state_)) {
    titleLabel_->setText(config_.completedTitle);
    subtitleLabel_->setText(config_.completedSubtitle);
    SetupStyle::setTextColor(subtitleLabel_, green);
    statusLabel_->setText(QStringLiteral("Ready!"));
    SetupStyle::setTextColor(statusLabel_, green);
    buttonRow_->hide();
    ring_->setShowError(false);
    ring_->setAnimating(false);
    // Fills the ring even when showCompleted is called before the progress reached 1.
    ring_->setProgress(1);
  } else {
    const auto& failed = std::get<Failed>(state_);
    titleLabel_->setText(config_.failedTitle);
    subtitleLabel_->setText(failed.message);
    SetupStyle::setTextColor(subtitleLabel_, SetupStyle::system(SystemColor::Orange));
    statusLabel_->clear();
    retryButton_->show();
    fallbackButton_->setVisible(config_.showFallbackButton);
    // Needs both the configuration and this failure to allow it: with the defaults, false and
    // true, the button stays hidden.
    contactSupportButton_->setVisible(config_.showContactSupportButton && offerContactSupportOnFailure_);
    // setContactSupportStatus may have disabled it after an earlier failure.
    contactSupportButton_->setEnabled(true);
    buttonRow_->show();
    // setAnimating is the call that stops the timer; setShowError only stores the flag and
    // repaints.
    ring_->setAnimating(false);
    ring_->setShowError(true);
  }
}
