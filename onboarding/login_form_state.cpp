/*
 * Drives a two-step sign-in: a validated address goes to the session, a successful answer opens
 * the code step, and the validated code is then sent with the stored address. Each request raises
 * a busy flag and its completion lowers it before reporting the outcome as an event and, where the
 * user must be told, as a hint or message. State changes go through setters that signal only a
 * real change. Completions hold the form weakly, so an answer that arrives after its destruction
 * does nothing.
 */
#include "onboarding/login_form_state.h"

#include "account/user_session_manager.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace {

// Forwards to the shared account session and holds no state, so separate instances from
// userSession() act on the same session.
class UserSessionLogin : public LoginSession {
 public:
  void signUp(const QString& email, Completion completion) override {
    UserSessionManager::shared().signUp(email, std::move(completion));
  }
  void verifyOTP(const QString& email, const QString& otp, Completion completion) override {
    UserSessionManager::shared().verifyOTP(email, otp, std::move(completion));
  }
  void trackEvent(EventType event, const QVariantMap& properties) override {
    UserSessionManager::shared().trackEvent(event, properties);
  }
};

// The error's description goes into the event only; the user sees a fixed, translated message.
QVariantMap errorProperties(const APIError& error) { return {{QStringLiteral("error"), error.errorDescription()}}; }

}  // namespace

std::shared_ptr<LoginSession> LoginSession::userSession() { return std::make_shared<UserSessionLogin>(); }

LoginFormState::LoginFormState(std::shared_ptr<LoginSession> session, QObject* parent)
    : QObject(parent), session_(std::move(session)) {}

bool LoginFormState::isValidEmail(const QString& email) {
  // Built once and reused by later calls. The part after the last dot needs 2 to 64 letters, so a
  // one-letter or numeric ending is refused.
  static const QRegularExpression pattern(
      QRegularExpression::anchoredPattern(QStringLiteral("[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,64}")));
  return pattern.match(email).hasMatch();
}

bool LoginFormState::isWellFormedCode(const QString& code) {
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, code);
  qsizetype count = 0;
  qsizetype start = 0;
  // Each pass takes the text between two grapheme boundaries, so a digit with a combining mark
  // counts once. An empty code has no further boundary and ends with a count of 0.
  while (graphemes.toNextBoundary() != -1) {
    const qsizetype end = graphemes.position();
    // A character is numeric by its first code point (digits of any script,
    // fractions, Roman numerals).
    const auto codePoints = QStringView(code).sliced(start, end - start).toUcs4();
    // A space within the code fails here: verifyOTP trims only the ends, so "123 456" is refused.
    if (codePoints.isEmpty() || !QChar::isNumber(codePoints.first())) return false;
    ++count;
    start = end;
  }
  return count == 6;
}

void LoginFormState::submitEmail() {
  // Normalising comes before validation, so surrounding spaces neither fail the pattern nor reach
  // the session.
  const QString normalised = email_.trimmed().toLower();
  if (normalised.isEmpty()) {
    setErrorMessage(tr("Please enter your email address"));
    if (reportsRefusedAddresses_)
      session_->trackEvent(EventType::emailValidationFailed, {{QStringLiteral("reason"), QStringLiteral("empty")}});
    return;
  }
  if (!isValidEmail(normalised)) {
    setErrorMessage(tr("Please enter a valid email address"));
    if (reportsRefusedAddresses_)
      session_->trackEvent(EventType::emailValidationFailed,
                           {{QStringLiteral("reason"), QStringLiteral("invalid_format")}});
    return;
  }
  // The normalised address is stored because verifyOTP and resendCode send email_ as it stands,
  // without normalising it again.
  setEmail(normalised);
  setErrorMessage(std::nullopt);
  setLoading(true);
  session_->trackEvent(EventType::emailSubmitAttempt, {{QStringLiteral("email"), normalised}});
  session_->signUp(normalised, [self = QPointer(this)](std::expected<void, APIError> result) {
    // The pointer turns null when the form is destroyed, so it must be tested before any member is
    // touched.
    if (!self) return;
    self->setLoading(false);
    if (result) {
      self->session_->trackEvent(EventType::emailSubmitSuccess, {});
      self->setInOTPPhase(true);
      self->setOtpHint(tr("Enter the code sent to ") + self->email_);
    } else {
      self->session_->trackEvent(EventType::emailSubmitError, errorProperties(result.error()));
      self->setErrorMessage(tr("Failed to send code. Please try again."));
    }
  });
}

