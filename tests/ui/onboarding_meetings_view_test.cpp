/*
 * Shows the meetings screen in a real window and checks its key chip, its two buttons, the pulsing
 * dot and its behaviour in a low window. The tests that need the view call open() first, since it
 * is null until then. Key changes go through the shared hotkey settings followed by a
 * notification, and the tests poll until the screen has caught up. The dot is tested on its own,
 * through its opacity function and through two live widgets.
 */
#include "ui/onboarding/onboarding_meetings_view.h"

#include "core/notification_names.h"
#include "keyboard/hotkey_settings.h"
#include "platform/base/notification_center.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "tests/ui/recorded_telemetry.h"
#include "ui/keyboard/sticky_key_settings_view_controller.h"
#include "ui/kit/rows.h"
#include "ui/onboarding/onboarding_layout.h"
#include "ui/onboarding/onboarding_progress_bar.h"

#include <QDialog>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The view is declared last, so it is destroyed before the view model, the counter and the
// telemetry recorder that were set up ahead of it.
class OnboardingMeetingsViewTest : public ::testing::Test {
 protected:
  void open() {
    viewModel->completeAction = [this] { ++completions; };
    view = std::make_unique<OnboardingMeetingsView>(viewModel);
    view->resize(960, 640);
    view->show();
    // Visibility checks and clicks need a window that is really on screen, so this waits until it
    // is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  }

  // What the capture window does after a save.
  static void bindMeetingKey(const HotkeyBinding& binding) {
    // The binding is stored before the notification is posted, so whoever reacts to it reads the
    // new value.
    HotkeySettings::shared().setBinding(HotkeyRole::meeting, binding);
    NotificationCenter::defaultCenter().post(NotificationName::keyBindingDidChange);
  }

  QString chip() const { return view->keyChip()->label(); }

  RecordedTelemetry telemetry;
  std::shared_ptr<OnboardingViewModel> viewModel = std::make_shared<OnboardingViewModel>();
  int completions = 0;
  std::unique_ptr<OnboardingMeetingsView> view;
};

}  // namespace

TEST_F(OnboardingMeetingsViewTest, TheKeyChipFollowsTheMeetingBinding) {
  open();
  EXPECT_EQ(chip(), "Not set");
  // The cases run in turn on the same open view. With modifier flags the description is shown
  // once; with none, "F5" becomes "F5 + F5". An empty description gives "Not set", and so does the
  // cleared key code, even though that case still carries "F6".
  const struct {
    const char* name;
    std::int64_t keyCode;
    std::uint64_t flags;
    QString description;
    QString shown;
  } cases[] = {
      {"a chord", 49, 0x40000, QStringLiteral("Ctrl + Space"), QStringLiteral("Ctrl + Space")},
      {"a chord stored by an earlier version", 49, 0x40000, QString::fromUtf8("⌃ Space"), QStringLiteral("Ctrl + Space")},
      {"a double tap shows the key twice", 96, 0, QStringLiteral("F5"), QStringLiteral("F5 + F5")},
      {"an empty text", 97, 0x40000, QString(), QStringLiteral("Not set")},
      {"cleared", HotkeyBinding::clearedKeyCode, 0, QStringLiteral("F6"), QStringLiteral("Not set")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HotkeyBinding binding;
    binding.keyCode = c.keyCode;
    binding.modifierFlags = c.flags;
    binding.description = c.description;
    bindMeetingKey(binding);
    // The chip may change only after events have been processed, so its text is polled and not
    // read at once.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return chip() == c.shown; }));
    EXPECT_EQ(view->hotkeyLabel(), c.shown);
    EXPECT_TRUE(view->keyChip()->isVisible());
  }
  // The screen changes and sends nothing on its own.
  EXPECT_TRUE(telemetry.events.empty());
}

TEST_F(OnboardingMeetingsViewTest, ChangeOpensTheMeetingKeyWindowAndContinueCompletesOnce) {
  open();
  QTest::mouseClick(view->changeButton(), Qt::LeftButton);
  QDialog* window = nullptr;
  ASSERT_TRUE(TestEnvironment::waitUntil([&] {
    // The test has no pointer to the new dialog, so it searches the top-level windows. Other kinds
    // of widget and hidden dialogs are passed over.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible()) window = dialog;
    }
    return window != nullptr;
  }));
  EXPECT_EQ(window->windowTitle(), "Change Meeting Notetaker Key");
  auto* controller = window->findChild<StickyKeySettingsViewController*>();
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(controller->role(), HotkeyRole::meeting);
  window->close();
  // Cancelling leaves the chip as it was.
  TestEnvironment::processEvents();
  // No binding was stored in this test, so the chip still has its starting text.
  EXPECT_EQ(chip(), "Not set");

  EXPECT_TRUE(view->continueButton()->isEnabled());
  QTest::mouseClick(view->continueButton(), Qt::LeftButton);
  EXPECT_EQ(completions, 1);
  auto* bar = view->findChild<OnboardingProgressBar*>();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->currentStep(), 8);
  EXPECT_EQ(bar->totalSteps(), 10);
}

TEST_F(OnboardingMeetingsViewTest, TheDotPulsesUnlessMotionIsReduced) {
  // The opacity falls from 1.0 to 0.35 in 900 ms and is back at 1800 ms, so 2700 ms equals 900 ms.
  // A linear fade would match this table too, but at 90 ms it would already be at 0.935, which is
  // why the check for more than 0.98 follows.
  const struct {
    std::chrono::milliseconds at;
    qreal opacity;
  } steps[] = {{0ms, 1.0}, {450ms, 0.675}, {900ms, 0.35}, {1350ms, 0.675}, {1800ms, 1.0}, {2700ms, 0.35}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.at.count());
    EXPECT_NEAR(PulsingDot::opacityAt(step.at), step.opacity, 0.001);
  }
  // Eased: slow at both ends.
  EXPECT_GT(PulsingDot::opacityAt(90ms), 0.98);

  // With true the dot must hold still. After 300 ms a pulsing one would have faded visibly, so
  // exactly 1.0 shows that no animation ran.
  PulsingDot steady(true);
  steady.show();
  QTest::qWait(300);
  EXPECT_EQ(steady.currentOpacity(), 1.0);
  PulsingDot moving(false);
  moving.show();
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return moving.currentOpacity() < 0.9; }));
}

TEST_F(OnboardingMeetingsViewTest, TallContentScrollsWhileTheFooterStays) {
  open();
  auto* content = view->findChild<QWidget*>("meetingsContent");
  ASSERT_NE(content, nullptr);
  // The position is taken in view coordinates, since the button's own position is relative to its
  // parent. Shrinking the window from 640 to 400 must move it up by exactly 240.
  const QPoint buttonAt = view->continueButton()->mapTo(view.get(), QPoint());
  view->resize(960, 400);
  TestEnvironment::processEvents();
  // The button keeps its place above the progress bar at the window's foot.
  EXPECT_EQ(view->continueButton()->mapTo(view.get(), QPoint()).y() - buttonAt.y(), 400 - 640);
  // Content taller than the widget holding it shows that it was not squeezed to fit the low
  // window.
  EXPECT_GT(content->height(), content->parentWidget()->height());
}
