/*
 * Drives the classic user info form through its own widgets and compares what comes out of it: the
 * error text, the stored defaults, the recorded telemetry and the requests that reach the test
 * service. The fixture puts the model catalogue in place first; open() then builds a screen whose
 * callbacks count completions and collect language codes on the fixture. Those counters and the
 * telemetry outlive a single screen, so a test that opens several has to clear them or expect them
 * to stay empty. Tests that need an account sign in before open(), because the form is prefilled
 * from the session.
 */
#include "ui/classic/user_info_screen.h"

#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"
#include "recognition/model_config_store.h"
#include "recognition/model_manager.h"
#include "recognition/recognition_settings.h"
#include "tests/support/qt_printers.h"
#include "tests/ui/account_fixture.h"
#include "tests/ui/recorded_telemetry.h"
#include "ui/kit/paste_safe_text_field.h"
#include "ui/meetings/meet_summary_status_views.h"
#include "ui/setup/language_selection_view.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// The screen in a shown window over the real account session, the test
// service and its catalogue (English and German).
class ClassicUserInfoTest : public SignedInAccountTest {
 protected:
  // The catalogue goes into the settings before the store is built, so the store finds it whenever
  // it first reads. The base class runs first because it prepares the session and the service.
  void SetUp() override {
    SignedInAccountTest::SetUp();
    RecognitionSettings::setModelConfigCache(TestService::modelConfigJson());
    SharedInstances::install<ModelConfigStore>(std::make_unique<ModelConfigStore>());
  }

  // Calling this again replaces the previous screen, but completions and chosen keep their values.
  // The ASSERT leaves open() alone, not the calling test, which then goes on with a screen that
  // may not be exposed.
  void open() {
    screen = std::make_unique<UserInfoScreen>();
    screen->setOnComplete([this] { ++completions; });
    screen->setOnLanguageSelected([this](const QString& code) { chosen << code; });
    screen->resize(700, 760);
    screen->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    // A widget has the keyboard focus in Qt's sense only inside the active window, and the focus
    // checks below depend on that.
    QApplication::setActiveWindow(screen.get());
  }

  // All three fields are overwritten. Leaving out the referral clears that field, so nothing from
  // an earlier fill or from the account's profile stays in it.
  void fill(const QString& name, const QString& job, const QString& referral = {}) {
    screen->nameInputField()->setText(name);
    screen->jobInputField()->setText(job);
    screen->referralInputField()->setText(referral);
  }

  // isVisible() is also false when a parent is hidden, so text left in a hidden label counts as no
  // error.
  QString shownError() const { return screen->errorLabel()->isVisible() ? screen->errorLabel()->text() : QString(); }
  // Tested as a condition, the result says whether the key has a value at all; an empty string
  // that was stored would still count as stored.
  static std::optional<QString> stored(const char* key) { return UserDefaults::standard().string(key); }

  RecordedTelemetry telemetry;
  int completions = 0;
  QStringList chosen;
  // Declared last and so destroyed first, while the counters its callbacks write to through this
  // still exist.
  std::unique_ptr<UserInfoScreen> screen;
};

}  // namespace

TEST_F(ClassicUserInfoTest, AnswersTheContractAndProceedsOnNameAndOccupationAlone) {
  open();
  EXPECT_EQ(screen->screenId(), "user_info");
  EXPECT_EQ(screen->displayName(), "About You");
  EXPECT_FALSE(screen->canGoBack());
  EXPECT_EQ(screen->currentLanguageCode(), "en");
  struct Case {
    QString name;
    QString job;
    bool proceeds;
  };
  // Blank means empty after trimming: " \n" as a name and two spaces as an occupation are refused
  // just like "".
  const Case cases[] = {
      {"Ada", "Writer", true}, {" \n", "Writer", false}, {"Ada", "  ", false}, {"", "", false}};
  for (const Case& c : cases) {
    fill(c.name, c.job);
    EXPECT_EQ(screen->canProceed(), c.proceeds) << c.name.toStdString() << "/" << c.job.toStdString();
  }
  // An unknown language does not matter here.
  screen->languageSelection()->setSelectedLanguage(QStringLiteral("xx"));
  fill("Ada", "Writer");
  // The name and the occupation decide canProceed(). A click on Continue checks the language as
  // well, so true here does not promise that the click gets through.
  EXPECT_TRUE(screen->canProceed());

  screen->willAppear();
  // The whole list is compared, so this also shows that opening, filling in and
  // setSelectedLanguage() sent nothing before willAppear().
  EXPECT_EQ(telemetry.names(), QStringList{"onboarding_user_info_view_loaded"});
}

