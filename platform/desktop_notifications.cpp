#include "platform/desktop_notifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>

namespace DesktopNotifications {

std::optional<bool> serverAvailable() {
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  if (!bus) return std::nullopt;
  return bus->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value();
}

// There is no desktop-neutral settings link; GNOME's panel is the common one.
bool openSettings() {
  return QProcess::startDetached(QStringLiteral("gnome-control-center"), {QStringLiteral("notifications")});
}

}  // namespace DesktopNotifications
