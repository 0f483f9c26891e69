/*
 * Holds the main page as its central widget and acts as its delegate: key requests open windows
 * through the presenter, and a sign-out ends the session and hides the window. Closing merely
 * hides it, so the page and its observers live on until showWindow brings it back.
 */
#include "ui/classic/main_window.h"

#include "account/user_session_manager.h"
#include "core/notification_names.h"
#include "keyboard/hotkey_settings.h"
#include "platform/base/notification_center.h"
#include "platform/desktop/application.h"
#include "ui/keyboard/key_binding_settings_view_controller.h"
#include "ui/keyboard/key_binding_window_presenter.h"
#include "ui/keyboard/sticky_key_settings_view_controller.h"

#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QScreen>

MainWindowController::MainWindowController(QWidget* parent)
    : QMainWindow(parent), sessionManager_(UserSessionManager::shared()) {
  setWindowTitle(QString());
  resize(900, 800);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // On a free area of 1920 by 1040 at the origin, the 900 by 800 window starts at (510, 120).
    QRect frame(QPoint(), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  showMainView();
}

MainWindowController::~MainWindowController() {
  // The view's delegate is this window; it goes first.
  if (mainViewController_) mainViewController_->delegate = nullptr;
}

void MainWindowController::showMainView() {
  auto* view = new MainViewController;
  view->delegate = this;
  mainViewController_ = view;
  // Takes ownership of the view and deletes an earlier central widget.
  setCentralWidget(view);
}

void MainWindowController::showWindow() {
  show();
  raise();
  activateWindow();
  Application::shared().activate();
}

void MainWindowController::hideToBackground() { hide(); }

void MainWindowController::closeEvent(QCloseEvent* event) {
  hideToBackground();
  // An accepted event would let the close go through; ignoring it keeps the window, now hidden,
  // for later use.
  event->ignore();
}

void MainWindowController::mainViewDidRequestClose() { hideToBackground(); }

void MainWindowController::mainViewDidRequestSettings() {
  settingsWindow_ = KeyBindingWindowPresenter::present(QStringLiteral("Key Binding Settings"),
                                                       [] { return new KeyBindingSettingsViewController; });
}

void MainWindowController::mainViewDidRequestStickyKeySettings() {
  stickyKeyWindow_ = KeyBindingWindowPresenter::present(
      QStringLiteral("Hands-free Mode"), [] { return new StickyKeySettingsViewController(HotkeyRole::handsFree); });
}

void MainWindowController::mainViewDidRequestLogout() {
  // The session is ended before the notification is posted, so observers run after the logout
  // call.
  sessionManager_.logout();
  hideToBackground();
  NotificationCenter::defaultCenter().post(NotificationName::userDidLogout);
}
