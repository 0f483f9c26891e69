#pragma once

#include "platform/base/notification_center.h"
#include "ui/dashboard/dashboard_deep_link.h"
#include "ui/dashboard/dashboard_tab.h"

#include <QObject>

#include <functional>

// Which tab the dashboard shows. Created with the window and kept as long as
// it: it starts on the tab of a pending deep link, else Home, and chooses
// again the same way each time the window shows; a "select tab" notice
// selects a tab without touching the deep link. Main thread only.
class AppShellViewModel : public QObject {
  Q_OBJECT

 public:
  using SwitchesReader = std::function<DashboardFeatureSwitches()>;

  explicit AppShellViewModel(SwitchesReader switches, QObject* parent = nullptr);

  DashboardTab selectedTab() const { return selectedTab_; }
  // The sidebar's and the Home tab's way to change tabs.
  void setSelectedTab(DashboardTab tab);

  // Called whenever the selection moves to a tab other than the help
  // centre, where the support chat panel lives.
  std::function<void()> hideSupportChat;

 Q_SIGNALS:
  void selectedTabChanged();

 private:
  // The deep link's tab when its feature is on, else Home (and the item is
  // dropped).
  DashboardTab tabFromDeepLink();
  void selectTabNamedIn(const Notification& notification);

  SwitchesReader switches_;
  DashboardTab selectedTab_ = DashboardTab::home;
  ObserverToken didShow_;
  ObserverToken selectTab_;
};
