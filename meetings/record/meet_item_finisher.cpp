/*
 * Turns the two tracks of a recording into one mix, records it in the item's row, and deletes the
 * tracks once mix and row are on the disk. finish() goes on to queue the item for upload, while
 * mixForKeeping() stops at the stored audio. Both share the in-flight set, which lets one piece of
 * work at a time touch an item's files, and the space wait, which holds items until a full volume
 * has room. The order is fixed: sync the mix, rename it, sync the folder, write the row, sync the
 * database, remove the tracks. A failure at any of these steps leaves the tracks where they are.
 */
#include "meetings/record/meet_item_finisher.h"

#include "core/notification_names.h"
#include "core/uuid_text.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/policy/meet_policy.h"
#include "meetings/record/meet_recording_length.h"
#include "meetings/service/meet_composition.h"
#include "meetings/service/meet_upload_queue.h"
#include "meetings/service/meet_work_wait.h"
#include "meetings/store/meet_paths.h"
#include "meetings/store/meeting_database.h"
#include "platform/base/clock.h"
#include "platform/base/file_sync.h"
#include "platform/base/log.h"
#include "platform/base/notification_center.h"
#include "platform/base/serial_queue.h"
#include "platform/base/shared_instances.h"

#include <QFile>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

using Level = DiagnosticsLog::Level;

const Log& finisherLog() {
  static const Log log(QStringLiteral("meet.finish"));
  return log;
}

QString finisherFlag(bool value) { return value ? QStringLiteral("1") : QStringLiteral("0"); }
QString finisherTenths(double seconds) { return QString::asprintf("%.1f", seconds); }
QString finisherWhole(double seconds) { return QString::number(static_cast<qint64>(std::trunc(seconds))); }

// The description is appended when there is one, so an empty output made in mixTracks() reads just
// "the mix is empty".
QString finisherMixErrorText(const MixError& error) {
  QString kind;
  switch (error.kind) {
    case MixError::Kind::readFailed: kind = QStringLiteral("a track could not be read"); break;
    case MixError::Kind::formatInitFailed: kind = QStringLiteral("the mixing buffers could not be made"); break;
    case MixError::Kind::bothTracksMissing: kind = QStringLiteral("neither track holds audio"); break;
    case MixError::Kind::emptyOutput: kind = QStringLiteral("the mix is empty"); break;
    case MixError::Kind::outputFailed: kind = QStringLiteral("the mix could not be written"); break;
  }
  return error.description.isEmpty() ? kind : kind + QStringLiteral(": ") + error.description;
}

void finisherPostHistoryChanged() {
  NotificationCenter::defaultCenter().post(NotificationName::meetingHistoryDidChange);
}

// Where the mix is put on the disk: syncing a long meeting's file can take
// a while, which the main thread must not wait on.
struct FinisherSyncQueue {
  SerialQueue queue{QStringLiteral("zoved.meet.finish")};
};

// The future holds an error text, or nothing when the sync succeeded. Syncing a file secures its
// bytes; syncing its folder secures the name a rename gave it.
QFuture<std::optional<QString>> finisherSync(QString path, bool folder) {
  return SharedInstances::get<FinisherSyncQueue>().queue.submit(
      [path, folder] { return folder ? FileSync::folder(path) : FileSync::file(path); });
}

// Sizes are decimal megabytes, truncated: 1,999,999 bytes show as 1. Free space that could not be
// read shows as a dash.
void finisherLogWait(const QString& id, const QString& source, const MeetSpaceWait::Room& room) {
  DiagnosticsLog::event(QStringLiteral("MEET_FINISH_WAIT id=%1 reason=%2 source=%3 free_mb=%4 need_mb=%5")
                            .arg(id, MeetItem::waitingForSpaceReason, source,
                                 room.freeBytes ? QString::number(*room.freeBytes / 1'000'000) : QStringLiteral("-"))
                            .arg(room.neededBytes / 1'000'000),
                        Level::warn);
}
// More than the encoder's frame of padding: a track this much longer than
// its mix holds audio the mix left out.
constexpr double trackBeyondMixSeconds = 0.5;

// The statuses a finish may overwrite. They go along with each row update as its condition, so an
// item that has moved on meanwhile is not pulled back.
const QSet<MeetItemStatus>& finisherOpenStatuses() {
  static const QSet<MeetItemStatus> statuses{MeetItemStatus::recording, MeetItemStatus::mixing};
  return statuses;
}

}  // namespace

