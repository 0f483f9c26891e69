/*
 * Finds the loop device behind a mount point, unmounts its file system and then detaches it,
 * stopping with false at the first step that fails.
 */
#include "install/media_eject.h"

#include <QFile>

namespace MediaEject {

std::optional<QString> loopDeviceFor(const std::vector<RemovableMedia::Device>& devices, const QString& mountPoint) {
  // Compared as bytes, since mount points arrive as byte arrays. Trailing NULs are chopped from
  // them below, or equal paths would differ.
  const QByteArray wanted = QFile::encodeName(mountPoint);
  for (const RemovableMedia::Device& device : devices) {
    if (!device.hasFilesystem || !device.hasLoop) continue;
    for (QByteArray point : device.mountPoints) {
      while (point.endsWith('\0')) point.chop(1);
      if (point == wanted) return device.path;
    }
  }
  return std::nullopt;
}

bool run(RemovableMedia& media, const QString& mountPoint) {
  const auto devices = media.devices();
  if (!devices) return false;
  const std::optional<QString> device = loopDeviceFor(*devices, mountPoint);
  if (!device) return false;
  if (!media.unmount(*device)) return false;
  return media.deleteLoop(*device);
}

bool run(const QString& mountPoint) {
  const std::unique_ptr<RemovableMedia> media = RemovableMedia::makeSystem();
  return run(*media, mountPoint);
}

}  // namespace MediaEject
