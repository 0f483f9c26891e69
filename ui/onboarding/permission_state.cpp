/*
 * Holds what the permission screen shows: copies of the coordinator's flags and the display names
 * of the two shortcuts. Notices and signals trigger a fresh read of the source, and a signal of
 * its own goes out only if a value differs. Requests are passed to the coordinator, while the
 * state remembers that the user tried. Those tries decide the wording of the incomplete alert and
 * whether it offers a way on.
 */
#include "ui/onboarding/permission_state.h"

#include "core/error_message_catalog.h"
#include "core/event_type.h"
#include "core/notification_names.h"
#include "core/telemetry.h"
#include "keyboard/hotkey_settings.h"
#include "keyboard/key_display_name.h"
#include "keyboard/key_listener.h"
#include "platform/base/main_queue.h"
#include "platform/portal/global_shortcuts_portal.h"
#include "platform/wayland/compositor_bindings.h"
#include "ui/keyboard/key_binding_settings_view_controller.h"
#include "ui/keyboard/key_binding_window_presenter.h"
#include "ui/keyboard/sticky_key_settings_view_controller.h"
#include "ui/onboarding/permission_coordinator.h"

#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

PermissionState::PermissionState(QObject* parent) : QObject(parent) {
  // Placeholders until startPolling() reads the real texts.
  hotkeyName_ = KeyDisplayName::pushToTalkKeyName();
  stickyKeyName_ = KeyListener::defaultStickyKeyDescription;
}

// Has no timer of its own and doesn't start the coordinator's: it reads the current values once,
// then follows notices. Calling it again is fine, since the observers are replaced and the
// connections are unique.
void PermissionState::startPolling() {
  updatePermissions();
  refreshHotkeys();
  NotificationCenter& center = NotificationCenter::defaultCenter();
  QPointer<PermissionState> self(this);
  // Assigning drops the previous registration first.
  permissionObserver_ = ObserverToken(
      center, center.addObserver(NotificationName::permissionStateChanged, NotificationCenter::Delivery::MainQueue,
                                 [self](const Notification&) {
                                   if (self) self->updatePermissions();
                                 }));
  hotkeyObserver_ = ObserverToken(
      center, center.addObserver(NotificationName::keyBindingDidChange, NotificationCenter::Delivery::MainQueue,
                                 [self](const Notification&) {
                                   if (self) self->bindingsChanged();
                                 }));
  // The desktop's answer comes later than the screen, and may change.
  connect(&GlobalShortcutsPortal::shared(), &GlobalShortcutsPortal::stateChanged, this, &PermissionState::refreshHotkeys,
          Qt::UniqueConnection);
  // Without the unique flag, a second startPolling() would run refreshHotkeys() twice for each
  // signal.
  connect(&CompositorBindings::shared(), &CompositorBindings::changed, this, &PermissionState::refreshHotkeys,
          Qt::UniqueConnection);
  // Comes after the connection, so a change found by this refresh reaches refreshHotkeys().
  CompositorBindings::shared().refresh();
}

void PermissionState::updatePermissions() {
  const PermissionCoordinator& coordinator = PermissionCoordinator::shared();
  const bool ax = coordinator.isAccessibilityAuthorized();
  // Must stay above the assignment of `isAXGranted_`, as it compares the new flag with the old one
  // to count only the step from missing to granted.
  if (ax && !isAXGranted_) Telemetry::trackEvent(EventType::accessibilityPermissionGranted);
  const bool mic = coordinator.isMicrophoneAuthorized();
  const bool grantable = coordinator.canGrantAccessibility();
  // One reading can bring several notices. When the first call has already picked up all the new
  // flags, the others end here and the screen is told once.
  if (mic == isMicGranted_ && ax == isAXGranted_ && grantable == canGrantAX_) return;
  isMicGranted_ = mic;
  isAXGranted_ = ax;
  canGrantAX_ = grantable;
  Q_EMIT permissionsChanged();
}

void PermissionState::refreshHotkeys() {
  // The desktop's triggers where its portal binds our shortcuts.
  QString hotkey = KeyDisplayName::shownKey(HotkeyRole::pushToTalk);
  QString sticky = KeyDisplayName::shownKey(HotkeyRole::handsFree);
  if (hotkey == hotkeyName_ && sticky == stickyKeyName_) return;
  hotkeyName_ = std::move(hotkey);
  stickyKeyName_ = std::move(sticky);
  Q_EMIT hotkeysChanged();
}

// Only a changed binding comes through here; portal and compositor changes go straight to
// refreshHotkeys() and send no event. The names are copied first because the refresh overwrites
// them. The shown text is what counts: a new binding that displays the same is not reported.
void PermissionState::bindingsChanged() {
  const QString oldHotkey = hotkeyName_;
  const QString oldSticky = stickyKeyName_;
  refreshHotkeys();
  if (hotkeyName_ != oldHotkey) {
    Telemetry::trackEvent(EventType::hotkeyChangeConfirm, {{QStringLiteral("new_key"), hotkeyName_}});
  }
  if (stickyKeyName_ != oldSticky) {
    Telemetry::trackEvent(EventType::stickyKeyChangeConfirm, {{QStringLiteral("new_key"), stickyKeyName_}});
  }
}

