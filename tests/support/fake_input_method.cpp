/*
 * Keeps one current name and shows it on the session bus in one of two shapes, a method's plain
 * string or a property holding an engine structure. The test's thread writes the name through
 * FakeCurrentName while the worker thread answers from it, so access goes through a mutex. The
 * constructor stores the first name silently, registers the object, moves it to the worker and
 * then claims the bus name; the destructor leaves the bus and ends the thread before deleting the
 * object.
 */
#include "tests/support/fake_input_method.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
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

// Readers take the fields by position and the types make up the D-Bus signature, so neither order
// nor count may change. The name goes out twice, in the third and fourth place.
QDBusArgument& operator<<(QDBusArgument& argument, const FakeEngineDesc& desc) {
  argument.beginStructure();
  argument << QStringLiteral("IBusEngineDesc") << QVariantMap{} << desc.name << desc.name << QString() << QString()
           << QString() << QString() << QString() << QStringLiteral("us") << 0u << QString() << QString()
           << QString() << QString() << QString() << QString() << QString() << QString();
  argument.endStructure();
  return argument;
}

// Reads as far as the name; endStructure skips the fields left. Registering the type needs this
// operator as well as the one that writes.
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
  virtual void set(const QString& name) {
    QMutexLocker lock(&mutex_);
    name_ = name;
  }
  QString get() const {
    QMutexLocker lock(&mutex_);
    return name_;
  }
  void setAnswering(bool answering) {
    QMutexLocker lock(&mutex_);
    answering_ = answering;
  }
  bool isAnswering() const {
    QMutexLocker lock(&mutex_);
    return answering_;
  }

 private:
  mutable QMutex mutex_;
  QString name_;
  bool answering_ = true;
};

// The D-Bus context must be a base of the class that moc sees.
class FakeFcitxController : public FakeCurrentName, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.fcitx.Fcitx.Controller1")

 public Q_SLOTS:
  QString CurrentInputMethod() {
    // A hanging framework: the reply is left for later, and never sent.
    if (!isAnswering()) {
      setDelayedReply(true);
      return {};
    }
    return get();
  }
};

class FakeIBus : public FakeCurrentName {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.IBus")
  Q_PROPERTY(QDBusVariant GlobalEngine READ globalEngine)

 public:
  QDBusVariant globalEngine() const { return QDBusVariant(QVariant::fromValue(FakeEngineDesc{get()})); }
  void set(const QString& name) override {
    FakeCurrentName::set(name);
    // Emitted on the object's own thread: called from the test's thread, this queues the signal
    // with a copy of the name and returns before it is sent.
    QMetaObject::invokeMethod(this, [this, name] { Q_EMIT GlobalEngineChanged(name); });
  }

 Q_SIGNALS:
  void GlobalEngineChanged(const QString& engine);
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
    // Kept apart from the value, as qgetenv returns an empty array both for an unset variable and
    // for an empty one.
    hadAddress_ = qEnvironmentVariableIsSet("IBUS_ADDRESS");
    savedAddress_ = qgetenv("IBUS_ADDRESS");
    qputenv("IBUS_ADDRESS", qgetenv("DBUS_SESSION_BUS_ADDRESS"));
  }
  // The qualified call skips FakeIBus's override, so setting the first name announces nothing.
  object->FakeCurrentName::set(current);
  object_ = object;
  thread_->start();
  // Registered before the move, so that the relay of its signals, a child
  // made here, moves along with it.
  QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_);
  registered_ = bus.isConnected() &&
                bus.registerObject(path_, object_,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties |
                                       QDBusConnection::ExportAllSignals);
  object_->moveToThread(thread_.get());
  // Claimed last, so a client that finds the name reaches an object already living on the worker
  // thread.
  registered_ = registered_ && bus.registerService(service_);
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

// The cast holds because the constructor puts a FakeCurrentName in object_ for either framework.
void FakeInputMethod::setCurrent(const QString& name) { static_cast<FakeCurrentName*>(object_)->set(name); }

void FakeInputMethod::setAnswering(bool answering) { static_cast<FakeCurrentName*>(object_)->setAnswering(answering); }

#include "fake_input_method.moc"
