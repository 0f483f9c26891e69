/*
 * Drives the about-you form with key, mouse and direct calls, and checks what it stores, uploads,
 * reports and completes. SetUp caches a language catalogue and hooks up a completion counter; a
 * test then opens the view, acts on it and compares the counter, the chosen language codes, the
 * recorded telemetry and the requests that reached the test service. Signed out, a valid submit
 * completes before the call returns. Signed in, completion waits for the service's reply, so those
 * tests sign in before opening the form and poll for the result.
 */
#include "ui/onboarding/onboarding_about_view.h"

#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"
#include "recognition/model_config_store.h"
#include "recognition/model_manager.h"
#include "recognition/recognition_settings.h"
#include "tests/support/qt_printers.h"
#include "tests/ui/account_fixture.h"
#include "tests/ui/recorded_telemetry.h"
#include "ui/kit/labels.h"
#include "ui/kit/paste_safe_text_field.h"
#include "ui/onboarding/about_form_state.h"
#include "ui/onboarding/onboarding_layout.h"

#include <QApplication>
#include <QPointer>
#include <QTest>

namespace {

// The about-you screen in a shown window over the real account session and
// the test service.
class OnboardingAboutViewTest : public SignedInAccountTest {
 protected:
  void SetUp() override {
    SignedInAccountTest::SetUp();
    // Counted, not flagged, so that a form completing twice would show up as 2.
    viewModel->completeAction = [this] { ++completions; };
    // The catalogue a previous run cached: English and German.
    RecognitionSettings::setModelConfigCache(TestService::modelConfigJson());
    // Installed after the catalogue is cached, so the new store does not exist before there is
    // something to find. The tests that look up "de" in the picker depend on it.
    SharedInstances::install<ModelConfigStore>(std::make_unique<ModelConfigStore>());
  }

  // May be called repeatedly, as the validation table does: the assignment destroys the previous
  // view once the new one is built. The view model is shared between them, so completions from
  // different views add up in one counter.
  void open() {
    view = std::make_unique<OnboardingAboutView>(viewModel, [this](const QString& code) { chosen << code; });
    view->resize(960, 640);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // Keyboard focus belongs to the active window, so the hasFocus() checks depend on this.
    QApplication::setActiveWindow(view.get());
  }

  // Sends one key click per character to the inner field, so the text takes the path of real
  // typing and adds to what is already there.
  void type(PasteableTextFieldWrapper* field, const QString& text) { QTest::keyClicks(field->field(), text); }
  // A hidden label yields an empty string even if it still holds text, so comparing with QString()
  // means that no message is visible.
  QString shownError() const { return view->errorLabel()->isVisible() ? view->errorLabel()->text() : QString(); }
  static std::optional<QString> stored(const char* key) { return UserDefaults::standard().string(key); }

  RecordedTelemetry telemetry;
  // One instance per test, handed to each view that open() builds.
  std::shared_ptr<OnboardingViewModel> viewModel = std::make_shared<OnboardingViewModel>();
  int completions = 0;
  // The codes passed to the view's callback, in order of the calls.
  QStringList chosen;
  // Declared last and so destroyed first: the view goes before the counter, list and telemetry
  // that its callbacks write to.
  std::unique_ptr<OnboardingAboutView> view;
};

}  // namespace

