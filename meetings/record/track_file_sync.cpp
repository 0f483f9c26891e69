#include "meetings/record/track_file_sync.h"

#include "core/diagnostics_log.h"
#include "platform/file_sync.h"
#include "platform/log.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

const Log& trackSyncLog() {
  static const Log l(QStringLiteral("meet.writer"));
  return l;
}

// The text of the error on failure.
std::optional<QString> syncData(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return QString::fromLocal8Bit(std::strerror(errno));
  int result = 0;
  do {
    result = ::fdatasync(fd);
  } while (result != 0 && errno == EINTR);
  const int error = errno;
  ::close(fd);
  if (result != 0) return QString::fromLocal8Bit(std::strerror(error));
  return std::nullopt;
}

}  // namespace

TrackFileSync::TrackFileSync(QString path, QString label) : path_(std::move(path)), label_(std::move(label)) {}

void TrackFileSync::afterFlush(std::chrono::milliseconds now) {
  if (last_ && now - *last_ < interval) return;
  // A failed sync waits its turn too: a dead disk is not asked at every flush.
  last_ = now;
  if (const std::optional<QString> failed = syncData(path_)) {
    report(*failed);
    return;
  }
  if (!folderSynced_) {
    if (const std::optional<QString> failed = FileSync::folder(QFileInfo(path_).absolutePath())) {
      report(*failed);
      return;
    }
    folderSynced_ = true;
  }
  ++completed_;
}

// Once per track: a full or failing disk is reported by the writer itself.
void TrackFileSync::report(const QString& reason) {
  if (reported_) return;
  reported_ = true;
  trackSyncLog().error(QStringLiteral("meet track %1 could not be synced: %2").arg(label_, reason));
  DiagnosticsLog::event(QStringLiteral("MEET_WRITER_SYNC_FAIL kind=%1").arg(label_), DiagnosticsLog::Level::warn);
}
