/*
 * Makes portal calls whose result comes later as a signal on a request object. The call subscribes
 * to that object's path first, then sends the method and blocks up to five seconds for the reply;
 * the Response itself goes to the receiver's slot.
 */
#include "platform/portal_request.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <atomic>

QString PortalRequest::newToken(const char* prefix) {
  // The atomic counter keeps tokens distinct across threads: the first two calls with "zoved" give
  // "zoved_1" and "zoved_2".
  static std::atomic<int> counter{0};
  return QStringLiteral("%1_%2").arg(QLatin1String(prefix)).arg(++counter);
}

bool PortalRequest::call(QObject* receiver, const char* slot, const QString& interface, const QString& method,
                         QList<QVariant> arguments, QVariantMap options, QString* why) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  const QString token = newToken("zoved");
  options.insert(QStringLiteral("handle_token"), token);
  // The request path holds the bus name without its colon and with dots as underscores: ":1.42"
  // and "zoved_1" give ".../request/1_42/zoved_1".
  const QString sender = bus.baseService().mid(1).replace('.', '_');
  const QString requestPath = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
  bus.connect(service, requestPath, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"),
              receiver, slot);
  QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
  arguments.append(options);
  message.setArguments(arguments);
  const QDBusMessage reply = bus.call(message, QDBus::Block, 5000);
  // A timeout arrives as an error message too, so it also drops the subscription.
  if (reply.type() == QDBusMessage::ErrorMessage) {
    if (why) *why = reply.errorMessage();
    bus.disconnect(service, requestPath, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"),
                   receiver, slot);
    return false;
  }
  return true;
}

void PortalRequest::closeSession(const QString& sessionPath) {
  if (sessionPath.isEmpty()) return;
  QDBusConnection::sessionBus().send(QDBusMessage::createMethodCall(
      service, sessionPath, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Close")));
}