TEST_F(OnboardingAboutViewTest, AnIncompleteFormIsRefusedWithTheFirstMissingField) {
  struct Case {
    const char* name;
    QString job;
    QString message;
    QString field;
  };
  // Blank means empty after trimming, so "  " and " \n" are refused too. The second row leaves
  // both fields empty and expects the name message alone, which fixes the order of the checks.
  const Case cases[] = {
      {"  ", "Writer", "Please enter your name", "name"},
      {"", "", "Please enter your name", "name"},
      {"Ada", " \n", "Please enter what you do", "job"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before open(), so the exact comparison of names below also proves that opening the
    // form reports nothing.
    telemetry.events.clear();
    open();
    view->formState().setName(c.name);
    view->formState().setJob(c.job);
    QTest::mouseClick(view->continueButton(), Qt::LeftButton);

    EXPECT_EQ(shownError(), c.message);
    EXPECT_EQ(telemetry.names(), QStringList{"profile_validation_failed"});
    EXPECT_EQ(telemetry.named("profile_validation_failed").at(0).value("field"), c.field);
    // Nothing stored, nothing sent, nothing completed; Continue stays usable.
    EXPECT_FALSE(stored("user_first_name"));
    EXPECT_FALSE(view->formState().isLoading());
    EXPECT_TRUE(view->continueButton()->isEnabled());
    EXPECT_FALSE(view->continueButton()->isLoading());
    EXPECT_EQ(completions, 0);
  }
  // Gives a request that was merely queued the chance to go out before none is expected.
  TestEnvironment::processEvents();
  EXPECT_EQ(testService.requestCount("/zoved/update-profile"), 0u);
}

TEST_F(OnboardingAboutViewTest, OpensOnTheNameFieldAndReturnLeadsToTheOccupationAndThenSubmits) {
  open();
  // Focus can arrive some turns of the event loop after the window is exposed, hence the wait.
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return view->nameField()->field()->hasFocus(); }));
  // The picker shows English without anyone choosing it.
  EXPECT_EQ(view->languagePicker()->currentData().toString(), "en");
  EXPECT_TRUE(telemetry.named("language_selected").empty());
  EXPECT_TRUE(chosen.isEmpty());

  type(view->nameField(), QStringLiteral("Ada"));
  QTest::keyClick(view->nameField()->field(), Qt::Key_Return);
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return view->jobField()->field()->hasFocus(); }));
  // Return in the name field moves the focus without submitting. In the occupation field it
  // submits, and as the name is filled by now, the missing occupation is what gets reported.
  EXPECT_EQ(completions, 0);
  QTest::keyClick(view->jobField()->field(), Qt::Key_Return);
  EXPECT_EQ(shownError(), "Please enter what you do");
  type(view->jobField(), QStringLiteral("Writer"));
  QTest::keyClick(view->jobField()->field(), Qt::Key_Return);
  // Signed out: done in the same turn, the message gone.
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(shownError(), QString());
}

TEST_F(OnboardingAboutViewTest, ChoosingALanguageAppliesItAndReportsTheEntry) {
  open();
  const int german = view->languagePicker()->findData("de");
  // findData() gives -1 for an unknown code, and setting index -1 would clear the selection and
  // blur the checks that follow.
  ASSERT_GE(german, 0);
  view->languagePicker()->setCurrentIndex(german);
  EXPECT_EQ(chosen, QStringList{"de"});
  auto events = telemetry.named("language_selected");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].value("language_code"), "de");
  EXPECT_EQ(events[0].value("language_name"), "German");
  EXPECT_EQ(events[0].value("is_english"), false);

  // Going back to the default counts as a choice as well, so a second event is expected and not a
  // withdrawal of the first.
  view->languagePicker()->setCurrentIndex(view->languagePicker()->findData("en"));
  events = telemetry.named("language_selected");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].value("is_english"), true);
}

TEST_F(OnboardingAboutViewTest, SignedOutTheFormIsAppliedLocallyAndCompletesAtOnce) {
  open();
  view->languagePicker()->setCurrentIndex(view->languagePicker()->findData("de"));
  // Drops the language event of the line above, so the list of names further down holds just what
  // the submit reported.
  telemetry.events.clear();
  type(view->nameField(), QStringLiteral(" Ada "));
  view->formState().setJob(QStringLiteral("Writer\n"));
  view->submit();

  EXPECT_EQ(completions, 1);
  EXPECT_FALSE(view->formState().isLoading());
  // Stored trimmed; the fields keep what was typed.
  EXPECT_EQ(stored("user_first_name"), "Ada");
  EXPECT_EQ(stored("user_about"), "Writer");
  EXPECT_EQ(view->formState().name(), " Ada ");
  EXPECT_EQ(view->formState().job(), "Writer\n");
  // The language reaches the model choice even without an upload.
  EXPECT_EQ(ModelManager::selectedLanguage(), "de");
  EXPECT_EQ(chosen.last(), "de");
  EXPECT_EQ(telemetry.names(), QStringList{"user_profile_update_attempt"});
  const QVariantMap attempt = telemetry.named("user_profile_update_attempt").at(0);
  EXPECT_EQ(attempt.value("has_job"), true);
  EXPECT_EQ(attempt.value("language"), "de");
  TestEnvironment::processEvents();
  EXPECT_EQ(testService.requestCount("/zoved/update-profile"), 0u);
}

