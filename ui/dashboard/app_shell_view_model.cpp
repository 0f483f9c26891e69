/*
 * Decides the selected tab from three sources: a pending deep link, a select-tab notice and direct
 * calls. The first two are checked against the feature switches, while setSelectedTab takes its
 * argument as given. Apart from the starting tab, each change goes through setSelectedTab, which
 * emits the signal.
 */
#include "ui/dashboard/app_shell_view_model.h"

#include "core/notification_names.h"
#include "ui/dashboard/dashboard_notification_names.h"

AppShellViewModel::AppShellViewModel(SwitchesReader switches, QObject* parent)
    : QObject(parent), switches_(std::move(switches)) {
  // The tab views do not exist yet; the notice posted now is for code
  // already listening, and the first show takes the same request again.
  selectedTab_ = tabFromDeepLink();

  NotificationCenter& center = NotificationCenter::defaultCenter();
  didShow_ = ObserverToken(
      center, center.addObserver(DashboardNotificationName::newDashboardDidShow,
                                 NotificationCenter::Delivery::PostingThread,
                                 [this](const Notification&) { setSelectedTab(tabFromDeepLink()); }));
  selectTab_ = ObserverToken(
      center, center.addObserver(DashboardNotificationName::dashboardSelectTab,
                                 NotificationCenter::Delivery::PostingThread,
                                 [this](const Notification& notification) { selectTabNamedIn(notification); }));
}

void AppShellViewModel::setSelectedTab(DashboardTab tab) {
  // Selecting the current tab again emits nothing, so the shell keeps its page and that page's
  // state.
  if (tab == selectedTab_) return;
  selectedTab_ = tab;
  // selectedTab_ is already the new tab here, so code that reacts to the hiding reads the new
  // selection.
  if (tab != DashboardTab::helpCenter && hideSupportChat) hideSupportChat();
  Q_EMIT selectedTabChanged();
}

DashboardTab AppShellViewModel::tabFromDeepLink() {
  const std::optional<DashboardTab> tab = DashboardDeepLink::validate(DashboardDeepLink::take(), switches_());
  // Reached with no request or a switched-off feature. A request for meetings with an item, while
  // meetings is off, drops the item and gives Home.
  if (!tab) {
    DashboardDeepLink::discardItem();
    return DashboardTab::home;
  }
  NotificationCenter::defaultCenter().post(NotificationName::dashboardDeepLinkApplied);
  return *tab;
}

void AppShellViewModel::selectTabNamedIn(const Notification& notification) {
  const QVariant raw = notification.userInfo.value(QStringLiteral("tab"));
  // A missing "tab" gives an invalid QVariant and is ignored here too; the selection then stays,
  // with no fall back to Home.
  if (raw.typeId() != QMetaType::QString) return;
  const std::optional<DashboardTab> tab =
      DashboardDeepLink::validate(DashboardTab::fromRawValue(raw.toString()), switches_());
  if (tab) setSelectedTab(*tab);
}
