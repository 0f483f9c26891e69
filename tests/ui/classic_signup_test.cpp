/*
 * Drives a SignupScreen with key presses and button clicks against a test service, then checks
 * what it shows, what it sends and what it reports. The fixture shows the screen with a session
 * that notes event names and passes every call on, so tests read requests from the service and
 * event order from the session. A send ends later, so a test first waits until the screen is no
 * longer busy and then looks at the result. Tests of the code step go through the address step
 * first and clear what it left behind, so their counts start at zero.
 */
#include "ui/classic/signup_screen.h"

#include "account/user_session_manager.h"
#include "core/core_settings.h"
#include "core/event_type.h"
#include "onboarding/login_form_state.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"
#include "ui/kit/paste_safe_text_field.h"
#include "ui/meetings/meet_summary_status_views.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The real account session, with every event the screen hands it noted in
// order as well.
class NotingLoginSession : public LoginSession {
 public:
  // Passed on unnoted: a signup shows up in the service's requests, and only tracked events land
  // in the list.
  void signUp(const QString& email, Completion completion) override { real_->signUp(email, std::move(completion)); }
  void verifyOTP(const QString& email, const QString& otp, Completion completion) override {
    real_->verifyOTP(email, otp, std::move(completion));
  }
  void trackEvent(EventType event, const QVariantMap& properties) override {
    // Noted before it is passed on, so the list keeps the order of the screen's calls whatever the
    // real session does with the event afterwards.
    events << eventTypeRawValue(event);
    real_->trackEvent(event, properties);
  }

  QStringList events;

 private:
  std::shared_ptr<LoginSession> real_ = LoginSession::userSession();
};

// A body that is not a JSON object gives an empty object here, so a malformed request fails the
// comparison of its fields instead of crashing the test.
QJsonObject signupJsonOf(const RecordedRequest& request) { return QJsonDocument::fromJson(request.body).object(); }

class ClassicSignupTest : public ::testing::Test {
 protected:
  // The order matters: the service and the setting that lets info events pass are in place before
  // the screen exists, and willAppear comes last because it reports the view-loaded event that
  // each test finds first in the list.
  void SetUp() override {
    TestEnvironment::useTestService(service);
    // Info events pass, so the attempt reaches the service.
    CoreSettings::shared().setRemoteConfigPayload(R"({"flags":{"events.send_info":true}})");
    screen = std::make_unique<SignupScreen>(session);
    screen->setOnComplete([this] { ++completions; });
    screen->resize(700, 640);
    screen->show();
    // A fatal failure here leaves SetUp at once, and the test body is then not run.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    // Keyboard focus belongs to the active window, and one test waits for the code field to gain
    // it.
    QApplication::setActiveWindow(screen.get());
    screen->willAppear();
  }

  // The text is set as a whole, then sent with Return in the field, so this covers the keyboard
  // path and not a click on Continue.
  void submitAddress(const QString& typed) {
    screen->emailInputField()->setText(typed);
    QTest::keyClick(screen->emailInputField(), Qt::Key_Return);
  }

  // Waits for both conditions, since the phase alone would not show that the form is unlocked
  // again. Clearing the events and requests afterwards means that a later "/zoved/signup" count of
  // 1 is a resend or a fresh start, not this first request. A failed assertion only leaves this
  // helper; the calling test goes on.
  void reachCodeStep() {
    submitAddress(QStringLiteral("ada@example.com"));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return screen->isInOTPPhase() && !screen->isBusy(); }));
    session->events.clear();
    service.clearRequests();
  }

  // Hidden text counts as no error, so a stale message left in an invisible label does not matter
  // to the tests.
  QString shownError() const { return screen->errorLabel()->isVisible() ? screen->errorLabel()->text() : QString(); }

  TestService service;
  std::shared_ptr<NotingLoginSession> session = std::make_shared<NotingLoginSession>();
  int completions = 0;
  // Declared last so that it is destroyed first: its completion callback writes to the counter
  // above, and it was built with the session.
  std::unique_ptr<SignupScreen> screen;
};

}  // namespace

TEST_F(ClassicSignupTest, AnswersTheScreenContract) {
  EXPECT_EQ(screen->screenId(), "signup");
  EXPECT_EQ(screen->displayName(), "Sign Up");
  EXPECT_FALSE(screen->canGoBack());
  EXPECT_EQ(screen->view(), screen.get());
  EXPECT_FALSE(screen->canProceed());
  EXPECT_EQ(session->events, QStringList{"onboarding_signin_view_loaded"});
}