void LoginFormState::verifyOTP(std::function<void()> onSuccess) {
  const QString code = otp_.trimmed();
  // A code refused by these local checks gives only a message: no event is sent and the busy flag
  // stays down.
  if (code.isEmpty()) {
    setErrorMessage(tr("Please enter the verification code"));
    return;
  }
  if (!isWellFormedCode(code)) {
    setErrorMessage(tr("Please enter a valid 6-digit code"));
    return;
  }
  setErrorMessage(std::nullopt);
  setLoading(true);
  session_->trackEvent(EventType::otpSubmitAttempt, {});
  session_->verifyOTP(email_, code,
                      [self = QPointer(this), onSuccess = std::move(onSuccess)](std::expected<void, APIError> result) {
                        if (!self) return;
                        self->setLoading(false);
                        if (result) {
                          self->session_->trackEvent(EventType::otpSubmitSuccess, {});
                          // Runs last, after the flag and the event, so a callback that destroys
                          // the form leaves no later access to it here.
                          if (onSuccess) onSuccess();
                        } else {
                          self->session_->trackEvent(EventType::otpSubmitError, errorProperties(result.error()));
                          self->setErrorMessage(tr("Invalid or expired code. Please try again."));
                        }
                      });
}

void LoginFormState::resendCode() {
  if (isResending_) return;
  setErrorMessage(std::nullopt);
  setResending(true);
  // The typed code is dropped at once and stays dropped even if the resend fails.
  setOtp(QString());
  session_->trackEvent(EventType::otpResendAttempt, {});
  session_->signUp(email_, [self = QPointer(this)](std::expected<void, APIError> result) {
    if (!self) return;
    self->setResending(false);
    if (result) {
      self->session_->trackEvent(EventType::otpResendSuccess, {});
      self->setOtpHint(tr("A new code has been sent to ") + self->email_);
    } else {
      self->session_->trackEvent(EventType::otpResendError, errorProperties(result.error()));
      self->setErrorMessage(tr("Failed to resend code. Please try again."));
    }
  });
}

// The busy flags are left alone, since the completion of a running request lowers them.
void LoginFormState::returnToEmailStep() {
  setInOTPPhase(false);
  setOtp(QString());
  setOtpHint(QString());
  setErrorMessage(std::nullopt);
}

// The new value is stored before the signal, so a slot reads it back correctly. The equality test
// keeps a two-way binding from echoing the same text forever.
void LoginFormState::setEmail(const QString& email) {
  if (email_ == email) return;
  email_ = email;
  Q_EMIT emailChanged();
}

void LoginFormState::setOtp(const QString& otp) {
  if (otp_ == otp) return;
  otp_ = otp;
  Q_EMIT otpChanged();
}

void LoginFormState::setInOTPPhase(bool value) {
  if (isInOTPPhase_ == value) return;
  isInOTPPhase_ = value;
  Q_EMIT isInOTPPhaseChanged();
}

void LoginFormState::setLoading(bool value) {
  if (isLoading_ == value) return;
  isLoading_ = value;
  Q_EMIT isLoadingChanged();
}

void LoginFormState::setResending(bool value) {
  if (isResending_ == value) return;
  isResending_ = value;
  Q_EMIT isResendingChanged();
}

// Setting the same text again is silent: a second empty submission in a row keeps the shown
// message without a new signal.
void LoginFormState::setErrorMessage(std::optional<QString> message) {
  if (errorMessage_ == message) return;
  errorMessage_ = std::move(message);
  Q_EMIT errorMessageChanged();
}

void LoginFormState::setOtpHint(const QString& hint) {
  if (otpHint_ == hint) return;
  otpHint_ = hint;
  Q_EMIT otpHintChanged();
}
