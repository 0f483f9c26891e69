/*
 * Opens a path just long enough to flush it to disk, and turns a failure to open or sync into
 * text.
 */
#include "platform/base/file_sync.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::optional<QString> fileSyncPath(const QString& path, int flags, int (*sync)(int) = ::fsync) {
  // A read-only descriptor is enough to sync. O_NOFOLLOW makes the open fail when the last part of
  // the path is a link.
  const int fd = ::open(QFile::encodeName(path).constData(), flags | O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return QStringLiteral("cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
  int result = 0;
  // A signal may interrupt the sync before it is done, so EINTR means try again.
  do {
    result = sync(fd);
  } while (result != 0 && errno == EINTR);
  // Saved before close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (result != 0) return QStringLiteral("cannot sync %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error)));
  return std::nullopt;
}

}  // namespace

namespace FileSync {

std::optional<QString> file(const QString& path) { return fileSyncPath(path, 0); }

// O_DIRECTORY makes the open fail on anything but a folder.
std::optional<QString> folder(const QString& path) { return fileSyncPath(path, O_DIRECTORY); }

std::optional<QString> data(const QString& path) { return fileSyncPath(path, 0, ::fdatasync); }

}  // namespace FileSync
