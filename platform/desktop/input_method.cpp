#include "platform/desktop/input_method.h"

#include "platform/base/main_queue.h"
#include "platform/base/serial_queue.h"
#include "platform/base/shared_instances.h"

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QString>
#include <QVariantMap>

namespace {

const QString ibusConnectionName = QStringLiteral("zoved-ibus");
const QString fcitxService = QStringLiteral("org.fcitx.Fcitx5");

int milliseconds(std::chrono::milliseconds timeout) { return static_cast<int>(timeout.count()); }

// $XDG_CONFIG_HOME/ibus/bus/<machine id>-<host or "unix">-<display number>,
// where ibus-daemon writes its private bus address.
QString ibusAddressFile() {
  if (QString file = qEnvironmentVariable("IBUS_ADDRESS_FILE"); !file.isEmpty()) return file;
  // Fixed for the machine's lifetime: read once.
  static const QByteArray machineId = [] {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
      QFile f(QString::fromLatin1(path));
      if (!f.open(QIODevice::ReadOnly)) continue;
      if (QByteArray id = f.readAll().trimmed(); !id.isEmpty()) return id;
    }
    return QByteArray();
  }();
  const QString display = qEnvironmentVariable("DISPLAY");
  if (machineId.isEmpty() || display.isEmpty()) return {};
  const qsizetype colon = display.lastIndexOf(QLatin1Char(':'));
  if (colon < 0) return {};
  QString host = display.left(colon);
  if (host.isEmpty()) host = QStringLiteral("unix");
  const QString number = display.mid(colon + 1).section(QLatin1Char('.'), 0, 0);
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (config.isEmpty() || !config.startsWith(QLatin1Char('/'))) config = QDir::homePath() + QStringLiteral("/.config");
  return config + QStringLiteral("/ibus/bus/") + QString::fromLatin1(machineId) + QLatin1Char('-') + host +
         QLatin1Char('-') + number;
}

QString ibusAddress() {
  if (QString address = qEnvironmentVariable("IBUS_ADDRESS"); !address.isEmpty()) return address;
  const QString path = ibusAddressFile();
  if (path.isEmpty()) return {};
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (line.startsWith("IBUS_ADDRESS=")) return QString::fromUtf8(line.mid(13).trimmed());
  }
  return {};
}

// IBus runs a bus of its own. The connection is kept while it lives, so the
// address is looked up again only after IBus went away (a restart moves it).
std::optional<QDBusConnection> ibusConnection() {
  const QString& name = ibusConnectionName;
  if (QDBusConnection kept(name); kept.isConnected()) return kept;
  QDBusConnection::disconnectFromBus(name);
  const QString address = ibusAddress();
  if (address.isEmpty()) return std::nullopt;
  QDBusConnection connection = QDBusConnection::connectToBus(address, name);
  if (!connection.isConnected()) {
    QDBusConnection::disconnectFromBus(name);
    return std::nullopt;
  }
  return connection;
}

// The engine name inside a serialized IBusEngineDesc:
// ("IBusEngineDesc", a{sv} attachments, name, long name, ...).
std::optional<QString> engineName(QVariant value) {
  while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
    value = value.value<QDBusVariant>().variant();
  }
  if (value.userType() != qMetaTypeId<QDBusArgument>()) return std::nullopt;
  const QDBusArgument argument = value.value<QDBusArgument>();
  if (argument.currentType() != QDBusArgument::StructureType) return std::nullopt;
  argument.beginStructure();
  QString typeName, name;
  QVariantMap attachments;
  argument >> typeName >> attachments >> name;
  argument.endStructure();
  if (typeName != QLatin1String("IBusEngineDesc")) return std::nullopt;
  return name;
}

}  // namespace

namespace InputMethod {

bool isIBusInputMethodEngine(const QString& engine) { return !engine.startsWith(QLatin1String("xkb:")); }

std::optional<bool> fcitx5Answer(std::chrono::milliseconds timeout) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return std::nullopt;
  QDBusMessage call = QDBusMessage::createMethodCall(fcitxService, QStringLiteral("/controller"),
                                                     QStringLiteral("org.fcitx.Fcitx.Controller1"),
                                                     QStringLiteral("CurrentInputMethod"));
  // Asked directly: a framework that is not running answers at once
  // through the bus, and none is started for us.
  call.setAutoStartService(false);
  const QDBusMessage reply = bus.call(call, QDBus::Block, milliseconds(timeout));
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) return std::nullopt;
  const QString name = reply.arguments().front().toString();
  if (name.isEmpty()) return std::nullopt;
  // Fcitx names its plain layouts "keyboard-<layout>[-<variant>]".
  return !name.startsWith(QLatin1String("keyboard-"));
}

