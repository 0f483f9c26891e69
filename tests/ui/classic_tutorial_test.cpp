/*
 * Checks the tutorial screen: its greeting, its two buttons, the four step cards with their
 * layout, and what happens when a picture is absent. Each test opens the screen itself, so it can
 * call static helpers or change resources beforehand. Opening only shows the widget; the greeting
 * and the view-loaded event wait for willAppear, which a test calls when it needs them. Reported
 * events are read from the recorder that the fixture holds.
 */
#include "ui/classic/tutorial_screen.h"

#include "account/account_settings.h"
#include "account/user_session_manager.h"
#include "keyboard/key_display_name.h"
#include "ui/setup/setup_cards.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "tests/ui/recorded_telemetry.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

class ClassicTutorialTest : public testing::Test {
 protected:
  // Called by the tests and not from SetUp, so that a test can remove a picture before the cards
  // are made.
  void open() {
    screen = std::make_unique<TutorialScreen>();
    screen->resize(1000, 900);
    screen->show();
    TestEnvironment::processEvents();
  }

  // Declared before the screen and so destroyed after it; the recorder covers the screen's whole
  // life.
  RecordedTelemetry telemetry;
  std::unique_ptr<TutorialScreen> screen;
};

// The ancestor must really be a parent of the widget, directly or further up, as mapTo requires.
QRect placeIn(QWidget* widget, QWidget* ancestor) {
  return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
}

}  // namespace

TEST_F(ClassicTutorialTest, AnswersTheScreenContract) {
  open();
  // Called through the base class, so the answers come from the overrides that a holder of the
  // interface would reach.
  OnboardingScreen& contract = *screen;
  EXPECT_EQ(contract.screenId(), "tutorial");
  EXPECT_EQ(contract.displayName(), "How to Use");
  EXPECT_TRUE(contract.canGoBack());
  EXPECT_TRUE(contract.canProceed());
  EXPECT_EQ(contract.view(), screen.get());
}

TEST_F(ClassicTutorialTest, GreetsByFirstNameWithOnlyTheFirstLetterRaised) {
  // Only the first letter changes and the rest stays as stored: "mcKenzie" gives "McKenzie", and
  // "ÉMILE" is not lowered. The accented "élodie" shows that raising is not limited to ASCII.
  const struct {
    QString stored;
    QString greeting;
  } cases[] = {
      {"", "Hello there,"},
      {"anna", "Hello Anna,"},
      {"mcKenzie", "Hello McKenzie,"},
      {"ÉMILE", "Hello ÉMILE,"},
      {"élodie", "Hello Élodie,"},
      {"j", "Hello J,"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TutorialScreen::greeting(c.stored), c.greeting) << c.stored.toStdString();
  }

  // The greeting follows the session at each showing, not at creation.
  open();
  EXPECT_EQ(screen->greetingLabel()->text(), "Hello there,");
  // The stored name reaches the session only with the reload on the next line, and the label only
  // with willAppear after that.
  AccountSettings::shared().setFirstName(QStringLiteral("anna"));
  UserSessionManager::shared().loadUserSession();
  EXPECT_EQ(screen->greetingLabel()->text(), "Hello there,");
  screen->willAppear();
  EXPECT_EQ(screen->greetingLabel()->text(), "Hello Anna,");
  // Exactly one event without properties, since opening the screen does not report and willAppear
  // ran once.
  EXPECT_EQ(telemetry.named("onboarding_tutorial_view_loaded"), std::vector<QVariantMap>{QVariantMap{}});
}

TEST_F(ClassicTutorialTest, ContinueReportsAndCompletesBackOnlyGoesBack) {
  open();
  int completions = 0;
  int backs = 0;

  // No actions set: Continue still reports; Back does nothing at all.
  screen->continueButton()->click();
  screen->backButton()->click();
  EXPECT_EQ(telemetry.names(), QStringList{"onboarding_tutorial_continue_clicked"});

  screen->setOnComplete([&] { ++completions; });
  screen->setOnBack([&] { ++backs; });
  // Drops the event of the first click, so the lists below hold only what follows.
  telemetry.events.clear();
  screen->backButton()->click();
  EXPECT_EQ(backs, 1);
  EXPECT_TRUE(telemetry.names().isEmpty());

  screen->continueButton()->click();
  EXPECT_EQ(completions, 1);
  // Return is Continue's key, wherever the focus is on the screen.
  screen->backButton()->setFocus();
  // Sent to the focused Back button on purpose: the completion count rises and the back count does
  // not.
  QTest::keyClick(screen->backButton(), Qt::Key_Return);
  EXPECT_EQ(completions, 2);
  EXPECT_EQ(backs, 1);
  EXPECT_EQ(telemetry.names(),
            (QStringList{"onboarding_tutorial_continue_clicked", "onboarding_tutorial_continue_clicked"}));
}

