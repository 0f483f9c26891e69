/*
 * Signs a user in with an email address and a one-time code, in two steps on one card.
 * LoginFormState holds the step, the loading state and the messages; its signals drive the views,
 * and the button handlers only feed it text and submit. Resending a code goes around the form
 * straight to the session, so that handler manages the busy state and its messages itself. The
 * form's requests pass through a wrapper that logs their outcome, and callbacks that may end late
 * check that the screen still exists.
 */
#include "ui/classic/signup_screen.h"

#include "account/user_session_manager.h"
#include "core/event_type.h"
#include "onboarding/login_form_state.h"
#include "platform/base/log.h"
#include "ui/classic/classic_style.h"
#include "ui/kit/focus_ring.h"
#include "ui/kit/paste_safe_text_field.h"
#include "ui/meetings/meet_summary_status_views.h"
#include "core/onboarding_flow_config.h"
#include "ui/setup/setup_cards.h"
#include "ui/setup/setup_style.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <initializer_list>
#include <iterator>

namespace {

const Log& signupScreenLog() {
  static const Log log(QStringLiteral("SignupScreen"));
  return log;
}

// The form's account calls with their outcomes logged as the screen's own.
class SignupScreenLoggedSession final : public LoginSession {
 public:
  explicit SignupScreenLoggedSession(std::shared_ptr<LoginSession> inner) : inner_(std::move(inner)) {}

  void signUp(const QString& email, Completion completion) override {
    // The completion moves into the lambda because the request may end after this call has
    // returned. Logging comes first, since the result is moved away on the last line.
    inner_->signUp(email, [completion = std::move(completion)](std::expected<void, APIError> result) {
      if (result) {
        signupScreenLog().info(QStringLiteral("Verification code sent"));
      } else {
        signupScreenLog().error(QStringLiteral("Failed to send OTP: ") + result.error().errorDescription());
      }
      completion(std::move(result));
    });
  }
  void verifyOTP(const QString& email, const QString& otp, Completion completion) override {
    inner_->verifyOTP(email, otp, [completion = std::move(completion)](std::expected<void, APIError> result) {
      if (result) {
        signupScreenLog().info(QStringLiteral("Verification code accepted"));
      } else {
        signupScreenLog().error(QStringLiteral("OTP verification failed: ") + result.error().errorDescription());
      }
      completion(std::move(result));
    });
  }
  // Passed on without a log line; only the two requests are logged.
  void trackEvent(EventType event, const QVariantMap& properties) override { inner_->trackEvent(event, properties); }

 private:
  std::shared_ptr<LoginSession> inner_;
};

// The card's room on either side, which the shake moves it within.
constexpr int kSignupShakeRoom = 20;
constexpr int kSignupCardWidth = 340;

QLabel* signupLabel(const QString& text, const QFont& font, SystemColor color, QWidget* parent) {
  QLabel* label = ClassicStyle::label(text, font, color, parent);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  return label;
}

PasteableTextField* signupField(const QString& placeholder, const QString& accessibleName, QWidget* parent) {
  auto* field = new PasteableTextField(parent);
  field->setPlaceholderText(placeholder);
  field->setAccessibleName(accessibleName);
  field->setFont(SetupStyle::font(14));
  field->setFixedHeight(28);
  return field;
}

}  // namespace

SignupScreen::SignupScreen(QWidget* parent) : SignupScreen(LoginSession::userSession(), parent) {}

// form_ is built from session_, not from the parameter, which has been moved from by then.
// session_ must therefore be declared ahead of form_. The screen keeps the unwrapped session for
// its own events and for resending.
SignupScreen::SignupScreen(std::shared_ptr<LoginSession> session, QWidget* parent)
    : ClassicOnboardingScreen(parent),
      session_(std::move(session)),
      form_(new LoginFormState(std::make_shared<SignupScreenLoggedSession>(session_), this)) {
  form_->setReportsRefusedAddresses(false);
  // Must come before the connections, whose handlers use the views without null checks.
  buildViews();

  connect(form_, &LoginFormState::isLoadingChanged, this, [this] { setBusy(form_->isLoading()); });
  connect(form_, &LoginFormState::isInOTPPhaseChanged, this, [this] {
    if (form_->isInOTPPhase()) showCodeStep();
  });
  connect(form_, &LoginFormState::otpHintChanged, this, [this] { otpHintLabel_->setText(form_->otpHint()); });
  // Messages of requests that end later; refusals are shown where they happen.
  connect(form_, &LoginFormState::errorMessageChanged, this, [this] {
    if (form_->errorMessage()) showError(*form_->errorMessage());
  });
  signupScreenLog().debug(QStringLiteral("SignupScreen loaded"));
}