std::optional<bool> ibusAnswer(std::chrono::milliseconds timeout) {
  const std::optional<QDBusConnection> bus = ibusConnection();
  if (!bus) return std::nullopt;
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.IBus"),
                                                     QStringLiteral("/org/freedesktop/IBus"),
                                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("Get"));
  call << QStringLiteral("org.freedesktop.IBus") << QStringLiteral("GlobalEngine");
  call.setAutoStartService(false);
  const QDBusMessage reply = bus->call(call, QDBus::Block, milliseconds(timeout));
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) return std::nullopt;
  const std::optional<QString> name = engineName(reply.arguments().front());
  if (!name || name->isEmpty()) return std::nullopt;
  return isIBusInputMethodEngine(*name);
}

bool askInputMethodSelected(std::chrono::milliseconds timeout) {
  if (const auto fcitx = fcitx5Answer(timeout)) return *fcitx;
  if (const auto ibus = ibusAnswer(timeout)) return *ibus;
  return false;
}

}  // namespace InputMethod

InputMethodWatch& InputMethodWatch::shared() { return SharedInstances::get<InputMethodWatch>(); }

InputMethodWatch::InputMethodWatch(std::chrono::milliseconds callTimeout)
    : callTimeout_(callTimeout), queue_(std::make_shared<SerialQueue>(QStringLiteral("zoved.inputmethod"))) {}

InputMethodWatch::~InputMethodWatch() = default;

void InputMethodWatch::start() {
  if (started_) return;
  started_ = true;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    fcitxWatcher_ = new QDBusServiceWatcher(fcitxService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(fcitxWatcher_, &QDBusServiceWatcher::serviceOwnerChanged, this, &InputMethodWatch::onFcitxChanged);
    // Matched on interface and member only: naming the service would make
    // Qt look its owner up with a blocking call.
    bus.connect(QString(), QStringLiteral("/controller"), QStringLiteral("org.fcitx.Fcitx.Controller1"),
                QStringLiteral("InputMethodGroupsChanged"), this, SLOT(onFcitxChanged()));
  }
  refresh();
}

void InputMethodWatch::refresh() {
  if (asking_) {
    askAgain_ = true;
    return;
  }
  ask();
}

void InputMethodWatch::ask() {
  asking_ = true;
  askAgain_ = false;
  QPointer<InputMethodWatch> self(this);
  // The queue goes with its last question, so a watch that goes away
  // never waits for a framework's answer.
  queue_->async([self, queue = queue_, timeout = callTimeout_] {
    const bool selected = InputMethod::askInputMethodSelected(timeout);
    MainQueue::async([self, selected] {
      if (!self) return;
      self->asking_ = false;
      self->followIBus();
      self->apply(selected);
      if (self && self->askAgain_) self->ask();
    });
  });
}

void InputMethodWatch::apply(bool selected) {
  const bool changedNow = selected != selected_;
  selected_ = selected;
  if (changedNow) Q_EMIT changed(selected);
  Q_EMIT answered();
}

// IBus announces every engine switch on its own bus; the connection made
// for the question is the one listened on, again after IBus restarted.
void InputMethodWatch::followIBus() {
  QDBusConnection ibus(ibusConnectionName);
  if (!ibus.isConnected()) {
    ibusFollowed_.clear();
    return;
  }
  const QString base = ibus.baseService();
  if (base == ibusFollowed_) return;
  ibus.connect(QString(), QStringLiteral("/org/freedesktop/IBus"), QStringLiteral("org.freedesktop.IBus"),
               QStringLiteral("GlobalEngineChanged"), this, SLOT(onIBusEngineChanged(QString)));
  ibusFollowed_ = base;
}

// Fcitx 5, when it runs, has the last word: the engine is asked again.
void InputMethodWatch::onIBusEngineChanged(const QString&) { refresh(); }

void InputMethodWatch::onFcitxChanged() { refresh(); }
