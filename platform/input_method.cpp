/*
 * Asks the input-method frameworks over D-Bus for their current engine and reduces its name to a
 * yes or no. Each framework's query gives nullopt when a step fails, and the final decision takes
 * the first real answer, Fcitx before IBus, with false as the fallback. Fcitx is asked on the
 * session bus, while IBus needs a connection of its own, whose address comes from the environment
 * or a file. Qt holds that connection under a fixed name between calls, which is the main state
 * kept here. The queries block the calling thread.
 */
#include "platform/input_method.h"

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QString>
#include <QVariantMap>

namespace {

// Applies to each method call separately: if Fcitx is registered but silent and IBus is silent
// too, the waits add up to 500 ms.
constexpr int callTimeoutMs = 250;

// $XDG_CONFIG_HOME/ibus/bus/<machine id>-<host or "unix">-<display number>,
// where ibus-daemon writes its private bus address.
QString ibusAddressFile() {
  if (QString file = qEnvironmentVariable("IBUS_ADDRESS_FILE"); !file.isEmpty()) return file;
  // Fixed for the machine's lifetime: read once.
  static const QByteArray machineId = [] {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
      QFile f(QString::fromLatin1(path));
      if (!f.open(QIODevice::ReadOnly)) continue;
      // An empty file falls through to the next path. The static keeps whatever comes out, even an
      // empty id, until the process ends.
      if (QByteArray id = f.readAll().trimmed(); !id.isEmpty()) return id;
    }
    return QByteArray();
  }();
  const QString display = qEnvironmentVariable("DISPLAY");
  if (machineId.isEmpty() || display.isEmpty()) return {};
  // Splits at the last colon. With machine id "abc", ":0.0" has no host and gives "abc-unix-0",
  // while "box:10.0" gives "abc-box-10"; the screen number after the dot is dropped.
  const qsizetype colon = display.lastIndexOf(QLatin1Char(':'));
  if (colon < 0) return {};
  QString host = display.left(colon);
  if (host.isEmpty()) host = QStringLiteral("unix");
  const QString number = display.mid(colon + 1).section(QLatin1Char('.'), 0, 0);
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is treated as unset, as the XDG base directory rules require.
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
    // 13 is the length of "IBUS_ADDRESS=". Cutting by length keeps any further '=' signs, which
    // D-Bus addresses contain, as in "unix:path=...".
    if (line.startsWith("IBUS_ADDRESS=")) return QString::fromUtf8(line.mid(13).trimmed());
  }
  return {};
}

// IBus runs a bus of its own. The connection is kept while it lives, so the
// address is looked up again only after IBus went away (a restart moves it).
std::optional<QDBusConnection> ibusConnection() {
  static const QString name = QStringLiteral("zoved-ibus");
  // This constructor only looks the name up; an unknown name gives a disconnected object.
  if (QDBusConnection kept(name); kept.isConnected()) return kept;
  // The dead connection must give up its name first, because connectToBus returns an existing
  // connection of that name instead of opening the new address.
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
  // D-Bus variants can be nested, so every layer is peeled off before the type is checked.
  while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
    value = value.value<QDBusVariant>().variant();
  }
  if (value.userType() != qMetaTypeId<QDBusArgument>()) return std::nullopt;
  const QDBusArgument argument = value.value<QDBusArgument>();
  if (argument.currentType() != QDBusArgument::StructureType) return std::nullopt;
  argument.beginStructure();
  QString typeName, name;
  QVariantMap attachments;
  // Values come out in wire order, so the two before the name have to be read to reach it.
  argument >> typeName >> attachments >> name;
  argument.endStructure();
  if (typeName != QLatin1String("IBusEngineDesc")) return std::nullopt;
  return name;
}

}  // namespace

namespace InputMethod {

std::optional<bool> fcitx5Answer() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return std::nullopt;
  const QString service = QStringLiteral("org.fcitx.Fcitx5");
  // A method call to an absent service could start it through bus activation; checking the
  // registration first avoids that.
  if (!bus.interface()->isServiceRegistered(service).value()) return std::nullopt;
  QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/controller"),
                                                     QStringLiteral("org.fcitx.Fcitx.Controller1"),
                                                     QStringLiteral("CurrentInputMethod"));
  const QDBusMessage reply = bus.call(call, QDBus::Block, callTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) return std::nullopt;
  const QString name = reply.arguments().front().toString();
  // An empty name counts as no answer, so IBus is asked next. "pinyin" would give true,
  // "keyboard-us" false.
  if (name.isEmpty()) return std::nullopt;
  // Fcitx names its plain layouts "keyboard-<layout>[-<variant>]".
  return !name.startsWith(QLatin1String("keyboard-"));
}

std::optional<bool> ibusAnswer() {
  const std::optional<QDBusConnection> bus = ibusConnection();
  if (!bus) return std::nullopt;
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.IBus"),
                                                     QStringLiteral("/org/freedesktop/IBus"),
                                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("Get"));
  call << QStringLiteral("org.freedesktop.IBus") << QStringLiteral("GlobalEngine");
  const QDBusMessage reply = bus->call(call, QDBus::Block, callTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) return std::nullopt;
  const std::optional<QString> name = engineName(reply.arguments().front());
  if (!name || name->isEmpty()) return std::nullopt;
  // IBus names the plain layouts it switches between "xkb:<layout>:<variant>:<language>".
  return !name->startsWith(QLatin1String("xkb:"));
}

bool isInputMethodSelected() {
  // The test is for presence, not value: "keyboard-us" yields a present false, which is returned
  // without asking IBus.
  if (const auto fcitx = fcitx5Answer()) return *fcitx;
  if (const auto ibus = ibusAnswer()) return *ibus;
  return false;
}

}  // namespace InputMethod
