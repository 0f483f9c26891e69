#pragma once

#include "platform/base/notification_center.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QDialog;
class QMessageBox;

// What the permissions-and-keys screen shows and does: copies of the
// permission service's two flags, the texts of the push-to-talk and
// hands-free bindings, and the screen's actions. It polls nothing itself:
// it follows `permissionStateChanged` and `keyBindingDidChange` from
// startPolling() until it goes. Main thread only.
class PermissionState : public QObject {
  Q_OBJECT

 public:
  explicit PermissionState(QObject* parent = nullptr);

  bool isMicGranted() const { return isMicGranted_; }
  bool isAXGranted() const { return isAXGranted_; }
  // False on an X server without the keyboard extensions: no "Grant".
  bool canGrantAX() const { return canGrantAX_; }
  const QString& hotkeyName() const { return hotkeyName_; }
  const QString& stickyKeyName() const { return stickyKeyName_; }

  // Reads the current state, then follows both notices; again replaces the
  // registrations, never adds to them.
  void startPolling();

  void requestMicrophone();
  void requestAccessibility();
  // Whether "Grant" was pressed for every permission still missing that
  // can be granted: the user tried, and may go on without it.
  bool triedEveryMissingGrant() const;
  QDialog* openKeyBindingWindow();
  QDialog* openStickyKeyWindow();
  // The application-modal "Permissions Required" alert listing what is
  // missing; opened, not run, so nothing waits on it. After a try at every
  // missing grant it also offers "Continue Anyway", which runs
  // `continueAnyway`.
  QMessageBox* showIncompleteAlert(std::function<void()> continueAnyway = {});
  // The alert's text for the current flags.
  QString incompleteAlertText() const;
  // "microphone,accessibility": the missing ones, for telemetry.
  QString missingSteps() const;
  static inline const QString continueAnywayButton = QStringLiteral("Continue Anyway");

 Q_SIGNALS:
  void permissionsChanged();
  void hotkeysChanged();

 private:
  void updatePermissions();
  void refreshHotkeys();
  void bindingsChanged();

  bool isMicGranted_ = false;
  bool isAXGranted_ = false;
  bool canGrantAX_ = true;
  bool micTried_ = false;
  bool axTried_ = false;
  QString hotkeyName_;
  QString stickyKeyName_;
  ObserverToken permissionObserver_;
  ObserverToken hotkeyObserver_;
};
