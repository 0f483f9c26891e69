#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// The mount table of /proc/self/mountinfo, read without any child process.
namespace InstallMounts {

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
// A mounted image: a loop device as its source, or a disc or image file system.
bool isDiskImage(const Mount& mount);

}  // namespace InstallMounts
