/*
 * Turns a clicked notification's user info into a dashboard tab request and a post that asks for
 * the dashboard; install hands this to the notification manager, along with a route that only
 * posts.
 */
#include "app/notification_routing.h"

#include "core/notification_names.h"
#include "messaging/notifications/notification_manager.h"
#include "platform/base/notification_center.h"
#include "ui/dashboard/dashboard_deep_link.h"

#include <QUuid>

#include <optional>

namespace NotificationRouting {

void openFromUserInfo(const QVariantMap& userInfo) {
  const QVariant tabValue = userInfo.value(NotificationManager::openTabKey);
  // toString would also convert numbers, so the stored type is checked first; a missing key fails
  // here too.
  if (tabValue.typeId() != QMetaType::QString) return;
  const std::optional<DashboardTab> tab = DashboardTab::fromRawValue(tabValue.toString());
  if (!tab) return;
  std::optional<QUuid> itemID;
  const QVariant itemValue = userInfo.value(NotificationManager::openItemKey);
  if (itemValue.typeId() == QMetaType::QString) {
    const QString text = itemValue.toString();
    const QUuid parsed = QUuid::fromString(text);
    // A null result is also what text that is no UUID gives.
    if (!parsed.isNull() || text == QUuid().toString(QUuid::WithoutBraces)) itemID = parsed;
  }
  // The request goes in before the post, so it is in place when an observer reacts.
  DashboardDeepLink::request(*tab, itemID);
  NotificationCenter::defaultCenter().post(NotificationName::showDashboardRequested);
}

void install() {
  NotificationManager::shared().setRoutes(
      {openFromUserInfo, [] { NotificationCenter::defaultCenter().post(NotificationName::showDashboardRequested); }});
}

}  // namespace NotificationRouting
