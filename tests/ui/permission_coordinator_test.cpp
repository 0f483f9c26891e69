/*
 * Drives the permission coordinator with a scripted probe and a manual clock, then tries the
 * system probe against real, absent and reduced servers. A changed answer travels from the probe
 * through a polling tick into the stored flags, and from there to notifications, telemetry and
 * logs. Requests and settings panels are followed to their callbacks and alerts. Much of this
 * finishes after the call returns, so the tests run the event loop until a condition holds before
 * they check results.
 */
#include "ui/onboarding/permission_coordinator.h"

#include "core/error_message_catalog.h"
#include "core/notification_names.h"
#include "platform/base/notification_center.h"
#include "platform/desktop/permission_probe.h"
#include "ui/dashboard/keyboard_shortcut_window.h"
#include "ui/dashboard/new_dashboard_window_controller.h"
#include "tests/support/manual_clock.h"
#include "tests/support/private_display.h"
#include "tests/support/pulse_modules.h"
#include "tests/support/scripted_permission_probe.h"
#include "tests/support/test_environment.h"
#include "tests/ui/settings_test_support.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Both flags as they stood at each `permissionStateChanged`.
struct Posts {
  // Delivery on the posting thread runs the handler during the post, so it reads the flags as they
  // stand between two changes; a queued handler could see both already changed. The handler
  // captures this, so the object has to stay where it was built.
  Posts() {
    NotificationCenter& center = NotificationCenter::defaultCenter();
    token = ObserverToken(center, center.addObserver(NotificationName::permissionStateChanged,
                                                     NotificationCenter::Delivery::PostingThread,
                                                     [this](const Notification&) {
                                                       const PermissionCoordinator& c = PermissionCoordinator::shared();
                                                       seen.emplace_back(c.isMicrophoneAuthorized(),
                                                                         c.isAccessibilityAuthorized());
                                                     }));
  }
  // Microphone first, accessibility second, in the order of the posts.
  std::vector<std::pair<bool, bool>> seen;
  // Declared after the list the handler writes to, so it is destroyed before that list.
  ObserverToken token;
};

// One tick of the polling: its read runs off the main thread and hands
// the answer back through the main queue moments later.
void tick(ManualClock& clock, const ScriptedPermissionProbe& probe) {
  // Taken before the clock moves, so the wait below is satisfied by a read from this tick and not
  // by an earlier one.
  const int before = probe.reads();
  clock.advance(PermissionCoordinator::pollInterval);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return probe.reads() > before; }));
  // The condition is never true, so this runs the event loop for the full 100 ms and lets the
  // answer arrive. A fixed wait is needed because a tick without changes gives no sign to wait
  // for.
  TestEnvironment::waitUntil([] { return false; }, 100ms);
}

// Polls the top-level widgets because the alert appears some time after the request. Gives null if
// none becomes visible in time, so callers assert on the result before using it.
QMessageBox* openAlert() {
  QMessageBox* found = nullptr;
  TestEnvironment::waitUntil([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (box && box->isVisible()) found = box;
    }
    return found != nullptr;
  });
  return found;
}

void click(QMessageBox* box, const QString& title) {
  for (QAbstractButton* b : box->buttons()) {
    // Leaves the loop with the click, since a click can close the box whose buttons are being
    // walked. A title that matches no button is recorded as a failure.
    if (b->text() == title) return b->click();
  }
  ADD_FAILURE() << "no button " << title.toStdString();
}

}  // namespace

