#pragma once

#include "platform/base/notification_center.h"
#include "ui/dashboard/app_shell_view.h"
#include "ui/dashboard/app_shell_view_model.h"
#include "ui/dashboard/dashboard_tab.h"
#include "ui/dashboard/keyboard_shortcut_window.h"
#include "ui/install/app_updater.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

// Owns the one dashboard window, made hidden on first use. Closing it (not
// minimising) deletes it with its pages, view models and the drawing caches
// they filled, so an idle program holds none of it; the next show builds it
// again. Its frame is saved as the user moves and resizes it and when it
// closes, and restored whenever it is made. Main thread only.
class NewDashboardWindowController : public QObject {
  Q_OBJECT

 public:
  static NewDashboardWindowController& shared();
  static std::unique_ptr<NewDashboardWindowController> makeShared();

  // The meeting switches decide which tabs exist; none reads the meeting
  // configuration's (and the sidebar follows its changes).
  explicit NewDashboardWindowController(AppShellViewModel::SwitchesReader switches = {});
  ~NewDashboardWindowController() override;

  // Asks for the dashboard and returns at once; the work runs on the event
  // loop: onboarding that is running comes forward instead; a signed-out
  // user gets onboarding; otherwise the window shows, on the deep link's
  // tab or Home, every time.
  void show();

  // The window, for dialogs that want a parent and for closing it; null
  // once it was closed, until the next show.
  KeyboardShortcutWindow* window() const { return window_.data(); }
  AppShellView* shell() const { return shell_.data(); }

  // The page a tab shows; tabs without one show a placeholder.
  void setTabFactory(DashboardTab tab, std::function<QWidget*()> factory);
  // The footer's update button: the updater's check unless replaced.
  std::function<void()> checkForUpdates = [] { AppUpdater::shared().checkForUpdates(); };

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void performShow();
  void buildWindow();
  void releaseWindow();
  void restoreFrame();
  void saveFrame();

  AppShellViewModel::SwitchesReader switches_;
  QPointer<KeyboardShortcutWindow> window_;
  QPointer<AppShellView> shell_;
  // A window closed maximised comes back maximised.
  bool reopenMaximised_ = false;
  std::map<DashboardTab, std::function<QWidget*()>, bool (*)(DashboardTab, DashboardTab)> factories_;
  QTimer frameSaveTimer_;
  ObserverToken authenticationObserver_;
  // The session as the last authentication notice left it.
  bool signedIn_ = false;
  ObserverToken meetConfigObserver_;
};
