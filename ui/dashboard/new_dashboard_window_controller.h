#pragma once

#include "platform/notification_center.h"
#include "ui/dashboard/app_shell_view_model.h"
#include "ui/dashboard/dashboard_tab.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

class AppShellView;
class KeyboardShortcutWindow;

// Owns the one dashboard window, made hidden on first use and kept for the
// life of the process: closing only hides it, so its state stays. Its frame
// is saved as the user moves and resizes it and restored when it is made.
// Main thread only.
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

  // The window, for dialogs that want a parent and for closing it.
  KeyboardShortcutWindow* window() const { return window_.get(); }
  AppShellView* shell() const { return shell_; }

  // The page a tab shows; tabs without one show a placeholder.
  void setTabFactory(DashboardTab tab, std::function<QWidget*()> factory);
  // The footer's update button; does nothing while unset.
  std::function<void()> checkForUpdates;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void performShow();
  void restoreFrame();
  void saveFrame();

  std::unique_ptr<KeyboardShortcutWindow> window_;
  AppShellView* shell_ = nullptr;
  std::map<DashboardTab, std::function<QWidget*()>, bool (*)(DashboardTab, DashboardTab)> factories_;
  QTimer frameSaveTimer_;
  ObserverToken authenticationObserver_;
  ObserverToken meetConfigObserver_;
};