// The try is noted on the click, whatever the answer turns out to be.
void PermissionState::requestMicrophone() {
  micTried_ = true;
  Telemetry::trackEvent(EventType::microphonePermissionRequestClicked);
  // The flag itself follows from the service's notice.
  PermissionCoordinator::shared().requestMicrophonePermission([](bool granted) {
    // Captures nothing of this object, so an answer that comes late doesn't need it to exist.
    MainQueue::async([granted] {
      Telemetry::trackEvent(granted ? EventType::microphonePermissionGranted : EventType::microphonePermissionDenied);
    });
  });
}

// Passes no completion, since the answer to the alert is not yet a grant. A real one comes through
// the coordinator's notice.
void PermissionState::requestAccessibility() {
  axTried_ = true;
  Telemetry::trackEvent(EventType::accessibilityPermissionRequestClicked);
  PermissionCoordinator::shared().requestAccessibilityPermission();
}

// True when each permission is granted, was asked for, or, for accessibility, can't be granted
// here. With the microphone granted and accessibility not grantable it is true without a single
// click; with an untried missing microphone it is false.
bool PermissionState::triedEveryMissingGrant() const {
  return (isMicGranted_ || micTried_) && (isAXGranted_ || axTried_ || !canGrantAX_);
}

// Gives "microphone,accessibility" when both are missing and an empty string when none is.
// Accessibility is listed even where it can't be granted, unlike in the alert's bullets.
QString PermissionState::missingSteps() const {
  QStringList missing;
  if (!isMicGranted_) missing << QStringLiteral("microphone");
  if (!isAXGranted_) missing << QStringLiteral("accessibility");
  return missing.join(QChar(','));
}

QDialog* PermissionState::openKeyBindingWindow() {
  Telemetry::trackEvent(EventType::hotkeyChangeDialogOpened);
  // The presenter gets a factory rather than a finished controller, so building one is left to it.
  return KeyBindingWindowPresenter::present(QStringLiteral("Change Push-to-talk Key"),
                                            [] { return new KeyBindingSettingsViewController(); });
}

QDialog* PermissionState::openStickyKeyWindow() {
  Telemetry::trackEvent(EventType::stickyKeyChangeDialogOpened);
  return KeyBindingWindowPresenter::present(QStringLiteral("Change Hands-free Key"),
                                            [] { return new StickyKeySettingsViewController(HotkeyRole::handsFree); });
}

// Puts together up to two parts: the grants still open, then a note if accessibility can't be
// granted. With an untried missing microphone on such a display, the text is "Please grant..."
// with one bullet, a blank line and the note. It is empty when both are granted.
QString PermissionState::incompleteAlertText() const {
  QStringList missing;
  if (!isMicGranted_) missing << QString::fromUtf8("• Microphone Access");
  if (!isAXGranted_ && canGrantAX_) missing << QString::fromUtf8("• Accessibility Access");
  QString text;
  if (!missing.isEmpty() && triedEveryMissingGrant()) {
    text = QStringLiteral("Zoved still can't use:\n\n") + missing.join(QChar('\n')) +
           QStringLiteral("\n\nYou can continue now and grant it later from Home or Settings. Dictation works "
                          "once it is granted.");
  } else if (!missing.isEmpty()) {
    text = QStringLiteral("Please grant the following permissions to continue:\n\n") + missing.join(QChar('\n'));
  }
  // Nothing grants it on this display: what it needs instead.
  if (!isAXGranted_ && !canGrantAX_) {
    // The blank line is only for separating: with the microphone granted, the note stands alone.
    if (!text.isEmpty()) text += QStringLiteral("\n\n");
    text += QStringLiteral("Accessibility Access can't be granted on this display. ") +
            ErrorMessageCatalog::shared().message(QStringLiteral("x_input_required"));
  }
  return text;
}

// Returns at once with the alert on screen. The alert deletes itself on closing, so a caller that
// keeps the pointer needs a QPointer.
QMessageBox* PermissionState::showIncompleteAlert(std::function<void()> continueAnyway) {
  Telemetry::trackEvent(EventType::permissionsIncompleteAlertShown);
  // A machine without a microphone, or a session without the keyboard
  // extensions, cannot grant here: after a try the user may go on.
  const bool offerContinue = triedEveryMissingGrant() && continueAnyway;
  auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Permissions Required"),
                                QStringLiteral("Permissions Required"),
                                offerContinue ? QMessageBox::NoButton : QMessageBox::Ok);
  if (offerContinue) {
    // The callback hangs on this button alone, so Go Back or closing the alert doesn't run it. Go
    // Back is the default, so pressing Enter doesn't skip the permissions.
    QPushButton* goOn = alert->addButton(continueAnywayButton, QMessageBox::AcceptRole);
    alert->setDefaultButton(alert->addButton(QStringLiteral("Go Back"), QMessageBox::RejectRole));
    connect(goOn, &QAbstractButton::clicked, alert, [continueAnyway = std::move(continueAnyway)] { continueAnyway(); });
  }
  // The text is fixed when the alert opens; a grant that arrives while it is up doesn't change it.
  alert->setInformativeText(incompleteAlertText());
  alert->setAttribute(Qt::WA_DeleteOnClose);
  // open() would make it window-modal; show() keeps it application-modal
  // without waiting for it.
  alert->setWindowModality(Qt::ApplicationModal);
  alert->show();
  return alert;
}
