#include "meetings/record/meet_audio_janitor.h"

#include "core/date_texts.h"
#include "core/diagnostics_log.h"
#include "core/uuid_text.h"
#include "core/notification_names.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/policy/meet_status_policy.h"
#include "meetings/record/meet_disk_usage.h"
#include "meetings/record/meet_track_reader.h"
#include "meetings/store/meet_paths.h"
#include "meetings/store/meeting_database.h"
#include "meetings/store/transcriber_controller.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/main_queue.h"
#include "platform/base/notification_center.h"
#include "platform/base/serial_queue.h"
#include "platform/base/shared_instances.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPromise>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

const Log& janitorLog() {
  static const Log log(QStringLiteral("meet.janitor"));
  return log;
}

// What one sweep works with, taken on the main thread when it starts.
struct JanitorSweepInputs {
  MeetRetentionRules rules;
  double dbBackupDays = 0;
  QString audioRoot;
  QSet<QUuid> protectedItems;
  // Folders without a row last written before this lack the grace.
  QDateTime processStart;
};

struct JanitorSweepCounts {
  qint64 cleaned = 0;
  qint64 keptFailed = 0;
  qint64 failedBytes = 0;
  QList<QUuid> recovered;
  // False when some rows could not be read: the failed numbers would be short.
  bool complete = true;
};

constexpr std::chrono::milliseconds janitorCoarseSlack{2000};
constexpr std::chrono::milliseconds janitorTickSlack{50};

QDateTime janitorDistantPast() { return QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc()); }

QDateTime janitorModified(const QFileInfo& info) {
  const QDateTime modified = info.lastModified();
  return modified.isValid() ? modified.toUTC() : janitorDistantPast();
}

