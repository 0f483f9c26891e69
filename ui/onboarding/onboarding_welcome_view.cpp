/*
 * Takes the user from a welcome page to an email and code sign-in within one widget. Both pages
 * are built at the start and placed by hand, and a single progress value drives their geometry and
 * fading as one gives way to the other. The form's state object owns the email, code, loading and
 * error values: fields and buttons write to it or call it, and its signals bring the result back
 * to the widgets. A verified code completes the view model, which ends the screen.
 */
#include "ui/onboarding/onboarding_welcome_view.h"

#include "account/user_session_manager.h"
#include "core/app_config.h"
#include "onboarding/login_form_state.h"
#include "ui/kit/labels.h"
#include "ui/kit/paste_safe_text_field.h"
#include "ui/kit/theme.h"
#include "ui/onboarding/onboarding_layout.h"
#include "ui/onboarding/onboarding_progress_bar.h"

#include <QDesktopServices>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVariantAnimation>
#include <QVBoxLayout>

namespace {

constexpr int kTotalSteps = 10;
constexpr int kWelcomeProgressBarWidth = 200;
constexpr int kFormWidth = 320;

TokenLabel* fieldLabel(const QString& text, QWidget* parent) {
  return new TokenLabel(text, TypeToken::badgeLabel, colorSpec(ColorToken::textTertiary), 0.6, parent);
}

// The two pages count as separate steps: the welcome page shows step 0 and the sign-in form step
// 1.
QWidget* progressBar(int step, QWidget* parent) {
  auto* bar = new OnboardingProgressBar(step, kTotalSteps, parent);
  bar->setFixedWidth(kWelcomeProgressBarWidth);
  return bar;
}

}  // namespace

// Uses the shared user session; the constructor below accepts another one in its place.
OnboardingWelcomeView::OnboardingWelcomeView(std::shared_ptr<OnboardingViewModel> viewModel, QWidget* parent)
    : OnboardingWelcomeView(std::move(viewModel), LoginSession::userSession(), parent) {}

OnboardingWelcomeView::OnboardingWelcomeView(std::shared_ptr<OnboardingViewModel> viewModel,
                                             std::shared_ptr<LoginSession> session, QWidget* parent)
    : QWidget(parent), viewModel_(std::move(viewModel)), formState_(new LoginFormState(std::move(session), this)) {
  // Later siblings are stacked above earlier ones, so the background has to be created first and
  // the sliding form last. The builders also set the field and button pointers that the
  // connections and the first sync below rely on.
  background_ = new OnboardingBackgroundImage(this);
  welcomeColumn_ = buildBranding(false);
  compactColumn_ = buildBranding(true);
  compactColumn_->hide();
  loginPanel_ = buildSignInPanel();
  loginPanel_->hide();

  // Typed text reaches the state through the fields' own callbacks; these two connections are the
  // way back, so that a change made by the state itself also shows in the field.
  connect(formState_, &LoginFormState::emailChanged, this, [this] { emailField_->setBoundText(formState_->email()); });
  connect(formState_, &LoginFormState::otpChanged, this, [this] { codeField_->setBoundText(formState_->otp()); });
  // One list can hold these signals only while they share the same signature. Since the slot
  // redraws the form from the whole state, it does not matter which of them fires or in what
  // order.
  for (auto signal : {&LoginFormState::isInOTPPhaseChanged, &LoginFormState::isLoadingChanged,
                      &LoginFormState::isResendingChanged, &LoginFormState::errorMessageChanged,
                      &LoginFormState::otpHintChanged}) {
    connect(formState_, signal, this, &OnboardingWelcomeView::syncForm);
  }
  // Only a change into the code step moves the focus, never the first value.
  connect(formState_, &LoginFormState::isInOTPPhaseChanged, this, [this] {
    if (formState_->isInOTPPhase()) codeField_->field()->setFocus(Qt::OtherFocusReason);
  });
  // The builders leave every part of the form visible, so this first pass is what hides the code
  // block, the resend button and the empty error line.
  syncForm();
}

OnboardingWelcomeView::~OnboardingWelcomeView() = default;