TEST(PermissionCoordinator, ChangesWithinOneTickPostOncePerFlagMicrophoneFirstAndOnlyGrantsAreReported) {
  ManualClock& clock = installManualClock();
  RecordingTelemetry telemetry;
  ScriptedPermissions permissions(false, false);
  PermissionCoordinator& coordinator = permissions.coordinator;
  // Polling starts before Posts begins to listen, so the list holds what the ticks below post and
  // nothing from the start itself.
  coordinator.startPolling();
  Posts posts;
  LogCapture logs;

  // Both answers change before a single tick, so one reading carries two changes. They must still
  // come out as two posts, microphone first.
  permissions.probe->setMicrophone(true);
  permissions.probe->setAccessibility(true);
  tick(clock, *permissions.probe);
  // The first post already sees the microphone, not yet accessibility.
  EXPECT_EQ(posts.seen, (std::vector<std::pair<bool, bool>>{{true, false}, {true, true}}));
  // Telemetry follows the same order as the posts, one event per granted flag.
  EXPECT_EQ(telemetry.names(),
            (std::vector<QString>{"microphone_permission_granted", "accessibility_permission_granted"}));
  EXPECT_TRUE(telemetry.events[0].properties.isEmpty());
  EXPECT_TRUE(logs.contains("Microphone permission changed to: granted"));
  EXPECT_TRUE(logs.contains("Accessibility permission changed to: granted"));
  for (const Log::Record& r : logs.records()) {
    if (r.message.contains("permission changed")) {
      EXPECT_EQ(r.category, "Permissions");
    }
  }

  // Nothing changed: nothing posted.
  tick(clock, *permissions.probe);
  EXPECT_EQ(posts.seen.size(), 2u);

  // Taken away: one post, no event.
  permissions.probe->setAccessibility(false);
  tick(clock, *permissions.probe);
  // Taking accessibility away leaves the microphone granted, hence true and false. The telemetry
  // count stays at 2: a loss is posted and logged but sends no event.
  EXPECT_EQ(posts.seen.back(), std::make_pair(true, false));
  EXPECT_EQ(posts.seen.size(), 3u);
  EXPECT_EQ(telemetry.events.size(), 2u);
  EXPECT_TRUE(logs.contains("Accessibility permission changed to: denied"));
}

TEST(PermissionCoordinator, PollingRunsOneTimerUntilStopped) {
  ManualClock& clock = installManualClock();
  ScriptedPermissions permissions(true, true);
  PermissionCoordinator& coordinator = permissions.coordinator;
  coordinator.stopPolling();  // none running: nothing happens
  EXPECT_FALSE(coordinator.isPolling());

  coordinator.startPolling();
  // A second start while polling must not add a timer, or every interval would read the probe
  // twice and one stop might leave a timer running.
  coordinator.startPolling();
  EXPECT_EQ(clock.activeTimerCount(), 1u);
  EXPECT_EQ(clock.activeTimerCount(1000ms, true), 1u);

  coordinator.stopPolling();
  EXPECT_EQ(clock.activeTimerCount(), 0u);
  Posts posts;
  // The probe now disagrees with the stored flag. With polling stopped, five seconds of clock time
  // bring no post, and the coordinator goes on answering from the stored value, which is still
  // true.
  permissions.probe->setMicrophone(false);
  clock.advance(5s);
  TestEnvironment::processEvents();
  EXPECT_TRUE(posts.seen.empty());
  EXPECT_TRUE(coordinator.isMicrophoneAuthorized());
}

