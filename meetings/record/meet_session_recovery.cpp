#include "meetings/record/meet_session_recovery.h"

#include "core/diagnostics_log.h"
#include "core/event_type.h"
#include "core/telemetry.h"
#include "core/uuid_text.h"
#include "meetings/record/meet_item_finisher.h"
#include "meetings/record/meet_live_coordinating.h"
#include "meetings/record/meet_recording_length.h"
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

// A kept track longer than the mix by more than this was cut by its bound.
constexpr double tracksBeyondMixSeconds = 0.5;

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

  for (const MeetItem& listed : *fetched) {
    if (listed.status != MeetItemStatus::recording && listed.status != MeetItemStatus::mixing) continue;
    auto recovering = recoverItemNow(listed.id);
    co_await recovering;
  }
}

void MeetSessionRecovery::recoverItem(const QUuid& itemID) {
  recoverItemNow(itemID);  // runs on its own
}

QCoro::Task<> MeetSessionRecovery::recoverItemNow(QUuid itemID) {
  // The controller's own: a meeting started in this process, even before
  // the fetch answered, is never an interrupted one, however it goes on.
  if (protectedItems_ && protectedItems_().contains(itemID)) co_return;
  // The list is as old as the launch and earlier items may have taken
  // long: act on the row as it is now.
  auto reading = MeetingDatabase::shared().fetchItem(itemID);
  const MeetingDatabaseResult<std::optional<MeetItem>> reread = co_await reading;
  if (!reread || !*reread) co_return;
  MeetItem item = **reread;
  const MeetItemStatus from = item.status;
  if (from != MeetItemStatus::recording && from != MeetItemStatus::mixing) co_return;
  if (MeetLiveOwnership::isLiveOwned(item.live)) co_return;
  // Being mixed already (launch recovery and a sweep's find may meet): its
  // temporary mix is that finish's.
  if (finisher_.isInFlight(item.id)) co_return;
  if (from == MeetItemStatus::recording && !item.stopReason) item.stopReason = rawValue(MeetStopReason::appQuit);
  const QString id = upperUuidText(item.id);

  // Half a mix from a crash never counts as the merged file.
  QFile::remove(MeetPaths::mergedTemp(item.id));

  const auto [micPath, systemPath] = MeetPaths::trackURLs(item.id);
  const qint64 micBytes = fileSize(micPath);
  const qint64 systemBytes = fileSize(systemPath);
  // What the kept tracks hold, wherever a damaged timestamp puts their
  // packets (the recorder pads its gaps with silence).
  double held = 0;
  for (const auto& [path, bytes] : {std::pair{micPath, micBytes}, std::pair{systemPath, systemBytes}}) {
    if (bytes <= 0) continue;
    auto measuringHeld = MeetingAudioMixer::measureHeld(path);
    held = std::max(held, (co_await measuringHeld).value_or(0));
  }
  // Without a stop length only the wall clock bounds the recording: a row
  // recovered after a power cut starts at its files' last write, and a
  // clock stepped back meanwhile shortens it. The tracks' own length bounds
  // it then.
  if (!item.durationSeconds && held > 0) item.durationSeconds = held;

  const QString merged = MeetPaths::merged(item.id);
  auto measuring = MeetingAudioMixer::measure(merged, MeetRecordingLength::longest(item));
  const std::optional<double> mergedSeconds = co_await measuring;
  // A mix cut short by the bound it had: the kept tracks are mixed again.
  const bool tracksHoldMore = mergedSeconds && held > *mergedSeconds + tracksBeyondMixSeconds;
  if (tracksHoldMore) {
    DiagnosticsLog::event(QStringLiteral("MEET_RECOVER_REMIX id=%1 merged_s=%2 track_s=%3")
                              .arg(id, QString::number(*mergedSeconds, 'f', 1), QString::number(held, 'f', 1)),
                          DiagnosticsLog::Level::warn);
  }
  if (mergedSeconds && *mergedSeconds > 0 && !tracksHoldMore) {
    item.audioPath = merged;
    item.durationSeconds = std::max(*mergedSeconds, item.durationSeconds.value_or(0));
    item.status = MeetItemStatus::queued;
    // Only from the status it was read in: a row another owner moved on
    // keeps what that owner wrote.
    auto write = MeetSessionRows::persistUpdateOrInsert(item, {from});
    const MeetSessionRows::Write written = co_await write;
    if (written == MeetSessionRows::Write::gone) co_return;
    DiagnosticsLog::event(QStringLiteral("MEET_RECOVER id=%1 from=%2 route=merged dur_s=%3")
                              .arg(id, rawValue(from))
                              .arg(static_cast<qint64>(std::trunc(*mergedSeconds))));
    recoveryTrack(from, QStringLiteral("merged"));
    MeetComposition::uploadQueue().enqueue(item.id);
    co_return;
  }

  if (micBytes <= 0 && systemBytes <= 0) {
    auto failing = MeetSessionRows::failItem(std::move(item), QStringLiteral("meet_interrupted"), {from});
    co_await failing;
    co_return;
  }

  DiagnosticsLog::event(QStringLiteral("MEET_RECOVER id=%1 from=%2 route=tracks mic_b=%3 sys_b=%4")
                            .arg(id, rawValue(from))
                            .arg(micBytes)
                            .arg(systemBytes));
  recoveryTrack(from, QStringLiteral("tracks"));
  // The finisher writes only a row still recording or mixing.
  auto finishing = finisher_.finish(std::move(item), QStringLiteral("recovery"));
  co_await finishing;
}

qint64 MeetSessionRecovery::fileSize(const QString& path) {
  const QFileInfo info(path);
  return info.exists() ? info.size() : 0;
}
