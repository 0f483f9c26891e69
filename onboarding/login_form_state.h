#pragma once

#include "account/api_error.h"
#include "core/event_type.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

// The account calls the sign-in form makes. Completions arrive on the main
// thread.
class LoginSession {
 public:
  using Completion = std::function<void(std::expected<void, APIError>)>;

  virtual ~LoginSession() = default;
  // Sends a one-time code; the same request signs up a new address.
  virtual void signUp(const QString& email, Completion completion) = 0;
  // Checks the code; on success the session is signed in before the completion runs.
  virtual void verifyOTP(const QString& email, const QString& otp, Completion completion) = 0;
  virtual void trackEvent(EventType event, const QVariantMap& properties) = 0;

  // The shared account session.
  static std::shared_ptr<LoginSession> userSession();
};

// The two-step sign-in form: an e-mail address gets a one-time code, the code
// signs the user in. Holds no token; nothing of it outlives the screen.
class LoginFormState : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
  Q_PROPERTY(QString otp READ otp WRITE setOtp NOTIFY otpChanged)
  Q_PROPERTY(bool isInOTPPhase READ isInOTPPhase NOTIFY isInOTPPhaseChanged)
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
  Q_PROPERTY(bool isResending READ isResending NOTIFY isResendingChanged)
  Q_PROPERTY(QString otpHint READ otpHint NOTIFY otpHintChanged)

 public:
  explicit LoginFormState(std::shared_ptr<LoginSession> session = LoginSession::userSession(),
                          QObject* parent = nullptr);

  const QString& email() const { return email_; }
  void setEmail(const QString& email);
  const QString& otp() const { return otp_; }
  void setOtp(const QString& otp);
  bool isInOTPPhase() const { return isInOTPPhase_; }
  bool isLoading() const { return isLoading_; }
  bool isResending() const { return isResending_; }
  const std::optional<QString>& errorMessage() const { return errorMessage_; }
  const QString& otpHint() const { return otpHint_; }

  // Validates the address and asks for a code to be sent to its normalised form.
  void submitEmail();
  // Validates the code and asks the service to check it; `onSuccess` runs once
  // the user is signed in, and never if the form is gone by then.
  void verifyOTP(std::function<void()> onSuccess);
  // Sends a new code to the same address; ignored while one is in flight.
  void resendCode();
  // Back to the e-mail step: the code, its hint and the message cleared, the
  // address kept. A request in flight still completes.
  void returnToEmailStep();
  // Whether a refused address sends "email_validation_failed" (it does unless
  // turned off).
  void setReportsRefusedAddresses(bool reports) { reportsRefusedAddresses_ = reports; }

  // Whole-string match of the address pattern.
  static bool isValidEmail(const QString& email);
  // Exactly six user-perceived characters, each one numeric.
  static bool isWellFormedCode(const QString& code);

 Q_SIGNALS:
  void emailChanged();
  void otpChanged();
  void isInOTPPhaseChanged();
  void isLoadingChanged();
  void isResendingChanged();
  void errorMessageChanged();
  void otpHintChanged();

 private:
  void setInOTPPhase(bool value);
  void setLoading(bool value);
  void setResending(bool value);
  void setErrorMessage(std::optional<QString> message);
  void setOtpHint(const QString& hint);

  std::shared_ptr<LoginSession> session_;
  QString email_;
  QString otp_;
  bool isInOTPPhase_ = false;
  bool isLoading_ = false;
  bool isResending_ = false;
  std::optional<QString> errorMessage_;
  QString otpHint_;
  bool reportsRefusedAddresses_ = true;
};
