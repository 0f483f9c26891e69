/*
 * Drives a real DMGScreenView through the DMGScreenModel it shares with the test. A test sets the
 * phase or the skip permission on the model, then reads button titles, texts, focus and enabled
 * state back from the view. Presses go in as synthetic mouse and key events and come out through
 * the model's callbacks, which the fixture turns into counters. show() has to run first, because
 * it creates both the model and the view. The window that hosts the screen is tested on its own at
 * the end, without the fixture.
 */
#include "ui/install/dmg_screen_view.h"

#include "tests/support/qt_printers.h"
#include "ui/install/dmg_screen_coordinator.h"
#include "ui/install/dmg_screen_model.h"
#include "ui/kit/labels.h"
#include "ui/onboarding/onboarding_layout.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using Phase = DMGScreenModel::Phase;

// Without help the URL is nullopt, and the view then leaves out "Show me how". The title, body and
// "No updates here." strings are matched literally by the tests below, so they have to change
// together.
std::shared_ptr<DMGScreenModel> makeModel(bool allowsSkip, bool withHelp) {
  return std::make_shared<DMGScreenModel>(
      QStringLiteral("Move Zoved to ~/Applications"), QStringLiteral("Body text"), QStringLiteral("No updates here."),
      withHelp ? std::optional(QUrl(QStringLiteral("https://example.com/move"))) : std::nullopt, allowsSkip);
}

// The screen shown in a window, with each action counted.
class DMGScreenViewTest : public ::testing::Test {
 protected:
  // May be called repeatedly in one test, as the table test does: model and view are built anew,
  // while the counters keep their values. The ASSERT here returns from this helper but not from
  // the calling test.
  void show(bool allowsSkip, bool withHelp) {
    model = makeModel(allowsSkip, withHelp);
    model->onMove = [this] { ++moves; };
    model->onHelp = [this] { ++helps; };
    model->onQuit = [this] { ++quits; };
    model->onSkipConfirmed = [this] { ++skips; };
    model->onOpenApplications = [this] { ++opens; };
    view = std::make_unique<DMGScreenView>(model);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // QApplication::focusWidget() gives the focused widget of the active window, so the Tab test
    // depends on this activation.
    QApplication::setActiveWindow(view.get());
  }

  // Finds the button by its title. A missing button fails the test and returns from click(), but
  // the caller goes on with its next line.
  void click(const QString& title) {
    QAbstractButton* b = view->button(title);
    ASSERT_NE(b, nullptr) << title.toStdString();
    QTest::mouseClick(b, Qt::LeftButton);
  }

  // Declared before the view, so on teardown the view is destroyed first, while the fixture still
  // holds the model.
  std::shared_ptr<DMGScreenModel> model;
  std::unique_ptr<DMGScreenView> view;
  // One counter for each model callback. Google Test builds a new fixture object per test, so they
  // start at zero.
  int moves = 0, helps = 0, quits = 0, skips = 0, opens = 0;
};