// Makes either the full welcome column or the narrower one that stays beside the form. The compact
// one has smaller features and no tagline, button or progress bar, so only the full one sets the
// Get Started pointer. The stretches above and below the content keep it centred vertically.
QWidget* OnboardingWelcomeView::buildBranding(bool compact) {
  auto* column = new QWidget(this);
  column->setObjectName(compact ? QStringLiteral("compactBranding") : QStringLiteral("welcomeBranding"));
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addStretch();

  if (std::optional<QImage> logo = OnboardingLayout::loadLogoMark()) {
    layout->addWidget(new OnboardingLogoMark(std::move(*logo), 64, column), 0, Qt::AlignHCenter);
  } else {
    // Stands in when no logo image can be loaded, so the column never starts with a gap.
    layout->addWidget(new SymbolView("waveform.circle.fill", 48, colorSpec(ColorToken::brand), column), 0, Qt::AlignHCenter);
  }

  layout->addSpacing(int(Spacing::lg));
  auto* title = new TokenLabel(tr("Welcome to Zoved"), TypeToken::title, colorSpec(ColorToken::textPrimary), 0, column);
  title->setFont(OnboardingLayout::displayFont(26, -0.5));
  layout->addWidget(title, 0, Qt::AlignHCenter);
  if (compact) {
    layout->addSpacing(int(Spacing::lg));
  } else {
    layout->addSpacing(int(Spacing::sm));
    auto* tagline = new TokenLabel(tr("Private & fast voice dictation for Linux"), TypeToken::body,
                                   colorSpec(ColorToken::textSecondary), 0, column);
    tagline->setObjectName(QStringLiteral("tagline"));
    layout->addWidget(tagline, 0, Qt::AlignHCenter);
  }

  layout->addSpacing(int(Spacing::xxl));
  auto* features = new QVBoxLayout;
  features->setSpacing(int(Spacing::xl));
  const qreal tile = compact ? 28 : 32;
  for (const auto& feature : OnboardingBrandingPanel::features()) {
    auto* row = new QHBoxLayout;
    row->setSpacing(int(Spacing::md));
    row->addWidget(new SymbolView(feature.icon, compact ? 13 : 14, colorSpec(ColorToken::brand),
                                  {{tile, tile}, Radius::md, colorSpec(ColorToken::brandTint)}, column));
    row->addWidget(new TokenLabel(feature.text, compact ? TypeToken::body : TypeToken::bodyMedium,
                                  colorSpec(ColorToken::textPrimary), 0, column));
    features->addLayout(row);
  }
  layout->addLayout(features);
  // Works only after the layout has been added, because the call looks it up among the parent's
  // items. It keeps the rows at their natural width in the middle instead of spreading them across
  // the column.
  layout->setAlignment(features, Qt::AlignHCenter);
  layout->addStretch();

  if (compact) {
    // With no footer here, this fixed space keeps the centred content clear of the bottom edge.
    layout->addSpacing(int(OnboardingLayout::bottomStripHeight));
  } else {
    auto* footer = new QVBoxLayout;
    footer->setSpacing(int(Spacing::xl));
    getStarted_ = new OnboardingPrimaryButton(tr("Get Started"), true, false, 200, [this] { onGetStarted(); }, column);
    footer->addWidget(getStarted_, 0, Qt::AlignHCenter);
    footer->addWidget(progressBar(0, column), 0, Qt::AlignHCenter);
    layout->addLayout(footer);
    layout->addSpacing(int(Spacing::xxl));
  }
  return column;
}

