/*
 * Builds the classic sign-in and about-you screens for snapshots. The sign-in scenes share a login
 * session that runs each completion inside the request itself, so they need not wait for a reply
 * between one click and the next.
 */
#include "snapshots/classic_account_scenes.h"
#include "snapshots/snapshot_scene.h"

#include "onboarding/login_form_state.h"
#include "ui/classic/signup_screen.h"
#include "ui/classic/user_info_screen.h"
#include "ui/kit/paste_safe_text_field.h"

#include <QVariantAnimation>

namespace {

// Every code request succeeds at once; nothing goes out.
class ClassicSceneLoginSession final : public LoginSession {
 public:
  void signUp(const QString&, Completion completion) override { completion({}); }
  void verifyOTP(const QString&, const QString&, Completion completion) override { completion({}); }
  void trackEvent(EventType, const QVariantMap&) override {}
};

std::unique_ptr<SignupScreen> classicSignup() {
  auto screen = std::make_unique<SignupScreen>(std::make_shared<ClassicSceneLoginSession>());
  screen->setFixedSize(kOnboardingWindowSize);
  return screen;
}

}  // namespace

std::unique_ptr<QWidget> makeClassicSignupEmail() { return classicSignup(); }

std::unique_ptr<QWidget> makeClassicSignupCode() {
  auto screen = classicSignup();
  screen->emailInputField()->setText(QStringLiteral("ada@example.com"));
  screen->continueClicked();
  // The session above accepts whatever code it is given, so the refusal has to come from the
  // screen, which gets five digits here.
  screen->otpInputField()->setText(QStringLiteral("12345"));
  screen->verifyClicked();
  // The card at rest, as it stands once its shake has run.
  if (auto* shake = screen->findChild<QVariantAnimation*>()) shake->setCurrentTime(shake->duration());
  return screen;
}

std::unique_ptr<QWidget> makeClassicUserInfo() {
  auto screen = std::make_unique<UserInfoScreen>();
  // Just the width follows the onboarding window; the height is this scene's own.
  screen->setFixedSize(kOnboardingWindowSize.width(), 760);
  return screen;
}
