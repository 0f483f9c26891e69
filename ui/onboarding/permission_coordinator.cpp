/*
 * Keeps the last known permission flags and turns changes in them into notices. While polling
 * runs, each timer tick takes a reading on the read queue, hands it back to the main queue and
 * compares it there with the stored flags, so these are written on the main thread only. Requests
 * don't write the flags: a grant made in the desktop's settings shows up through a later tick. The
 * links to the settings end in one function, which raises an alert if the panel doesn't open.
 */
#include "ui/onboarding/permission_coordinator.h"

#include "audio/system_audio_recording_permission.h"
#include "core/error_message_catalog.h"
#include "core/event_type.h"
#include "core/notification_names.h"
#include "core/telemetry.h"
#include "platform/base/clock.h"
#include "platform/base/main_queue.h"
#include "platform/base/notification_center.h"
#include "platform/base/serial_queue.h"
#include "platform/base/shared_instances.h"
#include "platform/desktop/application.h"
#include "platform/desktop/desktop_settings.h"
#include "ui/dashboard/keyboard_shortcut_window.h"
#include "ui/dashboard/new_dashboard_window_controller.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace {

QString grantedText(bool granted) { return granted ? QStringLiteral("granted") : QStringLiteral("denied"); }

}  // namespace

PermissionCoordinator& PermissionCoordinator::shared() { return SharedInstances::get<PermissionCoordinator>(); }

std::unique_ptr<PermissionCoordinator> PermissionCoordinator::makeShared() {
  return std::make_unique<PermissionCoordinator>();
}

// Takes the first reading on the calling thread, so the getters hold real values as soon as the
// object exists. No notice is posted for it: a microphone that is already there stays silent until
// a tick finds it gone.
PermissionCoordinator::PermissionCoordinator(std::shared_ptr<PermissionProbe> probe)
    : openPanel([](DesktopSettings::Panel panel) { return DesktopSettings::openPanel(panel); }),
      logger_(QStringLiteral("Permissions")),
      probe_(std::move(probe)),
      readQueue_(std::make_shared<SerialQueue>(QStringLiteral("permissions.read"))) {
  const PermissionProbe::Reading reading = probe_->read();
  isMicrophoneAuthorized_ = reading.microphone;
  isAccessibilityAuthorized_ = reading.accessibility;
  canGrantAccessibility_ = reading.accessibilityGrantable;
}

// Defined here because the header only forward-declares Timer, and the unique_ptr needs the whole
// type to delete it.
PermissionCoordinator::~PermissionCoordinator() = default;

void PermissionCoordinator::startPolling() {
  // A second call keeps the running timer and its rhythm. No reading is taken here, so the flags
  // stay as stored until a tick's reading comes back.
  if (pollingTimer_) return;
  pollingTimer_ = Clock::shared().makeTimer();
  pollingTimer_->setTolerance(std::chrono::milliseconds(0));
  QPointer<PermissionCoordinator> self(this);
  pollingTimer_->onTimeout = [self] {
    if (self) self->tick();
  };
  pollingTimer_->start(pollInterval, true);
}

// A reading already under way is not cancelled: it still arrives and is stored, and may post a
// notice after this returns. Dropping the timer is what turns isPolling() false and lets
// startPolling() make a new one.
void PermissionCoordinator::stopPolling() {
  if (!pollingTimer_) return;
  pollingTimer_->stop();
  pollingTimer_.reset();
}

void PermissionCoordinator::tick() {
  // A server that hangs past a tick: the ticks meanwhile are dropped.
  if (readInFlight_) return;
  // Set and cleared on the main thread only, so it needs no lock.
  readInFlight_ = true;
  QPointer<PermissionCoordinator> self(this);
  // The lambda holds its own reference to the probe, so a slow read can outlast the coordinator.
  // `self` is only carried through here and is first looked at back on the main queue.
  readQueue_->async([self, probe = probe_] {
    const PermissionProbe::Reading reading = probe->read();
    MainQueue::async([self, reading] {
      if (!self) return;
      // Cleared before the reading is handled, or every later tick would return early.
      self->readInFlight_ = false;
      self->checkAndNotify(reading);
    });
  });
}