SignupScreen::~SignupScreen() = default;

QString SignupScreen::screenId() const { return QString(OnboardingFlowConfig::ScreenID::signup); }

QString SignupScreen::displayName() const { return QStringLiteral("Sign Up"); }

// Asks the shared session manager rather than session_ or the form, so a user who is already
// signed in can proceed without going through the steps.
bool SignupScreen::canProceed() const { return UserSessionManager::shared().isAuthenticated(); }

bool SignupScreen::isInOTPPhase() const { return form_->isInOTPPhase(); }

QString SignupScreen::currentEmail() const { return currentEmail_; }

bool SignupScreen::isShaking() const { return shake_->state() == QAbstractAnimation::Running; }

void SignupScreen::buildViews() {
  scrollView_ = new QScrollArea(this);
  auto* contentView = new QWidget;
  ClassicStyle::fillWithScrollArea(this, scrollView_, contentView);
  auto* page = new QVBoxLayout(contentView);
  page->setContentsMargins(0, 60, 0, 30);
  page->setSpacing(0);
  brandingHeader_ = new BrandingHeaderView(contentView);
  brandingHeader_->setFixedHeight(70);
  page->addWidget(brandingHeader_, 0, Qt::AlignHCenter);
  page->addSpacing(80);

  // The card sits in a host with room on both sides for its shake.
  cardHost_ = new QWidget(contentView);
  // 340 + 2 * 20 = 380 pixels, a fixed width, so the shake moves the card without shifting the
  // rest of the page.
  cardHost_->setFixedWidth(kSignupCardWidth + 2 * kSignupShakeRoom);
  auto* hostLayout = new QHBoxLayout(cardHost_);
  hostLayout->setContentsMargins(kSignupShakeRoom, 0, kSignupShakeRoom, 0);
  cardView_ = new QWidget(cardHost_);
  cardView_->setFixedWidth(kSignupCardWidth);
  hostLayout->addWidget(cardView_);
  page->addWidget(cardHost_, 0, Qt::AlignHCenter);
  page->addStretch(1);

  // The form, with the spinner over its middle.
  auto* cardGrid = new QGridLayout(cardView_);
  cardGrid->setContentsMargins(0, 0, 0, 0);
  auto* form = new QWidget(cardView_);
  cardGrid->addWidget(form, 0, 0);
  auto* column = new QVBoxLayout(form);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  headerLabel_ = signupLabel(tr("Login or Sign Up"), SetupStyle::font(18, QFont::DemiBold), SystemColor::Label, form);
  column->addWidget(headerLabel_);
  column->addSpacing(28);

  emailInputField_ = signupField(tr("Enter your email"), tr("Email address"), form);
  // Only a newline is taken as Continue and reported with true; other commands return false.
  emailInputField_->commandHandler = [this](PasteSafeRules::TextCommand command) {
    if (command != PasteSafeRules::TextCommand::insertNewline) return false;
    continueClicked();
    return true;
  };
  column->addWidget(emailInputField_);
  column->addSpacing(16);

  continueButton_ = ClassicStyle::button(tr("Continue"), 0, form);
  connect(continueButton_, &QPushButton::clicked, this, &SignupScreen::continueClicked);
  column->addWidget(continueButton_);

  // The code step takes the Continue button's place.
  otpContainerView_ = new QWidget(form);
  auto* otpColumn = new QVBoxLayout(otpContainerView_);
  otpColumn->setContentsMargins(0, 0, 0, 0);
  otpColumn->setSpacing(0);
  otpInputField_ = signupField(tr("Enter 6-digit code"), tr("Verification code"), otpContainerView_);
  otpInputField_->commandHandler = [this](PasteSafeRules::TextCommand command) {
    if (command != PasteSafeRules::TextCommand::insertNewline) return false;
    verifyClicked();
    return true;
  };
  otpColumn->addWidget(otpInputField_);
  otpColumn->addSpacing(8);
  otpHintLabel_ =
      signupLabel(QString(), SetupStyle::font(13, QFont::Light), SystemColor::SecondaryLabel, otpContainerView_);
  otpHintLabel_->setWordWrap(true);
  otpColumn->addWidget(otpHintLabel_);
  otpColumn->addSpacing(16);
  verifyButton_ = ClassicStyle::button(tr("Verify"), 0, otpContainerView_);
  connect(verifyButton_, &QPushButton::clicked, this, &SignupScreen::verifyClicked);
  otpColumn->addWidget(verifyButton_);
  otpColumn->addSpacing(12);
  resendCodeButton_ = new QPushButton(tr("Resend Code"), otpContainerView_);
  resendCodeButton_->setFlat(true);
  resendCodeButton_->setAutoDefault(false);
  resendCodeButton_->setCursor(Qt::PointingHandCursor);
  // The style draws a flat button alike with and without the focus.
  FocusRing::paintOver(resendCodeButton_);
  SetupStyle::setTextColor(resendCodeButton_, SetupStyle::system(SystemColor::Link));
  connect(resendCodeButton_, &QPushButton::clicked, this, &SignupScreen::resendCodeClicked);
  otpColumn->addWidget(resendCodeButton_, 0, Qt::AlignHCenter);
  // Starts hidden, so the email step shows first. showCodeStep() reveals the container, and the
  // buttons and field inside it follow without being shown one by one.
  otpContainerView_->hide();
  column->addWidget(otpContainerView_);

  emailHintBox_ = new QWidget(form);
  auto* hintLayout = new QVBoxLayout(emailHintBox_);
  hintLayout->setContentsMargins(0, 20, 0, 0);
  emailHintLabel_ = signupLabel(tr("We'll send a verification code to your email"), SetupStyle::font(13, QFont::Light),
                                SystemColor::SecondaryLabel, emailHintBox_);
  emailHintLabel_->setWordWrap(true);
  // At most two lines.
  emailHintLabel_->setMaximumHeight(2 * emailHintLabel_->fontMetrics().lineSpacing() + 2);
  hintLayout->addWidget(emailHintLabel_);
  column->addWidget(emailHintBox_);
  column->addSpacing(12);

  errorLabel_ = signupLabel(QString(), SetupStyle::font(14, QFont::Medium), SystemColor::Red, form);
  errorLabel_->setWordWrap(true);
  errorLabel_->hide();
  column->addWidget(errorLabel_);
  column->addStretch(1);

  progressIndicator_ = new MeetActivityIndicator(cardView_);
  progressIndicator_->setFixedSize(32, 32);
  progressIndicator_->setAccessibleName(tr("Working"));
  progressIndicator_->hide();
  // Shares cell 0, 0 with the form, which lays the spinner over it and takes no extra room.
  cardGrid->addWidget(progressIndicator_, 0, 0, Qt::AlignCenter);

  // Each error shakes the card: 0.6 s, linear, through these offsets.
  shake_ = new QVariantAnimation(this);
  shake_->setDuration(600);
  shake_->setEasingCurve(QEasingCurve::Linear);
  static constexpr int offsets[] = {-20, 20, -20, 20, -10, 10, -5, 5, 0};
  // Nine offsets make eight steps of 600 / 8 = 75 ms. Offset i sits at i / 8, so the first is at
  // 0.0 and the last at 1.0; the cast to double keeps the division from truncating to 0. The list
  // has to end with 0, or the card would come to rest off centre.
  constexpr int kSteps = static_cast<int>(std::size(offsets)) - 1;
  for (int i = 0; i <= kSteps; ++i) shake_->setKeyValueAt(double(i) / kSteps, offsets[i]);
  connect(shake_, &QVariantAnimation::valueChanged, this, [hostLayout](const QVariant& value) {
    const int dx = value.toInt();
    // What one margin gains the other loses, so the sum stays 40 and the card keeps its width. An
    // offset of -20 gives 0 and 40, one of 20 gives 40 and 0. Offsets must not exceed
    // kSignupShakeRoom, or a margin would turn negative.
    hostLayout->setContentsMargins(kSignupShakeRoom + dx, 0, kSignupShakeRoom - dx, 0);
  });

  // Links both steps into one chain. Tab passes over hidden controls, so the order holds in either
  // step.
  setTabOrder(emailInputField_, continueButton_);
  setTabOrder(continueButton_, otpInputField_);
  setTabOrder(otpInputField_, verifyButton_);
  setTabOrder(verifyButton_, resendCodeButton_);
}