TEST_F(ClassicSignupTest, ACleanedAddressGetsTheCodeAndTheCodeSignsIn) {
  // Only this test completes a verification, and without the keyring it is skipped rather than
  // failed.
  if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the test keyring of scripts/test";
  submitAddress(QStringLiteral("  Foo@Bar.COM "));
  // While the code is being asked for, the form is locked and the spinner runs.
  EXPECT_TRUE(screen->isBusy());
  // These checks come straight after the key press, before any wait, to catch the form while the
  // request is still open.
  EXPECT_FALSE(screen->continueButton()->isEnabled());
  EXPECT_FALSE(screen->emailInputField()->isEnabled());
  EXPECT_TRUE(screen->progressIndicator()->isVisible());
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return screen->isInOTPPhase() && !screen->isBusy(); }));

  const auto signups = service.requests("/zoved/signup");
  // Fatal, because the next line indexes the first request.
  ASSERT_EQ(signups.size(), 1u);
  EXPECT_EQ(signupJsonOf(signups[0]).value("email").toString(), "foo@bar.com");
  EXPECT_EQ(screen->currentEmail(), "foo@bar.com");
  // The code step takes Continue's place; the address stays as typed, read-only.
  EXPECT_FALSE(screen->continueButton()->isVisible());
  EXPECT_FALSE(screen->emailHintLabel()->isVisible());
  EXPECT_TRUE(screen->otpContainerView()->isVisible());
  EXPECT_TRUE(screen->emailInputField()->isReadOnly());
  EXPECT_EQ(screen->emailInputField()->text(), "  Foo@Bar.COM ");
  EXPECT_EQ(screen->otpHintLabel()->text(), "Enter the code sent to foo@bar.com");
  // Polled rather than checked once, as focus may arrive only after further events are processed.
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return screen->otpInputField()->hasFocus(); }));
  EXPECT_EQ(session->events,
            (QStringList{"onboarding_signin_view_loaded", "email_submit_attempt", "email_submit_success"}));
  // The session's list fills at the call, but the service gets the event by a request of its own,
  // so its arrival needs a separate wait.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !service.eventProperties("email_submit_attempt").empty(); }));
  EXPECT_EQ(service.eventProperties("email_submit_attempt").at(0).value("email").toString(), "foo@bar.com");

  // The spaces around the code are dropped before both the check and the request: " 123456 " is
  // sent as "123456".
  screen->otpInputField()->setText(QStringLiteral(" 123456 "));
  QTest::keyClick(screen->otpInputField(), Qt::Key_Return);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return completions > 0; }));
  EXPECT_EQ(completions, 1);
  const auto verifies = service.requests("/zoved/verify-otp");
  ASSERT_EQ(verifies.size(), 1u);
  EXPECT_EQ(signupJsonOf(verifies[0]).value("email").toString(), "foo@bar.com");
  EXPECT_EQ(signupJsonOf(verifies[0]).value("otp").toString(), "123456");
  EXPECT_TRUE(screen->canProceed());
  // A completed screen stays in the code step, usable again.
  EXPECT_TRUE(screen->isInOTPPhase());
  EXPECT_TRUE(screen->verifyButton()->isEnabled());
  // Skips the three events already checked above: the loaded view, the address attempt and its
  // success.
  EXPECT_EQ(session->events.mid(3), (QStringList{"otp_submit_attempt", "otp_submit_success"}));
}