MeetItemFinisher::MeetItemFinisher()
    : inFlight_(std::make_shared<QSet<QUuid>>()), spaceWait_(std::make_shared<MeetSpaceWait>()) {
  // The handler is stored inside the wait itself, so it holds the wait weakly; a shared pointer
  // here would be a cycle that keeps it alive for good. The in-flight set has no such link back
  // and is held strongly.
  spaceWait_->onRoom = [inFlight = inFlight_, weak = std::weak_ptr<MeetSpaceWait>(spaceWait_)](MeetItem item,
                                                                                              QString) {
    if (const SpaceWait spaceWait = weak.lock()) {
      runFinish(inFlight, spaceWait, std::move(item), QStringLiteral("space"));  // runs on its own
    }
  };
}

// The coroutine receives its own shared pointers rather than `this`, so a finish under way does
// not depend on the finisher still existing.
QCoro::Task<MeetFinishOutcome> MeetItemFinisher::finish(MeetItem item, QString source) {
  return runFinish(inFlight_, spaceWait_, std::move(item), std::move(source));
}

QCoro::Task<> MeetItemFinisher::mixForKeeping(QUuid itemID, QString source) {
  return runMixForKeeping(inFlight_, spaceWait_, itemID, std::move(source));
}

// The returned function holds the space wait weakly, so keeping it does not prolong the wait's
// life. Once the finisher's wait is gone, calling it on a full volume yields false.
MeetItemFinisher::FullWait MeetItemFinisher::fullWait() const {
  return [weak = std::weak_ptr<MeetSpaceWait>(spaceWait_)](QUuid itemID, QString source) {
    return waitWhileFull(weak, itemID, std::move(source));
  };
}

// Tracks of 60.0 s and 58.5 s differ by 1.5 s and give a warning. With one track unused the
// difference says nothing about drift, so the line stays at info.
DiagnosticsLog::Level MeetItemFinisher::mixLineLevel(const MixResult& mix) {
  const bool bothUsed = mix.usedMicTrack && mix.usedSystemTrack;
  return bothUsed && std::abs(mix.micSeconds - mix.systemSeconds) > 1.0 ? Level::warn : Level::info;
}

// Takes one item from its tracks to queued, failed or waiting. Every path past the in-flight check
// must take the id out of the set again, or later finishes of the item would be skipped for the
// rest of the process.
QCoro::Task<MeetFinishOutcome> MeetItemFinisher::runFinish(InFlight inFlight, SpaceWait spaceWait, MeetItem item,
                                                            QString source) {
  const QString id = upperUuidText(item.id);
  if (inFlight->contains(item.id)) {
    DiagnosticsLog::event(QStringLiteral("MEET_FINISH_SKIP id=%1 reason=inflight source=%2").arg(id, source),
                          Level::warn);
    co_return MeetFinishOutcome::skipped(QStringLiteral("inflight"));
  }
  inFlight->insert(item.id);
  // This finish takes the item over from any wait for space.
  spaceWait->remove(item.id);

  // A mix that cannot fit is not tried: on a full disk it would only fail
  // and leave a failed item for what is a matter of room.
  if (const MeetSpaceWait::Room room = MeetSpaceWait::roomFor(item.id); !room.enough) {
    auto waiting = waitForSpaceAndLetGo(inFlight, spaceWait, std::move(item), source, room);
    co_return co_await waiting;
  }

  // The length bound is taken from the item before its duration is replaced below.
  auto mixing = mixTracks(item.id, source, MeetRecordingLength::longest(item));
  const std::expected<Mixed, QString> mixed = co_await mixing;

  if (mixed) {
    // Clears what an earlier attempt left, such as the waiting-for-space reason.
    item.failureReason.reset();
    item.audioPath = MeetPaths::merged(item.id);
    // The duration can grow but not shrink: with 1800 s stored, a mix measured at 1799.6 s leaves
    // 1800. An item without a duration takes the mix's.
    item.durationSeconds = std::max(mixed->seconds, item.durationSeconds.value_or(0));
    item.status = MeetItemStatus::queued;
    auto writing = persistRetrying(item, finisherOpenStatuses(), source);
    const Stored stored = co_await writing;
    if (stored != Stored::written) {
      // The mix and the tracks stay: the next start's recovery takes the
      // row, still mixing, from the mix.
      const QString reason = stored == Stored::moved ? QStringLiteral("moved") : QStringLiteral("db_error");
      DiagnosticsLog::event(QStringLiteral("MEET_FINISH_SKIP id=%1 reason=%2 source=%3").arg(id, reason, source),
                            Level::warn);
      inFlight->remove(item.id);
      co_return MeetFinishOutcome::skipped(reason);
    }
    // The id stays in flight until the tracks are dealt with, so no second finish can start mixing
    // files that are being removed. The upload is queued last, when the row already reads queued.
    auto removing = removeTracksOnceDurable(item.id, *mixed);
    co_await removing;
    MeetComposition::uploadQueue().enqueue(item.id);
    inFlight->remove(item.id);
    co_return MeetFinishOutcome::queued();
  }

  finisherLog().error(QStringLiteral("meet mix failed: ") + mixed.error());
  // The volume filled while mixing: the same wait.
  if (const MeetSpaceWait::Room room = MeetSpaceWait::roomFor(item.id); !room.enough) {
    auto waiting = waitForSpaceAndLetGo(inFlight, spaceWait, std::move(item), source, room);
    co_return co_await waiting;
  }
  DiagnosticsLog::event(QStringLiteral("MEET_FAIL id=%1 reason=%2 source=%3").arg(id, mixFailed, source),
                        Level::error);
  item.status = MeetItemStatus::failed;
  item.failureReason = mixFailed;
  item.finishedAt = Clock::shared().now();
  // One attempt, unlike the success path, which retries its row write.
  auto writing = persist(item, finisherOpenStatuses());
  const Stored stored = co_await writing;
  inFlight->remove(item.id);
  // The tracks stay, so a later retry can mix again.
  co_return stored == Stored::written ? MeetFinishOutcome::failed(mixFailed)
                                      : MeetFinishOutcome::skipped(QStringLiteral("moved"));
}