TEST_F(ClassicUserInfoTest, ContinueChecksNameThenOccupationThenLanguage) {
  struct Case {
    QString name;
    QString job;
    QString language;
    QString message;
  };
  // Each row breaks its own check and leaves the later ones broken too. The first has a blank
  // name, an empty occupation and an unknown language, yet only the name is complained about,
  // which proves the order.
  const Case cases[] = {
      {" \n", "", "xx", "Please enter your name"},
      {"Ada", "\t", "xx", "Please enter what you do"},
      {"Ada", "Writer", "xx", "Please select a language"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.toStdString());
    // The recorder belongs to the fixture, so events from the previous row would otherwise be
    // counted against this one.
    telemetry.events.clear();
    open();
    screen->languageSelection()->setSelectedLanguage(c.language);
    fill(c.name, c.job);
    QTest::mouseClick(screen->continueButton(), Qt::LeftButton);
    EXPECT_EQ(shownError(), c.message);
    // The focus goes to the field at fault.
    QWidget* atFault = c.message.contains("name")       ? static_cast<QWidget*>(screen->nameInputField())
                       : c.message.contains("you do") ? static_cast<QWidget*>(screen->jobInputField())
                                                        : screen->languageSelection()->keyView();
    // Focus may arrive through the event loop, so it is waited for rather than read once.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return atFault->hasFocus(); }));
    // Nothing stored, applied, sent or completed; no refusal is reported.
    EXPECT_FALSE(stored("user_first_name"));
    // chosen is not reset between rows. It stays empty because setSelectedLanguage() does not run
    // the callback and a refused Continue stops before it.
    EXPECT_TRUE(chosen.isEmpty());
    EXPECT_TRUE(telemetry.events.empty());
    EXPECT_TRUE(screen->continueButton()->isEnabled());
    EXPECT_EQ(completions, 0);

    // The message has to go through willDisappear() alone; the test does not hide the window
    // itself.
    screen->willDisappear();
    EXPECT_FALSE(screen->errorLabel()->isVisible());
  }
}

TEST_F(ClassicUserInfoTest, SignedOutTheProfileIsAppliedAndTheScreenCompletesAsAFailure) {
  open();
  // The padding is there to be trimmed: " Ada " is stored as "Ada" and "Writer\n" as "Writer",
  // while the referral of three spaces counts as none.
  fill(" Ada ", "Writer\n", "   ");
  QTest::mouseClick(screen->continueButton(), Qt::LeftButton);

  // Read straight after the click without waiting: with nobody signed in, the whole path runs
  // inside the click handler.
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(chosen, QStringList{"en"});
  EXPECT_EQ(stored("user_first_name"), "Ada");
  EXPECT_EQ(stored("user_about"), "Writer");
  EXPECT_EQ(ModelManager::selectedLanguage(), "en");
  EXPECT_EQ(telemetry.names(), (QStringList{"user_profile_update_attempt", "user_profile_update_failed"}));
  const QVariantMap attempt = telemetry.named("user_profile_update_attempt").at(0);
  EXPECT_EQ(attempt.value("has_job"), true);
  EXPECT_EQ(attempt.value("has_referral"), false);
  EXPECT_EQ(attempt.value("language"), "en");
  EXPECT_EQ(telemetry.named("user_profile_update_failed").at(0).value("error"), "Not authenticated");
  // Save failures are not shown; the form is usable again.
  EXPECT_EQ(shownError(), QString());
  EXPECT_FALSE(screen->isSaving());
  EXPECT_TRUE(screen->continueButton()->isEnabled());
  EXPECT_TRUE(screen->nameInputField()->isEnabled());
  // A request queued for later would go out here, which gives the zero below its meaning.
  TestEnvironment::processEvents();
  EXPECT_EQ(testService.requestCount("/zoved/update-profile"), 0u);
}

TEST_F(ClassicUserInfoTest, AFailedUploadSendsTheProfileWithItsReferralAndStillCompletes) {
  // A failed assertion or a skip inside signInAsAda() ends only that helper. This line and the
  // IsSkipped() check carry the outcome over to the test.
  ASSERT_NO_FATAL_FAILURE(signInAsAda());
  if (IsSkipped()) return;
  ScriptedAnswer failure = ScriptedAnswer::json(500, "{}");
  // The answer is held back so that the saving state can be looked at before the failure arrives.
  failure.delay = std::chrono::milliseconds(100);
  testService.script("POST", "/zoved/update-profile", failure);
  open();
  fill("Ada", "Writer", " REF-7 ");
  QTest::mouseClick(screen->continueButton(), Qt::LeftButton);

  // Saving: the spinner runs and the form is locked but for the referral code.
  EXPECT_TRUE(screen->isSaving());
  EXPECT_TRUE(screen->progressIndicator()->isVisible());
  EXPECT_FALSE(screen->continueButton()->isEnabled());
  EXPECT_FALSE(screen->nameInputField()->isEnabled());
  EXPECT_FALSE(screen->jobInputField()->isEnabled());
  EXPECT_FALSE(screen->languageSelection()->comboBox()->isEnabled());
  EXPECT_TRUE(screen->referralInputField()->isEnabled());
  // Signed in, completion waits for the service's answer, unlike the signed-out case.
  EXPECT_EQ(completions, 0);

  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return completions > 0; }));
  EXPECT_EQ(completions, 1);
  EXPECT_FALSE(screen->isSaving());
  EXPECT_FALSE(screen->progressIndicator()->isVisible());
  EXPECT_TRUE(screen->nameInputField()->isEnabled());
  EXPECT_TRUE(screen->languageSelection()->comboBox()->isEnabled());
  EXPECT_EQ(telemetry.named("user_profile_update_attempt").at(0).value("has_referral"), true);
  const auto failed = telemetry.named("user_profile_update_failed");
  ASSERT_EQ(failed.size(), 1u);
  // The wording of a server failure is left open; it only has to be there.
  EXPECT_FALSE(failed[0].value("error").toString().isEmpty());
  EXPECT_TRUE(telemetry.named("user_profile_update_success").empty());

  const auto requests = testService.requests("/zoved/update-profile");
  // One request in all: by the time the screen completes, the failed upload has not been repeated.
  ASSERT_EQ(requests.size(), 1u);
  const QJsonObject body = jsonOf(requests[0]);
  EXPECT_EQ(body.value("first_name").toString(), "Ada");
  EXPECT_EQ(body.value("about").toString(), "Writer");
  EXPECT_EQ(body.value("referral_code").toString(), "REF-7");
  EXPECT_EQ(body.value("selected_language").toString(), "en");
  EXPECT_FALSE(body.contains("referral_source"));
}

