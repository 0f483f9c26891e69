/*
 * Walks through signing in as a user would: from the welcome panel to the e-mail step, then to the
 * code step, and finally to a stored session and the completion callback. Each step sends its
 * request to the test service, and the screen moves on only after the answer, so tests wait for a
 * visible change before they act on the next step. Input is checked and cleaned before it is sent,
 * and a refusal leaves the user where they were with the text intact. The last test covers the
 * legal links, whose site can be set in the configuration.
 */
#include "ui/onboarding/onboarding_welcome_view.h"

#include "account/user_session_manager.h"
#include "core/core_settings.h"
#include "onboarding/login_form_state.h"
#include "ui/kit/labels.h"
#include "ui/kit/paste_safe_text_field.h"
#include "ui/onboarding/onboarding_layout.h"
#include "tests/support/opened_links.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// A body that is not a JSON object gives an empty object, so a missing value reads as an empty
// string and fails the comparison instead of crashing.
QJsonObject jsonOf(const RecordedRequest& request) { return QJsonDocument::fromJson(request.body).object(); }

// The sign-in screen in a shown window, over the real account session and
// the test service.
class OnboardingWelcomeViewTest : public ::testing::Test {
 protected:
  // The service is put in place before the screen exists, so the screen's first request already
  // goes there. The window must be exposed and active for the focus checks to work.
  void SetUp() override {
    TestEnvironment::useTestService(service);
    viewModel->completeAction = [this] { ++completions; };
    view = std::make_unique<OnboardingWelcomeView>(viewModel);
    view->resize(960, 640);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QApplication::setActiveWindow(view.get());
  }

  // The phase changes within the click, while the panels are still sliding. A failed ASSERT leaves
  // just this helper, and the calling test goes on.
  void getStarted() {
    QTest::mouseClick(view->getStartedButton(), Qt::LeftButton);
    ASSERT_EQ(view->phase(), OnboardingWelcomeView::Phase::login);
  }

  // Types into a field of the form as the user would.
  void type(PasteableTextFieldWrapper* field, const QString& text) { QTest::keyClicks(field->field(), text); }
  void pressReturn(PasteableTextFieldWrapper* field) { QTest::keyClick(field->field(), Qt::Key_Return); }

  // Leaves one signup request in the service's records, which tests that count them have to
  // include. The code field becomes visible once the service has answered.
  void reachCodeStep() {
    getStarted();
    type(view->emailField(), QStringLiteral("ada@example.com"));
    pressReturn(view->emailField());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return view->codeField()->isVisible(); }));
  }

  // Reads a hidden label as no error, whatever text it may still hold.
  QString shownError() const { return view->errorLabel()->isVisible() ? view->errorLabel()->text() : QString(); }

  // Declared first and so destroyed last: the screen goes away while its service is still there.
  TestService service;
  std::shared_ptr<OnboardingViewModel> viewModel = std::make_shared<OnboardingViewModel>();
  int completions = 0;
  std::unique_ptr<OnboardingWelcomeView> view;
};

}  // namespace

TEST_F(OnboardingWelcomeViewTest, OpensOnTheWelcomeAndGetStartedTurnsToTheEmailStep) {
  // Info events pass, so the screen's two events reach the service.
  CoreSettings::shared().setRemoteConfigPayload(R"({"flags":{"events.send_info":true}})");
  EXPECT_EQ(view->phase(), OnboardingWelcomeView::Phase::welcome);
  EXPECT_TRUE(view->getStartedButton()->isVisible());
  EXPECT_TRUE(view->findChild<QLabel*>("tagline")->isVisible());
  EXPECT_FALSE(view->signInPanel()->isVisible());

  getStarted();
  EXPECT_TRUE(view->signInPanel()->isVisible());
  EXPECT_FALSE(view->codeField()->isVisible());
  EXPECT_EQ(view->primaryButton()->text(), "Continue");
  // The e-mail field has the focus without a click.
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return view->emailField()->field()->hasFocus(); }));
  // Once the slide has ended the panels share the window 35 / 65.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return view->signInPanel()->x() == 336; }));
  // 35 % of the 960 pixels is 336, where this panel starts, and the remaining 624 are its width.
  EXPECT_EQ(view->signInPanel()->width(), 624);
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !view->getStartedButton()->isVisible(); }));
  // Polled because the events arrive on their own time. The list is rebuilt in each round, so the
  // count of 1 means one request, not one per look.
  EXPECT_TRUE(TestEnvironment::waitUntil([&] {
    QStringList events;
    for (const auto& request : service.requests("/zoved/track-event")) {
      events << jsonOf(request).value("event_type").toString();
    }
    return events.count("onboarding_welcome_get_started_clicked") == 1 &&
           events.count("onboarding_signin_view_loaded") == 1;
  }));
}