TEST_F(ClassicSignupTest, RefusedAddressesShowTheirMessageAndSendNothing) {
  struct Case {
    QString typed;
    QString message;
  };
  // Blank input has its own message. The others each break one part of the address: a last label
  // of one letter, one of 65 letters, a word in front, and a dot at the end. The pattern must
  // therefore fit the whole text and not just find an address inside it.
  const Case cases[] = {
      {" \n", "Please enter your email address"},
      {"ada@example.c", "Please enter a valid email address"},
      {"ada@example." + QString(65, 'a'), "Please enter a valid email address"},
      {"mail ada@example.com", "Please enter a valid email address"},
      {"ada@example.com.", "Please enter a valid email address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    // The same refusal twice still shows, and shakes the card each time.
    for (int press = 0; press < 2; ++press) {
      submitAddress(c.typed);
      EXPECT_EQ(shownError(), c.message);
      EXPECT_TRUE(screen->isShaking());
      EXPECT_FALSE(screen->isBusy());
    }
    EXPECT_FALSE(screen->isInOTPPhase());
  }
  // Gives a request sent by mistake the chance to go out before the count is read.
  TestEnvironment::processEvents();
  EXPECT_EQ(service.requestCount("/zoved/signup"), 0u);
  // A refusal is not reported.
  EXPECT_EQ(session->events, QStringList{"onboarding_signin_view_loaded"});
}

TEST_F(ClassicSignupTest, OnlySixNumberCharactersAreSentAsACode) {
  reachCodeStep();
  struct Case {
    QString typed;
    QString message;
  };
  // Whitespace alone counts as empty and not as a wrong code. The rest miss by one digit too few,
  // one too many, and a letter among six characters.
  const Case refused[] = {
      {"  ", "Please enter the verification code"},
      {"12345", "Please enter a valid 6-digit code"},
      {"1234567", "Please enter a valid 6-digit code"},
      {"12a456", "Please enter a valid 6-digit code"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.typed.toStdString());
    screen->otpInputField()->setText(c.typed);
    QTest::mouseClick(screen->verifyButton(), Qt::LeftButton);
    EXPECT_EQ(shownError(), c.message);
    EXPECT_TRUE(screen->isShaking());
  }
  TestEnvironment::processEvents();
  EXPECT_EQ(service.requestCount("/zoved/verify-otp"), 0u);
  // The list was emptied on reaching the code step, so this shows that a refused code does not
  // even report an attempt.
  EXPECT_TRUE(session->events.isEmpty());

  // Digits of another script are number characters too.
  service.script("POST", "/zoved/verify-otp", ScriptedAnswer::json(401, R"({"error":"expired"})"));
  // There are six of them, so the length rule holds too. The scripted 401 lets the test see the
  // code sent without a sign-in following.
  screen->otpInputField()->setText(QString::fromUtf8("\u0661\u0662\u0663\u0664\u0665\u0666"));
  QTest::mouseClick(screen->verifyButton(), Qt::LeftButton);
  // Sending clears the message that the last refused code left, before the answer is in.
  EXPECT_TRUE(shownError().isEmpty());
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !screen->isBusy(); }));
  EXPECT_EQ(service.requestCount("/zoved/verify-otp"), 1u);
  EXPECT_EQ(shownError(), "Invalid or expired code. Please try again.");
  // A failed check keeps the step and what was typed.
  EXPECT_TRUE(screen->isInOTPPhase());
  EXPECT_EQ(screen->otpInputField()->text(), QString::fromUtf8("\u0661\u0662\u0663\u0664\u0665\u0666"));
  EXPECT_EQ(session->events, (QStringList{"otp_submit_attempt", "otp_submit_error"}));
  EXPECT_EQ(completions, 0);
}

TEST_F(ClassicSignupTest, AFailedCodeRequestStaysAtTheAddress) {
  // The 500 makes the request itself fail, unlike a refused address, which never leaves the
  // screen.
  service.script("POST", "/zoved/signup", ScriptedAnswer::json(500, R"({"error":"boom"})"));
  submitAddress(QStringLiteral("ada@example.com"));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !screen->isBusy(); }));
  EXPECT_EQ(shownError(), "Failed to send code. Please try again.");
  EXPECT_FALSE(screen->isInOTPPhase());
  EXPECT_TRUE(screen->continueButton()->isVisible());
  EXPECT_TRUE(screen->continueButton()->isEnabled());
  // The address is taken over when the request is made, not when it succeeds.
  EXPECT_EQ(screen->currentEmail(), "ada@example.com");
  EXPECT_EQ(session->events.mid(1), (QStringList{"email_submit_attempt", "email_submit_error"}));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !service.eventProperties("email_submit_error").empty(); }));
  // Only the presence of an error text is required; its wording is left open.
  EXPECT_FALSE(service.eventProperties("email_submit_error").at(0).value("error").toString().isEmpty());
}