// Lets the id go once the item is parked. The wait later calls runFinish() for it, which would be
// skipped as in flight if the id were still in the set.
QCoro::Task<MeetFinishOutcome> MeetItemFinisher::waitForSpaceAndLetGo(InFlight inFlight, SpaceWait spaceWait,
                                                                       MeetItem item, QString source,
                                                                       MeetSpaceWait::Room room) {
  // Copied now, because the item is moved away on the next line.
  const QUuid itemID = item.id;
  auto waiting = waitForSpace(std::move(spaceWait), std::move(item), std::move(source), room);
  const MeetFinishOutcome outcome = co_await waiting;
  inFlight->remove(itemID);
  co_return outcome;
}

// Parks the item: the row is marked as waiting, then the space wait takes it over. An item whose
// row has moved on is not parked.
QCoro::Task<MeetFinishOutcome> MeetItemFinisher::waitForSpace(SpaceWait spaceWait, MeetItem item, QString source,
                                                               MeetSpaceWait::Room room) {
  const QString id = upperUuidText(item.id);
  finisherLogWait(id, source, room);
  // Mixing is one of the open statuses, so the finish that follows the wait may still write the
  // row.
  item.status = MeetItemStatus::mixing;
  item.failureReason = MeetItem::waitingForSpaceReason;
  item.finishedAt.reset();
  auto writing = MeetingDatabase::shared().update(item, finisherOpenStatuses());
  const MeetingDatabaseResult<bool> written = co_await writing;
  // Three results are possible: an error, false when the row's status no longer matched, and true
  // when it was written. This is the second; the error is handled below and still leads to the
  // wait.
  if (written && !*written) {
    DiagnosticsLog::event(QStringLiteral("MEET_FINISH_SKIP id=%1 reason=moved source=%2").arg(id, source),
                          Level::warn);
    co_return MeetFinishOutcome::skipped(QStringLiteral("moved"));
  }
  if (!written) {
    // Most likely the same full disk: the wait holds the item meanwhile,
    // and its finish writes the whole row.
    finisherLog().error(QStringLiteral("meet finish persist failed: ") + meetingDatabaseErrorName(written.error()));
    DiagnosticsLog::event(QStringLiteral("MEET_PERSIST_FAIL id=%1 status=%2").arg(id, rawValue(item.status)),
                          Level::error);
  }
  spaceWait->add(std::move(item), std::move(source));
  // Either way: the list reads the wait from here when the row did not
  // take it.
  finisherPostHistoryChanged();
  co_return MeetFinishOutcome::waiting();
}

