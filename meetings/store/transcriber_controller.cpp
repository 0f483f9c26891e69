/*
 * Imports an audio file into a session folder of its own, stores a queued item for it, and keeps
 * the last speaker-identification choice. importAudioFile checks the type, the file, its size and
 * the free space in that order, copies on a serial queue, stores the row, and only then announces
 * the item and remembers the choices made. A failure after the folder was requested removes that
 * folder before the outcome is returned. The controller may be destroyed while a copy runs: the
 * coroutine holds a QPointer, and the copy shares only the stop flag with it.
 */
#include "meetings/store/transcriber_controller.h"
#include "core/uuid_text.h"

#include "core/diagnostics_log.h"
#include "core/event_type.h"
#include "core/notification_names.h"
#include "core/telemetry.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/store/capped_file_copy.h"
#include "meetings/store/meet_free_space.h"
#include "meetings/store/meet_item.h"
#include "meetings/store/meet_paths.h"
#include "meetings/store/meet_template_store.h"
#include "meetings/store/meeting_database.h"
#include "meetings/store/meetstore_settings.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/main_queue.h"
#include "platform/base/notification_center.h"
#include "platform/base/serial_queue.h"
#include "platform/base/shared_instances.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>

namespace {

const Log& transcriberLogger() {
  static const Log log(QStringLiteral("meet.transcriber"));
  return log;
}

using Outcome = TranscriberController::ImportOutcome;

// Process-wide: an import outlives nothing but its own coroutine, which
// removes its id however it ends.
QSet<QUuid>& transcriberImportsInProgress() {
  static QSet<QUuid> ids;
  return ids;
}

// Ties the id to the import's lifetime: the mark sits in the coroutine frame, so a return at any
// later point takes the id out again. Copying is deleted because a second destructor would remove
// an id still in use.
struct TranscriberImportMark {
  QUuid id;
  explicit TranscriberImportMark(QUuid itemID) : id(itemID) { transcriberImportsInProgress().insert(id); }
  ~TranscriberImportMark() { transcriberImportsInProgress().remove(id); }
  TranscriberImportMark(const TranscriberImportMark&) = delete;
  TranscriberImportMark& operator=(const TranscriberImportMark&) = delete;
};

// Used for the outcomes other than accepted, whose event also carries the template and the speaker
// choice and is sent at the end of the import.
void trackOutcome(Outcome::Kind kind) {
  Telemetry::trackEvent(EventType::transcriberImport,
                        {{QStringLiteral("outcome"), TranscriberController::outcomeName(kind)}});
}

}  // namespace

TranscriberController::TranscriberController()
    : copyQueue_(std::make_unique<SerialQueue>(QStringLiteral("zoved.meet.transcriber.import"))) {}

TranscriberController::~TranscriberController() {
  // Set before the queue is torn down; the other way round, the destructor would wait for the
  // whole copy. The copy holds its own reference to the flag.
  stopping_->store(true);
  copyQueue_.reset();  // waits for a copy under way, which stops at its next chunk
}

void TranscriberController::enqueueForTesting(std::function<void()> work) { copyQueue_->async(std::move(work)); }

TranscriberController& TranscriberController::shared() { return SharedInstances::get<TranscriberController>(); }

QSet<QUuid> TranscriberController::importsInProgress() { return transcriberImportsInProgress(); }

QString TranscriberController::outcomeName(ImportOutcome::Kind kind) {
  switch (kind) {
    case ImportOutcome::Kind::tooLarge:
      return QStringLiteral("too_large");
    case ImportOutcome::Kind::accepted:
      return QStringLiteral("accepted");
    case ImportOutcome::Kind::unsupportedType:
      return QStringLiteral("unsupported");
    case ImportOutcome::Kind::copyFailed:
      return QStringLiteral("copy_failed");
    case ImportOutcome::Kind::saveFailed:
      return QStringLiteral("save_failed");
    case ImportOutcome::Kind::diskFull:
      return QStringLiteral("disk_full");
  }
  return {};
}

bool TranscriberController::lastDiarizeChoice() const {
  if (const std::optional<bool> stored = MeetStoreSettings::diarizeChoice()) return *stored;
  return MeetConfigStore::shared().current().transcriber.diarizeDefault;
}

void TranscriberController::setDiarizeChoice(bool value) {
  // Compared with the choice in effect, not the stored one: with nothing stored and a configured
  // default of true, setting true stores nothing, and a later change of the default still shows.
  if (value == lastDiarizeChoice()) return;
  MeetStoreSettings::shared().setDiarizeChoice(value);
  DiagnosticsLog::event(QStringLiteral("MEET_DIARIZE_CHOICE kind=transcriber value=%1")
                            .arg(value ? QStringLiteral("1") : QStringLiteral("0")));
  Telemetry::trackEvent(EventType::meetingSpeakerToggle,
                        {{QStringLiteral("kind"), QStringLiteral("transcriber")}, {QStringLiteral("enabled"), value}});
  NotificationCenter::defaultCenter().post(NotificationName::meetingSettingsDidChange);
}