TEST_F(ClassicSignupTest, ResendReportsOnlyItsAttempt) {
  reachCodeStep();
  // Three digits would be refused by Verify, which shows that a resend neither checks the code
  // field nor empties it.
  screen->otpInputField()->setText(QStringLiteral("999"));
  QTest::mouseClick(screen->resendCodeButton(), Qt::LeftButton);
  EXPECT_TRUE(screen->isBusy());
  EXPECT_FALSE(screen->verifyButton()->isEnabled());
  // Resend is the one button left usable while busy, which is what allows the overlap tested
  // below.
  EXPECT_TRUE(screen->resendCodeButton()->isEnabled());
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !screen->isBusy(); }));
  EXPECT_EQ(screen->otpHintLabel()->text(), "A new code has been sent to your email");
  EXPECT_EQ(screen->otpInputField()->text(), "999");
  const auto resent = service.requests("/zoved/signup");
  // The first signup was cleared with the address step, so the single request here is the resend.
  ASSERT_EQ(resent.size(), 1u);
  EXPECT_EQ(signupJsonOf(resent[0]).value("email").toString(), "ada@example.com");

  // The same button again, now with a failing answer: the message is the resend's own and the code
  // step stays.
  service.script("POST", "/zoved/signup", ScriptedAnswer::json(500, "{}"));
  QTest::mouseClick(screen->resendCodeButton(), Qt::LeftButton);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !screen->isBusy(); }));
  EXPECT_EQ(shownError(), "Failed to resend code. Please try again.");
  EXPECT_TRUE(screen->isInOTPPhase());
  // Neither outcome is reported.
  EXPECT_EQ(session->events, (QStringList{"otp_resend_attempt", "otp_resend_attempt"}));
}

TEST_F(ClassicSignupTest, ResendWhileAVerificationRunsSendsBothAndEitherEndUnlocks) {
  reachCodeStep();
  auto slow = ScriptedAnswer::json(401, "{}");
  // The delay keeps the verification open long enough for the undelayed resend to finish before
  // it.
  slow.delay = 400ms;
  service.script("POST", "/zoved/verify-otp", slow);
  screen->otpInputField()->setText(QStringLiteral("123456"));
  QTest::mouseClick(screen->verifyButton(), Qt::LeftButton);
  ASSERT_TRUE(screen->isBusy());
  QTest::mouseClick(screen->resendCodeButton(), Qt::LeftButton);
  // The quick resend answers first and unlocks the form.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return service.requestCount("/zoved/signup") == 1 && !screen->isBusy(); }));
  // The late 401 still shows its message although the resend has already unlocked the form, so
  // neither answer cancels the other.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return shownError() == "Invalid or expired code. Please try again."; }));
  EXPECT_FALSE(screen->isBusy());
  EXPECT_EQ(service.requestCount("/zoved/verify-otp"), 1u);
}

TEST_F(ClassicSignupTest, ShowingTheScreenAgainStartsOverAtTheAddress) {
  reachCodeStep();
  // Two digits are refused on the spot, which leaves a message, some typed text and the code step
  // for the restart to clear.
  screen->otpInputField()->setText(QStringLiteral("12"));
  QTest::mouseClick(screen->verifyButton(), Qt::LeftButton);
  ASSERT_FALSE(shownError().isEmpty());

  // Leaving already hides the message, so this is checked before the screen appears again.
  screen->willDisappear();
  EXPECT_FALSE(screen->errorLabel()->isVisible());
  screen->willAppear();
  EXPECT_FALSE(screen->isInOTPPhase());
  EXPECT_TRUE(screen->continueButton()->isVisible());
  EXPECT_TRUE(screen->emailHintLabel()->isVisible());
  EXPECT_FALSE(screen->otpContainerView()->isVisible());
  EXPECT_FALSE(screen->emailInputField()->isReadOnly());
  // The typed address survives the restart while the accepted one below is emptied; they are
  // separate state.
  EXPECT_EQ(screen->emailInputField()->text(), "ada@example.com");
  EXPECT_TRUE(screen->otpInputField()->text().isEmpty());
  EXPECT_TRUE(screen->currentEmail().isEmpty());
  EXPECT_FALSE(screen->errorLabel()->isVisible());
  EXPECT_EQ(session->events, QStringList{"onboarding_signin_view_loaded"});

  // The code step comes back with a new request; Return anywhere on the
  // screen presses the button that shows.
  screen->setFocus();
  // The focus is on the screen itself and the old address is still in its field, so Return alone
  // is enough to ask for a new code.
  QTest::keyClick(screen.get(), Qt::Key_Return);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return screen->isInOTPPhase() && !screen->isBusy(); }));
  EXPECT_EQ(service.requestCount("/zoved/signup"), 1u);
}
