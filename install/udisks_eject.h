#pragma once

#include <QByteArrayList>
#include <QString>

#include <optional>
#include <vector>

// Ejecting an opened image through UDisks2 on the system bus: unmounting its
// file system, then detaching its loop device.
namespace UDisksEject {

// What UDisks reports of one object.
struct DeviceObject {
  QString path;
  bool hasFilesystem = false;
  bool hasLoop = false;
  QByteArrayList mountPoints;  // as UDisks sends them, NUL-terminated
};

// Pure: the loop device whose file system is mounted at `mountPoint`; none
// for any other device, so a disc or a disk is never detached.
std::optional<QString> loopObjectFor(const std::vector<DeviceObject>& objects, const QString& mountPoint);

// Blocking; any thread. True when the file system was unmounted and its loop
// device deleted.
bool run(const QString& mountPoint);

}  // namespace UDisksEject
