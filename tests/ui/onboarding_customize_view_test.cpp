/*
 * Drives the onboarding customize screen with scripted permission answers and checks its rows,
 * alerts, key chips, telemetry and completion callback. Each test calls open() first, which builds
 * the permission service before the view. Permission tests then change the probe's answer and call
 * tick(), so the change reaches the screen by polling, while key binding tests save a setting and
 * post a notification. Clicks are made on the real buttons, and their results are read back from
 * top-level widgets, recorded telemetry and the completion count. Alerts are found
 * application-wide, so a test closes one before it looks for the next.
 */
#include "ui/onboarding/onboarding_customize_view.h"

#include "core/error_message_catalog.h"
#include "core/notification_names.h"
#include "keyboard/hotkey_settings.h"
#include "platform/base/notification_center.h"
#include "ui/kit/rows.h"
#include "ui/onboarding/permission_state.h"
#include "tests/support/manual_clock.h"
#include "tests/support/qt_printers.h"
#include "tests/support/scripted_permission_probe.h"
#include "tests/support/test_environment.h"
#include "tests/ui/settings_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// These row titles are the keys passed to rowButton() and row(), and the same words appear as
// bullets in the alerts, so a changed title has to change in both places.
const QString kMicrophone = QStringLiteral("Microphone Access");
const QString kAccessibility = QStringLiteral("Accessibility Access");

// The screen as the onboarding window shows it, over a scripted permission
// service that polls on a manual clock.
class CustomizeScreen : public testing::Test {
 protected:
  // The order matters: the service exists and polls before the view is built, and completeAction
  // is set before anything can be clicked. The two flags are the probe's starting answers, so a
  // test can begin with either permission already granted.
  void open(bool microphone, bool accessibility) {
    permissions = std::make_unique<ScriptedPermissions>(microphone, accessibility);
    permissions->coordinator.startPolling();
    viewModel->completeAction = [this] { ++completions; };
    view = std::make_unique<OnboardingCustomizeView>(viewModel);
    view->resize(960, 640);
    view->show();
  }

  // The service notices the probe's new answer and the screen follows.
  void tick() {
    // The read count is taken before the clock moves. Taken afterwards, it could already include
    // the new poll, and the wait below would then hang on for another one.
    const int before = permissions->probe->reads();
    clock.advance(1s);
    // A failed ASSERT in a helper leaves only the helper; the calling test carries on with its
    // next line.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return permissions->probe->reads() > before; }));
    // The condition can never become true, so this spends the full 100 ms on purpose. The wait
    // above proves only that the probe was read; this gives the screen time to react, and also
    // lets an unwanted reaction show up in tests that expect none.
    TestEnvironment::waitUntil([] { return false; }, 100ms);
  }

  // Looks again for up to two seconds, because an alert may appear some time after the click.
  // Returns null if none shows up. With several visible boxes the last one in the widget list
  // wins, so an older alert left open could be returned instead of the new one.
  QMessageBox* visibleAlert() {
    QMessageBox* found = nullptr;
    TestEnvironment::waitUntil([&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) found = box;
      }
      return found != nullptr;
    }, 2s);
    return found;
  }

  void closeAlerts() {
    // topLevelWidgets() returns its own list, so closing a box inside the loop does not disturb
    // the iteration.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) box->close();
    }
    // Lets queued work that follows from the closing run before the test goes on.
    TestEnvironment::processEvents();
  }

  // A row that offers no grant has no button at all, so null stands for "granted" as well as for
  // "cannot be granted".
  bool hasGrantButton(const QString& row) const { return view->rowButton(row) != nullptr; }

  std::vector<QString> eventsNamed(const QString& name) const {
    std::vector<QString> out;
    for (const QString& n : telemetry.names())
      if (n == name) out.push_back(n);
    return out;
  }

  // Installed while the fixture is constructed, hence before open() starts the polling that
  // depends on it.
  ManualClock& clock = installManualClock();
  RecordingTelemetry telemetry;
  std::unique_ptr<ScriptedPermissions> permissions;
  std::shared_ptr<OnboardingViewModel> viewModel = std::make_shared<OnboardingViewModel>();
  int completions = 0;
  // Declared last and therefore destroyed first, while the view model, the permission service and
  // the telemetry recorder still exist.
  std::unique_ptr<OnboardingCustomizeView> view;
};

}  // namespace