TEST_F(OnboardingWelcomeViewTest, AnEmptyAddressIsRefusedInPlace) {
  getStarted();
  pressReturn(view->emailField());
  EXPECT_EQ(shownError(), "Please enter your email address");
  // The label would read "Verify" had the form moved on to the code step.
  EXPECT_EQ(view->primaryButton()->text(), "Continue");
  EXPECT_FALSE(view->codeField()->isVisible());
  // Gives a request started by mistake the chance to go out before the check that there is none.
  TestEnvironment::processEvents();
  EXPECT_TRUE(service.requests("/zoved/signup").empty());
}

TEST_F(OnboardingWelcomeViewTest, SigningInThroughTheFormStoresTheSessionAndCompletes) {
  // The test stores tokens and reads them back from the keyring, so it is skipped where there is
  // no private one.
  if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the test keyring of scripts/test";
  getStarted();
  // What the user typed, with the Return that ends it.
  type(view->emailField(), QStringLiteral("  Foo@Bar.COM"));
  pressReturn(view->emailField());
  // While the code is being sent the address is locked and Continue is busy.
  EXPECT_FALSE(view->emailField()->field()->isEnabled());
  EXPECT_TRUE(view->primaryButton()->isLoading());
  EXPECT_FALSE(view->primaryButton()->isEnabled());

  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return view->codeField()->isVisible(); }));
  const auto signups = service.requests("/zoved/signup");
  ASSERT_EQ(signups.size(), 1u);
  EXPECT_EQ(jsonOf(signups[0]).value("email").toString(), "foo@bar.com");
  // The field shows the address as sent, stays locked, and the focus moves on.
  EXPECT_EQ(view->emailField()->field()->text(), "foo@bar.com");
  EXPECT_FALSE(view->emailField()->field()->isEnabled());
  EXPECT_FALSE(view->primaryButton()->isLoading());
  EXPECT_EQ(view->primaryButton()->text(), "Verify");
  EXPECT_TRUE(view->resendButton()->isVisible());
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return view->codeField()->field()->hasFocus(); }));

  type(view->codeField(), QStringLiteral(" 123456 "));
  // The e-mail step was sent with Return, this one with a click, so both ways into the form are
  // used.
  QTest::mouseClick(view->primaryButton(), Qt::LeftButton);
  EXPECT_TRUE(view->primaryButton()->isLoading());
  EXPECT_FALSE(view->codeField()->field()->isEnabled());
  // Waits for the first completion and leaves the exact count to the next line, so a double
  // completion fails there and is not hidden by the wait.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return completions > 0; }));
  EXPECT_EQ(completions, 1);

  const auto verifies = service.requests("/zoved/verify-otp");
  ASSERT_EQ(verifies.size(), 1u);
  EXPECT_EQ(jsonOf(verifies[0]).value("email").toString(), "foo@bar.com");
  // The blanks typed around the code are gone, just as they are for the address.
  EXPECT_EQ(jsonOf(verifies[0]).value("otp").toString(), "123456");
  // Both tokens are in the Secret Service.
  EXPECT_TRUE(UserSessionManager::shared().isAuthenticated());
  EXPECT_EQ(UserSessionManager::shared().currentAccessToken(), "access-1");
  // Asks the keyring from a separate process, so a token that the session merely holds in memory
  // would not pass.
  QProcess tool;
  tool.start("secret-tool", {"lookup", "service", "com.zoved.radodar", "account", "refresh_token"});
  // Bounded to ten seconds; a tool that hangs or does not start fails the test here instead of
  // blocking it.
  ASSERT_TRUE(tool.waitForFinished(10000));
  EXPECT_EQ(QString::fromUtf8(tool.readAllStandardOutput()), "refresh-1");
}