// Each flag is stored before its notice, so an observer can read the new value from the getters.
// If the microphone and accessibility flip in one reading, two notices go out, and while the first
// is posted the accessibility getter still gives the old value.
void PermissionCoordinator::checkAndNotify(PermissionProbe::Reading reading) {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  if (reading.microphone != isMicrophoneAuthorized_) {
    isMicrophoneAuthorized_ = reading.microphone;
    logger_.info(QStringLiteral("Microphone permission changed to: ") + grantedText(reading.microphone));
    if (reading.microphone) Telemetry::trackEvent(EventType::microphonePermissionGranted);
    center.post(NotificationName::permissionStateChanged);
  }
  if (reading.accessibility != isAccessibilityAuthorized_) {
    isAccessibilityAuthorized_ = reading.accessibility;
    logger_.info(QStringLiteral("Accessibility permission changed to: ") + grantedText(reading.accessibility));
    if (reading.accessibility) Telemetry::trackEvent(EventType::accessibilityPermissionGranted);
    center.post(NotificationName::permissionStateChanged);
  }
  // The same notice as for the other two, without an event or a log line. It doesn't say which
  // flag changed, so observers have to compare the values themselves.
  if (reading.accessibilityGrantable != canGrantAccessibility_) {
    canGrantAccessibility_ = reading.accessibilityGrantable;
    center.post(NotificationName::permissionStateChanged);
  }
}

void PermissionCoordinator::requestMicrophonePermission(std::function<void(bool)> completion) {
  // There is no prompt that could change the answer: without an input
  // source the user has to plug one in or enable it in the sound settings.
  // The sound server may hang for seconds, so it is asked off the window's
  // thread.
  QPointer<PermissionCoordinator> self(this);
  // Shares the queue with the ticks, so a read that hangs there delays this answer too. `mutable`
  // lets the completion be moved on to the main queue.
  readQueue_->async([self, probe = probe_, completion = std::move(completion)]() mutable {
    const bool available = probe->isMicrophoneAvailable();
    MainQueue::async([self, available, completion = std::move(completion)] {
      if (!available) {
        Telemetry::trackEvent(EventType::microphonePermissionDenied,
                              {{QStringLiteral("source"), "previously_denied"}});
        // Only the settings link depends on the coordinator still existing; the completion runs
        // either way, after the panel has been asked for.
        if (self) self->openMicrophoneSettings();
      }
      if (completion) completion(available);
    });
  });
}

void PermissionCoordinator::requestAccessibilityPermission(std::function<void(bool)> completion) {
  Telemetry::trackEvent(EventType::accessibilityPermissionDialogShown);
  QPointer<PermissionCoordinator> self(this);
  // Put off to a later turn of the main queue, so the caller returns before the alert appears. If
  // the coordinator is gone by then, the completion is never called.
  MainQueue::async([self, completion = std::move(completion)]() mutable {
    if (self) self->showAccessibilityAlert(std::move(completion));
  });
}

QString PermissionCoordinator::accessibilityAlertText() {
  return QStringLiteral("Zoved needs accessibility access to type text directly into your apps.\n\n") +
         ErrorMessageCatalog::shared().message(QStringLiteral("x_input_required"));
}