// Makes the mix and stores its path and length without queueing an upload. It reports no result:
// failures past the in-flight check are logged, and an item already in flight is left to the work
// that holds it.
QCoro::Task<> MeetItemFinisher::runMixForKeeping(InFlight inFlight, std::weak_ptr<MeetSpaceWait> spaceWait,
                                                  QUuid itemID, QString source) {
  if (inFlight->contains(itemID)) co_return;
  inFlight->insert(itemID);
  const QString id = upperUuidText(itemID);
  const QString merged = MeetPaths::merged(itemID);
  auto reading = MeetingDatabase::shared().fetchItem(itemID);
  const MeetingDatabaseResult<std::optional<MeetItem>> row = co_await reading;
  // A row that is missing or could not be read gives no length bound, and mixing goes ahead
  // without one.
  const std::optional<double> longest = row && *row ? MeetRecordingLength::longest(**row) : std::nullopt;

  auto measuring = MeetingAudioMixer::measure(merged, longest);
  const std::optional<double> kept = co_await measuring;
  // A mix with audio is already in place, so neither the files nor the row is touched.
  if (kept && *kept > 0) {
    inFlight->remove(itemID);
    co_return;
  }

  // A full volume is waited out as a finish's mix is: the tracks stay, and
  // the mix and its row are made once there is room.
  std::expected<Mixed, QString> mixed = std::unexpected(QString());
  // Ends with a mix or with a failure that room cannot cure. waitWhileFull() returns true when
  // space was short and has come back, and then the mixing starts over.
  while (true) {
    auto mixing = mixTracks(itemID, source, longest);
    mixed = co_await mixing;
    if (mixed) break;
    auto waiting = waitWhileFull(spaceWait, itemID, source);
    if (const bool room = co_await waiting; !room) break;
  }
  if (!mixed) {
    DiagnosticsLog::event(QStringLiteral("MEET_MIX_KEEP_FAIL id=%1 source=%2").arg(id, source), Level::warn);
    inFlight->remove(itemID);
    co_return;
  }

  // The mix is in place by now, so this loop repeats the row write alone, under the same rule for
  // a full volume.
  while (true) {
    auto writing = MeetingDatabase::shared().setAudio(itemID, merged, mixed->seconds);
    const MeetingDatabaseResult<bool> written = co_await writing;
    if (written) {
      finisherPostHistoryChanged();
      // False means the row did not take the audio; the tracks then stay.
      if (*written) {
        auto removing = removeTracksOnceDurable(itemID, *mixed);
        co_await removing;
      }
      break;
    }
    auto waiting = waitWhileFull(spaceWait, itemID, source);
    if (const bool room = co_await waiting; !room) {
      DiagnosticsLog::event(QStringLiteral("MEET_MIX_KEEP_FAIL id=%1 source=%2").arg(id, source), Level::warn);
      break;
    }
  }
  inFlight->remove(itemID);
}

// True means the volume was full and has room again, so the caller should try once more. False
// means there is nothing to wait for, or that the wait was dropped.
QCoro::Task<bool> MeetItemFinisher::waitWhileFull(std::weak_ptr<MeetSpaceWait> spaceWait, QUuid itemID,
                                                   QString source) {
  const MeetSpaceWait::Room room = MeetSpaceWait::roomFor(itemID);
  // With room on the disk the caller's failure has another cause. Returning true here would make
  // its loop retry forever.
  if (room.enough) co_return false;
  finisherLogWait(upperUuidText(itemID), source, room);
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  QFuture<void> roomy = promise->future();
  {
    // Not held across the wait: a finisher that goes drops the handler, and
    // with it the promise, which ends the wait cancelled.
    const SpaceWait held = spaceWait.lock();
    if (!held) co_return false;
    // The id is enough, since the handler given below ignores the item it is handed.
    MeetItem item;
    item.id = itemID;
    held->add(std::move(item), std::move(source), [promise](MeetItem, QString) { promise->finish(); });
  }
  // Gives up this coroutine's share, so the handler holds the last one. Kept here, the promise
  // would outlive a dropped handler, and the await below would not end.
  promise.reset();
  finisherPostHistoryChanged();
  co_await roomy;
  finisherPostHistoryChanged();
  // Room ends the promise through finish(); a dropped handler destroys it unfinished, which Qt
  // reports as cancelled.
  co_return !roomy.isCanceled();
}

