#pragma once

#include <QString>

// Notifications that stay inside the dashboard, posted on
// NotificationCenter::defaultCenter(). The deep link's "applied" notice,
// which tab views of other subsystems observe, is in core/notification_names.h.
namespace DashboardNotificationName {

// The dashboard window was brought forward; no object, no user info.
inline const QString newDashboardDidShow = QStringLiteral("newDashboardDidShow");
// Select a tab; user info "tab": a tab's raw value.
inline const QString dashboardSelectTab = QStringLiteral("dashboardSelectTab");

}  // namespace DashboardNotificationName