TEST_F(OnboardingAboutViewTest, AFailedProfileUploadStillCompletes) {
  // A fatal failure inside the helper ends the helper alone; the macro turns it into an end of
  // this test.
  ASSERT_NO_FATAL_FAILURE(signInAsAda());
  // A skip inside the helper likewise returns just from the helper, so the test has to leave by
  // itself.
  if (IsSkipped()) return;
  ScriptedAnswer failure = ScriptedAnswer::json(500, "{}");
  // Holds the reply back long enough to look at the form while the upload is under way.
  failure.delay = std::chrono::milliseconds(100);
  testService.script("POST", "/zoved/update-profile", failure);
  open();
  type(view->nameField(), QStringLiteral("  Ada "));
  type(view->jobField(), QStringLiteral(" Writer"));
  QTest::mouseClick(view->continueButton(), Qt::LeftButton);

  // While the profile is on its way nothing can be edited or pressed again.
  EXPECT_TRUE(view->formState().isLoading());
  EXPECT_FALSE(view->nameField()->field()->isEnabled());
  EXPECT_FALSE(view->jobField()->field()->isEnabled());
  EXPECT_FALSE(view->languagePicker()->isEnabled());
  EXPECT_TRUE(view->continueButton()->isLoading());
  // Pressed a second time while loading; the single request counted further down shows that this
  // press sent nothing.
  QTest::mouseClick(view->continueButton(), Qt::LeftButton);
  EXPECT_EQ(completions, 0);

  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return completions > 0; }));
  EXPECT_EQ(completions, 1);
  EXPECT_FALSE(view->formState().isLoading());
  EXPECT_TRUE(view->nameField()->field()->isEnabled());
  // The failure shows in telemetry alone: the form completes, unlocks and displays no error.
  EXPECT_EQ(telemetry.named("user_profile_update_failed").size(), 1u);
  EXPECT_TRUE(telemetry.named("user_profile_update_success").empty());
  EXPECT_EQ(shownError(), QString());

  const auto requests = testService.requests("/zoved/update-profile");
  ASSERT_EQ(requests.size(), 1u);
  const QJsonObject body = jsonOf(requests[0]);
  EXPECT_EQ(body.value("email").toString(), "ada@example.com");
  EXPECT_EQ(body.value("first_name").toString(), "Ada");
  EXPECT_EQ(body.value("about").toString(), "Writer");
  EXPECT_EQ(body.value("selected_language").toString(), "en");
  // An answer not yet given is left out of the body, not sent as null or as an empty text.
  EXPECT_FALSE(body.contains("referral_source"));
  EXPECT_EQ(stored("user_first_name"), "Ada");
  EXPECT_EQ(stored("user_about"), "Writer");
}

TEST_F(OnboardingAboutViewTest, AnAccountsProfileFillsTheFormAndASuccessfulUploadCompletes) {
  ASSERT_NO_FATAL_FAILURE(signInAsAda());
  if (IsSkipped()) return;
  {
    LogCapture logs;
    // Gives the session a profile before the form is opened, so that the form has something to
    // fill in.
    session().updateUserProfile(QStringLiteral("Ada"), QStringLiteral("Mathematician"), std::nullopt, std::nullopt);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return testService.requestCount("/zoved/update-profile") == 1; }));
    // The log says a name was given, never the name.
    EXPECT_TRUE(logs.contains("Updating profile - Name: (given)"));
    EXPECT_FALSE(logs.allText().contains("Ada,"));
  }
  // From here the count starts at zero, so the one request expected at the end is the form's own.
  testService.clearRequests();

  open();
  EXPECT_EQ(view->nameField()->field()->text(), "Ada");
  EXPECT_EQ(view->jobField()->field()->text(), "Mathematician");
  EXPECT_EQ(view->languagePicker()->currentData().toString(), "en");
  QTest::keyClick(view->jobField()->field(), Qt::Key_Return);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return completions > 0; }));
  EXPECT_EQ(telemetry.named("user_profile_update_success").size(), 1u);
  EXPECT_EQ(testService.requestCount("/zoved/update-profile"), 1u);
}

TEST_F(OnboardingAboutViewTest, AFormGoneBeforeTheReplyCompletesNothing) {
  ASSERT_NO_FATAL_FAILURE(signInAsAda());
  if (IsSkipped()) return;
  ScriptedAnswer slow = ScriptedAnswer::json(200, "{}");
  slow.delay = std::chrono::milliseconds(200);
  testService.script("POST", "/zoved/update-profile", slow);
  open();
  view->formState().setName(QStringLiteral("Ada"));
  view->formState().setJob(QStringLiteral("Writer"));
  view->submit();
  // Destroys the form while its reply is outstanding. The request itself still reaches the
  // service, as the next wait checks.
  view.reset();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return testService.requestCount("/zoved/update-profile") == 1; }));
  // The reply is delayed by 200 ms after the request; waiting 400 ms lets it arrive and find no
  // form.
  QTest::qWait(400);
  EXPECT_EQ(completions, 0);
  EXPECT_TRUE(telemetry.named("user_profile_update_success").empty());
}