TEST_F(ClassicTutorialTest, StepsSitInTwoRowsSharingTheCardWidth) {
  open();
  const auto& cards = screen->stepCards();
  // The push-to-talk key in words, Right Ctrl unless rebound.
  const QString key = KeyDisplayName::pushToTalkKeyName();
  const QStringList texts = {
      "Zoved sits in your system tray. The Zoved icon means zoved is ready.",
      "Click into the editor you want to type in, press and hold the " + key + " key (or your chosen hotkey).",
      "Speak naturally. Release the " + key + " key when you are done.",
      "Your words appear instantly in the editor you are on. No copy-pasting required.",
  };
  for (int i = 0; i < 4; ++i) {
    // Cards are indexed from 0 but numbered from 1.
    EXPECT_EQ(cards[i]->numberLabel()->text(), QString::number(i + 1));
    EXPECT_EQ(cards[i]->descriptionLabel()->text(), texts[i]);
    EXPECT_TRUE(cards[i]->showsImage()) << "step " << i + 1;
  }
  QWidget* card = screen->cardView();
  EXPECT_EQ(card->width(), 920);
  const QRect one = placeIn(cards[0], card), two = placeIn(cards[1], card);
  const QRect three = placeIn(cards[2], card), four = placeIn(cards[3], card);
  EXPECT_EQ(one.top(), two.top());
  EXPECT_EQ(three.top(), four.top());
  // Only a minimum gap is fixed here, as the rows' height depends on how the texts wrap.
  EXPECT_GE(three.top(), one.bottom() + 30);
  EXPECT_EQ(one.left(), 40);
  EXPECT_EQ(three.left(), 40);
  // QRect's right edge is the last pixel inside, hence the extra 1: 920 - 40 - 1 = 879.
  EXPECT_EQ(two.right(), card->width() - 40 - 1);
  EXPECT_EQ(two.left() - one.right() - 1, 60);
  // The margins and the gap leave 920 - 80 - 60 = 780 pixels, or 390 for each card; one pixel of
  // difference is allowed for rounding.
  EXPECT_LE(std::abs(one.width() - two.width()), 1);
  EXPECT_EQ(placeIn(screen->greetingLabel(), card).topLeft(), QPoint(40, 40));

  // The buttons sit under the card, at its two edges.
  const QRect cardInScreen = placeIn(card, screen.get());
  const QRect back = placeIn(screen->backButton(), screen.get());
  const QRect next = placeIn(screen->continueButton(), screen.get());
  // One past the card's last row is the first free one, and the gap of 24 counts from there.
  EXPECT_EQ(back.top(), cardInScreen.bottom() + 1 + 24);
  EXPECT_EQ(back.left(), cardInScreen.left());
  EXPECT_EQ(next.right(), cardInScreen.right());
  EXPECT_EQ(back.width(), 100);
  EXPECT_EQ(next.width(), 120);
}

TEST_F(ClassicTutorialTest, AMissingPictureLeavesTheStepsNumberAndText) {
  // Removed before the screen opens. Pictures are asked for by step number, so step 3 is the card
  // at index 2 below.
  ASSERT_TRUE(QFile::remove(QDir(TestEnvironment::resourcesDir()).filePath("ptt_step3_speaking.svg")));
  EXPECT_FALSE(TutorialScreen::stepImage(3).has_value());
  EXPECT_TRUE(TutorialScreen::stepImage(2).has_value());
  open();
  const auto& cards = screen->stepCards();
  EXPECT_FALSE(cards[2]->showsImage());
  EXPECT_EQ(cards[2]->numberLabel()->text(), "3");
  EXPECT_EQ(cards[2]->descriptionLabel()->text(),
            "Speak naturally. Release the " + KeyDisplayName::pushToTalkKeyName() + " key when you are done.");
  // Its neighbour still has a picture, so one absent file affects only its own step.
  EXPECT_TRUE(cards[1]->showsImage());
}