// Builds the form with the parts of both steps in place. Which of them show, and with what text,
// is left to the sync method, so a new part that depends on the step has to be handled there as
// well.
QWidget* OnboardingWelcomeView::buildSignInPanel() {
  auto* panel = new OnboardingPanelSurface(this);
  panel->setObjectName(QStringLiteral("signInPanel"));
  auto* outer = new QVBoxLayout(panel);
  outer->setContentsMargins(0, 0, 0, int(Spacing::xxl));
  outer->setSpacing(0);
  outer->addStretch();

  auto* content = new QWidget(panel);
  // With the width fixed, a long hint or error wraps and grows downwards rather than widening the
  // form.
  content->setFixedWidth(kFormWidth);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(int(Spacing::xxl));

  auto* header = new QVBoxLayout;
  header->setSpacing(int(Spacing::xxs));
  auto* heading = new TokenLabel(tr("Login or Sign Up"), TypeToken::title, colorSpec(ColorToken::textPrimary), 0, content);
  heading->setFont(OnboardingLayout::displayFont(22, -0.4));
  header->addWidget(heading);
  header->addWidget(
      new TokenLabel(tr("Get started with your email"), TypeToken::caption, colorSpec(ColorToken::textSecondary), 0, content));
  column->addLayout(header);

  auto* form = new QVBoxLayout;
  form->setSpacing(int(Spacing::lg));

  auto* emailBlock = new QVBoxLayout;
  emailBlock->setSpacing(int(Spacing::xxs));
  emailBlock->addWidget(fieldLabel(tr("EMAIL"), content));
  emailField_ = new PasteableTextFieldWrapper(QStringLiteral("you@example.com"), false, true,
                                              OnboardingLayout::systemFont(14), [this] { onEmailReturn(); }, content);
  emailField_->setObjectName(QStringLiteral("emailField"));
  emailField_->field()->setAccessibleName(tr("Email"));
  emailField_->onTextChanged = [this](const QString& text) { formState_->setEmail(text); };
  emailBlock->addWidget(emailField_);
  form->addLayout(emailBlock);

  // Label, field and hint share one container, so a single visibility call switches the whole code
  // step.
  codeBlock_ = new QWidget(content);
  auto* codeLayout = new QVBoxLayout(codeBlock_);
  codeLayout->setContentsMargins(0, 0, 0, 0);
  codeLayout->setSpacing(int(Spacing::xxs));
  codeLayout->addWidget(fieldLabel(tr("VERIFICATION CODE"), codeBlock_));
  codeField_ = new PasteableTextFieldWrapper(tr("Enter 6-digit code"), true, true, OnboardingLayout::systemFont(14),
                                             [this] { verify(); }, codeBlock_);
  codeField_->setObjectName(QStringLiteral("codeField"));
  codeField_->field()->setAccessibleName(tr("Verification code"));
  codeField_->onTextChanged = [this](const QString& text) { formState_->setOtp(text); };
  codeLayout->addWidget(codeField_);
  otpHint_ = new TokenLabel(QString(), TypeToken::micro, colorSpec(ColorToken::textTertiary), 0, codeBlock_);
  otpHint_->setWordWrap(true);
  codeLayout->addWidget(otpHint_);
  form->addWidget(codeBlock_);

  error_ = new TokenLabel(QString(), TypeToken::caption, colorSpec(ColorToken::semanticError), 0, content);
  error_->setObjectName(QStringLiteral("errorLine"));
  error_->setWordWrap(true);
  form->addWidget(error_);

  auto* actions = new QVBoxLayout;
  actions->setSpacing(int(Spacing::md));
  primary_ = new OnboardingPrimaryButton(tr("Continue"), true, false, std::nullopt, [this] { onPrimary(); }, content);
  actions->addWidget(primary_);
  resend_ = new PointerTextButton(tr("Resend Code"), TypeToken::caption, colorSpec(ColorToken::brand),
                                  QSizeF(Spacing::sm, Spacing::xxs), content);
  // Nothing is updated here: the state's resending signal leads to the sync method, which changes
  // the button.
  connect(resend_, &QAbstractButton::clicked, this, [this] { formState_->resendCode(); });
  actions->addWidget(resend_, 0, Qt::AlignHCenter);
  sendNote_ = new TokenLabel(tr("We'll send a verification code to your email"), TypeToken::micro,
                             colorSpec(ColorToken::textTertiary), 0, content);
  actions->addWidget(sendNote_, 0, Qt::AlignHCenter);
  form->addLayout(actions);
  column->addLayout(form);

  auto* legal = new QHBoxLayout;
  legal->setSpacing(int(Spacing::xxs));
  legal->addStretch();
  legal->addWidget(
      new TokenLabel(tr("By continuing, you agree to our"), TypeToken::micro, colorSpec(ColorToken::textTertiary), 0, content));
  terms_ = new PointerTextButton(tr("Terms"), TypeToken::micro, colorSpec(ColorToken::textSecondary), {}, content);
  connect(terms_, &QAbstractButton::clicked, this,
          [this] { openLegalPage(QStringLiteral("terms"), QStringLiteral("/terms")); });
  legal->addWidget(terms_);
  legal->addWidget(new TokenLabel(tr("and"), TypeToken::micro, colorSpec(ColorToken::textTertiary), 0, content));
  privacy_ = new PointerTextButton(tr("Privacy Policy"), TypeToken::micro, colorSpec(ColorToken::textSecondary), {}, content);
  connect(privacy_, &QAbstractButton::clicked, this,
          [this] { openLegalPage(QStringLiteral("privacy"), QStringLiteral("/privacy")); });
  legal->addWidget(privacy_);
  legal->addStretch();
  column->addLayout(legal);

  outer->addWidget(content, 0, Qt::AlignHCenter);
  outer->addStretch();
  outer->addWidget(progressBar(1, panel), 0, Qt::AlignHCenter);
  return panel;
}

