#include "platform/desktop_notifications.h"

#include "platform/desktop_settings.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

namespace DesktopNotifications {

std::optional<bool> serverAvailable() {
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  if (!bus) return std::nullopt;
  return bus->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value();
}

bool openSettings() { return DesktopSettings::openPanel(DesktopSettings::Panel::notifications) == DesktopSettings::Opened::yes; }

}  // namespace DesktopNotifications
