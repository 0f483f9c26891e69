/*
 * Drives the referral question as a user would, with clicks, typing and pasting in a shown window,
 * and checks what reaches the test service, the user defaults and the log. Choosing a chip only
 * changes the selection; submitting completes the screen at once and, for a signed-in user, sends
 * the answer in the background. Tests that expect a request therefore sign in first and then wait
 * for it. Free text is kept as typed up to its limit and trimmed only on the way out.
 */
#include "ui/onboarding/onboarding_referral_source_view.h"

#include "platform/base/user_defaults.h"
#include "tests/support/qt_printers.h"
#include "tests/ui/account_fixture.h"
#include "ui/kit/paste_safe_text_field.h"
#include "ui/onboarding/onboarding_layout.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

namespace {

// The referral screen in a shown window over the real account session and
// the test service.
class OnboardingReferralSourceViewTest : public SignedInAccountTest {
 protected:
  // The base class goes first, as the screen works over the account session it prepares. The
  // window has to be exposed and active before focus checks can succeed.
  void SetUp() override {
    SignedInAccountTest::SetUp();
    viewModel->completeAction = [this] { ++completions; };
    view = std::make_unique<OnboardingReferralSourceView>(viewModel);
    view->resize(960, 640);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QApplication::setActiveWindow(view.get());
  }

  void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }
  QLineEdit* field() const { return view->customField()->field(); }
  // Goes through the clipboard and Ctrl+V rather than setText(), so the text takes the path a
  // user's paste takes, including the length limit. It replaces whatever the clipboard held.
  void paste(const QString& text) {
    QApplication::clipboard()->setText(text);
    field()->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(field(), Qt::Key_V, Qt::ControlModifier);
  }
  // Lists the answers in the order the service recorded them. A request without the key shows up
  // as an empty string and is not skipped.
  std::vector<QString> sentSources() {
    std::vector<QString> out;
    for (const auto& request : testService.requests("/zoved/update-profile")) {
      out.push_back(jsonOf(request).value("referral_source").toString());
    }
    return out;
  }

  std::shared_ptr<OnboardingViewModel> viewModel = std::make_shared<OnboardingViewModel>();
  int completions = 0;
  // Declared last and so destroyed first, while the model and the counter its action writes to
  // still exist.
  std::unique_ptr<OnboardingReferralSourceView> view;
};

}  // namespace

TEST_F(OnboardingReferralSourceViewTest, NineChipsOfWhichOneIsChosenAndOthersOpensItsField) {
  // Comparing the whole list checks the order of the chips as well as their labels.
  QStringList labels;
  for (const auto& channel : OnboardingReferralSourceView::channels()) labels << channel.label;
  EXPECT_EQ(labels, (QStringList{QString::fromUtf8("AI (ChatGPT, Claude\u2026)"), "Google", "LinkedIn", "Reddit",
                                 "Newsletter", "X", "YouTube", "TikTok", "Others"}));
  // Nothing chosen yet: no way on, no field.
  EXPECT_FALSE(view->continueButton()->isEnabled());
  EXPECT_FALSE(view->customField()->isVisible());

  click(view->chip("reddit"));
  EXPECT_EQ(view->selectedSlug(), "reddit");
  EXPECT_TRUE(view->chip("reddit")->isSelected());
  EXPECT_TRUE(view->continueButton()->isEnabled());

  click(view->chip("others"));
  EXPECT_FALSE(view->chip("reddit")->isSelected());
  EXPECT_TRUE(view->customField()->isVisible());
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return field()->hasFocus(); }));
  // Empty or blank text leads nowhere, by click or by Return.
  for (const QString& text : {QString(), QStringLiteral("  \n ")}) {
    // The blank text of the last round stays in the field, which is why the typing after the loop
    // lands behind it.
    view->setCustomText(text);
    EXPECT_FALSE(view->canContinue());
    EXPECT_FALSE(view->continueButton()->isEnabled());
    QTest::keyClick(field(), Qt::Key_Return);
    click(view->continueButton());
  }
  EXPECT_EQ(completions, 0);

  // Another answer hides the field but keeps its text for a return.
  QTest::keyClicks(field(), QStringLiteral("podcast"));
  click(view->chip("google"));
  EXPECT_FALSE(view->customField()->isVisible());
  click(view->chip("others"));
  EXPECT_TRUE(view->customField()->isVisible());
  // The field keeps the blanks in front; the text is not trimmed while it is being edited.
  EXPECT_EQ(field()->text(), "  \n podcast");
  EXPECT_TRUE(view->continueButton()->isEnabled());
  TestEnvironment::processEvents();
  // Choosing and changing answers sends nothing. The events are processed first, so that a request
  // started by mistake has a chance to go out.
  EXPECT_EQ(testService.requestCount("/zoved/update-profile"), 0u);
}