// Coming back in the middle of the code step starts again from the email address.
void SignupScreen::willAppear() {
  session_->trackEvent(EventType::onboardingSigninViewLoaded, {});
  if (form_->isInOTPPhase()) resetToEmailPhase();
}

void SignupScreen::willDisappear() { hideError(); }

// After submitEmail() the form is either loading, meaning the address was taken, or holds a
// message. Only a taken address is kept in currentEmail_, which is what a later resend uses.
void SignupScreen::continueClicked() {
  hideError();
  form_->setEmail(emailInputField_->text());
  form_->submitEmail();
  if (form_->isLoading()) {
    currentEmail_ = form_->email();
  } else if (form_->errorMessage()) {
    // A refused address: the same message twice does not signal.
    showError(*form_->errorMessage());
  }
}

// The screen completes only through the callback given to verifyOTP(). If the form is not loading
// right after the call, a message it holds is a refusal and is shown here, because an unchanged
// message would emit no signal.
void SignupScreen::verifyClicked() {
  hideError();
  form_->setOtp(otpInputField_->text());
  QPointer<SignupScreen> self(this);
  form_->verifyOTP([self] {
    if (self) self->runOnComplete();
  });
  if (!form_->isLoading() && form_->errorMessage()) showError(*form_->errorMessage());
}