void PermissionCoordinator::showAccessibilityAlert(std::function<void(bool)> completion) {
  Application::shared().activate();
  QWidget* host = nullptr;
  // Asks whether the dashboard exists first, because shared() could create it just to host an
  // alert. Without a visible window `host` stays null and the alert stands alone.
  if (SharedInstances::exists<NewDashboardWindowController>()) {
    QWidget* window = NewDashboardWindowController::shared().window();
    if (window && window->isVisible()) {
      window->raise();
      window->activateWindow();
      host = window;
    }
  }
  auto* alert = new QMessageBox(QMessageBox::Information, accessibilityAlertMessage, accessibilityAlertMessage,
                                QMessageBox::NoButton, host);
  alert->setInformativeText(accessibilityAlertText());
  QPushButton* openSettings = alert->addButton(openSettingsButton, QMessageBox::AcceptRole);
  alert->addButton(cancelButton, QMessageBox::RejectRole);
  alert->setDefaultButton(openSettings);
  alert->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<PermissionCoordinator> self(this);
  QPointer<QPushButton> openButton(openSettings);
  // With the alert as context, the connection ends with it. `finished` also comes when the alert
  // is closed without a button, which counts as cancelled.
  connect(alert, &QMessageBox::finished, alert, [self, alert, openButton, completion = std::move(completion)] {
    if (!self) return;
    if (openButton && alert->clickedButton() == openButton) {
      Telemetry::trackEvent(EventType::accessibilityPermissionSettingsOpened);
      self->openAccessibilitySettings();
    } else {
      Telemetry::trackEvent(EventType::accessibilityPermissionDialogCancelled);
    }
    // The flag as last polled, not the result of the click: a user who has just chosen Open
    // Settings normally still gets false here.
    if (completion) completion(self->isAccessibilityAuthorized_);
  });
  // Neither waits: open() makes a sheet of the window, show() an
  // application-modal alert.
  if (host) {
    alert->open();
  } else {
    alert->setWindowModality(Qt::ApplicationModal);
    alert->show();
  }
}

// A settled status is answered before this returns, with the settings opened first on a denial.
// Only an undetermined one goes on to the request below, which takes over the completion.
void PermissionCoordinator::requestSystemAudioRecordingPermission(std::function<void(bool)> completion) {
  switch (SystemAudioRecordingPermission::shared().status()) {
    case SystemAudioRecordingPermission::Status::authorized:
      if (completion) completion(true);
      return;
    case SystemAudioRecordingPermission::Status::denied:
      openSystemAudioRecordingSettings();
      if (completion) completion(false);
      return;
    case SystemAudioRecordingPermission::Status::undetermined: break;
  }
  SystemAudioRecordingPermission::shared().requestIfNeeded(std::move(completion));
}

void PermissionCoordinator::openMicrophoneSettings() { open(microphonePanel); }

void PermissionCoordinator::openAccessibilitySettings() { open(accessibilityPanel); }

void PermissionCoordinator::openSystemAudioRecordingSettings() { open(systemAudioRecordingPanel); }

// Builds the key under which the message is looked up. Every panel but sound and accessibility is
// named "notifications", so such a panel that is unavailable gives
// "settings_unavailable_notifications". `Opened::yes` would read as "unavailable" too, which is
// why open() returns before asking.
QString PermissionCoordinator::settingsFailureReason(DesktopSettings::Panel panel, DesktopSettings::Opened opened) {
  const QString kind = opened == DesktopSettings::Opened::failed ? QStringLiteral("failed") : QStringLiteral("unavailable");
  const QString name = panel == DesktopSettings::Panel::sound           ? QStringLiteral("sound")
                       : panel == DesktopSettings::Panel::accessibility ? QStringLiteral("accessibility")
                                                                        : QStringLiteral("notifications");
  return QStringLiteral("settings_%1_%2").arg(kind, name);
}

// Null before the first failure and again once the closed alert has been deleted, as the QPointer
// clears itself.
QMessageBox* PermissionCoordinator::settingsFailureAlert() const { return settingsFailureAlert_.data(); }

void PermissionCoordinator::open(DesktopSettings::Panel panel) {
  // With an empty `openPanel` nothing is opened and no alert appears.
  if (!openPanel) return;
  const DesktopSettings::Opened opened = openPanel(panel);
  if (opened == DesktopSettings::Opened::yes) return;
  const QString reason = settingsFailureReason(panel, opened);
  logger_.error(QStringLiteral("Could not open the desktop settings: ") + reason);
  // One alert at a time: a second failure replaces the first one's text.
  if (!settingsFailureAlert_) {
    settingsFailureAlert_ = new QMessageBox(QMessageBox::Warning, settingsFailureTitle, settingsFailureTitle,
                                            QMessageBox::Ok);
    // Closing deletes the alert, so the next failure builds a new one.
    settingsFailureAlert_->setAttribute(Qt::WA_DeleteOnClose);
  }
  // Runs for a new and a reused alert alike; raise() brings forward one that was left behind other
  // windows.
  settingsFailureAlert_->setInformativeText(ErrorMessageCatalog::shared().message(reason));
  settingsFailureAlert_->show();
  settingsFailureAlert_->raise();
}
