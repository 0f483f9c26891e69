/*
 * Answers reads of one appearance setting over the session bus from a worker thread, so a test
 * whose own thread blocks on a D-Bus call still gets its reply. The constructor moves the serving
 * object to that thread before it claims the bus name, and the destructor leaves the bus and stops
 * the thread before it deletes the object. The test's thread changes the scheme while slots read
 * it on the worker, so a mutex guards the value and the read count.
 */
#include "tests/support/fake_desktop_portal.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QThread>
#include <QUuid>

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
}  // namespace

class FakeDesktopPortalSettings : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  FakeDesktopPortalSettings(uint scheme, bool readOne) : scheme_(scheme), readOne_(readOne) {}

  void setScheme(uint scheme) {
    QMutexLocker lock(&mutex_);
    scheme_ = scheme;
  }
  int reads() const {
    QMutexLocker lock(&mutex_);
    return reads_;
  }

 public Q_SLOTS:
  QDBusVariant ReadOne(const QString& nameSpace, const QString& key) {
    if (!readOne_) {
      // The error becomes the reply to the call, so the empty value returned next is not sent.
      sendErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method ReadOne"));
      return {};
    }
    return value(nameSpace, key);
  }
  QDBusVariant Read(const QString& nameSpace, const QString& key) {
    // value() already wraps the number in a variant and this adds a second layer: scheme 1 comes
    // back from ReadOne as variant(1) and from Read as variant(variant(1)).
    return QDBusVariant(QVariant::fromValue(value(nameSpace, key)));
  }

 private:
  QDBusVariant value(const QString& nameSpace, const QString& key) {
    QMutexLocker lock(&mutex_);
    if (nameSpace != kNamespace || key != QStringLiteral("color-scheme")) {
      sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                     QStringLiteral("Requested setting not found"));
      return {};
    }
    ++reads_;
    return QDBusVariant(QVariant::fromValue(scheme_));
  }

  mutable QMutex mutex_;
  uint scheme_;
  bool readOne_;
  int reads_ = 0;
};

FakeDesktopPortal::FakeDesktopPortal(uint colorScheme, bool readOne)
    : connectionName_(QStringLiteral("fake-portal-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      thread_(std::make_unique<QThread>()),
      object_(new FakeDesktopPortalSettings(colorScheme, readOne)) {
  thread_->start();
  object_->moveToThread(thread_.get());
  QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_);
  registered_ = bus.isConnected() && bus.registerObject(kPath, object_, QDBusConnection::ExportAllSlots) &&
                bus.registerService(kService);
}

FakeDesktopPortal::~FakeDesktopPortal() {
  {
    // The handle must go out of scope before disconnectFromBus, which closes the connection only
    // once no reference is left.
    QDBusConnection bus(connectionName_);
    bus.unregisterService(kService);
    bus.unregisterObject(kPath);
  }
  QDBusConnection::disconnectFromBus(connectionName_);
  thread_->quit();
  thread_->wait();
  delete object_;
}

void FakeDesktopPortal::setColorScheme(uint colorScheme) {
  // Stored before the signal goes out, so a client that reads again on SettingChanged gets the new
  // value.
  object_->setScheme(colorScheme);
  announce(QStringLiteral("color-scheme"), colorScheme);
}

void FakeDesktopPortal::announce(const QString& key, uint value) {
  QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("SettingChanged"));
  signal << kNamespace << key << QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)));
  QDBusConnection(connectionName_).send(signal);
}

int FakeDesktopPortal::reads() const { return object_->reads(); }

#include "fake_desktop_portal.moc"
