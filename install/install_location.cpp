/*
 * Sorts an install tree's path into one of six places and tells which of them stop the program
 * from updating itself. classify() decides from plain values alone; examine() gathers those values
 * from the volume and the mount table, and current() keeps one such answer for the life of the
 * process.
 */
#include "install/install_location.h"

#include "install/install_tree.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <array>
#include <mutex>
#include <utility>

namespace {

const std::array<std::pair<InstallLocation, const char*>, 6> installLocationRawValues{{
    {InstallLocation::diskImage, "disk_image"},
    {InstallLocation::translocated, "translocated"},
    {InstallLocation::otherReadOnly, "other_readonly"},
    {InstallLocation::applications, "applications"},
    {InstallLocation::userApplications, "user_applications"},
    {InstallLocation::other, "other"},
}};

}  // namespace

namespace InstallLocations {

QString rawValue(InstallLocation location) {
  for (const auto& [value, raw] : installLocationRawValues) {
    if (value == location) return QString::fromLatin1(raw);
  }
  return QStringLiteral("other");
}

// The match is exact, letter case included: "Applications" gives none.
std::optional<InstallLocation> fromRawValue(const QString& raw) {
  for (const auto& [value, text] : installLocationRawValues) {
    if (raw == QLatin1StringView(text)) return value;
  }
  return std::nullopt;
}

bool blocksUpdates(InstallLocation location) {
  return location == InstallLocation::diskImage || location == InstallLocation::translocated ||
         location == InstallLocation::otherReadOnly;
}

InstallLocation classify(const QString& path, const QString& homeDirectory, bool isReadOnlyVolume,
                         std::optional<bool> isDiskImage) {
  // Tested before the read-only flag, so a translocated path on a read-only volume is still
  // reported as translocated.
  if (path.contains(QStringLiteral("/AppTranslocation/"))) return InstallLocation::translocated;
  if (isReadOnlyVolume) {
    // Desktops mount removable media and opened images under these.
    const bool image = isDiskImage.value_or(path.startsWith(QStringLiteral("/media/")) ||
                                            path.startsWith(QStringLiteral("/run/media/")));
    // A known isDiskImage wins over the path: /media/x gives otherReadOnly with false, and
    // diskImage when nothing is known.
    return image ? InstallLocation::diskImage : InstallLocation::otherReadOnly;
  }
  // A system prefix holds the tree itself (/usr/bin/zoved), so the prefix
  // on its own counts too.
  if (path.startsWith(QStringLiteral("/opt/")) || path.startsWith(QStringLiteral("/usr/")) ||
      path == QStringLiteral("/usr")) {
    return InstallLocation::applications;
  }
  QString home = homeDirectory;
  // /home/a/ and /home/a must give the same prefix, /home/a/Applications/. The slash at its end
  // keeps /home/a/Applications2 out.
  if (home.endsWith(u'/')) home.chop(1);
  if (path.startsWith(home + QStringLiteral("/Applications/"))) return InstallLocation::userApplications;
  return InstallLocation::other;
}

bool isDiskImage(const Mounts::Mount& mount) {
  static const QStringList imageTypes{QStringLiteral("iso9660"), QStringLiteral("udf"), QStringLiteral("squashfs")};
  return mount.source.startsWith(QStringLiteral("/dev/loop")) || imageTypes.contains(mount.fileSystemType);
}

}  // namespace InstallLocations

namespace InstallLocationProbe {

Result examine(const QString& treePath, const QString& homeDirectory, const QString& mountInfoPath) {
  std::optional<QString> mountPoint;
  std::optional<bool> diskImage;
  const std::optional<bool> readOnly = Mounts::isReadOnlyVolume(treePath);
  // With no answer here the mount table is not read: the result has no mount point, and classify()
  // takes the volume as writable.
  if (readOnly) {
    if (const auto mounts = Mounts::read(mountInfoPath)) {
      // mountFor() needs a resolved path. canonicalFilePath() is empty for a path that does not
      // exist; the path as given then stands in.
      const QString resolved = QFileInfo(treePath).canonicalFilePath();
      const auto mount = Mounts::mountFor(*mounts, resolved.isEmpty() ? treePath : resolved);
      if (mount) {
        mountPoint = mount->mountPoint;
        if (*readOnly) diskImage = InstallLocations::isDiskImage(*mount);
      }
    }
  }
  return {InstallLocations::classify(treePath, homeDirectory, readOnly.value_or(false), diskImage), mountPoint};
}

Result current() {
  static std::mutex lock;
  static std::optional<Result> cached;
  // Held during the examination too, so threads asking at the same time wait for one probe instead
  // of each starting their own.
  const std::lock_guard guard(lock);
  if (!cached) cached = examine(InstallTree::running(), QDir::homePath());
  return *cached;
}

}  // namespace InstallLocationProbe