// The newest modification of the entry and of anything inside it: a folder
// being written (a track, an import's copy) is young even when the folder
// itself is not.
QDateTime janitorNewestEntry(const QFileInfo& entry) {
  QDateTime newest = janitorModified(entry);
  if (!entry.isDir() || entry.isSymLink()) return newest;
  QDirIterator it(entry.filePath(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    newest = std::max(newest, janitorModified(it.fileInfo()));
  }
  return newest;
}

// A folder no row claims that holds a meeting's audio (a power cut took
// the row, not the files) becomes a meeting again rather than going
// unseen: a row in status mixing, which the launch recovery finishes from
// the mix or the tracks. False when there is no audio or the row could not
// be written (the folder then stays for the next sweep).
bool janitorRecoverOrphan(MeetingDatabase& database, const QUuid& id, const QFileInfo& entry) {
  if (!entry.isDir() || entry.isSymLink()) return false;
  const auto [mic, system] = MeetPaths::trackURLs(id);
  const QString merged = MeetPaths::merged(id);
  std::optional<QDateTime> oldest;
  int64_t heldFrames = 0;
  bool hasMix = false;
  for (const QString& file : {merged, mic, system}) {
    const QFileInfo info(file);
    // Bytes that read as no audio (a torn header, junk) are nothing to keep.
    if (!info.isFile() || info.size() <= 0 || MeetTrackReader::measureFrames(file).value_or(0) <= 0) continue;
    hasMix = hasMix || file == merged;
    heldFrames = std::max(heldFrames, MeetTrackReader::heldFrames(file).value_or(0));
    const QDateTime modified = janitorModified(info);
    if (!oldest || modified < *oldest) oldest = modified;
  }
  if (!oldest) return false;
  MeetItem item;
  item.id = id;
  item.kind = MeetJobKind::meeting;
  // A file's last write is about the meeting's end: it began what the
  // files hold before.
  item.createdAt = oldest->addMSecs(-heldFrames * 1000 / MeetTrackReader::sampleRate);
  item.status = MeetItemStatus::mixing;
  item.title = QStringLiteral("Meeting ") + DateTexts::mediumDateShortTime(item.createdAt.toLocalTime());
  item.stopReason = rawValue(MeetStopReason::appQuit);
  item.diarize = true;
  if (hasMix) item.audioPath = merged;
  const auto inserted = database.upsert(item).result();
  if (!inserted) {
    janitorLog().error(QStringLiteral("meet janitor could not recover %1: %2")
                           .arg(upperUuidText(id), meetingDatabaseErrorName(inserted.error())));
    return false;
  }
  DiagnosticsLog::event(QStringLiteral("MEET_JANITOR_RECOVER id=%1 mix=%2").arg(upperUuidText(id), hasMix ? QStringLiteral("1") : QStringLiteral("0")),
                        DiagnosticsLog::Level::warn);
  return true;
}

// Only the canonical 36-character text (either case) names a session.
std::optional<QUuid> janitorSessionID(const QString& name) {
  if (name.size() != 36) return std::nullopt;
  const QUuid id = QUuid::fromString(name);
  if (id.isNull()) return std::nullopt;
  return id;
}

// True when the entry is gone.
bool janitorRemove(const QFileInfo& entry) {
  // A link goes itself: what it points at may lie anywhere.
  if (entry.isDir() && !entry.isSymLink()) return QDir(entry.filePath()).removeRecursively();
  return QFile::remove(entry.filePath());
}

bool janitorPartialResult(const MeetItem& item) {
  return item.live && item.live->phase == MeetLiveRecord::Phase::done && item.live->complete.has_value() &&
         !*item.live->complete;
}

// Clears the item's audio path only while its row keeps the status the
// sweep judged: a row that moved on (a retry, say) keeps what it has. The
// row is read again just before, so edits made during the removal stay.
void janitorClearAudioPath(MeetingDatabase& database, const QUuid& id, MeetItemStatus judged) {
  const auto fresh = database.fetchItem(id).result();
  if (!fresh || !fresh->has_value()) return;
  MeetItem item = **fresh;
  if (item.status != judged || !item.audioPath) return;
  item.audioPath = std::nullopt;
  const auto written = database.update(item, {judged}).result();
  if (!written) {
    janitorLog().error(QStringLiteral("meet janitor could not clear the audio path: %1")
                           .arg(meetingDatabaseErrorName(written.error())));
  }
}

// The walk, off the main thread. None when the audio root cannot be listed
// (or the janitor went meanwhile): then nothing is published.
std::optional<JanitorSweepCounts> janitorWalk(MeetingDatabase& database, const JanitorSweepInputs& inputs,
                                              const std::atomic_bool& stopping) {
  const auto removed = database.removeStaleBackups(inputs.dbBackupDays, Clock::shared().now()).result();
  if (removed && *removed > 0) {
    DiagnosticsLog::event(QStringLiteral("MEET_DB_BACKUP_REMOVED n=%1").arg(*removed));
  }

  const QFileInfo rootInfo(inputs.audioRoot);
  if (!rootInfo.isDir() || !rootInfo.isReadable() || !rootInfo.isExecutable()) return std::nullopt;
  const QFileInfoList entries =
      QDir(inputs.audioRoot)
          .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);

  JanitorSweepCounts counts;
  qint64 unreadable = 0;
  std::optional<MeetingDatabaseError> lookupError;
  for (const QFileInfo& entry : entries) {
    if (stopping.load()) return std::nullopt;
    const std::optional<QUuid> id = janitorSessionID(entry.fileName());
    if (!id || inputs.protectedItems.contains(*id)) continue;

    const auto lookup = database.fetchItem(*id).result();
    if (!lookup) {
      // Taking it for a folder without a row would delete audio whose item
      // still exists: it waits for a sweep that can read the row.
      ++unreadable;
      lookupError = lookup.error();
      continue;
    }
    const std::optional<MeetItem>& item = *lookup;
    const QDateTime now = Clock::shared().now();
    std::optional<MeetItemStatus> status;
    std::optional<QDateTime> finishedAt;
    bool partial = false;
    if (item) {
      status = item->status;
      finishedAt = item->finishedAt;
      partial = janitorPartialResult(*item);
    }
    MeetRetentionVerdict verdict = MeetRetentionPolicy::verdict(status, finishedAt, janitorModified(entry), now,
                                                                inputs.rules, partial);
    // A folder is made before its row is written: until it has been still
    // for the grace period it may be a recording or import under way, but
    // only one this process started (a power cut's folder is back at once).
    if (!item && verdict == MeetRetentionVerdict::reclaim) {
      const QDateTime newest = janitorNewestEntry(entry);
      // A time in whole seconds may be a coarse file system's (FAT keeps
      // two) and is given their slack; finer ones only the clock's tick.
      const bool coarse = newest.time().msec() == 0;
      const QDateTime since =
          inputs.processStart.addMSecs(-(coarse ? janitorCoarseSlack : janitorTickSlack).count());
      if (newest >= since &&
          now < newest.addSecs(std::chrono::seconds(MeetAudioJanitor::orphanGrace).count())) {
        verdict = MeetRetentionVerdict::keep;
      }
    }

    if (!item && verdict == MeetRetentionVerdict::reclaim && janitorRecoverOrphan(database, *id, entry)) {
      counts.recovered.append(*id);
      continue;
    }
    if (verdict == MeetRetentionVerdict::reclaim) {
      const bool gone = janitorRemove(entry);
      ++counts.cleaned;  // a failed removal is met again next time
      // The row forgets its audio only once the audio is gone.
      if (item && item->audioPath && (gone || !QFileInfo::exists(*item->audioPath))) {
        janitorClearAudioPath(database, *id, item->status);
      }
    } else if (item && item->status == MeetItemStatus::failed) {
      ++counts.keptFailed;
      counts.failedBytes += MeetDiskUsage::directorySize(entry.filePath());
    }
  }
  if (unreadable > 0) {
    counts.complete = false;
    janitorLog().error(QStringLiteral("meet janitor skipped %1 sessions: item lookup failed (%2)")
                           .arg(unreadable)
                           .arg(meetingDatabaseErrorName(*lookupError)));
  }
  return counts;
}

