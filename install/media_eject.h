#pragma once

#include "platform/desktop/removable_media.h"

#include <QString>

#include <optional>
#include <vector>

// Ejecting an opened image: unmounting its file system, then detaching its
// loop device.
namespace MediaEject {

// Pure: the loop device whose file system is mounted at `mountPoint`; none
// for any other device, so a disc or a disk is never detached.
std::optional<QString> loopDeviceFor(const std::vector<RemovableMedia::Device>& devices, const QString& mountPoint);

// Blocking; any thread. True when the file system was unmounted and its loop
// device detached; nothing is detached once the unmount failed.
bool run(RemovableMedia& media, const QString& mountPoint);
// The same through UDisks2 on the system bus.
bool run(const QString& mountPoint);

}  // namespace MediaEject
