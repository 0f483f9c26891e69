#include "tests/support/fake_notification_server.h"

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
  if (message.member() != QLatin1String("Notify")) return false;
  const QList<QVariant> arguments = message.arguments();
  shown.emplace_back(arguments.value(3).toString(), arguments.value(4).toString());
  connection.send(message.createReply(QVariant::fromValue(1U)));
  return true;
}