TEST_F(OnboardingReferralSourceViewTest, TheFreeTextKeepsItsFirstSixtyFourCharacters) {
  click(view->chip("others"));
  paste(QString(100, QChar('a')));
  // The paste is cut at the limit, not refused as a whole.
  EXPECT_EQ(field()->text(), QString(64, QChar('a')));
  EXPECT_EQ(view->customText(), QString(64, QChar('a')));
  // Typing past the limit changes nothing.
  QTest::keyClicks(field(), QStringLiteral("bc"));
  EXPECT_EQ(view->customText(), QString(64, QChar('a')));

  // Characters as the user sees them, not code units.
  QString skinTone;
  // A thumb with its skin tone is one visible character but four UTF-16 units, so 64 of them are
  // 256 units. An accented letter takes two, which makes 128. A limit of 64 units would keep just
  // 16 thumbs or 32 letters.
  for (int i = 0; i < 70; ++i) skinTone += QString::fromUtf8("\U0001F44D\U0001F3FD");
  QString accented;
  for (int i = 0; i < 65; ++i) accented += QString::fromUtf8("e\u0301");
  const struct {
    const char* name;
    QString text;
    QString expected;
  } cases[] = {
      {"exactly 64", QString(64, QChar('x')), QString(64, QChar('x'))},
      {"65", QString(65, QChar('x')), QString(64, QChar('x'))},
      {"emoji with modifiers", skinTone, skinTone.left(64 * 4)},
      {"combining accents", accented, accented.left(64 * 2)},
      {"short", QStringLiteral("friend"), QStringLiteral("friend")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OnboardingReferralSourceView::limitedCustomText(c.text), c.expected);
  }
}

TEST_F(OnboardingReferralSourceViewTest, TheAnswerIsSentOnceAndTheScreenCompletesOnce) {
  ASSERT_NO_FATAL_FAILURE(signInAsAda());
  // A skip raised inside the helper returns from the helper alone, so the test has to stop itself
  // here.
  if (IsSkipped()) return;
  ScriptedAnswer slow = ScriptedAnswer::json(200, "{}");
  // The delay keeps the first request open while the further clicks arrive, when a second
  // submission could slip in.
  slow.delay = std::chrono::milliseconds(100);
  testService.script("POST", "/zoved/update-profile", slow);
  click(view->chip("linkedin"));
  QTest::mouseDClick(view->continueButton(), Qt::LeftButton);
  click(view->continueButton());
  // Checked without waiting: the screen completes within the click, while the answer is still on
  // its way.
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(view->isSubmitting());
  EXPECT_TRUE(view->continueButton()->isLoading());
  // The screen never waits for the service.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return testService.requestCount("/zoved/update-profile") == 1; }));
  // Longer than the 100 ms delay, so a second request would have been recorded by now and the
  // first answer has had time to be handled.
  QTest::qWait(250);
  EXPECT_EQ(sentSources(), std::vector<QString>{"linkedin"});
  EXPECT_EQ(UserDefaults::standard().string("user_referral_source"), "linkedin");
}

TEST_F(OnboardingReferralSourceViewTest, EachAnswerSendsItsValue) {
  ASSERT_NO_FATAL_FAILURE(signInAsAda());
  if (IsSkipped()) return;
  const struct {
    const char* slug;
    QString text;
    QString sent;
    QString logged;
  } cases[] = {
      {"ai", {}, "ai", "ai"},
      {"x", {}, "x", "x"},
      {"others", QStringLiteral("  podcast \n"), "podcast", "podcast"},
      // An address someone typed reaches the service, never the log.
      {"others", QStringLiteral("bob@example.com told me"), "bob@example.com told me", "b***@example.com told me"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent.toStdString());
    // The service is shared by the rows; without this the wait for exactly one request would count
    // those of earlier rows.
    testService.clearRequests();
    LogCapture log;
    auto model = std::make_shared<OnboardingViewModel>();
    int done = 0;
    model->completeAction = [&done] { ++done; };
    // A screen submits once, so each row needs a new one with its own model and counter.
    OnboardingReferralSourceView screen(model);
    screen.show();
    screen.select(c.slug);
    if (!c.text.isEmpty()) screen.setCustomText(c.text);
    if (!c.text.isEmpty()) {
      // Return in the field submits like Continue.
      QTest::keyClick(screen.customField()->field(), Qt::Key_Return);
    } else {
      screen.submitAndContinue();
    }
    EXPECT_EQ(done, 1);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return testService.requestCount("/zoved/update-profile") == 1; }));
    EXPECT_EQ(sentSources(), std::vector<QString>{c.sent});
    EXPECT_TRUE(log.contains("Referral source selected: " + c.logged));
    EXPECT_FALSE(log.contains("bob@"));
  }
}

TEST_F(OnboardingReferralSourceViewTest, SignedOutTheScreenStillCompletesWithoutARequest) {
  click(view->chip("youtube"));
  // Without a session there is nobody to send the answer for, but the user must still be able to
  // go on.
  click(view->continueButton());
  EXPECT_EQ(completions, 1);
  TestEnvironment::processEvents();
  EXPECT_EQ(testService.requestCount("/zoved/update-profile"), 0u);
  // The answer is not stored locally either when nothing was sent.
  EXPECT_FALSE(UserDefaults::standard().string("user_referral_source"));
}
