/*
 * Asks UDisks2 over the system bus which objects it manages, and tells it to unmount a file system
 * or delete a loop device. devices() walks the nested reply into a flat list, whose object paths
 * are what unmount() and deleteLoop() take; those two share one private helper. All calls go
 * through the connection held by the object and block until a reply or the time-out.
 */
#include "platform/desktop/removable_media.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QVariantMap>

namespace {

const QString udisksService = QStringLiteral("org.freedesktop.UDisks2");
const QString udisksRoot = QStringLiteral("/org/freedesktop/UDisks2");
const QString udisksFilesystem = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString udisksLoop = QStringLiteral("org.freedesktop.UDisks2.Loop");
// Unmounting a busy file system may take a while; never hang for ever.
constexpr int udisksCallTimeoutMs = 60'000;

// Accepts the value either already converted to a list or still as a raw D-Bus argument. A missing
// property arrives as an invalid variant and gives an empty list, as does any other signature.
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

class UDisksRemovableMedia final : public RemovableMedia {
 public:
  std::optional<std::vector<Device>> devices() override {
    if (!bus_.isConnected()) return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(udisksService, udisksRoot,
                                                      QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                      QStringLiteral("GetManagedObjects"));
    const QDBusMessage reply = bus_.call(call, QDBus::Block, udisksCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    const QVariant first = reply.arguments().first();
    if (first.userType() != qMetaTypeId<QDBusArgument>()) return std::nullopt;
    const QDBusArgument objects = first.value<QDBusArgument>();
    // The reply maps object path to interface name to properties. The signature is checked first
    // because the reads below assume exactly this shape.
    if (objects.currentSignature() != QStringLiteral("a{oa{sa{sv}}}")) return std::nullopt;
    std::vector<Device> found;
    objects.beginMap();
    // The argument is read as a stream: each begin needs its matching end, and every interface's
    // properties must be read, even unused ones, to reach the next entry. Objects with neither
    // interface are still listed, with both flags false.
    while (!objects.atEnd()) {
      Device device;
      QDBusObjectPath path;
      objects.beginMapEntry();
      objects >> path;
      device.path = path.path();
      objects.beginMap();
      while (!objects.atEnd()) {
        QString interface;
        QVariantMap properties;
        objects.beginMapEntry();
        objects >> interface >> properties;
        objects.endMapEntry();
        if (interface == udisksFilesystem) {
          device.hasFilesystem = true;
          device.mountPoints = udisksByteArrays(properties.value(QStringLiteral("MountPoints")));
        } else if (interface == udisksLoop) {
          device.hasLoop = true;
        }
      }
      objects.endMap();
      objects.endMapEntry();
      found.push_back(std::move(device));
    }
    objects.endMap();
    return found;
  }

  bool unmount(const QString& devicePath) override {
    return call(devicePath, udisksFilesystem, QStringLiteral("Unmount"));
  }

  bool deleteLoop(const QString& devicePath) override {
    return call(devicePath, udisksLoop, QStringLiteral("Delete"));
  }

 private:
  // Both methods take a single options map, sent empty here. False covers an error reply, a lost
  // bus and a time-out alike; after a time-out the service may still finish the work, so false
  // does not prove that nothing changed.
  bool call(const QString& path, const QString& interface, const QString& method) {
    if (!bus_.isConnected()) return false;
    QDBusMessage message = QDBusMessage::createMethodCall(udisksService, path, interface, method);
    message << QVariantMap();
    return bus_.call(message, QDBus::Block, udisksCallTimeoutMs).type() == QDBusMessage::ReplyMessage;
  }

  QDBusConnection bus_ = QDBusConnection::systemBus();
};

}  // namespace

// Succeeds even without a system bus; the absence shows later, as no device list from devices()
// and false from the other two.
std::unique_ptr<RemovableMedia> RemovableMedia::makeSystem() { return std::make_unique<UDisksRemovableMedia>(); }
