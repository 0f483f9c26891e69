/*
 * Drives the mocked logind over the system bus: has it emit a signal, changes one of its
 * properties and reads back the inhibitors it holds. The calls block until the mock answers, so a
 * successful change is in place on return. An error arrives as a message of another type than
 * ReplyMessage and becomes false or an empty list.
 */
#include "tests/support/mock_logind.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariantList>
#include <QVariantMap>

namespace {

const QString mockLogindService = QStringLiteral("org.freedesktop.login1");
const QString mockLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString mockLogindManager = QStringLiteral("org.freedesktop.login1.Manager");

}  // namespace

namespace MockLogind {

bool emitPrepareForSleep(bool start) {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(mockLogindService, mockLogindPath,
                                                    QStringLiteral("org.freedesktop.DBus.Mock"),
                                                    QStringLiteral("EmitSignalDetailed"));
  // The mock expects an array of variants, so the boolean is wrapped in a QDBusVariant; the
  // signature "b" tells it which type to send.
  const QVariantList arguments{QVariant::fromValue(QDBusVariant(start))};
  // The connection's unique bus name makes the signal unicast; without it every process on the bus
  // would see the sleep signal.
  const QVariantMap details{{QStringLiteral("destination"), bus.baseService()}};
  call << mockLogindManager << QStringLiteral("PrepareForSleep") << QStringLiteral("b") << arguments << details;
  // The mock sends the signal before its reply, and the bus keeps the order.
  return bus.call(call).type() == QDBusMessage::ReplyMessage;
}

bool setInhibitDelayMax(qulonglong microseconds) {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return false;
  const QDBusVariant value(QVariant::fromValue(microseconds));
  QDBusMessage set = QDBusMessage::createMethodCall(mockLogindService, mockLogindPath,
                                                   QStringLiteral("org.freedesktop.DBus.Properties"),
                                                   QStringLiteral("Set"));
  set << mockLogindManager << QStringLiteral("InhibitDelayMaxUSec") << QVariant::fromValue(value);
  // Set succeeds once the property exists. Until then it is refused, and AddProperty below creates
  // the property with the same value.
  if (bus.call(set).type() == QDBusMessage::ReplyMessage) return true;
  QDBusMessage add = QDBusMessage::createMethodCall(mockLogindService, mockLogindPath,
                                                   QStringLiteral("org.freedesktop.DBus.Mock"),
                                                   QStringLiteral("AddProperty"));
  add << mockLogindManager << QStringLiteral("InhibitDelayMaxUSec") << QVariant::fromValue(value);
  return bus.call(add).type() == QDBusMessage::ReplyMessage;
}

std::vector<Inhibitor> inhibitors() {
  QDBusConnection bus = QDBusConnection::systemBus();
  const QDBusMessage reply = bus.call(
      QDBusMessage::createMethodCall(mockLogindService, mockLogindPath, mockLogindManager, "ListInhibitors"));
  std::vector<Inhibitor> found;
  // An empty result can therefore mean a failed call as well as no inhibitors.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return found;
  // a(ssssuu): what, who, why, mode, user, process.
  const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
  list.beginArray();
  while (!list.atEnd()) {
    Inhibitor inhibitor;
    uint user = 0;
    uint process = 0;
    list.beginStructure();
    // Reading must follow the signature field by field, so user and process are read too, though
    // they are dropped.
    list >> inhibitor.what >> inhibitor.who >> inhibitor.why >> inhibitor.mode >> user >> process;
    list.endStructure();
    found.push_back(inhibitor);
  }
  list.endArray();
  return found;
}

// All four fields must match exactly: a held "sleep:idle" does not satisfy a wanted "sleep". A
// failed query also gives false.
bool holds(const Inhibitor& wanted) {
  for (const Inhibitor& held : inhibitors()) {
    if (held.what == wanted.what && held.who == wanted.who && held.why == wanted.why && held.mode == wanted.mode) {
      return true;
    }
  }
  return false;
}

}  // namespace MockLogind