TEST_F(CustomizeScreen, RowsFollowTheServiceAndContinueLeadsOnOnlyWithBothPermissions) {
  open(false, false);
  EXPECT_EQ(telemetry.names().front(), "onboarding_customize_view_loaded");
  EXPECT_TRUE(hasGrantButton(kMicrophone));
  EXPECT_TRUE(hasGrantButton(kAccessibility));

  struct Step {
    bool microphone;
    bool accessibility;
    QString missing;  // the alert's list; empty when Continue leads on
  };
  // The first step repeats the state the screen opened with. Only the last has both permissions,
  // so completions stays 0 through three clicks and is exactly 1 after the fourth.
  const Step steps[] = {
      {false, false, QString::fromUtf8("• Microphone Access\n• Accessibility Access")},
      {true, false, QString::fromUtf8("• Accessibility Access")},
      {false, true, QString::fromUtf8("• Microphone Access")},
      {true, true, {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.microphone << s.accessibility);
    permissions->probe->setMicrophone(s.microphone);
    permissions->probe->setAccessibility(s.accessibility);
    tick();
    EXPECT_EQ(hasGrantButton(kMicrophone), !s.microphone);
    EXPECT_EQ(hasGrantButton(kAccessibility), !s.accessibility);
    // Cleared after tick(), since a newly granted permission records events of its own; what
    // remains belongs to the Continue click. For {true, false} that is one alert event, and the
    // alert lists only the accessibility bullet.
    telemetry.events.clear();
    view->continueButton()->click();
    if (s.missing.isEmpty()) {
      EXPECT_EQ(completions, 1);
      // An ASSERT rather than an EXPECT, because the next line indexes the first event.
      ASSERT_EQ(telemetry.names(), std::vector<QString>{"onboarding_customize_finish_clicked"});
      EXPECT_EQ(telemetry.events[0].properties, (QVariantMap{{"result", "complete"}, {"missing_steps", ""}}));
    } else {
      EXPECT_EQ(completions, 0);
      EXPECT_EQ(telemetry.names(), std::vector<QString>{"permissions_incomplete_alert_shown"});
      QMessageBox* alert = visibleAlert();
      ASSERT_NE(alert, nullptr);
      EXPECT_EQ(alert->text(), "Permissions Required");
      EXPECT_EQ(alert->icon(), QMessageBox::Warning);
      EXPECT_EQ(alert->windowModality(), Qt::ApplicationModal);
      EXPECT_EQ(alert->informativeText(), "Please grant the following permissions to continue:\n\n" + s.missing);
      // Without this the next step's visibleAlert() could find this box and compare the wrong
      // list.
      closeAlerts();
    }
  }

  // Taken away while the screen is open: "Grant" comes back.
  permissions->probe->setMicrophone(false);
  tick();
  EXPECT_TRUE(hasGrantButton(kMicrophone));
}

// A machine without a microphone or a session without the keyboard
// extensions can never grant: once "Grant" was tried for each missing one,
// the user may go on, and the rest shows on Home and in Settings.
TEST_F(CustomizeScreen, AfterATryAtEachMissingGrantTheUserMayContinueAnyway) {
  open(false, false);
  // Leaves the alert open on return. The button belongs to that alert, so it must be clicked
  // before the alert is closed; when null comes back, the caller closes the alert itself.
  auto continueAndFindButton = [&]() -> QAbstractButton* {
    view->continueButton()->click();
    QMessageBox* alert = visibleAlert();
    if (!alert || alert->text() != "Permissions Required") return nullptr;
    for (QAbstractButton* b : alert->buttons())
      if (b->text() == PermissionState::continueAnywayButton) return b;
    return nullptr;
  };

  // Untried, or only one of two tried: no way past.
  EXPECT_EQ(continueAndFindButton(), nullptr);
  closeAlerts();
  view->rowButton(kMicrophone)->click();
  // An opened settings panel is the sign that the microphone request has run its course, so the
  // next Continue click comes after a finished try.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !permissions->panels->isEmpty(); }));
  EXPECT_EQ(continueAndFindButton(), nullptr);
  closeAlerts();

  view->rowButton(kAccessibility)->click();
  // Its explanation comes moments later; closed, it leaves the try counted.
  QMessageBox* explanation = visibleAlert();
  ASSERT_NE(explanation, nullptr);
  EXPECT_EQ(explanation->text(), "Accessibility Access Required");
  closeAlerts();
  telemetry.events.clear();
  QAbstractButton* goOn = continueAndFindButton();
  ASSERT_NE(goOn, nullptr);
  // Finds the same alert that continueAndFindButton() left open. Both permissions are still
  // listed: trying unlocks the way on but does not count as granted.
  EXPECT_EQ(visibleAlert()->informativeText(),
            QString::fromUtf8("Zoved still can't use:\n\n• Microphone Access\n• Accessibility Access\n\nYou can "
                              "continue now and grant it later from Home or Settings. Dictation works once it is "
                              "granted."));
  // Showing the alert does not complete the screen; only the button in it does.
  EXPECT_EQ(completions, 0);
  goOn->click();
  TestEnvironment::processEvents();
  EXPECT_EQ(completions, 1);
  ASSERT_EQ(eventsNamed("onboarding_customize_finish_clicked").size(), 1u);
  // The finish event must be the last one recorded. Its missing steps are short names joined by a
  // comma, not the row titles.
  EXPECT_EQ(telemetry.events.back().properties,
            (QVariantMap{{"result", "incomplete"}, {"missing_steps", "microphone,accessibility"}}));
  closeAlerts();
}

// On an X server without XInput 2.2 or XTest nothing grants accessibility:
// its row says what it needs instead of offering "Grant", and the alert
// says so and lets the user go on at once.
TEST_F(CustomizeScreen, WhereNothingCanGrantAccessibilityItsRowOffersNoGrant) {
  // Read from the catalog so that the row's label and the alert are both compared with the same
  // text.
  const QString needs = ErrorMessageCatalog::shared().message("x_input_required");
  open(true, false);
  EXPECT_TRUE(hasGrantButton(kAccessibility));
  // Whether a grant is possible is a separate answer from whether it is given: accessibility stays
  // false throughout this test, and only this flag adds or removes the button.
  permissions->probe->setAccessibilityGrantable(false);
  tick();
  EXPECT_FALSE(hasGrantButton(kAccessibility));
  const auto shows = [&](const QString& text) {
    // Compares whole label texts, so a label that merely contains the message would not count.
    for (const QLabel* label : view->row(kAccessibility)->findChildren<QLabel*>()) {
      if (label->text() == text) return true;
    }
    return false;
  };
  EXPECT_TRUE(shows(needs));

  view->continueButton()->click();
  QMessageBox* alert = visibleAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->informativeText(), "Accessibility Access can't be granted on this display. " + needs);
  QAbstractButton* goOn = nullptr;
  for (QAbstractButton* b : alert->buttons())
    if (b->text() == PermissionState::continueAnywayButton) goOn = b;
  ASSERT_NE(goOn, nullptr);
  // No grant button has been clicked in this test, which is what sets it apart from the case where
  // each missing permission must be tried first.
  goOn->click();
  TestEnvironment::processEvents();
  EXPECT_EQ(completions, 1);
  closeAlerts();

  // A display that gains the extensions offers it again.
  permissions->probe->setAccessibilityGrantable(true);
  tick();
  EXPECT_TRUE(hasGrantButton(kAccessibility));
  EXPECT_FALSE(shows(needs));
}