// Builds the mix under a temporary name and moves it into place once it is measured and synced.
// The result carries the measured length and whether the tracks may go; a text instead means no
// new mix is in place. Doubts raised after the rename are no failure: they clear the flag, and the
// mix is still used.
QCoro::Task<std::expected<MeetItemFinisher::Mixed, QString>> MeetItemFinisher::mixTracks(QUuid itemID, QString source,
                                                                        std::optional<double> longestSeconds) {
  const auto& recording = MeetConfigStore::shared().current().recording;
  const int bitrateKbps = static_cast<int>(std::trunc(recording.audioBitrateKbps));
  const double minRatio = recording.mixMinRatio;

  const auto [micPath, systemPath] = MeetPaths::trackURLs(itemID);
  const QString tempPath = MeetPaths::mergedTemp(itemID);
  const QString mergedPath = MeetPaths::merged(itemID);
  // Clears what an interrupted attempt may have left under this name.
  QFile::remove(tempPath);
  const auto started = Clock::shared().monotonicNow();

  auto mixing = MeetingAudioMixer::mix(micPath, systemPath, tempPath, bitrateKbps, longestSeconds);
  const MixOutcome outcome = co_await mixing;
  if (!outcome) {
    QFile::remove(tempPath);
    co_return std::unexpected(finisherMixErrorText(outcome.error()));
  }
  const MixResult& mix = *outcome;

  // The length comes from reading the finished file back, not from what the mixer reported.
  auto measuring = MeetingAudioMixer::measure(tempPath, longestSeconds);
  const std::optional<double> measured = co_await measuring;
  // The negated comparison also rejects NaN, which `<= 0` would let through.
  if (!measured || !(*measured > 0)) {
    QFile::remove(tempPath);
    co_return std::unexpected(finisherMixErrorText(MixError{MixError::Kind::emptyOutput, {}}));
  }

  // The mix's bytes reach the disk before it replaces anything, and its
  // name before the tracks go: otherwise a power cut seconds later can
  // leave an empty mix (the data still waiting in the page cache, as ext4
  // delays it) and no tracks.
  auto syncingMix = finisherSync(tempPath, false);
  if (const std::optional<QString> unsynced = co_await syncingMix) {
    QFile::remove(tempPath);
    co_return std::unexpected(QStringLiteral("the mix could not be put on the disk: ") + *unsynced);
  }
  // QFile::rename does not overwrite, so an earlier mix has to go first. By now its replacement is
  // complete and synced.
  if (QFile::exists(mergedPath)) {
    QFile old(mergedPath);
    if (!old.remove()) {
      QFile::remove(tempPath);
      co_return std::unexpected(QStringLiteral("the earlier mix could not be removed: ") + old.errorString());
    }
  }
  QFile temp(tempPath);
  if (!temp.rename(mergedPath)) {
    const QString why = temp.errorString();
    QFile::remove(tempPath);
    co_return std::unexpected(QStringLiteral("the mix could not be moved into place: ") + why);
  }

  // Covers measuring and syncing as well as the mixing itself.
  const qint64 mixMs = (Clock::shared().monotonicNow() - started).count();
  DiagnosticsLog::event(
      QStringLiteral("MEET_MIX id=%1 source=%2 mix_ms=%3 bytes=%4 mic=%5 sys=%6 mic_s=%7 sys_s=%8 merged_s=%9 skew_s=%10")
          .arg(upperUuidText(itemID), source, QString::number(mixMs), QString::number(mix.bytes),
               finisherFlag(mix.usedMicTrack), finisherFlag(mix.usedSystemTrack), finisherTenths(mix.micSeconds),
               finisherTenths(mix.systemSeconds), finisherTenths(*measured))
          .arg(finisherTenths(std::abs(mix.micSeconds - mix.systemSeconds))),
      mixLineLevel(mix));

  // A track the mix did not use counts as 0 s in the policy's comparison below, whatever length
  // was reported for it.
  const double micSeconds = mix.usedMicTrack ? mix.micSeconds : 0;
  const double systemSeconds = mix.usedSystemTrack ? mix.systemSeconds : 0;
  auto syncingName = finisherSync(MeetPaths::sessionDirectory(itemID), true);
  const std::optional<QString> renameUnsynced = co_await syncingName;
  if (renameUnsynced) {
    // The mix is there to upload, but may not be after a crash: the tracks stay.
    DiagnosticsLog::event(
        QStringLiteral("MEET_MIX_UNSYNCED id=%1 reason=%2").arg(upperUuidText(itemID), *renameUnsynced), Level::warn);
    co_return Mixed{*measured, false};
  }
  if (!MeetMixPolicy::mayDeleteTracks(*measured, micSeconds, systemSeconds, minRatio)) {
    DiagnosticsLog::event(QStringLiteral("MEET_MIX_PARTIAL id=%1 mic=%2 sys=%3 merged_s=%4 mic_s=%5 sys_s=%6")
                              .arg(upperUuidText(itemID), finisherFlag(mix.usedMicTrack),
                                   finisherFlag(mix.usedSystemTrack), finisherWhole(*measured),
                                   finisherWhole(mix.micSeconds), finisherWhole(mix.systemSeconds)),
                          Level::warn);
    co_return Mixed{*measured, false};
  }
  // The mix read the tracks up to the recording's length bound; read
  // without it, a track that holds more (a bound cut short) keeps them all.
  for (const QString& track : {micPath, systemPath}) {
    auto measuringTrack = MeetingAudioMixer::measure(track, std::nullopt);
    const std::optional<double> held = co_await measuringTrack;
    // For a mix of 3600.0 s, a track of 3600.3 s is within the allowance, while one of 3600.8 s
    // keeps both tracks. A track that yields no length raises no objection.
    if (held && *held > *measured + trackBeyondMixSeconds) {
      DiagnosticsLog::event(QStringLiteral("MEET_MIX_SHORT id=%1 merged_s=%2 track_s=%3")
                                .arg(upperUuidText(itemID), finisherTenths(*measured), finisherTenths(*held)),
                            Level::warn);
      co_return Mixed{*measured, false};
    }
  }
  co_return Mixed{*measured, true};
}

