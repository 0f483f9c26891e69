/*
 * Asks UDisks2 over the system bus for its whole object tree, picks the object that is both a loop
 * device and mounted at the given path, unmounts it and deletes the loop. run drives these steps
 * in order and stops at the first that fails, so Delete is not sent after a failed Unmount. The
 * replies are taken apart by hand from QDBusArgument, and their D-Bus signature is compared before
 * each walk, because the reads below fit one shape alone.
 */
#include "install/udisks_eject.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFile>
#include <QVariantMap>

namespace {

const QString udisksService = QStringLiteral("org.freedesktop.UDisks2");
const QString udisksRoot = QStringLiteral("/org/freedesktop/UDisks2");
const QString udisksFilesystem = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString udisksLoop = QStringLiteral("org.freedesktop.UDisks2.Loop");
// Unmounting a busy file system may take a while; never hang for ever.
constexpr int udisksCallTimeoutMs = 60'000;

// Qt may hand the property over already converted or still as a raw D-Bus argument; both are read.
// Anything else, such as the invalid variant of an absent property, gives an empty list.
QByteArrayList udisksByteArrays(const QVariant& value) {
  if (value.typeId() == QMetaType::QByteArrayList) return value.value<QByteArrayList>();
  QByteArrayList list;
  if (value.userType() != qMetaTypeId<QDBusArgument>()) return list;
  const QDBusArgument argument = value.value<QDBusArgument>();
  if (argument.currentSignature() != QStringLiteral("aay")) return list;
  argument.beginArray();
  while (!argument.atEnd()) {
    QByteArray bytes;
    argument >> bytes;
    list.append(bytes);
  }
  argument.endArray();
  return list;
}

// None means that the call failed or answered in another shape; an empty vector means that UDisks
// answered and listed no objects.
std::optional<std::vector<UDisksEject::DeviceObject>> udisksManagedObjects(QDBusConnection& bus) {
  QDBusMessage call = QDBusMessage::createMethodCall(udisksService, udisksRoot,
                                                    QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                    QStringLiteral("GetManagedObjects"));
  const QDBusMessage reply = bus.call(call, QDBus::Block, udisksCallTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  const QVariant first = reply.arguments().first();
  if (first.userType() != qMetaTypeId<QDBusArgument>()) return std::nullopt;
  const QDBusArgument objects = first.value<QDBusArgument>();
  if (objects.currentSignature() != QStringLiteral("a{oa{sa{sv}}}")) return std::nullopt;
  std::vector<UDisksEject::DeviceObject> found;
  objects.beginMap();
  while (!objects.atEnd()) {
    UDisksEject::DeviceObject object;
    QDBusObjectPath path;
    objects.beginMapEntry();
    objects >> path;
    object.path = path.path();
    objects.beginMap();
    // Every interface entry is read in full, wanted or not, because the cursor moves on by
    // reading, and each begin needs its matching end.
    while (!objects.atEnd()) {
      QString interface;
      QVariantMap properties;
      objects.beginMapEntry();
      objects >> interface >> properties;
      objects.endMapEntry();
      if (interface == udisksFilesystem) {
        object.hasFilesystem = true;
        object.mountPoints = udisksByteArrays(properties.value(QStringLiteral("MountPoints")));
      } else if (interface == udisksLoop) {
        object.hasLoop = true;
      }
    }
    objects.endMap();
    objects.endMapEntry();
    found.push_back(std::move(object));
  }
  objects.endMap();
  return found;
}

bool udisksCall(QDBusConnection& bus, const QString& path, const QString& interface, const QString& method) {
  QDBusMessage call = QDBusMessage::createMethodCall(udisksService, path, interface, method);
  // Unmount and Delete each take one map of options; an empty one asks for the default behaviour.
  call << QVariantMap();
  return bus.call(call, QDBus::Block, udisksCallTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

}  // namespace

namespace UDisksEject {

std::optional<QString> loopObjectFor(const std::vector<DeviceObject>& objects, const QString& mountPoint) {
  // Compared as bytes in the file system's encoding, since mount points arrive as raw bytes that
  // need not be valid Unicode.
  const QByteArray wanted = QFile::encodeName(mountPoint);
  for (const DeviceObject& object : objects) {
    if (!object.hasFilesystem || !object.hasLoop) continue;
    // A copy, so that the trailing NUL can be cut off without touching the caller's list.
    for (QByteArray point : object.mountPoints) {
      while (point.endsWith('\0')) point.chop(1);
      if (point == wanted) return object.path;
    }
  }
  return std::nullopt;
}

bool run(const QString& mountPoint) {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return false;
  const auto objects = udisksManagedObjects(bus);
  if (!objects) return false;
  const std::optional<QString> device = loopObjectFor(*objects, mountPoint);
  if (!device) return false;
  if (!udisksCall(bus, *device, udisksFilesystem, QStringLiteral("Unmount"))) return false;
  return udisksCall(bus, *device, udisksLoop, QStringLiteral("Delete"));
}

}  // namespace UDisksEject
