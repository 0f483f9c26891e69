/*
 * Moves an item from live uploading to the whole-file queue, and picks up live items left over at
 * launch. The fallback first detaches the session, then stores the fellBack record, and only after
 * that changes the item's row, because the queue goes by the record to decide who owns the item.
 * What audio exists then decides between queueing, mixing and failing. Resumption rebuilds the
 * sessions from their records and either collects the result or ends the recording at values
 * worked out from the record and the files.
 */
#include "meetings/live/meet_live_coordinator.h"

#include "core/diagnostics_log.h"
#include "core/event_type.h"
#include "core/notification_names.h"
#include "core/telemetry.h"
#include "core/uuid_text.h"
#include "meetings/chat/meet_live_summary_store.h"
#include "meetings/record/meet_item_finisher.h"
#include "meetings/record/meet_recording_length.h"
#include "meetings/record/meeting_audio_mixer.h"
#include "meetings/service/meet_composition.h"
#include "meetings/service/meet_live_plan.h"
#include "meetings/service/meet_service_policy.h"
#include "meetings/service/meet_upload_queue.h"
#include "meetings/store/meet_paths.h"
#include "meetings/store/meeting_database.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/notification_center.h"

#include <QFileInfo>
#include <QVariantMap>

#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace {

void fallbackPostHistoryChanged() {
  NotificationCenter::defaultCenter().post(NotificationName::meetingHistoryDidChange);
}

}  // namespace

// ---- Handing an item to the whole-file road

QCoro::Task<bool> MeetLiveCoordinator::storeFellBack(QUuid itemID, MeetLiveRecord record) {
  // At most two writes with no pause between them: a failure followed by a success returns true,
  // two failures return false.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto writing = MeetingDatabase::shared().setLive(itemID, record);
    const MeetingDatabaseResult<bool> written = co_await writing;
    // A row gone meanwhile is no failure here: the row write after it finds
    // nothing and stops.
    if (written) co_return true;
  }
  co_return false;
}

// Three outcomes once the record is stored: a merged file of, say, 1800 seconds is queued as it
// is; without a usable one, existing source tracks are sent to the finisher for mixing; with
// neither, the item fails. Reason and text parameters are by value, since they are read again
// after the waits.
QCoro::Task<> MeetLiveCoordinator::fallBackToClassic(QUuid itemID, QString reason, QString where) {
  auto self = shared_from_this();
  // Out before the first await, so a second fallback finds no session.
  if (auto session = take(itemID)) {
    // Waits for the session's audio before abandoning it, so that the merged file is measured
    // further down after this work, not during it.
    auto mixing = session->waitForKeptAudio();
    co_await mixing;
    session->abandon(QStringLiteral("fallback"));
  }
  MeetLiveSummaryStore::shared().end(itemID);

  // Read after the wait above, so the changes below are made to the row as it stands now and not
  // to an older copy.
  auto fetching = MeetingDatabase::shared().fetchItem(itemID);
  const MeetingDatabaseResult<std::optional<MeetItem>> fetched = co_await fetching;
  if (!fetched || !*fetched) co_return;
  MeetItem item = **fetched;
  const QString id = upperUuidText(itemID);

  // An item without a live record has no ownership to hand over and goes straight on to the audio.
  if (item.live) {
    item.live->phase = MeetLiveRecord::Phase::fellBack;
    item.live->fallbackReason = reason;
    auto storing = storeFellBack(itemID, *item.live);
    const bool stored = co_await storing;
    if (!stored) {
      // The stored record still says the live road owns the item, so the
      // queue would skip it and it would sit queued: leave it to the next
      // launch, which resumes it from that record.
      DiagnosticsLog::event(QStringLiteral("MEET_PERSIST_FAIL id=") + id + QStringLiteral(" stage=fallback reason=") +
                                Log::field(reason) + QStringLiteral(" where=") + where,
                            DiagnosticsLog::Level::error);
      co_return;
    }
  }

  DiagnosticsLog::event(QStringLiteral("MEET_V2_FALLBACK id=") + id + QStringLiteral(" reason=") + Log::field(reason) +
                            QStringLiteral(" where=") + where,
                        DiagnosticsLog::Level::warn);
  Telemetry::trackEvent(EventType::meetingLiveFallback,
                        QVariantMap{{QStringLiteral("reason"), reason}, {QStringLiteral("where"), where}});

  const QString merged = MeetPaths::merged(itemID);
  auto measuring = MeetingAudioMixer::measure(merged, MeetRecordingLength::longest(item));
  const std::optional<double> mergedSeconds = co_await measuring;
  // A file that cannot be measured and one of zero length are treated alike: neither is queued,
  // and the source tracks are tried next.
  if (mergedSeconds && *mergedSeconds > 0) {
    item.audioPath = merged;
    item.status = MeetItemStatus::queued;
    // Job id, upload flag, failure, finish time and attempt count belong to an earlier run. They
    // are cleared so that the item enters the queue as new, also when it comes from
    // resendPartial() with a finished record.
    item.remoteJobID.reset();
    item.audioUploaded = false;
    item.failureReason.reset();
    item.finishedAt.reset();
    item.attempts = 0;
    auto writing = MeetingDatabase::shared().update(item);
    const MeetingDatabaseResult<bool> written = co_await writing;
    // The item is enqueued only after its row says queued. If the write fails or reports false,
    // nothing is enqueued and no refresh is posted.
    if (!written || !*written) co_return;
    fallbackPostHistoryChanged();
    MeetComposition::uploadQueue().enqueue(itemID);
    co_return;
  }

  if (!item.hasSourceTracks()) {
    auto failing = failItem(itemID, MeetUploadPlan::missingAudio);
    co_await failing;
    co_return;
  }

  // The row says mixing before the finisher starts, and the finisher is not started if that write
  // fails.
  item.status = MeetItemStatus::mixing;
  auto writing = MeetingDatabase::shared().update(item);
  const MeetingDatabaseResult<bool> written = co_await writing;
  if (!written || !*written) co_return;
  fallbackPostHistoryChanged();
  // Reached through `self`, which has kept the coordinator, and with it the finisher reference,
  // valid over all the waits.
  auto finishing = self->finisher_.finish(std::move(item), QStringLiteral("live_fallback"));
  co_await finishing;
}

