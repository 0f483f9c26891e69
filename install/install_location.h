#pragma once

#include "platform/desktop/mounts.h"

#include <QString>

#include <optional>

// Where the running copy lives. A copy on a read-only medium cannot replace
// itself when an update comes.
enum class InstallLocation { diskImage, translocated, otherReadOnly, applications, userApplications, other };

namespace InstallLocations {
QString rawValue(InstallLocation location);
std::optional<InstallLocation> fromRawValue(const QString& raw);
bool blocksUpdates(InstallLocation location);
// Pure: the install tree's path, the user's home, whether its file system is
// mounted read-only, and whether that file system is a mounted image (none:
// unknown).
InstallLocation classify(const QString& path, const QString& homeDirectory, bool isReadOnlyVolume,
                         std::optional<bool> isDiskImage);
// A mounted image: a loop device as its source, or a disc or image file system.
bool isDiskImage(const Mounts::Mount& mount);
}  // namespace InstallLocations

// The running copy's place, examined once per process.
namespace InstallLocationProbe {
struct Result {
  InstallLocation location = InstallLocation::other;
  std::optional<QString> mountPoint;
  bool operator==(const Result&) const = default;
};
// Any thread; probes on the first read and keeps the result.
Result current();
// One examination of the tree at `treePath`: read-only from its volume; mount
// point, type and source from the mount table at `mountInfoPath`. What
// current() runs on the running tree with /proc/self/mountinfo.
Result examine(const QString& treePath, const QString& homeDirectory,
               const QString& mountInfoPath = QStringLiteral("/proc/self/mountinfo"));
}  // namespace InstallLocationProbe
