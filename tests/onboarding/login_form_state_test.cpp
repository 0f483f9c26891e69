/*
 * Exercises the two-step sign-in form against a recording session, with no network or event loop.
 * The form calls the session with a completion, the session stores it, and the test later plays
 * the service by passing a result to answer(), so loading states can be inspected between request
 * and reply. The fake also records the tracked events, whose order and properties are checked
 * beside the visible state.
 */
#include "onboarding/login_form_state.h"

#include "tests/support/qt_printers.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <vector>

namespace {

using Result = std::expected<void, APIError>;

// Records the calls; the test answers them when it chooses.
class RecordingSession : public LoginSession {
 public:
  // One request as the form made it. otp stays empty for a sign-up, and completion is spent once
  // answer() has run it.
  struct Call {
    QString kind;  // "signUp" or "verifyOTP"
    QString email;
    QString otp;
    Completion completion;
  };
  struct Event {
    EventType type;
    QVariantMap properties;
  };

  void signUp(const QString& email, Completion completion) override {
    calls.push_back({"signUp", email, {}, std::move(completion)});
  }
  void verifyOTP(const QString& email, const QString& otp, Completion completion) override {
    calls.push_back({"verifyOTP", email, otp, std::move(completion)});
  }
  void trackEvent(EventType event, const QVariantMap& properties) override { events.push_back({event, properties}); }

  // Completes the newest call on the caller's stack, so the form's new state can be checked right
  // after it returns. The call stays in the list, which lets tests count requests across several
  // answers. A call must be answered at most once.
  void answer(Result result) {
    ASSERT_FALSE(calls.empty());
    // Moved out before it runs: a completion that starts another request would append to calls,
    // and the vector could then relocate the very function being executed.
    auto completion = std::move(calls.back().completion);
    completion(result);
  }
  std::vector<EventType> eventTypes() const {
    std::vector<EventType> out;
    for (const auto& e : events) out.push_back(e.type);
    return out;
  }

  std::vector<Call> calls;
  std::vector<Event> events;
};

class LoginFormStateTest : public ::testing::Test {
 protected:
  // A form in the code step for foo@bar.com.
  void reachCodeStep() {
    form.setEmail("foo@bar.com");
    form.submitEmail();
    session->answer({});
    ASSERT_TRUE(form.isInOTPPhase());
    // Dropping the sign-up call and its events lets the tests count from zero, so index 0 is their
    // own first request.
    session->calls.clear();
    session->events.clear();
  }

  // Declared before form, because members are initialised in this order and form's initialiser
  // needs the session. The test keeps its own share to answer calls.
  std::shared_ptr<RecordingSession> session = std::make_shared<RecordingSession>();
  LoginFormState form{session};
};

}  // namespace

TEST_F(LoginFormStateTest, TheAddressIsNormalisedShownAndSent) {
  form.setEmail("  Foo@Bar.COM\n");
  form.submitEmail();
  ASSERT_EQ(session->calls.size(), 1u);
  EXPECT_EQ(session->calls[0].kind, "signUp");
  EXPECT_EQ(session->calls[0].email, "foo@bar.com");
  EXPECT_EQ(form.email(), "foo@bar.com");
  EXPECT_TRUE(form.isLoading());
  EXPECT_FALSE(form.isInOTPPhase());
  ASSERT_EQ(session->events.size(), 1u);
  EXPECT_EQ(session->events[0].type, EventType::emailSubmitAttempt);
  EXPECT_EQ(session->events[0].properties.value("email"), "foo@bar.com");

  session->answer({});
  EXPECT_FALSE(form.isLoading());
  EXPECT_TRUE(form.isInOTPPhase());
  EXPECT_EQ(form.otpHint(), "Enter the code sent to foo@bar.com");
  EXPECT_EQ(session->events.back().type, EventType::emailSubmitSuccess);
  EXPECT_EQ(form.errorMessage(), std::nullopt);
}

