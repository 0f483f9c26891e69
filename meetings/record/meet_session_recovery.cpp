#include "meetings/record/meet_session_recovery.h"

#include "core/diagnostics_log.h"
#include "core/event_type.h"
#include "core/telemetry.h"
#include "core/uuid_text.h"
#include "meetings/record/meet_item_finisher.h"
#include "meetings/record/meet_live_coordinating.h"
#include "meetings/record/meet_session_rows.h"
#include "meetings/record/meeting_audio_mixer.h"
#include "meetings/service/meet_composition.h"
#include "meetings/service/meet_live_plan.h"
#include "meetings/service/meet_upload_queue.h"
#include "meetings/store/meet_paths.h"
#include "meetings/store/meeting_database.h"

#include <QFile>
#include <QFileInfo>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

bool recoveryHasAudio(const MeetItem& item) {
  return item.audioPath && !item.audioPath->isEmpty() && QFileInfo(*item.audioPath).isFile();
}

// No usable audio file and no upload the stored job can be collected from.
bool recoveryNeedsRemix(const MeetItem& item) {
  if (recoveryHasAudio(item)) return false;
  const bool noJob = !item.remoteJobID || item.remoteJobID->isEmpty();
  return noJob || !item.audioUploaded;
}

void recoveryTrack(const MeetItemStatus from, const QString& route) {
  Telemetry::trackEvent(EventType::meetingRecovered,
                        {{QStringLiteral("from"), rawValue(from)}, {QStringLiteral("route"), route}});
}

}  // namespace

MeetSessionRecovery::MeetSessionRecovery(MeetItemFinisher& finisher, std::function<MeetLiveCoordinating*()> live,
                                         std::function<QSet<QUuid>()> protectedItems)
    : finisher_(finisher), live_(std::move(live)), protectedItems_(std::move(protectedItems)) {}

void MeetSessionRecovery::retry(const QUuid& itemID) {
  retryNow(itemID);  // runs on its own
}

QCoro::Task<> MeetSessionRecovery::retryNow(QUuid itemID) {
  auto fetch = MeetingDatabase::shared().fetchItem(itemID);
  const MeetingDatabaseResult<std::optional<MeetItem>> fetched = co_await fetch;
  if (!fetched || !*fetched) co_return;
  MeetItem item = **fetched;
  if (!item.canRetry()) co_return;

  if (!recoveryNeedsRemix(item)) {
    MeetComposition::uploadQueue().retry(itemID);
    co_return;
  }

  item.status = MeetItemStatus::mixing;
  item.failureReason.reset();
  item.finishedAt.reset();
  auto write = MeetSessionRows::persistUpdateOrInsert(item);
  co_await write;
  DiagnosticsLog::event(QStringLiteral("MEET_RETRY_REMIX id=%1").arg(upperUuidText(itemID)));
  // A failed mix marks the item failed again; the finisher reports it.
  auto finishing = finisher_.finish(std::move(item), QStringLiteral("retry"));
  co_await finishing;
}

void MeetSessionRecovery::recoverInterruptedSessionsAtLaunch() {
  if (live_) {
    if (MeetLiveCoordinating* live = live_()) live->resumeAtLaunch();
  }
  recoverNow();  // runs on its own
}

QCoro::Task<> MeetSessionRecovery::recoverNow() {
  auto fetch = MeetingDatabase::shared().fetchResumable();
  const MeetingDatabaseResult<QList<MeetItem>> fetched = co_await fetch;
  if (!fetched) co_return;

  for (MeetItem item : *fetched) {
    const MeetItemStatus from = item.status;
    if (from != MeetItemStatus::recording && from != MeetItemStatus::mixing) continue;
    if (MeetLiveOwnership::isLiveOwned(item.live)) continue;
    // A meeting started after launch, before the fetch answered, is in the
    // list too but still records: asked per item, as each recovery awaits.
    if (protectedItems_ && protectedItems_().contains(item.id)) continue;
    if (from == MeetItemStatus::recording && !item.stopReason) item.stopReason = rawValue(MeetStopReason::appQuit);
    const QString id = upperUuidText(item.id);

    // Half a mix from a crash never counts as the merged file.
    QFile::remove(MeetPaths::mergedTemp(item.id));

    const QString merged = MeetPaths::merged(item.id);
    auto measuring = MeetingAudioMixer::measure(merged);
    const std::optional<double> mergedSeconds = co_await measuring;
    if (mergedSeconds && *mergedSeconds > 0) {
      item.audioPath = merged;
      item.durationSeconds = std::max(*mergedSeconds, item.durationSeconds.value_or(0));
      item.status = MeetItemStatus::queued;
      auto write = MeetSessionRows::persistUpdateOrInsert(item);
      co_await write;
      DiagnosticsLog::event(QStringLiteral("MEET_RECOVER id=%1 from=%2 route=merged dur_s=%3")
                                .arg(id, rawValue(from))
                                .arg(static_cast<qint64>(std::trunc(*mergedSeconds))));
      recoveryTrack(from, QStringLiteral("merged"));
      MeetComposition::uploadQueue().enqueue(item.id);
      continue;
    }

    const auto [micPath, systemPath] = MeetPaths::trackURLs(item.id);
    const qint64 micBytes = fileSize(micPath);
    const qint64 systemBytes = fileSize(systemPath);
    if (micBytes <= 0 && systemBytes <= 0) {
      auto failing = MeetSessionRows::failItem(std::move(item), QStringLiteral("meet_interrupted"));
      co_await failing;
      continue;
    }

    DiagnosticsLog::event(QStringLiteral("MEET_RECOVER id=%1 from=%2 route=tracks mic_b=%3 sys_b=%4")
                              .arg(id, rawValue(from))
                              .arg(micBytes)
                              .arg(systemBytes));
    recoveryTrack(from, QStringLiteral("tracks"));
    auto finishing = finisher_.finish(std::move(item), QStringLiteral("recovery"));
    co_await finishing;
  }
}

qint64 MeetSessionRecovery::fileSize(const QString& path) {
  const QFileInfo info(path);
  return info.exists() ? info.size() : 0;
}