// Both callers come here after their row write succeeded. If the sync fails the tracks stay and
// the caller carries on, as the mix and row are usable either way.
QCoro::Task<> MeetItemFinisher::removeTracksOnceDurable(QUuid itemID, Mixed mixed) {
  if (!mixed.tracksMayGo) co_return;
  // The row naming the mix reaches the disk first: after a power cut the
  // tracks are never gone while the row still reads recording or mixing.
  auto syncing = MeetingDatabase::shared().syncToDisk();
  const MeetingDatabaseResult<void> synced = co_await syncing;
  if (!synced) {
    DiagnosticsLog::event(QStringLiteral("MEET_ROW_UNSYNCED id=%1 reason=%2")
                              .arg(upperUuidText(itemID), meetingDatabaseErrorName(synced.error())),
                          Level::warn);
    co_return;
  }
  // Runs between the database sync and the removal, when both tracks are still there.
  if (beforeRemovingTracksForTesting) beforeRemovingTracksForTesting(itemID);
  const auto [micPath, systemPath] = MeetPaths::trackURLs(itemID);
  QFile::remove(micPath);
  QFile::remove(systemPath);
}

// One conditional write: failed is a database error, moved means the row was no longer in one of
// the given statuses. The history notification goes out in both cases without an error.
QCoro::Task<MeetItemFinisher::Stored> MeetItemFinisher::persist(MeetItem item, QSet<MeetItemStatus> statuses) {
  auto writing = MeetingDatabase::shared().update(item, statuses);
  const MeetingDatabaseResult<bool> written = co_await writing;
  if (!written) {
    finisherLog().error(QStringLiteral("meet finish persist failed: ") + meetingDatabaseErrorName(written.error()));
    DiagnosticsLog::event(
        QStringLiteral("MEET_PERSIST_FAIL id=%1 status=%2").arg(upperUuidText(item.id), rawValue(item.status)),
        Level::error);
    co_return Stored::failed;
  }
  finisherPostHistoryChanged();
  co_return *written ? Stored::written : Stored::moved;
}

// Repeats the write after database errors alone; a row that has moved on would not match next time
// either. With n delays there are at most n + 1 attempts, and the last result is returned.
QCoro::Task<MeetItemFinisher::Stored> MeetItemFinisher::persistRetrying(MeetItem item, QSet<MeetItemStatus> statuses,
                                                                         QString source) {
  auto writing = persist(item, statuses);
  Stored stored = co_await writing;
  int attempt = 0;
  for (const std::chrono::milliseconds delay : rowRetryDelays) {
    if (stored != Stored::failed) break;
    ++attempt;
    DiagnosticsLog::event(QStringLiteral("MEET_PERSIST_RETRY id=%1 attempt=%2 delay_s=%3 source=%4")
                              .arg(upperUuidText(item.id))
                              .arg(attempt)
                              .arg(delay.count() / 1000)
                              .arg(source),
                          Level::warn);
    // The caller keeps the item in flight during this pause, so no other finish takes it up
    // between attempts.
    auto waiting = MeetWorkWait::sleep(delay);
    co_await waiting;
    auto again = persist(item, statuses);
    stored = co_await again;
  }
  co_return stored;
}