// Shows what the form's state says: which step, what may be edited, the
// busy button, the one error.
void OnboardingWelcomeView::syncForm() {
  const LoginFormState& form = *formState_;
  const bool codeStep = form.isInOTPPhase();
  // The email is locked for the whole code step, so the address cannot change after a code was
  // requested for it. For example, while a code is being resent and nothing is loading, the email
  // is locked, the code can be edited, Verify stays available and the resend button reads
  // "Sending..." and is disabled.
  emailField_->setFieldEnabled(!codeStep && !form.isLoading());
  codeBlock_->setVisible(codeStep);
  codeField_->setFieldEnabled(!form.isLoading());
  otpHint_->setText(form.otpHint());
  error_->setVisible(form.errorMessage().has_value());
  // An absent error also clears the text, so an old message is not left in the hidden label.
  error_->setText(form.errorMessage().value_or(QString()));
  primary_->setText(codeStep ? tr("Verify") : tr("Continue"));
  primary_->setLoading(form.isLoading());
  resend_->setVisible(codeStep);
  resend_->setText(form.isResending() ? tr("Sending...") : tr("Resend Code"));
  resend_->setEnabled(!form.isLoading() && !form.isResending());
  // The two captions differ in width, so the layout is told to ask for the button's size again.
  resend_->updateGeometry();
  sendNote_->setVisible(!codeStep);
}

void OnboardingWelcomeView::onGetStarted() {
  // A second click while the welcome fades out changes nothing.
  if (phase_ != Phase::welcome) return;
  UserSessionManager::shared().trackEvent(EventType::onboardingWelcomeGetStartedClicked);
  // Called between the two events so that the click is recorded before the switch and the sign-in
  // view after it.
  showSignInPhase(true);
  UserSessionManager::shared().trackEvent(EventType::onboardingSigninViewLoaded);
}