QCoro::Task<TranscriberController::ImportOutcome> TranscriberController::importAudioFile(
    QString path, std::optional<QString> templateID, std::optional<bool> diarize, Progress onProgress) {
  QPointer<TranscriberController> self(this);
  // Copied once, so one limit holds for the whole import even if the configuration changes during
  // the copy.
  const MeetConfigSnapshot::Upload upload = MeetConfigStore::shared().current().upload;
  const double floorMb = MeetConfigStore::shared().current().disk.stopFloorMb;

  // The type by the last extension alone, compared exactly with the
  // configuration's lower-case list: nothing is opened before it passes.
  const QFileInfo source(path);
  const QString extension = source.suffix().toLower();
  if (!upload.allowedExtensions.contains(extension)) {
    trackOutcome(Outcome::Kind::unsupportedType);
    co_return Outcome::of(Outcome::Kind::unsupportedType);
  }

  if (!source.exists() || !source.isFile()) {
    trackOutcome(Outcome::Kind::copyFailed);
    co_return Outcome::of(Outcome::Kind::copyFailed);
  }
  // Decimal megabytes; a file of exactly the limit passes.
  const qint64 limitBytes = std::llround(upload.transcriberMaxFileMb * 1'000'000.0);
  // The outcome carries the limit in whole megabytes: a limit of 1.5 allows 1500000 bytes but is
  // given as 1.
  const Outcome tooLarge =
      Outcome::of(Outcome::Kind::tooLarge, static_cast<int>(std::trunc(upload.transcriberMaxFileMb)));
  const qint64 size = source.size();
  if (size > limitBytes) {
    trackOutcome(Outcome::Kind::tooLarge);
    co_return tooLarge;
  }

  MeetTemplateStore& templates = MeetTemplateStore::shared();
  std::optional<MeetPromptTemplate> chosen;
  // An id that names no template falls back to the default one; if that gives none either, the
  // item's prompt fields stay unset.
  if (templateID) chosen = templates.templateWithID(*templateID);
  if (!chosen) chosen = templates.defaultTemplate(MeetJobKind::transcriber);
  const bool diarizeChoice = diarize.value_or(lastDiarizeChoice());

  // The title drops only the last extension: notes.final.wav gives notes.final.
  MeetItem item{
      .id = QUuid::createUuid(),
      .kind = MeetJobKind::transcriber,
      .createdAt = Clock::shared().now(),
      .status = MeetItemStatus::queued,
      .title = source.completeBaseName(),
      .durationSeconds = std::nullopt,
      .sourceFilename = source.fileName(),
      .audioPath = std::nullopt,
      .remoteJobID = std::nullopt,
      .transcript = std::nullopt,
      .transcriptJSON = std::nullopt,
      .summary = std::nullopt,
      .failureReason = std::nullopt,
      .finishedAt = std::nullopt,
      .stopReason = std::nullopt,
      .attempts = 0,
      .promptID = std::nullopt,
      .promptName = std::nullopt,
      .promptText = std::nullopt,
      .diarize = diarizeChoice,
  };
  if (chosen) {
    // The name and text are copied, so the item does not depend on the template being kept or left
    // unedited.
    item.promptID = chosen->id;
    item.promptName = chosen->name;
    item.promptText = chosen->prompt;
  }

  // Set before the folder exists and held past the row's write: in between, the folder has no row
  // that accounts for it.
  const TranscriberImportMark inProgress(item.id);
  const auto folder = MeetPaths::createSessionDirectory(item.id);
  if (!folder) {
    transcriberLogger().error(QStringLiteral("transcriber import copy failed: %1").arg(folder.error()));
    // Clears away what a partly made folder may have left.
    MeetPaths::removeSessionDirectory(item.id);
    trackOutcome(Outcome::Kind::copyFailed);
    co_return Outcome::of(Outcome::Kind::copyFailed);
  }
  // Room for the copy, and the copy must not take the room recordings need.
  // An unreadable volume lets the copy try; a full disk then fails it.
  const std::optional<qint64> free = MeetFreeSpace::bytes();
  // A 300 MB file with a floor of 500 MB needs 800 MB free; exactly that much passes.
  const qint64 needed = size + std::llround(floorMb * 1'000'000.0);
  if (free && *free < needed) {
    transcriberLogger().error(
        QStringLiteral("transcriber import refused: %1 MB free, %2 MB needed").arg(*free / 1'000'000).arg(needed / 1'000'000));
    MeetPaths::removeSessionDirectory(item.id);
    trackOutcome(Outcome::Kind::diskFull);
    co_return Outcome::of(Outcome::Kind::diskFull);
  }

  // Hundreds of megabytes take seconds: the copy runs on the queue's thread
  // and the main thread goes on, hearing of its progress.
  const QString copyPath = QDir(*folder).filePath(QStringLiteral("import.") + extension);
  // The caller hears of the import at once, even if the copy has to wait for its turn on the
  // queue.
  if (onProgress) onProgress(0, size);
  // Built before the await (GCC 12 mishandles temporaries there).
  QFuture<CappedFileCopy::Outcome> copying = copyQueue_->submit(
      [source = path, target = copyPath, limitBytes, size, onProgress, stopping = stopping_] {
        // Lets through rising whole percents only, so the main queue gets at most 100 calls
        // however many chunks there are. With a size of 300000000 bytes, 2999999 still counts as 0
        // and is dropped, while 3000000 gives 1 and is sent.
        qint64 reportedPercent = 0;
        const auto report = [&](qint64 bytes) {
          if (!onProgress) return;
          // Capped, as a file that grows while copied would pass 100; an empty source counts as
          // done, which avoids dividing by zero.
          const qint64 percent = size > 0 ? std::min<qint64>(100, bytes * 100 / size) : 100;
          if (percent <= reportedPercent) return;
          reportedPercent = percent;
          MainQueue::async([onProgress, bytes, size] { onProgress(bytes, size); });
        };
        return CappedFileCopy::copy(source, target, limitBytes, report, stopping.get());
      });
  const CappedFileCopy::Outcome copied = co_await copying;
  // Any result but a full copy removes the folder with whatever part was written. The controller
  // may be gone by now, so this path uses none of its members.
  if (copied.result != CappedFileCopy::Result::copied) {
    MeetPaths::removeSessionDirectory(item.id);
    switch (copied.result) {
      case CappedFileCopy::Result::tooLarge:
        // It grew past the limit after its size was read.
        transcriberLogger().notice(QStringLiteral("transcriber import passed the size limit while copied"));
        trackOutcome(Outcome::Kind::tooLarge);
        co_return tooLarge;
      case CappedFileCopy::Result::noSpace:
        transcriberLogger().error(QStringLiteral("transcriber import copy failed: %1").arg(copied.error));
        trackOutcome(Outcome::Kind::diskFull);
        co_return Outcome::of(Outcome::Kind::diskFull);
      default:
        transcriberLogger().error(QStringLiteral("transcriber import copy failed: %1")
                                      .arg(copied.error.isEmpty() ? QStringLiteral("stopped") : copied.error));
        trackOutcome(Outcome::Kind::copyFailed);
        co_return Outcome::of(Outcome::Kind::copyFailed);
    }
  }
  // Set only now, so a stored row never names a partial copy.
  item.audioPath = copyPath;

  const auto stored = co_await MeetingDatabase::shared().upsert(item);
  if (!stored) {
    // Nothing would ever pick the copy up: it goes, and the user hears of it.
    transcriberLogger().error(
        QStringLiteral("transcriber persist failed: %1").arg(meetingDatabaseErrorName(stored.error())));
    MeetPaths::removeSessionDirectory(item.id);
    trackOutcome(Outcome::Kind::saveFailed);
    co_return Outcome::of(Outcome::Kind::saveFailed);
  }
  NotificationCenter::defaultCenter().post(NotificationName::meetingHistoryDidChange);
  // Called after the row is stored, so that the receiver of the id can find the item in the
  // database.
  if (self && self->onItemQueued) self->onItemQueued(item.id);

  MeetTemplateStore& after = MeetTemplateStore::shared();
  // Choices are remembered only from an accepted import; a refused file leaves the defaults as
  // they were.
  if (chosen) after.setDefault(chosen->id, MeetJobKind::transcriber);
  if (self) self->setDiarizeChoice(diarizeChoice);
  Telemetry::trackEvent(EventType::transcriberImport,
                        {{QStringLiteral("outcome"), outcomeName(Outcome::Kind::accepted)},
                         {QStringLiteral("template"), MeetTemplateStore::analyticsID(chosen ? chosen->id : QString(),
                                                                                     after.templates())},
                         {QStringLiteral("diarize"), diarizeChoice}});
  // This line carries only the id, not the file's name.
  DiagnosticsLog::event(QStringLiteral("MEET_IMPORT id=%1").arg(upperUuidText(item.id)));
  co_return Outcome::of(Outcome::Kind::accepted);
}