// Telemetry is not cleared here, so the counts add up over the whole test. Accessibility goes 1 on
// showing, still 1 after a notification without a change and after the microphone steps, then 3,
// as the second grant adds two.
TEST_F(CustomizeScreen, AccessibilityGrantIsReportedOncePerGrantAndMicrophoneChangesReportNothing) {
  open(true, true);
  // Already granted when shown: reported once by the screen.
  EXPECT_EQ(eventsNamed("accessibility_permission_granted").size(), 1u);
  NotificationCenter::defaultCenter().post(NotificationName::permissionStateChanged);
  TestEnvironment::processEvents();
  EXPECT_EQ(eventsNamed("accessibility_permission_granted").size(), 1u);

  // A microphone change alone: the service reports the grant, the screen
  // adds nothing.
  permissions->probe->setMicrophone(false);
  tick();
  permissions->probe->setMicrophone(true);
  tick();
  EXPECT_EQ(eventsNamed("microphone_permission_granted").size(), 1u);
  EXPECT_EQ(eventsNamed("accessibility_permission_granted").size(), 1u);

  // Revoked and granted again: the service and the screen both report it.
  permissions->probe->setAccessibility(false);
  tick();
  permissions->probe->setAccessibility(true);
  tick();
  EXPECT_EQ(eventsNamed("accessibility_permission_granted").size(), 3u);
}