// Uses currentEmail_, the address the first code went to, rather than the text of the field. The
// form does not see this request, so its step and loading state stay as they were.
void SignupScreen::resendCodeClicked() {
  hideError();
  setBusy(true);
  session_->trackEvent(EventType::otpResendAttempt, {});
  QPointer<SignupScreen> self(this);
  session_->signUp(currentEmail_, [self](std::expected<void, APIError> result) {
    if (!self) return;
    // Runs for both outcomes, ahead of either message; without it the fields and buttons would
    // stay disabled after a failed resend.
    self->setBusy(false);
    if (result) {
      signupScreenLog().info(QStringLiteral("Verification code sent again"));
      // Written to the label directly, so the next hint from the form replaces it.
      self->otpHintLabel_->setText(tr("A new code has been sent to your email"));
    } else {
      signupScreenLog().error(QStringLiteral("Failed to resend OTP: ") + result.error().errorDescription());
      self->showError(tr("Failed to resend code. Please try again."));
    }
  });
}

void SignupScreen::keyPressEvent(QKeyEvent* event) {
  // Return presses whichever of Continue and Verify is showing.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // isVisibleTo(this) also counts hidden parents, so Verify is not seen while otpContainerView_
    // is hidden. While a request runs both buttons are disabled, and the key goes on to the base
    // class.
    if (continueButton_->isVisibleTo(this) && continueButton_->isEnabled()) {
      continueClicked();
      return;
    }
    if (verifyButton_->isVisibleTo(this) && verifyButton_->isEnabled()) {
      verifyClicked();
      return;
    }
  }
  ClassicOnboardingScreen::keyPressEvent(event);
}

void SignupScreen::setBusy(bool busy) {
  busy_ = busy;
  progressIndicator_->setVisible(busy);
  // The spinner overlaps the form, so it has to be on top to be seen.
  progressIndicator_->raise();
  for (QWidget* control :
       std::initializer_list<QWidget*>{continueButton_, verifyButton_, emailInputField_, otpInputField_}) {
    control->setEnabled(!busy);
  }
}

void SignupScreen::showError(const QString& message) {
  errorLabel_->setText(message);
  errorLabel_->show();
  // start() does nothing on a running animation. Stopping first lets a second error within the 0.6
  // s shake the card again from the beginning.
  shake_->stop();
  shake_->start();
}

// Hides the label only; the form keeps its own message, which is why the click handlers look at it
// again after submitting.
void SignupScreen::hideError() { errorLabel_->hide(); }

// The email stays in view, greyed and read-only, so the user can see where the code went. The hint
// is copied from the form here as well, which covers a hint that was set without a signal at this
// point.
void SignupScreen::showCodeStep() {
  continueButton_->hide();
  emailHintBox_->hide();
  emailInputField_->setReadOnly(true);
  SetupStyle::setTextColor(emailInputField_, SetupStyle::system(SystemColor::SecondaryLabel));
  otpHintLabel_->setText(form_->otpHint());
  otpContainerView_->show();
  // Focus is taken only in a visible window.
  if (window()->isVisible()) otpInputField_->setFocus();
}

// Undoes showCodeStep() by hand, because the handler for isInOTPPhaseChanged acts only on entering
// the code step. The typed email stays in its field for editing, while the code and the remembered
// address are dropped.
void SignupScreen::resetToEmailPhase() {
  form_->returnToEmailStep();
  continueButton_->show();
  emailHintBox_->show();
  emailInputField_->setReadOnly(false);
  SetupStyle::setTextColor(emailInputField_, SetupStyle::system(SystemColor::Label));
  otpContainerView_->hide();
  otpInputField_->clear();
  currentEmail_.clear();
  hideError();
}
