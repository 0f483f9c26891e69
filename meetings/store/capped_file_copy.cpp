/*
 * Copies a file through raw POSIX descriptors, one bounded chunk at a time. copy() puts both
 * descriptors into an Ends guard, then loops: read, count against the limit, write, report
 * progress. Early returns leave the cleanup to the guard, and the target is kept only once its
 * close has succeeded.
 */
#include "meetings/store/capped_file_copy.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace CappedFileCopy {

namespace {

// 1 MiB (1,048,576 bytes). The stop flag is checked and progress reported once per chunk, so this
// size sets how promptly both respond.
constexpr qint64 kChunkBytes = 1 << 20;

QString systemWords(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

bool outOfSpace(int error) { return error == ENOSPC || error == EDQUOT; }

// Closes both ends; removes the target unless the copy is whole.
class Ends {
 public:
  Ends(QByteArray targetPath) : targetPath_(std::move(targetPath)) {}
  ~Ends() {
    if (source >= 0) ::close(source);
    if (target >= 0) ::close(target);
    // `created` stays false when the target could not be opened, so a file that already stood at
    // that path is left alone.
    if (created && !kept) ::unlink(targetPath_.constData());
  }
  Ends(const Ends&) = delete;
  Ends& operator=(const Ends&) = delete;

  int source = -1;
  int target = -1;
  bool created = false;
  bool kept = false;

 private:
  QByteArray targetPath_;
};

// write() may take fewer bytes than asked: if it accepts 400,000 of 1,048,576, the loop goes on
// with the remaining 648,576. EINTR repeats the same write; other failures hand back errno through
// `error`.
bool writeAll(int fd, const char* data, qint64 size, int& error) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size_t(size));
    if (written < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

}  // namespace

Outcome copy(const QString& source, const QString& target, qint64 limitBytes,
             const std::function<void(qint64 copied)>& progress, const std::atomic_bool* stop) {
  const QByteArray targetPath = QFile::encodeName(target);
  Ends ends(targetPath);
  Outcome outcome;
  ends.source = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
  if (ends.source < 0) {
    outcome.error = systemWords(errno);
    return outcome;
  }
  // Never through a link, never over an existing file: only what this
  // call created is ever removed.
  ends.target = ::open(targetPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (ends.target < 0) {
    outcome.result = outOfSpace(errno) ? Result::noSpace : Result::failed;
    outcome.error = systemWords(errno);
    return outcome;
  }
  ends.created = true;

  QByteArray buffer(kChunkBytes, Qt::Uninitialized);
  while (true) {
    if (stop && stop->load()) {
      outcome.result = Result::stopped;
      return outcome;
    }
    const ssize_t read = ::read(ends.source, buffer.data(), size_t(buffer.size()));
    if (read < 0) {
      if (errno == EINTR) continue;
      outcome.error = systemWords(errno);
      return outcome;
    }
    if (read == 0) break;
    outcome.bytes += read;
    // Checked before the chunk is written, so the target never grows past the cap. With a limit of
    // 10, a 10-byte file passes and an 11-byte one ends as tooLarge with nothing written.
    if (outcome.bytes > limitBytes) {
      outcome.result = Result::tooLarge;
      return outcome;
    }
    int error = 0;
    if (!writeAll(ends.target, buffer.constData(), read, error)) {
      outcome.result = outOfSpace(error) ? Result::noSpace : Result::failed;
      outcome.error = systemWords(error);
      return outcome;
    }
    if (progress) progress(outcome.bytes);
  }
  // Some file systems report a full disk only when the data is written out.
  const int closed = ::close(ends.target);
  // Cleared even when the close failed, so the guard does not close a number that may by then
  // belong to another file.
  ends.target = -1;
  if (closed != 0) {
    outcome.result = outOfSpace(errno) ? Result::noSpace : Result::failed;
    outcome.error = systemWords(errno);
    return outcome;
  }
  ends.kept = true;
  outcome.result = Result::copied;
  return outcome;
}

}  // namespace CappedFileCopy
