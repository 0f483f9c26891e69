/*
 * Drives the form through the real session and an HTTP test service, from typed address to refused
 * code, and reads the request bodies to prove what was sent. Answers arrive asynchronously, so
 * each step waits on the form's own state before the recorded requests are examined.
 */
#include "onboarding/login_form_state.h"

#include "account/user_session_manager.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

// The form over the real account session, against the test service.
TEST(LoginFormSession, TheNormalisedAddressAndATrimmedCodeReachTheService) {
  TestService service;
  TestEnvironment::useTestService(service);
  // The refusal is scripted before the form exists, so that the later check ends in the error path
  // while sign-up still succeeds.
  service.script("POST", "/zoved/verify-otp", ScriptedAnswer::json(400, R"({"error":"expired"})"));
  LogCapture logs;
  LoginFormState form;

  form.setEmail("  Foo@Bar.COM\n");
  form.submitEmail();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return form.isInOTPPhase(); }));
  const auto signups = service.requests("/zoved/signup");
  ASSERT_EQ(signups.size(), 1u);
  EXPECT_EQ(QJsonDocument::fromJson(signups[0].body).object().value("email").toString(), "foo@bar.com");
  EXPECT_EQ(form.otpHint(), "Enter the code sent to foo@bar.com");

  bool signedIn = false;
  form.setOtp(" 123456 ");
  form.verifyOTP([&] { signedIn = true; });
  // Waits for the end of loading, not for signedIn, because a refused code never runs that
  // callback.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !form.isLoading(); }));
  const auto verifies = service.requests("/zoved/verify-otp");
  ASSERT_EQ(verifies.size(), 1u);
  const QJsonObject body = QJsonDocument::fromJson(verifies[0].body).object();
  EXPECT_EQ(body.value("email").toString(), "foo@bar.com");
  EXPECT_EQ(body.value("otp").toString(), "123456");
  EXPECT_FALSE(signedIn);
  EXPECT_FALSE(UserSessionManager::shared().isAuthenticated());
  EXPECT_EQ(form.errorMessage(), "Invalid or expired code. Please try again.");
  // The address goes over the wire but must stay out of the captured log text, failure included.
  EXPECT_FALSE(logs.allText().contains("foo@bar.com"));
}
