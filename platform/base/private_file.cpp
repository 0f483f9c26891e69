/*
 * Writes bytes to files through raw POSIX calls. Both entry points create their file with mode
 * 0600, send the data through one shared write loop and close the descriptor on every path after a
 * successful open. One adds to the end of a file in place; the other builds a new file beside the
 * target and swaps it in.
 */
#include "platform/base/private_file.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool writeAll(int fd, const QByteArray& bytes) {
  qsizetype written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
    // A signal can interrupt the call before anything is written, so it is retried. A short write
    // only advances the offset: if 4096 of 10000 bytes go out, the next pass offers the other
    // 5904.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += n;
  }
  return true;
}

}  // namespace

bool appendToPrivateFile(const QString& path, const QByteArray& bytes) {
  const QByteArray name = QFile::encodeName(path);
  const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat status {};
  // The descriptor is examined, not the path, so the file checked is the file written even if the
  // name is changed meanwhile.
  const bool ours = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid();
  const bool written = ours && writeAll(fd, bytes);
  ::close(fd);
  return written;
}

bool replacePrivateFile(const QString& folder, const QString& fileName, const QByteArray& bytes) {
  if (!QDir().mkpath(folder)) return false;
  const QByteArray folderName = QFile::encodeName(folder);
  struct stat folderStatus {};
  // lstat does not follow a link, so a link to a folder fails the S_ISDIR test.
  if (::lstat(folderName.constData(), &folderStatus) != 0 || !S_ISDIR(folderStatus.st_mode) ||
      folderStatus.st_uid != ::geteuid() || ::chmod(folderName.constData(), 0700) != 0) {
    return false;
  }
  const QString target = QDir(folder).filePath(fileName);
  const QString temporary =
      target + QStringLiteral(".%1.tmp").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
  const QByteArray temporaryName = QFile::encodeName(temporary);
  const int fd = ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // Synced before the rename, so that after a crash the target name does not stand for data that
  // never reached the disk.
  const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(temporaryName.constData(), QFile::encodeName(target).constData()) != 0) {
    ::unlink(temporaryName.constData());
    return false;
  }
  return true;
}
