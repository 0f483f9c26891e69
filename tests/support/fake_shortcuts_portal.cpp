/*
 * Plays the shortcuts portal from a thread of its own, with answers taken from a fixed script. A
 * client's call is handled on that thread, which records what was asked, replies with a request
 * path and then sends the outcome as a Response signal from that path. The test's thread reads the
 * records and sends key signals through the owning object, so a mutex guards the state both
 * threads touch.
 */
#include "tests/support/fake_shortcuts_portal.h"

#include "platform/global_shortcuts_portal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QUuid>

namespace {
const QString shortcutsPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString shortcutsPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsPortalInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
}  // namespace

class FakeShortcutsPortalObject : public QDBusVirtualObject {
 public:
  FakeShortcutsPortalObject(FakeShortcutsPortal::Script script, QString connectionName)
      : script_(std::move(script)), connectionName_(std::move(connectionName)) {}

  QString introspect(const QString&) const override {
    return QStringLiteral("<interface name=\"org.freedesktop.portal.GlobalShortcuts\"/>");
  }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QString member = message.member();
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") && member == "Get") {
      if (message.arguments().value(0).toString() != shortcutsPortalInterface) {
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"), {}));
      } else {
        // Properties.Get returns a variant, hence the QDBusVariant around the number; a bare
        // unsigned would give the reply another signature.
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(script_.version))));
      }
      return true;
    }
    if (message.interface() != shortcutsPortalInterface) return false;
    // The request path follows from the caller's bus name and token, so a client can listen for
    // the Response before it calls. Sender ":1.42" becomes "1_42", and with handle_token "t1" the
    // path ends in "/request/1_42/t1".
    const QString sender = message.service().mid(1).replace('.', '_');
    // In the portal's methods the options map is the last argument; constLast() must not be called
    // on an empty list.
    const QVariantMap options = message.arguments().isEmpty()
                                    ? QVariantMap()
                                    : qdbus_cast<QVariantMap>(message.arguments().constLast());
    const QString request =
        QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, options.value("handle_token").toString());
    if (member == "CreateSession") {
      const QString session = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                                  .arg(sender, options.value("session_handle_token").toString());
      {
        // Only the newest session is kept, and later key signals name that one.
        QMutexLocker lock(&mutex_);
        session_ = session;
      }
      // The reply goes out before the Response on the same connection, so the client receives them
      // in that order.
      connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
      respond(connection, request, 0, {{"session_handle", session}});
      return true;
    }
    if (member == "BindShortcuts") {
      QList<PortalShortcutEntry> asked;
      message.arguments().value(1).value<QDBusArgument>() >> asked;
      QList<PortalShortcutEntry> bound;
      {
        QMutexLocker lock(&mutex_);
        // The ids are those of the latest call alone, while the preferred triggers of earlier
        // calls stay unless the same id is asked for again.
        boundIds_.clear();
        for (const PortalShortcutEntry& entry : asked) {
          // Recorded before the script decides, so boundIds() also lists shortcuts that end up
          // without a trigger or whose binding is cancelled.
          boundIds_ << entry.id;
          const QString preferred = entry.properties.value("preferred_trigger").toString();
          preferred_.insert(entry.id, preferred);
          // With "a" and "b" both preferring "CTRL+x" and a script of {"b": ""}, "a" is reported
          // with "CTRL+x" and "b" is left out. An id missing from the script that has no preferred
          // trigger is left out too.
          const QString trigger = script_.triggers.value(entry.id, preferred);
          if (trigger.isEmpty()) continue;
          bound.append({entry.id, {{"description", entry.properties.value("description")},
                                   {"trigger_description", trigger}}});
        }
      }
      connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
      QVariantMap results;
      // A cancelled or failed binding carries an empty results map.
      if (script_.bindResponse == 0) results.insert("shortcuts", QVariant::fromValue(bound));
      respond(connection, request, script_.bindResponse, results);
      return true;
    }
    if (member == "ConfigureShortcuts") {
      {
        QMutexLocker lock(&mutex_);
        // Only counted: the reply is empty and no Response follows.
        ++configureCalls_;
      }
      connection.send(message.createReply());
      return true;
    }
    connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member));
    return true;
  }

  // Called on the test's thread. Needs a session made by the client first, as an empty string is
  // no valid object path. The id is not checked against the bound ones. The explicit types give
  // the signal its signature, object path, string, 64-bit unsigned, map, with 0 as the timestamp.
  void emitKey(const char* signalName, const QString& id) {
    QDBusMessage signal = QDBusMessage::createSignal(shortcutsPortalPath, shortcutsPortalInterface, QString::fromLatin1(signalName));
    signal << QVariant::fromValue(QDBusObjectPath(session())) << id << QVariant::fromValue(qulonglong(0))
           << QVariantMap();
    QDBusConnection(connectionName_).send(signal);
  }

  QString session() const {
    QMutexLocker lock(&mutex_);
    return session_;
  }
  QStringList boundIds() const {
    QMutexLocker lock(&mutex_);
    return boundIds_;
  }
  QMap<QString, QString> preferred() const {
    QMutexLocker lock(&mutex_);
    return preferred_;
  }
  int configureCalls() const {
    QMutexLocker lock(&mutex_);
    return configureCalls_;
  }

 private:
  static void respond(const QDBusConnection& connection, const QString& request, uint response,
                      const QVariantMap& results) {
    QDBusMessage signal =
        QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
    signal << response << results;
    connection.send(signal);
  }

  // Never changes after construction, so the portal's thread reads it without the lock.
  const FakeShortcutsPortal::Script script_;
  const QString connectionName_;
  // Guards the four members below.
  mutable QMutex mutex_;
  QString session_;
  QStringList boundIds_;
  QMap<QString, QString> preferred_;
  int configureCalls_ = 0;
};

FakeShortcutsPortal::FakeShortcutsPortal(Script script)
    : connectionName_(QStringLiteral("fake-shortcuts-portal-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      thread_(std::make_unique<QThread>()),
      object_(new FakeShortcutsPortalObject(std::move(script), connectionName_)) {
  // Qt can put a list of shortcut entries into a message only once the type is registered with its
  // D-Bus type system, so this comes before any call can arrive.
  registerPortalShortcutTypes();
  thread_->start();
  object_->moveToThread(thread_.get());
  QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_);
  registered_ = bus.isConnected() && bus.registerVirtualObject(shortcutsPortalPath, object_) && bus.registerService(shortcutsPortalService);
}

FakeShortcutsPortal::~FakeShortcutsPortal() {
  {
    // This handle is gone by the end of the inner scope, before the connection is closed by name.
    QDBusConnection bus(connectionName_);
    bus.unregisterService(shortcutsPortalService);
    bus.unregisterObject(shortcutsPortalPath);
  }
  QDBusConnection::disconnectFromBus(connectionName_);
  thread_->quit();
  // Waits out a call still being handled; the object is deleted after that.
  thread_->wait();
  delete object_;
}

void FakeShortcutsPortal::press(const QString& id) { object_->emitKey("Activated", id); }
void FakeShortcutsPortal::release(const QString& id) { object_->emitKey("Deactivated", id); }
QStringList FakeShortcutsPortal::boundIds() const { return object_->boundIds(); }
QMap<QString, QString> FakeShortcutsPortal::preferredTriggers() const { return object_->preferred(); }
int FakeShortcutsPortal::configureCalls() const { return object_->configureCalls(); }
QString FakeShortcutsPortal::session() const { return object_->session(); }
