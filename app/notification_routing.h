#pragma once

#include <QVariantMap>

// Where a clicked notification leads: the dashboard, on the tab its user
// info names ("open_tab") and at its item ("open_item"), when it names one.
namespace NotificationRouting {

// Does nothing when "open_tab" is missing, not text or no tab; an
// "open_item" that is no UUID opens the tab without an item. Main thread.
void openFromUserInfo(const QVariantMap& userInfo);

// Hands the meeting notices' clicks to openFromUserInfo.
void install();

}  // namespace NotificationRouting