TEST(PermissionCoordinator, MicrophoneRequestAnswersOnTheMainQueueAndSendsAMissingOneToTheSoundSettings) {
  struct Case {
    bool available;
    std::vector<QString> events;
    QStringList panels;
  };
  const Case cases[] = {
      {true, {}, {}},
      {false, {"microphone_permission_denied"}, {"sound"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.available);
    RecordingTelemetry telemetry;
    ScriptedPermissions permissions(c.available, true);
    // Stays empty until the callback runs, which keeps "not answered yet" apart from an answer of
    // false.
    std::optional<bool> answer;
    // The probe is asked off the main thread: a hanging sound server
    // never stalls the window the request came from.
    std::optional<bool> answeredOnMain;
    permissions.coordinator.requestMicrophonePermission([&](bool granted) {
      answer = granted;
      answeredOnMain = QThread::currentThread() == qApp->thread();
    });
    // Even an available microphone is not reported before the call returns, so a caller cannot
    // count on the answer in its next statement.
    EXPECT_FALSE(answer.has_value());
    // Waiting here also runs the main event loop, without which a callback handed to the main
    // queue would not be delivered.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer, c.available);
    EXPECT_EQ(answeredOnMain, true);
    EXPECT_EQ(telemetry.names(), c.events);
    // A missing microphone sends one event with its source and opens the sound panel; an available
    // one does neither.
    if (!c.available) {
      EXPECT_EQ(telemetry.events[0].properties, (QVariantMap{{"source", "previously_denied"}}));
    }
    EXPECT_EQ(*permissions.panels, c.panels);
  }
}

// A settings program that is missing or did not start is never silent:
// the user reads what to do instead, in the catalogue's words.
TEST(PermissionCoordinator, APanelThatCouldNotOpenIsReportedWithWhatToDo) {
  struct Case {
    DesktopSettings::Opened opened;
    // Pointer to the coordinator method under test, so one loop covers all three ways to open a
    // panel.
    void (PermissionCoordinator::*open)();
    // Catalogue key of the expected explanation; empty where the panel opens and no alert may
    // appear. System audio recording shares the sound texts with the microphone.
    QString reason;
  };
  const Case cases[] = {
      {DesktopSettings::Opened::yes, &PermissionCoordinator::openMicrophoneSettings, {}},
      {DesktopSettings::Opened::failed, &PermissionCoordinator::openMicrophoneSettings, "settings_failed_sound"},
      {DesktopSettings::Opened::unavailable, &PermissionCoordinator::openMicrophoneSettings,
       "settings_unavailable_sound"},
      {DesktopSettings::Opened::failed, &PermissionCoordinator::openAccessibilitySettings,
       "settings_failed_accessibility"},
      {DesktopSettings::Opened::unavailable, &PermissionCoordinator::openSystemAudioRecordingSettings,
       "settings_unavailable_sound"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason.toStdString());
    ScriptedPermissions permissions(false, false);
    *permissions.opened = c.opened;
    (permissions.coordinator.*c.open)();
    QMessageBox* alert = permissions.coordinator.settingsFailureAlert();
    if (c.reason.isEmpty()) {
      EXPECT_EQ(alert, nullptr);
      continue;
    }
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->text(), "Couldn't Open Settings");
    // The key is confirmed first, so the next comparison is made against a real catalogue text and
    // not against whatever a lookup of a missing key yields.
    ASSERT_TRUE(ErrorMessageCatalog::bakedDefaults().contains(c.reason));
    EXPECT_EQ(alert->informativeText(), ErrorMessageCatalog::bakedDefaults().value(c.reason));
    // A second failure reuses the alert that is up.
    (permissions.coordinator.*c.open)();
    // The same pointer means the failure did not stack a second alert on the first.
    EXPECT_EQ(permissions.coordinator.settingsFailureAlert(), alert);
    // Closes the alert and lets pending events run before the next case builds its own
    // permissions.
    alert->close();
    TestEnvironment::processEvents();
  }
}

TEST(PermissionCoordinator, AccessibilityAlertIsShownEvenWhenTrustedAndReportsTheStoredFlag) {
  struct Case {
    bool trusted;
    QString answer;
    std::vector<QString> events;
    QStringList panels;
  };
  // Pairs each starting flag with one button: untrusted goes on to the settings panel, trusted
  // cancels. The shown event comes first in both, followed by the event for the chosen button.
  const Case cases[] = {
      {false, "Open Settings", {"accessibility_permission_dialog_shown", "accessibility_permission_settings_opened"},
       {"accessibility"}},
      {true, "Cancel", {"accessibility_permission_dialog_shown", "accessibility_permission_dialog_cancelled"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.toStdString());
    RecordingTelemetry telemetry;
    ScriptedPermissions permissions(true, c.trusted);
    std::optional<bool> answer;
    permissions.coordinator.requestAccessibilityPermission([&](bool granted) { answer = granted; });
    // Only the event before the call returns; the alert comes later.
    EXPECT_EQ(telemetry.names(), std::vector<QString>{"accessibility_permission_dialog_shown"});
    QMessageBox* alert = openAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), "Accessibility Access Required");
    EXPECT_EQ(alert->informativeText(), PermissionCoordinator::accessibilityAlertText());
    EXPECT_EQ(alert->windowModality(), Qt::ApplicationModal);
    // The callback waits for the user's choice, so an open alert means no answer yet.
    EXPECT_FALSE(answer.has_value());
    // The probe now says yes, but the answer is the stored flag.
    permissions.probe->setAccessibility(true);
    click(alert, c.answer);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return answer.has_value(); }));
    // In the first case the probe turned true while the alert was open, but no polling has updated
    // the flag, so the answer stays false. In the second the flag was true from the start, and
    // Cancel does not turn it into a refusal.
    EXPECT_EQ(*answer, c.trusted);
    EXPECT_EQ(telemetry.names(), c.events);
    EXPECT_EQ(*permissions.panels, c.panels);
  }
}

