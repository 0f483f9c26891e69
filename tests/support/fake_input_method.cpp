#include "tests/support/fake_input_method.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QThread>
#include <QUuid>
#include <QVariantMap>

namespace {

// IBus's serialized engine description: its type name, attachments, then
// the description's fields in IBus's order.
struct FakeEngineDesc {
  QString name;
};

QDBusArgument& operator<<(QDBusArgument& argument, const FakeEngineDesc& desc) {
  argument.beginStructure();
  argument << QStringLiteral("IBusEngineDesc") << QVariantMap{} << desc.name << desc.name << QString() << QString()
           << QString() << QString() << QString() << QStringLiteral("us") << 0u << QString() << QString()
           << QString() << QString() << QString() << QString() << QString() << QString();
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, FakeEngineDesc& desc) {
  QString type;
  QVariantMap attachments;
  argument.beginStructure();
  argument >> type >> attachments >> desc.name;
  argument.endStructure();
  return argument;
}

}  // namespace

Q_DECLARE_METATYPE(FakeEngineDesc)

class FakeCurrentName : public QObject {
 public:
  void set(const QString& name) {
    QMutexLocker lock(&mutex_);
    name_ = name;
  }
  QString get() const {
    QMutexLocker lock(&mutex_);
    return name_;
  }

 private:
  mutable QMutex mutex_;
  QString name_;
};

class FakeFcitxController : public FakeCurrentName {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.fcitx.Fcitx.Controller1")

 public Q_SLOTS:
  QString CurrentInputMethod() { return get(); }
};

class FakeIBus : public FakeCurrentName {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.IBus")
  Q_PROPERTY(QDBusVariant GlobalEngine READ globalEngine)

 public:
  QDBusVariant globalEngine() const { return QDBusVariant(QVariant::fromValue(FakeEngineDesc{get()})); }
};

FakeInputMethod::FakeInputMethod(Framework framework, const QString& current)
    : framework_(framework),
      connectionName_(QStringLiteral("fake-input-method-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      thread_(std::make_unique<QThread>()) {
  qDBusRegisterMetaType<FakeEngineDesc>();
  FakeCurrentName* object = nullptr;
  if (framework == Framework::fcitx5) {
    object = new FakeFcitxController;
    service_ = QStringLiteral("org.fcitx.Fcitx5");
    path_ = QStringLiteral("/controller");
  } else {
    object = new FakeIBus;
    service_ = QStringLiteral("org.freedesktop.IBus");
    path_ = QStringLiteral("/org/freedesktop/IBus");
    hadAddress_ = qEnvironmentVariableIsSet("IBUS_ADDRESS");
    savedAddress_ = qgetenv("IBUS_ADDRESS");
    qputenv("IBUS_ADDRESS", qgetenv("DBUS_SESSION_BUS_ADDRESS"));
  }
  object->set(current);
  object_ = object;
  thread_->start();
  object_->moveToThread(thread_.get());
  QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_);
  registered_ = bus.isConnected() &&
                bus.registerObject(path_, object_, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) &&
                bus.registerService(service_);
}

FakeInputMethod::~FakeInputMethod() {
  {
    QDBusConnection bus(connectionName_);
    bus.unregisterService(service_);
    bus.unregisterObject(path_);
  }
  QDBusConnection::disconnectFromBus(connectionName_);
  thread_->quit();
  thread_->wait();
  delete object_;
  if (framework_ == Framework::ibus) {
    if (hadAddress_) {
      qputenv("IBUS_ADDRESS", savedAddress_);
    } else {
      qunsetenv("IBUS_ADDRESS");
    }
  }
}

void FakeInputMethod::setCurrent(const QString& name) { static_cast<FakeCurrentName*>(object_)->set(name); }

#include "fake_input_method.moc"