// Goes one way: once in the login phase, further calls return at once. Without animation it jumps
// straight to the final layout.
void OnboardingWelcomeView::showSignInPhase(bool animated) {
  if (phase_ == Phase::login) return;
  // Set before the animation starts, so a click during the fade already meets the new phase.
  phase_ = Phase::login;
  compactColumn_->show();
  loginPanel_->show();
  if (animated) {
    // The welcome side fades out while the compact side and the form fade
    // in; the effects live only as long as the animation.
    auto fade = [](QWidget* widget, qreal opacity) {
      auto* effect = new QGraphicsOpacityEffect(widget);
      effect->setOpacity(opacity);
      // The widget owns its effect and deletes it when another or none is set, which is why the
      // animation holds these effects through guarded pointers that turn null.
      widget->setGraphicsEffect(effect);
      return effect;
    };
    QPointer<QGraphicsOpacityEffect> outgoing = fade(welcomeColumn_, 1);
    QPointer<QGraphicsOpacityEffect> incoming = fade(compactColumn_, 0);
    QPointer<QGraphicsOpacityEffect> panel = fade(loginPanel_, 0);
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(animationMilliseconds);
    // A well-damped spring: fast out, settling without a visible bounce.
    animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation, &QVariantAnimation::valueChanged, this, [=, this](const QVariant& value) {
      // Opacity and geometry follow the same value, so the fade and the slide cannot drift apart.
      // At 0.25 the welcome column has opacity 0.75 and the other two 0.25.
      progress_ = value.toReal();
      if (outgoing) outgoing->setOpacity(1 - progress_);
      if (incoming) incoming->setOpacity(progress_);
      if (panel) panel->setOpacity(progress_);
      layoutForProgress();
    });
    connect(animation, &QVariantAnimation::finished, this, [this] {
      // The welcome column keeps the geometry of the whole view, so it is hidden rather than left
      // there fully transparent. Clearing the effects deletes them and lets the remaining widgets
      // paint directly again.
      welcomeColumn_->hide();
      for (QWidget* widget : {welcomeColumn_, compactColumn_, loginPanel_}) widget->setGraphicsEffect(nullptr);
    });
    animation_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
  } else {
    welcomeColumn_->hide();
    progress_ = 1;
  }
  layoutForProgress();
  emailField_->field()->setFocus(Qt::OtherFocusReason);
}

void OnboardingWelcomeView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // This widget has no layout, so its children follow a new size only through this call.
  layoutForProgress();
}

// Keeps the right edge of the branding and the left edge of the form together at every progress
// value. If the view is 1000 wide and the left share is 400, then at 0.5 the branding is 1000 -
// 600 * 0.5 = 700 wide and the form starts at 400 + 600 * 0.5 = 700. At 0 the form lies just
// outside the view; at 1 it starts at 400.
void OnboardingWelcomeView::layoutForProgress() {
  const qreal w = width();
  const int h = height();
  background_->setGeometry(rect());
  welcomeColumn_->setGeometry(rect());
  const qreal left = w * OnboardingLayout::leftPanelFraction;
  // The branding narrows from the whole width to the left share while the
  // form slides in from the trailing edge.
  compactColumn_->setGeometry(0, 0, qRound(w - (w - left) * progress_), h);
  const int panelX = qRound(left + (w - left) * (1 - progress_));
  // The width does not depend on the progress, so the form slides without being laid out anew.
  // Subtracting rounded edges makes it end exactly at the view's edge: with a width of 1001 and a
  // left share of 400.5, it starts at 401 and is 600 wide, while rounding 600.5 directly would
  // give 601, one pixel too many.
  loginPanel_->setGeometry(panelX, 0, qRound(w) - qRound(left), h);
}

// Return submits the address only in the email step. Once a code is awaited it just moves the
// focus to the code field, so no second request is sent.
void OnboardingWelcomeView::onEmailReturn() {
  if (formState_->isInOTPPhase()) {
    codeField_->field()->setFocus(Qt::OtherFocusReason);
  } else {
    formState_->submitEmail();
  }
}

// Tests the same phase as the button's caption does, so what it does matches what it says.
void OnboardingWelcomeView::onPrimary() {
  if (formState_->isInOTPPhase()) {
    verify();
  } else {
    formState_->submitEmail();
  }
}

void OnboardingWelcomeView::verify() {
  // The form drops the completion if it is gone; the view model is shared.
  formState_->verifyOTP([viewModel = viewModel_] {
    if (viewModel) viewModel->complete();
  });
}

// The link name only labels the event, while the path selects the page.
void OnboardingWelcomeView::openLegalPage(const QString& link, const QString& path) {
  UserSessionManager::shared().trackEvent(EventType::legalLinkClicked, {{QStringLiteral("link"), link}});
  QUrl url = AppConfig::websiteURL();
  // Replaces just the path, so the scheme and host stay those of the configured website.
  url.setPath(AppConfig::derivedURL(url.path(), path));
  QDesktopServices::openUrl(url);
}