TEST_F(CustomizeScreen, KeyChipsFollowSavedBindingsAndReportOnlyChangedTexts) {
  open(true, true);
  // The state belongs to the view, so this reference is good only while the view exists.
  PermissionState& state = view->permissionState();
  // Nothing stored: the default keys of PC keyboards.
  EXPECT_EQ(state.hotkeyName(), "Right Ctrl");
  EXPECT_EQ(state.stickyKeyName(), QString::fromUtf8("Ctrl + Space"));

  auto chipTexts = [&] {
    QStringList texts;
    for (ZovedKeyChip* chip : view->findChildren<ZovedKeyChip*>()) texts << chip->label();
    // Sorted because the order in which findChildren() returns the chips is not what is tested;
    // expected lists are therefore alphabetical, such as "F5" before "K + K".
    texts.sort();
    return texts;
  };
  // Clears the events first, so each check sees just what this save caused. The binding is stored
  // before the notification is posted, since the screen is expected to show the new value in
  // response to it.
  auto save = [&](HotkeyRole role, HotkeyBinding binding) {
    telemetry.events.clear();
    HotkeySettings::shared().setBinding(role, binding);
    NotificationCenter::defaultCenter().post(NotificationName::keyBindingDidChange);
    TestEnvironment::processEvents();
  };

  // Only the push-to-talk chip changes; the hands-free chip keeps its default text.
  save(HotkeyRole::pushToTalk, {96, 0, QStringLiteral("F5")});
  EXPECT_EQ(telemetry.names(), std::vector<QString>{"hotkey_change_confirm"});
  EXPECT_EQ(telemetry.events[0].properties, (QVariantMap{{"new_key", "F5"}}));
  EXPECT_EQ(chipTexts(), QStringList({"Ctrl + Space", "F5"}));

  // The same text again, and another role's binding: nothing to report.
  save(HotkeyRole::pushToTalk, {97, 0, QStringLiteral("F5")});
  EXPECT_TRUE(telemetry.events.empty());
  save(HotkeyRole::continuous, {38, 0, QStringLiteral("J")});
  EXPECT_TRUE(telemetry.events.empty());

  // Hands-free as a double tap of one key shows the key twice.
  save(HotkeyRole::handsFree, {40, 0, QStringLiteral("K")});
  // A stored "K" becomes "K + K" in the state, the chip and the event alike, so the reported text
  // is the displayed one and not the stored one.
  EXPECT_EQ(telemetry.names(), std::vector<QString>{"sticky_key_change_confirm"});
  EXPECT_EQ(state.stickyKeyName(), "K + K");
  EXPECT_EQ(telemetry.events[0].properties, (QVariantMap{{"new_key", "K + K"}}));
  EXPECT_EQ(chipTexts(), QStringList({"F5", "K + K"}));
}

TEST_F(CustomizeScreen, GrantButtonsGoThroughThePermissionService) {
  open(false, false);
  telemetry.events.clear();
  view->rowButton(kMicrophone)->click();
  // No input source: the service sends the user to the sound settings and
  // the screen reports the refusal after it.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return telemetry.events.size() == 3; }));
  // The two denied events are told apart by their properties: the service's comes first and
  // carries a source, the screen's follows with none. Waiting for three events ensures both have
  // arrived.
  EXPECT_EQ(telemetry.names(), (std::vector<QString>{"microphone_permission_request_clicked",
                                                     "microphone_permission_denied", "microphone_permission_denied"}));
  EXPECT_EQ(telemetry.events[1].properties, (QVariantMap{{"source", "previously_denied"}}));
  EXPECT_TRUE(telemetry.events[2].properties.isEmpty());
  EXPECT_EQ(*permissions->panels, QStringList{"sound"});
  EXPECT_TRUE(hasGrantButton(kMicrophone));

  telemetry.events.clear();
  view->rowButton(kAccessibility)->click();
  QMessageBox* alert = visibleAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), "Accessibility Access Required");
  EXPECT_EQ(telemetry.names(), (std::vector<QString>{"accessibility_permission_request_clicked",
                                                     "accessibility_permission_dialog_shown"}));
  closeAlerts();
  // Closing the explanation grants nothing, so the row goes on offering the button.
  EXPECT_TRUE(hasGrantButton(kAccessibility));
}

TEST_F(CustomizeScreen, ChangeOpensAnIndependentCaptureWindowEachTime) {
  open(true, true);
  telemetry.events.clear();
  // Counts by exact title among visible dialogs, so the two kinds of capture window are kept
  // apart. Two clicks on the push-to-talk row must give 2, not one reused window.
  auto captureWindows = [](const QString& title) {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<QDialog*>(w) && w->isVisible() && w->windowTitle() == title) ++n;
    return n;
  };
  view->rowButton("Push-to-talk Mode")->click();
  view->rowButton("Push-to-talk Mode")->click();
  view->rowButton("Hands-free Mode")->click();
  EXPECT_EQ(captureWindows("Change Push-to-talk Key"), 2);
  EXPECT_EQ(captureWindows("Change Hands-free Key"), 1);
  EXPECT_EQ(telemetry.names(), (std::vector<QString>{"hotkey_change_dialog_opened", "hotkey_change_dialog_opened",
                                                     "sticky_key_change_dialog_opened"}));
  // They outlive the screen.
  view.reset();
  EXPECT_EQ(captureWindows("Change Push-to-talk Key"), 2);
  // With the screen gone nothing else closes these windows, and as top-level widgets they would
  // stay visible to later tests in the same process.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<QDialog*>(w) && w->isVisible()) w->close();
  TestEnvironment::processEvents();
}