// ---- Resuming at launch

QCoro::Task<MeetLiveResumeEnd> MeetLiveCoordinator::resumeEnd(QUuid itemID, MeetLiveRecord record,
                                                               std::optional<double> longestSeconds) {
  const auto [mic, system] = MeetPaths::trackURLs(itemID);
  MeetLiveResumeEnd values;
  // The two values are settled separately, so a record holding the length but no call end still
  // takes its length from here and its end time from the file.
  if (record.recordingSeconds) {
    values.endSeconds = *record.recordingSeconds;
  } else {
    double longest = 0;
    for (const QString& track : {mic, system}) {
      auto measuring = MeetingAudioMixer::measure(track, longestSeconds);
      // A track that cannot be measured is skipped. With 61.5 seconds of microphone and 58 of
      // system audio the result is 61.5; with neither readable it stays 0.
      if (const std::optional<double> seconds = co_await measuring) longest = std::max(longest, *seconds);
    }
    values.endSeconds = longest;
  }

  if (record.callEndedAt) {
    values.callEndedAt = *record.callEndedAt;
  } else {
    const QFileInfo micFile(mic);
    // An invalid date stands for both a missing file and an unreadable modification time, so one
    // check covers the fall back to the current time.
    const QDateTime modified = micFile.exists() ? micFile.lastModified() : QDateTime();
    values.callEndedAt = modified.isValid() ? modified : Clock::shared().now();
  }
  co_return values;
}

void MeetLiveCoordinator::resumeAtLaunch() { runResume(shared_from_this()); }

QCoro::Task<> MeetLiveCoordinator::runResume(std::shared_ptr<MeetLiveCoordinator> self) {
  auto fetching = MeetingDatabase::shared().fetchResumable();
  const MeetingDatabaseResult<QList<MeetItem>> fetched = co_await fetching;
  if (!fetched) co_return;

  // Every session is stored before any of them starts work, so a second
  // resume skips them all.
  QList<std::pair<std::shared_ptr<MeetLiveSession>, std::optional<double>>> resumed;
  for (const MeetItem& item : *fetched) {
    // The loop has no wait in it, so nothing else on the main thread can add a session between
    // this check and the insert in restore().
    if (!item.live || !MeetLiveOwnership::isLiveOwned(item.live) || self->sessions_.contains(item.id)) continue;
    resumed.append({self->restore(item, *item.live), MeetRecordingLength::longest(item)});
    DiagnosticsLog::event(QStringLiteral("MEET_V2_RESUME id=") + upperUuidText(item.id) + QStringLiteral(" phase=") +
                              rawValue(item.live->phase) + QStringLiteral(" status=") + rawValue(item.status),
                          DiagnosticsLog::Level::info);
  }

  // The tasks are started without waiting for one another, so a slow meeting does not hold up the
  // next. Each takes its own copy of the session pointer, because `resumed` is gone when this
  // coroutine returns.
  for (const auto& [session, longest] : resumed) {
    // A record in the closing phase goes straight to collecting. Any other live-owned phase still
    // has to be ended, which needs the end values first.
    if (session->record.phase == MeetLiveRecord::Phase::closing) {
      runCollect(session);
    } else {
      runEnd(self, session, longest);
    }
  }
}

QCoro::Task<> MeetLiveCoordinator::runCollect(std::shared_ptr<MeetLiveSession> session) {
  auto collecting = session->collect();
  co_await collecting;
}

// `self` is held for finisher_, which is read only after the tracks have been measured.
QCoro::Task<> MeetLiveCoordinator::runEnd(std::shared_ptr<MeetLiveCoordinator> self,
                                          std::shared_ptr<MeetLiveSession> session,
                                          std::optional<double> longestSeconds) {
  auto measuring = resumeEnd(session->itemID, session->record, longestSeconds);
  const MeetLiveResumeEnd values = co_await measuring;
  auto ending = session->end(values.endSeconds, values.callEndedAt, self->finisher_);
  co_await ending;
}
