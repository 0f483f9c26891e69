#include "platform/desktop_notifications.h"

#include "platform/desktop_settings.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace DesktopNotifications {

std::optional<bool> serverAvailable() {
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  if (!bus) return std::nullopt;
  return bus->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value();
}

bool openSettings() { return DesktopSettings::openPanel(DesktopSettings::Panel::notifications) == DesktopSettings::Opened::yes; }

bool show(const QString& summary, const QString& body) {
  if (serverAvailable() != true) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                     QStringLiteral("/org/freedesktop/Notifications"),
                                                     QStringLiteral("org.freedesktop.Notifications"),
                                                     QStringLiteral("Notify"));
  // Application name, no notification to replace, the desktop entry's icon,
  // no actions, the server's own time-out.
  call << QStringLiteral("Zoved") << 0U << QStringLiteral("zoved") << summary << body << QStringList()
       << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("zoved")}} << -1;
  return QDBusConnection::sessionBus().send(call);
}

}  // namespace DesktopNotifications
