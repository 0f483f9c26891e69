#pragma once

#include <QString>

#include <optional>

// The desktop's notification service. Desktop notifications need no grant:
// a notification server on the session bus is the permission.
namespace DesktopNotifications {

// Whether a server owns org.freedesktop.Notifications on the session bus;
// none without a session bus.
std::optional<bool> serverAvailable();
// Opens the desktop's notification settings; false when none could start.
bool openSettings();
// Hands a notification to the server without waiting for it (Notify of
// org.freedesktop.Notifications); false without a session bus or server.
bool show(const QString& summary, const QString& body);

}  // namespace DesktopNotifications
