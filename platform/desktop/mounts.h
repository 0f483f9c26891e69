#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// The mount table of /proc/self/mountinfo, read without any child process,
// and the read-only flag of a path's file system.
namespace Mounts {

struct Mount {
  QString mountPoint;
  QString fileSystemType;
  QString source;
  bool readOnly = false;  // from the mount's or the file system's options
  bool operator==(const Mount&) const = default;
};

// Pure: the entries of a mountinfo text, in order; malformed lines are skipped.
std::vector<Mount> parse(const QByteArray& mountInfo);
// Pure: the mount holding `path` (an absolute, resolved path): the longest
// mount point that contains it, the later entry when one mounts over another.
std::optional<Mount> mountFor(const std::vector<Mount>& mounts, const QString& path);

// The table at `mountInfoPath`; none when it cannot be read.
std::optional<std::vector<Mount>> read(const QString& mountInfoPath = QStringLiteral("/proc/self/mountinfo"));
// Whether the file system holding `path` is mounted read-only (statvfs);
// none when `path` cannot be examined (missing, no permission).
std::optional<bool> isReadOnlyVolume(const QString& path);

}  // namespace Mounts