TEST_F(OnboardingWelcomeViewTest, RefusedCodesShowTheirErrorAndKeepTheInput) {
  reachCodeStep();
  // Five digits never leave the machine; Return in the code field checks too.
  type(view->codeField(), QStringLiteral("12345"));
  // Refused by the form itself, so the error is there at once, without waiting for an answer.
  pressReturn(view->codeField());
  EXPECT_EQ(shownError(), "Please enter a valid 6-digit code");
  TestEnvironment::processEvents();
  EXPECT_TRUE(service.requests("/zoved/verify-otp").empty());

  // Scripted before the code is sent. The service's own text, "boom", must not be shown; the user
  // gets the fixed message checked below.
  service.script("POST", "/zoved/verify-otp", ScriptedAnswer::json(500, R"({"error":"boom"})"));
  // One digit is enough: the five typed before are still in the field, and together they make
  // "123456".
  type(view->codeField(), QStringLiteral("6"));
  pressReturn(view->codeField());
  // The earlier error disappears as soon as a new check starts, so it is not mistaken for the new
  // result.
  EXPECT_TRUE(shownError().isEmpty());
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !view->primaryButton()->isLoading(); }));
  // One request in total, since the five-digit attempt did not send any.
  EXPECT_EQ(service.requests("/zoved/verify-otp").size(), 1u);
  EXPECT_EQ(shownError(), "Invalid or expired code. Please try again.");
  EXPECT_EQ(view->codeField()->field()->text(), "123456");
  EXPECT_EQ(view->emailField()->field()->text(), "ada@example.com");
  // The field was locked during the check and has to open again, or the code could not be
  // corrected.
  EXPECT_TRUE(view->codeField()->field()->isEnabled());
  EXPECT_EQ(completions, 0);
}

TEST_F(OnboardingWelcomeViewTest, ResendShowsSendingWhileInFlightAndClearsTheCode) {
  reachCodeStep();
  type(view->codeField(), QStringLiteral("999"));
  auto slow = ScriptedAnswer::json(200, "{}");
  // Holds the answer back long enough to see the button in its sending state.
  slow.delay = 300ms;
  service.script("POST", "/zoved/signup", slow);
  QTest::mouseClick(view->resendButton(), Qt::LeftButton);
  EXPECT_EQ(view->resendButton()->text(), "Sending...");
  EXPECT_FALSE(view->resendButton()->isEnabled());
  // The old code is cleared by the click, not by the answer.
  EXPECT_TRUE(view->codeField()->field()->text().isEmpty());
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return view->resendButton()->isEnabled(); }));
  EXPECT_EQ(view->resendButton()->text(), "Resend Code");
  // One request from reachCodeStep() and one from the resend.
  EXPECT_EQ(service.requests("/zoved/signup").size(), 2u);
}

TEST_F(OnboardingWelcomeViewTest, LegalLinksOpenTheSitesPagesOverHttpsAndReportWhichOne) {
  // Info events pass, so the link event reaches the service.
  CoreSettings::shared().setRemoteConfigPayload(R"({"flags":{"events.send_info":true}})");
  getStarted();
  struct Case {
    std::optional<QString> configured;
    QString terms;
  };
  const Case cases[] = {
      {std::nullopt, "https://www.zoved-deployment.invalid/terms"},
      {"https://example.org/", "https://example.org/terms"},
      // Anything but https gives way to the built-in site.
      {"http://example.org", "https://www.zoved-deployment.invalid/terms"},
      {"file:///etc", "https://www.zoved-deployment.invalid/terms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured.value_or("none").toStdString());
    // The service's address goes into each row's configuration along with the site, because the
    // link events still have to reach the service.
    QVariantMap config = {{"API_BASE_URL", service.baseUrl()}};
    if (c.configured) config.insert("WEBSITE_URL", *c.configured);
    TestEnvironment::writeConfigPlist(config);
    // A new recorder for each row, so the two links expected below belong to this row alone.
    OpenedLinks opened;
    QTest::mouseClick(view->termsButton(), Qt::LeftButton);
    QTest::mouseClick(view->privacyButton(), Qt::LeftButton);
    ASSERT_EQ(opened.urls.size(), 2);
    EXPECT_EQ(opened.urls[0].toString(), c.terms);
    // Works on a copy, since replace() changes the string in place and the row is const.
    EXPECT_EQ(opened.urls[1].toString(), QString(c.terms).replace("/terms", "/privacy"));
  }
  // Kept outside the lambda so that a timeout can print the links seen last.
  QStringList links;
  ASSERT_TRUE(TestEnvironment::waitUntil([&] {
    links.clear();
    for (const QJsonObject& properties : service.eventProperties("legal_link_clicked")) {
      links << properties.value("link").toString();
    }
    // Four rows with two clicks each make eight events. They are counted by kind and not by
    // position, so the order of arrival does not matter.
    return links.size() == 8;
  })) << links.join(',').toStdString();
  EXPECT_EQ(links.count("terms"), 4);
  EXPECT_EQ(links.count("privacy"), 4);
}