TEST_F(ClassicUserInfoTest, TheAccountsProfileFillsTheFormAndASuccessCompletes) {
  ASSERT_NO_FATAL_FAILURE(signInAsAda());
  if (IsSkipped()) return;
  session().updateUserProfile(QStringLiteral("Ada"), QStringLiteral("Mathematician"), std::nullopt, std::nullopt);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return testService.requestCount("/zoved/update-profile") == 1; }));
  // The request that set up the profile is dropped, so the count further down covers the form's
  // own upload alone.
  testService.clearRequests();

  open();
  EXPECT_EQ(screen->nameInputField()->text(), "Ada");
  EXPECT_EQ(screen->jobInputField()->text(), "Mathematician");
  EXPECT_TRUE(screen->referralInputField()->text().isEmpty());
  // Return in the referral field runs Continue.
  QTest::keyClick(screen->referralInputField(), Qt::Key_Return);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return completions > 0; }));
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(telemetry.named("user_profile_update_success").size(), 1u);
  EXPECT_TRUE(telemetry.named("user_profile_update_failed").empty());
  const auto requests = testService.requests("/zoved/update-profile");
  ASSERT_EQ(requests.size(), 1u);
  // A blank referral is left out of the body altogether rather than sent as an empty string.
  EXPECT_FALSE(jsonOf(requests[0]).contains("referral_code"));
}

TEST_F(ClassicUserInfoTest, PickingALanguageReportsItAtOnceAndContinueAppliesIt) {
  open();
  QComboBox* box = screen->languageSelection()->comboBox();
  // Matching the start lets the entry carry more text after the language name. findText() gives -1
  // when nothing matches, hence the check that follows.
  const int german = box->findText("German", Qt::MatchStartsWith);
  ASSERT_GE(german, 0);
  box->setCurrentIndex(german);
  // Qt emits activated() for a choice made by the user and not for setCurrentIndex(), so the
  // signal is raised by hand.
  Q_EMIT box->activated(german);
  ASSERT_EQ(screen->currentLanguageCode(), "de");
  EXPECT_EQ(chosen, QStringList{"de"});
  const auto events = telemetry.named("language_selected");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].value("language_code"), "de");
  EXPECT_EQ(events[0].value("language_name"), "German");
  EXPECT_EQ(events[0].value("is_english"), false);

  fill("Ada", "Writer");
  QTest::mouseClick(screen->continueButton(), Qt::LeftButton);
  // The callback ran twice with the same code, once for the pick and once when Continue applied
  // it.
  EXPECT_EQ(chosen, (QStringList{"de", "de"}));
  EXPECT_EQ(ModelManager::selectedLanguage(), "de");
  EXPECT_EQ(telemetry.named("user_profile_update_attempt").at(0).value("language"), "de");
  EXPECT_EQ(completions, 1);
}

TEST_F(ClassicUserInfoTest, ReturnWalksTheFormInOrder) {
  open();
  screen->nameInputField()->setFocus();
  QTest::keyClick(screen->nameInputField(), Qt::Key_Return);
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return screen->languageSelection()->keyView()->hasFocus(); }));
  // The key goes to the combo box's line edit, which exists only while the box is editable.
  QTest::keyClick(screen->languageSelection()->comboBox()->lineEdit(), Qt::Key_Return);
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return screen->jobInputField()->hasFocus(); }));
  QTest::keyClick(screen->jobInputField(), Qt::Key_Return);
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return screen->referralInputField()->hasFocus(); }));
  EXPECT_EQ(completions, 0);
  QTest::keyClick(screen->referralInputField(), Qt::Key_Return);
  // The last Return runs Continue on an empty form, so the first check refuses it and completions
  // stays at zero up to that point.
  EXPECT_EQ(shownError(), "Please enter your name");
}
