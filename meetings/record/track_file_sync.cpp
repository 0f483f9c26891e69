#include "meetings/record/track_file_sync.h"

#include "core/diagnostics_log.h"
#include "platform/base/file_sync.h"
#include "platform/base/log.h"

#include <QFileInfo>

#include <utility>

namespace {

const Log& trackSyncLog() {
  static const Log l(QStringLiteral("meet.writer"));
  return l;
}

}  // namespace

TrackFileSync::TrackFileSync(QString path, QString label) : path_(std::move(path)), label_(std::move(label)) {}

void TrackFileSync::afterFlush(std::chrono::milliseconds now) {
  if (last_ && now - *last_ < interval) return;
  // A failed sync waits its turn too: a dead disk is not asked at every flush.
  last_ = now;
  if (const std::optional<QString> failed = FileSync::data(path_)) {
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
