#pragma once

#include "ui/onboarding/onboarding_screen.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class LoginFormState;
class LoginSession;
class OnboardingBackgroundImage;
class OnboardingPrimaryButton;
class PasteableTextFieldWrapper;
class PointerTextButton;
class QVariantAnimation;
class TokenLabel;

// The first screen: the welcome, then sign-in by e-mail code. It always
// opens on the welcome, signed in or not; a successful sign-in completes
// the view model.
class OnboardingWelcomeView : public QWidget {
  Q_OBJECT

 public:
  enum class Phase { welcome, login };

  OnboardingWelcomeView(std::shared_ptr<OnboardingViewModel> viewModel, QWidget* parent = nullptr);
  // With the form's account calls going to `session` instead of the shared
  // account session.
  OnboardingWelcomeView(std::shared_ptr<OnboardingViewModel> viewModel, std::shared_ptr<LoginSession> session,
                        QWidget* parent = nullptr);
  ~OnboardingWelcomeView() override;

  Phase phase() const { return phase_; }
  LoginFormState& formState() const { return *formState_; }

  // What "Get Started" does after its event: turns to the sign-in phase,
  // sliding the form in unless `animated` is false.
  void showSignInPhase(bool animated);

  // The widgets, for tests and snapshots.
  OnboardingPrimaryButton* getStartedButton() const { return getStarted_; }
  OnboardingPrimaryButton* primaryButton() const { return primary_; }
  PasteableTextFieldWrapper* emailField() const { return emailField_; }
  PasteableTextFieldWrapper* codeField() const { return codeField_; }
  PointerTextButton* resendButton() const { return resend_; }
  PointerTextButton* termsButton() const { return terms_; }
  PointerTextButton* privacyButton() const { return privacy_; }
  TokenLabel* errorLabel() const { return error_; }
  QWidget* signInPanel() const { return loginPanel_; }

  // The animation's end (and the first frame of the welcome) in sizes.
  static constexpr int animationMilliseconds = 550;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* buildBranding(bool compact);
  QWidget* buildSignInPanel();
  void layoutForProgress();
  void onGetStarted();
  void onEmailReturn();
  void onPrimary();
  void verify();
  void openLegalPage(const QString& link, const QString& path);
  void syncForm();

  std::shared_ptr<OnboardingViewModel> viewModel_;
  LoginFormState* formState_;
  Phase phase_ = Phase::welcome;
  qreal progress_ = 0;  // 0 welcome .. 1 sign-in
  QPointer<QVariantAnimation> animation_;

  OnboardingBackgroundImage* background_ = nullptr;
  QWidget* welcomeColumn_ = nullptr;
  QWidget* compactColumn_ = nullptr;
  QWidget* loginPanel_ = nullptr;
  OnboardingPrimaryButton* getStarted_ = nullptr;
  PasteableTextFieldWrapper* emailField_ = nullptr;
  QWidget* codeBlock_ = nullptr;
  PasteableTextFieldWrapper* codeField_ = nullptr;
  TokenLabel* otpHint_ = nullptr;
  TokenLabel* error_ = nullptr;
  OnboardingPrimaryButton* primary_ = nullptr;
  PointerTextButton* resend_ = nullptr;
  TokenLabel* sendNote_ = nullptr;
  PointerTextButton* terms_ = nullptr;
  PointerTextButton* privacy_ = nullptr;
};
