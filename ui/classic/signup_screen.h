#pragma once

#include "ui/classic/classic_screen.h"

#include <memory>

class BrandingHeaderView;
class LoginFormState;
class LoginSession;
class MeetActivityIndicator;
class PasteableTextField;
class QLabel;
class QPushButton;
class QScrollArea;
class QVariantAnimation;

// The classic sign-in: an e-mail address gets a six-digit code, the code
// signs the user in and completes the screen. The address and code rules,
// texts and events are the sign-in form's (LoginFormState); a resend only
// reports its attempt, and every showing starts again at the e-mail step.
class SignupScreen final : public ClassicOnboardingScreen {
  Q_OBJECT

 public:
  explicit SignupScreen(QWidget* parent = nullptr);
  // Over a given account session (the shared one by default).
  explicit SignupScreen(std::shared_ptr<LoginSession> session, QWidget* parent = nullptr);
  ~SignupScreen() override;

  QString screenId() const override;
  QString displayName() const override;
  bool canGoBack() const override { return false; }
  // Whether the account session is signed in.
  bool canProceed() const override;
  void willAppear() override;
  void willDisappear() override;

  // The three buttons' actions.
  void continueClicked();
  void verifyClicked();
  void resendCodeClicked();

  bool isInOTPPhase() const;
  bool isBusy() const { return busy_; }
  // The address the code was asked for; empty in the e-mail step.
  QString currentEmail() const;
  bool isShaking() const;

  PasteableTextField* emailInputField() const { return emailInputField_; }
  PasteableTextField* otpInputField() const { return otpInputField_; }
  QPushButton* continueButton() const { return continueButton_; }
  QPushButton* verifyButton() const { return verifyButton_; }
  QPushButton* resendCodeButton() const { return resendCodeButton_; }
  QLabel* emailHintLabel() const { return emailHintLabel_; }
  QLabel* otpHintLabel() const { return otpHintLabel_; }
  QLabel* errorLabel() const { return errorLabel_; }
  QWidget* otpContainerView() const { return otpContainerView_; }
  MeetActivityIndicator* progressIndicator() const { return progressIndicator_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void buildViews();
  void setBusy(bool busy);
  void showError(const QString& message);
  void hideError();
  void showCodeStep();
  void resetToEmailPhase();

  std::shared_ptr<LoginSession> session_;
  LoginFormState* form_;
  bool busy_ = false;
  QString currentEmail_;

  QScrollArea* scrollView_ = nullptr;
  BrandingHeaderView* brandingHeader_ = nullptr;
  QWidget* cardHost_ = nullptr;
  QWidget* cardView_ = nullptr;
  QLabel* headerLabel_ = nullptr;
  PasteableTextField* emailInputField_ = nullptr;
  QPushButton* continueButton_ = nullptr;
  QWidget* emailHintBox_ = nullptr;
  QLabel* emailHintLabel_ = nullptr;
  QWidget* otpContainerView_ = nullptr;
  PasteableTextField* otpInputField_ = nullptr;
  QPushButton* verifyButton_ = nullptr;
  QLabel* otpHintLabel_ = nullptr;
  QPushButton* resendCodeButton_ = nullptr;
  MeetActivityIndicator* progressIndicator_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  QVariantAnimation* shake_ = nullptr;
};