void janitorPublish(const JanitorSweepCounts& counts, const std::function<void(const QUuid&)>& onRecovered) {
  // Short numbers would tell the user less failed audio than there is.
  if (counts.complete) MeetDiskUsage::publish(counts.keptFailed, counts.failedBytes);
  if (counts.cleaned > 0 || counts.keptFailed > 0) {
    const qint64 megabytes = counts.failedBytes / 1'000'000;
    janitorLog().info(QStringLiteral("meet janitor reclaimed %1 sessions, kept %2 failed (%3 MB)")
                          .arg(counts.cleaned)
                          .arg(counts.keptFailed)
                          .arg(megabytes));
    DiagnosticsLog::event(QStringLiteral("MEET_JANITOR cleaned=%1 kept_failed=%2 failed_mb=%3")
                              .arg(counts.cleaned)
                              .arg(counts.keptFailed)
                              .arg(megabytes));
  }
  if (counts.cleaned > 0 || !counts.recovered.isEmpty()) {
    NotificationCenter::defaultCenter().post(NotificationName::meetingHistoryDidChange);
  }
  if (onRecovered) {
    for (const QUuid& id : counts.recovered) onRecovered(id);
  }
}

// The configuration keeps the interval at a minute or more; this only keeps
// a stray value from spinning the timer or overflowing it.
std::chrono::milliseconds janitorInterval(double minutes) {
  constexpr double kMaxMs = std::numeric_limits<int>::max();
  const double ms = std::isnan(minutes) ? 3'600'000.0 : std::clamp(minutes * 60'000.0, 60'000.0, kMaxMs);
  return std::chrono::milliseconds(static_cast<qint64>(ms));
}

}  // namespace

MeetAudioJanitor::MeetAudioJanitor() : MeetAudioJanitor(MeetingDatabase::shared()) {}

MeetAudioJanitor::MeetAudioJanitor(MeetingDatabase& database)
    : database_(database),
      startedAt_(Clock::shared().now()),
      startedMonotonic_(Clock::shared().monotonicNow()),
      queue_(std::make_unique<SerialQueue>(QStringLiteral("zoved.meet.janitor"))) {}

MeetAudioJanitor::~MeetAudioJanitor() {
  timer_.reset();
  stopping_->store(true);
  queue_.reset();  // waits for a walk under way, which stops at its next folder
}

MeetAudioJanitor& MeetAudioJanitor::shared() { return SharedInstances::get<MeetAudioJanitor>(); }

void MeetAudioJanitor::start() {
  sweep();
  timer_ = Clock::shared().makeTimer();
  timer_->setTolerance(std::chrono::seconds(60));
  timer_->onTimeout = [this] { sweep(); };
  timer_->start(janitorInterval(MeetConfigStore::shared().current().retention.janitorIntervalMinutes), true);
}

bool MeetAudioJanitor::isScheduled() const { return timer_ && timer_->isActive(); }

QFuture<void> MeetAudioJanitor::sweep() {
  const MeetConfigSnapshot::Retention& retention = MeetConfigStore::shared().current().retention;
  JanitorSweepInputs inputs{
      .rules = {.successHours = retention.successHours,
                .deleteFailedAudio = retention.deleteFailedAudio,
                .failureHours = retention.failureHours},
      .dbBackupDays = retention.dbBackupDays,
      .audioRoot = MeetPaths::audioRoot(),
      .protectedItems = protectedItems ? protectedItems() : QSet<QUuid>{},
  };
  inputs.protectedItems.unite(TranscriberController::importsInProgress());
  // The earlier of the start's wall reading and the wall time the monotonic
  // clock puts it at: after the wall clock was set back, files this process
  // wrote since may read older than the first.
  const Clock& clock = Clock::shared();
  const QDateTime sinceStart = clock.now().addMSecs(-(clock.monotonicNow() - startedMonotonic_).count());
  inputs.processStart = std::min(startedAt_, sinceStart);

  auto promise = std::make_shared<QPromise<void>>();
  QFuture<void> future = promise->future();
  promise->start();
  queue_->async([&database = database_, inputs = std::move(inputs), stopping = stopping_, promise,
                 onRecovered = onRecovered] {
    const std::optional<JanitorSweepCounts> counts = janitorWalk(database, inputs, *stopping);
    if (!counts) {
      promise->finish();
      return;
    }
    MainQueue::async([counts = *counts, promise, onRecovered] {
      janitorPublish(counts, onRecovered);
      promise->finish();
    });
  });
  return future;
}
