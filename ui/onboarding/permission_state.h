#pragma once

#include "platform/notification_center.h"

#include <QObject>
#include <QPointer>
#include <QString>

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
  const QString& hotkeyName() const { return hotkeyName_; }
  const QString& stickyKeyName() const { return stickyKeyName_; }

  // Reads the current state, then follows both notices; again replaces the
  // registrations, never adds to them.
  void startPolling();

  void requestMicrophone();
  QDialog* openKeyBindingWindow();
  QDialog* openStickyKeyWindow();
  // The application-modal "Permissions Required" alert listing what is
  // missing; opened, not run, so nothing waits on it.
  QMessageBox* showIncompleteAlert();
  // The alert's text for the current flags.
  QString incompleteAlertText() const;

 Q_SIGNALS:
  void permissionsChanged();
  void hotkeysChanged();

 private:
  void updatePermissions();
  void refreshHotkeys();
  void bindingsChanged();

  bool isMicGranted_ = false;
  bool isAXGranted_ = false;
  QString hotkeyName_;
  QString stickyKeyName_;
  ObserverToken permissionObserver_;
  ObserverToken hotkeyObserver_;
};