TEST_F(LoginFormStateTest, RefusedAddressesSendNothingAndKeepWhatWasTyped) {
  struct Case {
    QString typed;
    QString error;
    QString reason;
  };
  const Case cases[] = {
      {"   \n", "Please enter your email address", "empty"},
      {"a@b.c", "Please enter a valid email address", "invalid_format"},
      {"no-at-sign.com", "Please enter a valid email address", "invalid_format"},
      {"a b@c.de", "Please enter a valid email address", "invalid_format"},
      {"a@b.com extra", "Please enter a valid email address", "invalid_format"},
      {"a@b." + QString(65, 'x'), "Please enter a valid email address", "invalid_format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    session->events.clear();
    form.setEmail(c.typed);
    form.submitEmail();
    EXPECT_TRUE(session->calls.empty());
    // A refused address is left exactly as typed, line break included; an accepted one is replaced
    // by its normalised form.
    EXPECT_EQ(form.email(), c.typed);
    EXPECT_EQ(form.errorMessage(), c.error);
    EXPECT_FALSE(form.isLoading());
    ASSERT_EQ(session->events.size(), 1u);
    EXPECT_EQ(session->events[0].type, EventType::emailValidationFailed);
    EXPECT_EQ(session->events[0].properties, (QVariantMap{{"reason", c.reason}}));
  }
}

TEST_F(LoginFormStateTest, TheAddressPatternAcceptsTheLongestTopLevelLabel) {
  // The last label may be 2 to 64 letters long: "co" and 64 times x pass, 65 times x does not.
  EXPECT_TRUE(LoginFormState::isValidEmail("a.b_c%d+e-f@mail-1.example." + QString(64, 'x')));
  EXPECT_FALSE(LoginFormState::isValidEmail("a@example." + QString(65, 'x')));
  EXPECT_TRUE(LoginFormState::isValidEmail("a@b.co"));
}

TEST_F(LoginFormStateTest, AFailedSendStaysInTheAddressStepAndCanBeRetried) {
  form.setEmail("foo@bar.com");
  form.submitEmail();
  session->answer(std::unexpected(APIError::networkError("connection refused")));
  EXPECT_FALSE(form.isLoading());
  EXPECT_FALSE(form.isInOTPPhase());
  EXPECT_EQ(form.errorMessage(), "Failed to send code. Please try again.");
  EXPECT_EQ(session->events.back().type, EventType::emailSubmitError);
  // The event carries the general description, equal to that of a network error without detail,
  // while the user sees a fixed sentence.
  EXPECT_EQ(session->events.back().properties.value("error"), APIError::networkError().errorDescription());

  // The address is still in the field, so a retry needs no new input; starting it clears the old
  // error before any answer comes.
  form.submitEmail();
  EXPECT_EQ(session->calls.size(), 2u);
  EXPECT_EQ(form.errorMessage(), std::nullopt);
}

TEST_F(LoginFormStateTest, TheCodeIsSentTrimmedWithTheAddress) {
  reachCodeStep();
  bool signedIn = false;
  form.setOtp(" 123456 ");
  form.verifyOTP([&] { signedIn = true; });
  ASSERT_EQ(session->calls.size(), 1u);
  EXPECT_EQ(session->calls[0].kind, "verifyOTP");
  EXPECT_EQ(session->calls[0].email, "foo@bar.com");
  EXPECT_EQ(session->calls[0].otp, "123456");
  EXPECT_EQ(form.otp(), " 123456 ");
  EXPECT_TRUE(form.isLoading());
  EXPECT_EQ(session->eventTypes(), std::vector{EventType::otpSubmitAttempt});

  session->answer({});
  EXPECT_TRUE(signedIn);
  EXPECT_FALSE(form.isLoading());
  EXPECT_EQ(session->eventTypes(), (std::vector{EventType::otpSubmitAttempt, EventType::otpSubmitSuccess}));
}

TEST_F(LoginFormStateTest, MalformedCodesAreRefusedLocallyWithoutAnEvent) {
  reachCodeStep();
  struct Case {
    QString typed;
    QString error;
  };
  // Trimming removes only the outer blanks, so "123 456" keeps its inner space and is refused.
  const Case cases[] = {
      {"  \n", "Please enter the verification code"},
      {"12345", "Please enter a valid 6-digit code"},
      {"1234567", "Please enter a valid 6-digit code"},
      {"12a456", "Please enter a valid 6-digit code"},
      {"123 456", "Please enter a valid 6-digit code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    form.setOtp(c.typed);
    form.verifyOTP([] { FAIL() << "signed in"; });
    EXPECT_TRUE(session->calls.empty());
    EXPECT_TRUE(session->events.empty());
    EXPECT_EQ(form.errorMessage(), c.error);
  }
}

TEST_F(LoginFormStateTest, DigitsOfOtherScriptsPassTheLocalCheckAndAreSentAsTyped) {
  reachCodeStep();
  const QString arabicIndic = QString::fromUtf8("\u0661\u0662\u0663\u0664\u0665\u0666");
  form.setOtp(arabicIndic);
  form.verifyOTP({});
  ASSERT_EQ(session->calls.size(), 1u);
  EXPECT_EQ(session->calls[0].otp, arabicIndic);
  // Characters, not code units: a fraction counts as numeric, and a digit
  // with a combining mark is one character.
  EXPECT_TRUE(LoginFormState::isWellFormedCode(QString::fromUtf8("12345\u00BD")));
  // Seven code units but six characters, since the accent joins the 6. The next line has eight
  // units and seven characters, so it is refused; the last has seven units, two of them a
  // surrogate pair, and again six characters.
  EXPECT_TRUE(LoginFormState::isWellFormedCode(QString::fromUtf8("123456\u0301")));
  EXPECT_FALSE(LoginFormState::isWellFormedCode(QString::fromUtf8("1234567\u0301")));
  EXPECT_TRUE(LoginFormState::isWellFormedCode(QString::fromUtf8("12345\U0001D7D9")));  // mathematical digit 1
}

TEST_F(LoginFormStateTest, AFailedCheckKeepsTheCodeAndShowsTheFixedText) {
  reachCodeStep();
  bool signedIn = false;
  form.setOtp("654321");
  form.verifyOTP([&] { signedIn = true; });
  session->answer(std::unexpected(APIError::serverError(401)));
  EXPECT_FALSE(signedIn);
  EXPECT_FALSE(form.isLoading());
  EXPECT_TRUE(form.isInOTPPhase());
  EXPECT_EQ(form.otp(), "654321");
  EXPECT_EQ(form.errorMessage(), "Invalid or expired code. Please try again.");
  EXPECT_EQ(session->events.back().type, EventType::otpSubmitError);
  EXPECT_EQ(session->events.back().properties.value("error"), APIError::serverError(401).errorDescription());
}

TEST_F(LoginFormStateTest, AResendClearsTheCodeAtOnceAndIgnoresASecondWhileInFlight) {
  reachCodeStep();
  const QString firstHint = form.otpHint();
  // Three digits are refused locally: this leaves an error for the resend to clear without adding
  // a call or an event to the counts below.
  form.setOtp("111");
  form.verifyOTP({});
  ASSERT_TRUE(form.errorMessage());

  form.resendCode();
  EXPECT_EQ(form.otp(), "");
  EXPECT_EQ(form.errorMessage(), std::nullopt);
  EXPECT_TRUE(form.isResending());
  form.resendCode();
  ASSERT_EQ(session->calls.size(), 1u);
  EXPECT_EQ(session->calls[0].email, "foo@bar.com");

  session->answer({});
  EXPECT_FALSE(form.isResending());
  EXPECT_EQ(form.otpHint(), "A new code has been sent to foo@bar.com");
  EXPECT_TRUE(firstHint.endsWith("foo@bar.com"));
  EXPECT_EQ(session->eventTypes(), (std::vector{EventType::otpResendAttempt, EventType::otpResendSuccess}));

  form.resendCode();
  session->answer(std::unexpected(APIError::invalidResponse()));
  EXPECT_FALSE(form.isResending());
  EXPECT_EQ(form.errorMessage(), "Failed to resend code. Please try again.");
  EXPECT_EQ(session->events.back().type, EventType::otpResendError);
}

TEST(LoginFormState, ACompletionAfterTheFormIsGoneChangesNothing) {
  // The session outlives the form here, so its stored completion can be run after the form is
  // destroyed.
  auto session = std::make_shared<RecordingSession>();
  bool signedIn = false;
  {
    LoginFormState form(session);
    form.setEmail("foo@bar.com");
    form.submitEmail();
    session->answer({});
    form.setOtp("123456");
    form.verifyOTP([&] { signedIn = true; });
  }
  const auto eventsBefore = session->events.size();
  session->answer({});
  EXPECT_FALSE(signedIn);
  EXPECT_EQ(session->events.size(), eventsBefore);
}