// What keys and typing need reads the same in the alert and in every
// catalogue text that names it.
TEST(PermissionCoordinator, TheXServerRequirementReadsTheSameInTheAlertAndEachCatalogueText) {
  const ErrorMessageCatalog& catalog = ErrorMessageCatalog::shared();
  const QString requirement = catalog.message("x_input_required");
  // Makes sure the requirement has real content before it is searched for; an empty string would
  // be found in every text and the loop would prove nothing.
  ASSERT_TRUE(requirement.contains("XInput") && requirement.contains("XWayland")) << requirement.toStdString();
  for (const QString& text :
       {PermissionCoordinator::accessibilityAlertText(), catalog.message("no_input_access"),
        catalog.message("settings_failed_accessibility"), catalog.message("settings_unavailable_accessibility")}) {
    EXPECT_TRUE(text.contains(requirement)) << text.toStdString();
  }
}

TEST(PermissionCoordinator, AccessibilityAlertIsASheetOnTheVisibleDashboard) {
  ScriptedPermissions permissions(true, false);
  QWidget* dashboard = NewDashboardWindowController::shared().window();
  // The alert attaches to the dashboard when that window is visible, so it has to be on screen
  // before the request is made.
  dashboard->show();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return dashboard->isVisible(); }));
  // Called without a callback, which the request must accept.
  permissions.coordinator.requestAccessibilityPermission();
  QMessageBox* alert = openAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->parentWidget(), dashboard);
  // Window modality blocks the dashboard alone, unlike the application-wide modality expected when
  // the alert stands by itself.
  EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
  click(alert, "Cancel");
  // The dashboard belongs to a shared controller and outlives this test, so it is closed again for
  // the tests that follow.
  dashboard->close();
}

// The session of scripts/test: a PulseAudio server with a source and an
// Xvfb display with XInput 2.2 and XTest. Missing servers deny both; an X
// server without XTest denies accessibility for good.
TEST(PermissionProbe, TheSessionsServersGrantBothMissingServersDenyThemAndAServerWithoutXTestCannotGrant) {
  if (!PulseModules::serverAvailable()) GTEST_SKIP() << "needs the PulseAudio server of scripts/test";
  {
    const PermissionProbe::Reading granted = PermissionProbe::system()->read();
    EXPECT_TRUE(granted.microphone);
    EXPECT_TRUE(granted.accessibility);
  }
  // Both variables are saved because the reads below are pointed at other servers by changing the
  // environment of the whole process.
  const QByteArray display = qgetenv("DISPLAY");
  const QByteArray pulse = qgetenv("PULSE_SERVER");
  // A number no test session's server takes (those count up from 0).
  qputenv("DISPLAY", ":9973");
  // A socket path inside the test's home directory at which no server listens.
  qputenv("PULSE_SERVER", "unix:" + TestEnvironment::homeDir().toUtf8() + "/no-such-server");
  const PermissionProbe::Reading denied = PermissionProbe::system()->read();
  // An X server without XTest answers, and nothing grants it there.
  PrivateDisplay withoutXTest;
  const QByteArray lacking = withoutXTest.start("-extension XTEST");
  PermissionProbe::Reading lacks;
  // An empty name means the private server did not start. The read is then skipped, and the
  // assertion further down stops the test before the unread result is judged.
  if (!lacking.isEmpty()) {
    qputenv("DISPLAY", lacking);
    lacks = PermissionProbe::system()->read();
  }
  // Restored before any expectation is checked: the ASSERT below can end the test early, and later
  // tests must find the session's own servers.
  qputenv("DISPLAY", display);
  qputenv("PULSE_SERVER", pulse);
  EXPECT_FALSE(denied.microphone);
  EXPECT_FALSE(denied.accessibility);
  // Denied for now and impossible to grant are separate answers. A missing display may still
  // appear, so it stays grantable; a server that runs without XTest does not.
  EXPECT_TRUE(denied.accessibilityGrantable) << "a display may come, or XWayland be turned on";
  ASSERT_FALSE(lacking.isEmpty()) << "Xvfb did not start";
  EXPECT_FALSE(lacks.accessibility);
  EXPECT_FALSE(lacks.accessibilityGrantable);
}