TEST_F(DMGScreenViewTest, EachPhaseShowsItsButtonsByTheSkipPermissionAndTheHelpPage) {
  struct Case {
    const char* name;
    Phase phase;
    bool allowsSkip;
    bool withHelp;
    QStringList buttons;
  };
  // The titles are compared as lists, so their order counts too. For example, "other_running"
  // without skip or help gives "Open both folders", "Try again", "Quit"; an empty reason gives the
  // same list without "Try again".
  const std::vector<Case> cases{
      {"offer", Phase::offer(), true, true, {"Move for me", "Show me how", "Quit", "Not now"}},
      {"offer without skip or help", Phase::offer(), false, false, {"Move for me", "Quit"}},
      {"moving hides Not now", Phase::moving(), true, true, {"Move for me", "Show me how", "Quit"}},
      {"another copy running", Phase::manual("other_running"), true, true,
       {"Open both folders", "Try again", "Show me how", "Quit", "Not now"}},
      {"another copy running, no help", Phase::manual("other_running"), false, false,
       {"Open both folders", "Try again", "Quit"}},
      {"copy failed", Phase::manual("copy_failed"), false, true, {"Open both folders", "Show me how", "Quit"}},
      {"empty reason", Phase::manual(""), false, false, {"Open both folders", "Quit"}},
      {"skip confirmation", Phase::skipConfirm(), true, true, {"Back", "Continue"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    show(c.allowsSkip, c.withHelp);
    // The phase is set after the view is on screen, so the rows check that a live view rebuilds
    // its buttons.
    model->setPhase(c.phase);
    EXPECT_EQ(view->visibleButtonTitles(), c.buttons);
    EXPECT_EQ(view->width(), 520);
    EXPECT_EQ(view->moveHint()->accessibleName(), "Move Zoved into ~/Applications");
    EXPECT_EQ(view->titleLabel()->text(), "Move Zoved to ~/Applications");
    EXPECT_EQ(view->bodyLabel()->text(), "Body text");
    // Every control carries its title for assistive technology and takes
    // the keyboard focus.
    for (const QString& title : c.buttons) {
      QAbstractButton* b = view->button(title);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->accessibleName(), title);
      // Tests the Tab bit alone, so both TabFocus and StrongFocus pass while ClickFocus and
      // NoFocus fail.
      EXPECT_NE(b->focusPolicy() & Qt::TabFocus, 0);
    }
  }
}

// Only the introduction differs between the reasons; the three numbered steps are shared. A null
// reason gets the same general introduction as "copy_failed".
TEST_F(DMGScreenViewTest, TheManualStepsIntroduceAnotherRunningCopyApartFromEveryOtherFailure) {
  show(false, false);
  const QStringList steps{"1. Quit Zoved.", "2. Copy the Zoved folder into ~/Applications.",
                          "3. Start ~/Applications/Zoved/bin/zoved."};
  model->setPhase(Phase::manual("other_running"));
  EXPECT_EQ(view->phaseTexts(),
            QStringList{"Another Zoved is still open. Quit it, then try again, or move Zoved yourself:"} + steps);
  for (const QString& reason : {QString("copy_failed"), QString("not_writable"), QString()}) {
    model->setPhase(Phase::manual(reason));
    EXPECT_EQ(view->phaseTexts(), QStringList{"Zoved couldn't move itself. You can do it in three steps:"} + steps)
        << reason.toStdString();
  }
  model->setPhase(Phase::skipConfirm());
  // The confirmation replaces the manual texts completely: neither the introduction nor the steps
  // remain.
  EXPECT_EQ(view->phaseTexts(), QStringList{"No updates here."});
}

TEST_F(DMGScreenViewTest, WhileMovingTheMoveButtonSpinsAndNothingCanBePressed) {
  show(true, true);
  model->setPhase(Phase::moving());
  // The cast gives access to isLoading(), which the QAbstractButton returned by button() does not
  // have.
  auto* move = qobject_cast<OnboardingPrimaryButton*>(view->button("Move for me"));
  ASSERT_NE(move, nullptr);
  EXPECT_TRUE(move->isLoading());
  EXPECT_FALSE(move->isEnabled());
  EXPECT_FALSE(view->button("Show me how")->isEnabled());
  EXPECT_FALSE(view->button("Quit")->isEnabled());
  QTest::mouseClick(move, Qt::LeftButton);
  QTest::mouseClick(view->button("Quit"), Qt::LeftButton);
  // Return goes to the view rather than to a button, which checks that the default-button shortcut
  // is blocked during a move as well.
  QTest::keyClick(view.get(), Qt::Key_Return);
  // Neither counter can go below zero, so a sum of 0 means that both are 0.
  EXPECT_EQ(moves + quits, 0);

  // Back in the manual phase nothing is disabled.
  model->setPhase(Phase::manual("other_running"));
  for (const QString& title : view->visibleButtonTitles()) EXPECT_TRUE(view->button(title)->isEnabled()) << title.toStdString();
}

TEST_F(DMGScreenViewTest, ButtonsCallTheirActionsAndTheSkipIsConfirmedInTheScreen) {
  show(true, true);
  click("Move for me");
  click("Show me how");
  click("Quit");
  EXPECT_EQ(std::tuple(moves, helps, quits), std::tuple(1, 1, 1));
  // Pressing "Move for me" just calls onMove. The phase stays at the offer because the callback
  // here counts and does not call setPhase().
  EXPECT_EQ(model->phase(), Phase::offer());

  click("Not now");
  EXPECT_EQ(model->phase(), Phase::skipConfirm());
  click("Back");
  EXPECT_EQ(model->phase(), Phase::offer());

  // From the manual phase "Back" also goes to the offer.
  model->setPhase(Phase::manual("other_running"));
  click("Try again");
  click("Open both folders");
  // "Try again" runs the same onMove callback as "Move for me", so moves goes from 1 to 2.
  EXPECT_EQ(std::tuple(moves, opens), std::tuple(2, 1));
  EXPECT_EQ(model->phase(), Phase::manual("other_running"));
  click("Not now");
  click("Back");
  EXPECT_EQ(model->phase(), Phase::offer());

  click("Not now");
  click("Continue");
  // "Not now" was pressed three times by now, yet the count is 1: onSkipConfirmed comes from
  // "Continue" and not from opening the confirmation.
  EXPECT_EQ(skips, 1);
}

TEST_F(DMGScreenViewTest, SkipOfferedLaterShowsAtOnceAndNeverDuringAMove) {
  show(false, false);
  EXPECT_FALSE(view->visibleButtonTitles().contains("Not now"));
  model->setAllowsSkip(true);
  // No phase is set between the permission change and this check, so setAllowsSkip() alone must
  // refresh the buttons. During a move the phase outweighs the permission, which is still true at
  // the end.
  EXPECT_TRUE(view->visibleButtonTitles().contains("Not now"));
  model->setPhase(Phase::manual("copy_failed"));
  EXPECT_TRUE(view->visibleButtonTitles().contains("Not now"));
  model->setPhase(Phase::moving());
  EXPECT_FALSE(view->visibleButtonTitles().contains("Not now"));
}

TEST_F(DMGScreenViewTest, ReturnPressesThePhasesDefaultButtonAndTabReachesEveryControl) {
  show(true, true);
  ASSERT_NE(view->defaultButton(), nullptr);
  EXPECT_EQ(view->defaultButton()->text(), "Move for me");
  QTest::keyClick(view.get(), Qt::Key_Return);
  EXPECT_EQ(moves, 1);

  model->setPhase(Phase::manual("other_running"));
  EXPECT_EQ(view->defaultButton()->text(), "Open both folders");
  // The keypad's Enter has its own key code in Qt, distinct from Return, so it needs a separate
  // check.
  QTest::keyClick(view.get(), Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(opens, 1);

  // Return from a focused secondary button still means the default button;
  // Space presses the focused one.
  QAbstractButton* tryAgain = view->button("Try again");
  tryAgain->setFocus();
  QTest::keyClick(tryAgain, Qt::Key_Return);
  // Return raises opens from 1 to 2 and leaves moves at 1, although "Try again" has the focus.
  // Space then raises moves to 2.
  EXPECT_EQ(std::tuple(opens, moves), std::tuple(2, 1));
  QTest::keyClick(tryAgain, Qt::Key_Space);
  EXPECT_EQ(moves, 2);

  // Tab visits every button of the phase.
  QStringList reached;
  view->button("Open both folders")->setFocus();
  // The phase has five buttons and the loop makes six stops, enough to start at the first one and
  // wrap round. The contains() check keeps a button reached twice from being listed twice.
  for (int i = 0; i < 6; ++i) {
    if (auto* b = qobject_cast<QAbstractButton*>(QApplication::focusWidget()); b && !reached.contains(b->text())) {
      reached << b->text();
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  // Both lists are sorted because this checks which buttons are reached, not the order in which
  // Tab reaches them.
  reached.sort();
  QStringList expected = view->visibleButtonTitles();
  expected.sort();
  EXPECT_EQ(reached, expected);

  model->setPhase(Phase::skipConfirm());
  // With no default button, Return neither confirms the skip nor goes back; a choice has to be
  // made on purpose.
  EXPECT_EQ(view->defaultButton(), nullptr);
  QTest::keyClick(view.get(), Qt::Key_Return);
  EXPECT_EQ(std::tuple(moves, opens, skips), std::tuple(2, 2, 0));
  EXPECT_EQ(model->phase(), Phase::skipConfirm());
}

TEST(DMGScreenWindow, HasATitleBarWithoutCloseOrMinimiseAndOnlyControlQQuits) {
  DMGScreenWindow window;
  const Qt::WindowFlags flags = window.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowTitleHint);
  // CustomizeWindowHint turns off the default title bar hints, so the close, minimise and maximise
  // buttons are absent unless asked for.
  EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
  EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);

  int quits = 0;
  window.onQuitShortcut = [&] { ++quits; };
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Three near misses come first: an extra Shift, another letter with Control, and Q without
  // Control. The shortcut must match exactly.
  QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier);
  QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
  QTest::keyClick(&window, Qt::Key_Q);
  EXPECT_EQ(quits, 0);
  QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(quits, 1);

  // The desktop's close request is refused; only the coordinator closes it.
  EXPECT_FALSE(window.close());
  // QWidget::close() returns false when the close event is ignored, and the window stays up.
  // dismiss() is the call that gets past this refusal.
  EXPECT_TRUE(window.isVisible());
  window.dismiss();
  EXPECT_FALSE(window.isVisible());
}

}  // namespace
