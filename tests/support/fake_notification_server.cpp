/*
 * Takes the notification service's name on a private connection and handles its messages by hand
 * in one function. A Notify is refused, answered only, or recorded and answered, depending on the
 * refusal text and the sender. The two signal methods send from that same connection, so their
 * sender is the one owning the name.
 */
#include "tests/support/fake_notification_server.h"

#include <QDBusArgument>
#include <QUuid>

FakeNotificationServer::FakeNotificationServer()
    : name_(QStringLiteral("fake-notifications-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
  QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name_);
  registered_ = bus.isConnected() && bus.registerVirtualObject(path(), this) &&
                bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

FakeNotificationServer::~FakeNotificationServer() {
  {
    QDBusConnection bus(name_);
    bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    bus.unregisterObject(path());
  }
  QDBusConnection::disconnectFromBus(name_);
}

bool FakeNotificationServer::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  if (message.member() == QLatin1String("GetCapabilities")) {
    ++capabilityRequests;
    connection.send(message.createReply(QVariant::fromValue(capabilities)));
    return true;
  }
  // False leaves the message unhandled, and Qt answers the caller with an error.
  if (message.member() != QLatin1String("Notify")) return false;
  // Comes before an id is taken, so a refused Notify uses none up, and it applies to senders in
  // other processes too.
  if (!refuseWith.isEmpty()) {
    connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"), refuseWith));
    return true;
  }
  const QList<QVariant> arguments = message.arguments();
  // Another process's Notify takes an id as well: if one comes first it gets 1 and this test's
  // first gets 2, so take ids from `received` rather than counting.
  const uint id = nextID_++;
  // Another test's process on the shared bus may post while this one holds
  // the name: answered, but not what this test showed.
  if (message.service() != QDBusConnection::sessionBus().baseService()) {
    connection.send(message.createReply(QVariant::fromValue(id)));
    return true;
  }
  // Both lists grow together, so an index means the same Notify in each. The hints arrive as a
  // still packed D-Bus map, which qdbus_cast unpacks.
  shown.emplace_back(arguments.value(3).toString(), arguments.value(4).toString());
  received.push_back(Received{id, arguments.value(0).toString(), arguments.value(3).toString(),
                              arguments.value(4).toString(), arguments.value(5).toStringList(),
                              qdbus_cast<QVariantMap>(arguments.value(6))});
  connection.send(message.createReply(QVariant::fromValue(id)));
  return true;
}

// The id is not checked against `received`, so a signal for an unknown notification can be sent
// too.
void FakeNotificationServer::invokeAction(uint id, const QString& actionKey) {
  QDBusMessage signal =
      QDBusMessage::createSignal(path(), QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
  signal << id << actionKey;
  QDBusConnection(name_).send(signal);
}

void FakeNotificationServer::closeNotification(uint id, uint reason) {
  QDBusMessage signal = QDBusMessage::createSignal(path(), QStringLiteral("org.freedesktop.Notifications"),
                                                   QStringLiteral("NotificationClosed"));
  signal << id << reason;
  QDBusConnection(name_).send(signal);
}
