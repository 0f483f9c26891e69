/*
 * Takes meeting items one at a time from a list of ids through ticket, job creation, upload and
 * polling, then stores the transcript or settles the error as a delayed retry, a parked item or a
 * failure. The database row is the authority: an id is only a hint, so the row is read again
 * before work and written only while its stored status permits. Every step is a coroutine that
 * holds the queue by QPointer and tests it after suspending, before touching members. Deletion
 * shows up either as a cancelled handle or as a write that finds no row.
 */
#include "meetings/service/meet_upload_queue.h"

#include "account/user_session_manager.h"
#include "core/diagnostics_log.h"
#include "core/event_type.h"
#include "core/notification_names.h"
#include "core/telemetry.h"
#include "core/uuid_text.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/policy/meet_status_policy.h"
#include "meetings/service/meet_balance.h"
#include "meetings/service/meet_live_plan.h"
#include "meetings/service/meet_network_watcher.h"
#include "meetings/service/meet_result_parser.h"
#include "meetings/service/meet_result_writer.h"
#include "meetings/service/meet_service_policy.h"
#include "meetings/service/meet_ticket.h"
#include "meetings/service/meet_transcription_api.h"
#include "meetings/service/meet_work_wait.h"
#include "meetings/store/meeting_database.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/main_queue.h"
#include "platform/base/notification_center.h"

#include <QFileInfo>
#include <QUrl>

#include <qcoro/qcorofuture.h>

#include <cmath>
#include <utility>

namespace {

using Level = DiagnosticsLog::Level;

const Log& queueLog() {
  static const Log log(QStringLiteral("meet.queue"));
  return log;
}

QString queueFlag(bool value) { return value ? QStringLiteral("1") : QStringLiteral("0"); }

// "poll" once the audio is with the service, else "upload".
QString queueStage(const MeetItem& item) {
  return item.audioUploaded ? QStringLiteral("poll") : QStringLiteral("upload");
}

QString queueIDText(const QUuid& id) { return upperUuidText(id); }

// The default guard for persist(): the statuses a stored row may have for the queue to write over
// it. It describes the row before the write, not after, which is why failed is absent although
// fail() writes it.
const QSet<MeetItemStatus>& queueOwnedStatuses() {
  static const QSet<MeetItemStatus> statuses{MeetItemStatus::queued, MeetItemStatus::uploading,
                                             MeetItemStatus::processing, MeetItemStatus::waitingForNetwork};
  return statuses;
}

void queuePostHistoryChanged() { NotificationCenter::defaultCenter().post(NotificationName::meetingHistoryDidChange); }

// An empty id counts as no job, just like an unset one, so callers can dereference remoteJobID
// after this test.
bool queueHasJobID(const MeetItem& item) { return item.remoteJobID && !item.remoteJobID->isEmpty(); }

}  // namespace

MeetUploadQueue::MeetUploadQueue(std::shared_ptr<MeetTicketProviding> tickets,
                                 std::shared_ptr<MeetTranscriptionAPI> api,
                                 std::unique_ptr<MeetNetworkWatcher> network)
    : tickets_(std::move(tickets)), api_(std::move(api)), network_(std::move(network)) {
  if (!network_) network_ = std::make_unique<MeetNetworkWatcher>();
  QPointer<MeetUploadQueue> self(this);
  // The callback holds a QPointer instead of this, so a trigger that arrives after the queue is
  // gone does nothing. It is set before start(), so a trigger raised while starting already has
  // somewhere to go.
  network_->onWorthTrying = [self](const QString& trigger) {
    // The watcher is answered at once; the work runs as a task of its own.
    if (self) self->resumeWaitingForNetwork(trigger);
  };
  network_->start();
}

MeetUploadQueue::~MeetUploadQueue() {
  // The work in flight has nobody to report to any more.
  if (currentCancellation_) currentCancellation_->cancel();
  if (network_) network_->onWorthTrying = nullptr;
}

// ---- Intake

void MeetUploadQueue::appendIfAbsent(const QUuid& itemID) {
  // The item in work counts as present too, so an id is neither listed twice nor worked on again
  // straight after itself. A duplicate keeps its earlier place in line.
  if (pending_.contains(itemID) || currentID_ == itemID) return;
  pending_.append(itemID);
}

void MeetUploadQueue::enqueue(const QUuid& itemID) {
  appendIfAbsent(itemID);
  workIfNeeded();
}

void MeetUploadQueue::workIfNeeded() {
  // isWorking_ limits the queue to one item at a time. With A in work and B waiting, enqueueing C
  // just appends it and returns here; when A ends, runWork() calls this again and B is taken.
  if (isWorking_ || pending_.isEmpty()) return;
  isWorking_ = true;
  const QUuid itemID = pending_.takeFirst();
  // The id and the handle must be set before runWork(): a QCoro task starts running at once, and
  // cancel() needs both to reach the item in work.
  currentID_ = itemID;
  currentCancellation_ = std::make_shared<MeetWorkCancellation>();
  runWork(this, itemID, currentCancellation_);
}

QCoro::Task<> MeetUploadQueue::runWork(QPointer<MeetUploadQueue> self, QUuid itemID,
                                       std::shared_ptr<MeetWorkCancellation> cancellation) {
  auto processing = process(self, itemID, cancellation);
  co_await processing;
  if (!self) co_return;
  // All three are cleared before workIfNeeded(), which would otherwise return at once on
  // isWorking_ and leave the remaining items waiting. The handle goes with the id, so a later
  // cancel() cannot abort the wrong item.
  self->currentID_.reset();
  self->currentCancellation_.reset();
  self->isWorking_ = false;
  self->workIfNeeded();
  // Starting the next item can run code of others before it first suspends, so the pointer is
  // tested again before the signal.
  if (self && self->isIdle()) Q_EMIT self->becameIdle();
}

// Takes a waiting id out of the list and aborts the item in work. The row is not touched here, and
// an item sitting out a retry delay is in neither place; retryAfterDelay() finds out about it by
// reading the row.
void MeetUploadQueue::cancel(const QUuid& itemID) {
  pending_.removeAll(itemID);
  if (currentID_ == itemID && currentCancellation_) {
    DiagnosticsLog::event(QStringLiteral("MEET_DELETE_CANCELLED id=%1 stage=inflight").arg(queueIDText(itemID)));
    // An aborted request may finish the work inside cancel(), which then
    // lets go of its handle: keep it alive until cancel() returns.
    const std::shared_ptr<MeetWorkCancellation> cancellation = currentCancellation_;
    cancellation->cancel();
  }
}

// The returned task is dropped on purpose here and in the next two methods: a QCoro coroutine runs
// on without an owner, so the caller gets control back at its first suspension.
void MeetUploadQueue::retry(const QUuid& itemID) { runRetry(this, itemID); }

void MeetUploadQueue::resumePendingAtLaunch() { runResumePending(this); }

void MeetUploadQueue::resumeWaitingForNetwork(const QString& trigger) { runResumeWaiting(this, trigger); }

// ---- One item

QCoro::Task<> MeetUploadQueue::process(QPointer<MeetUploadQueue> self, QUuid itemID,
                                       std::shared_ptr<MeetWorkCancellation> cancellation) {
  const auto fetched = co_await MeetingDatabase::shared().fetchItem(itemID);
  // A failed read and a missing row end alike: the item leaves the list without a write, and
  // runWork() goes on with the next one.
  if (!self || !fetched || !*fetched) co_return;
  // Shared rather than copied, because the job steps change remoteJobID, audioUploaded and status
  // on it. When they end in an error, handle() must see those changes, or a job made in this run
  // would be forgotten by the row it writes.
  auto item = std::make_shared<MeetItem>(**fetched);
  const QString id = queueIDText(item->id);

  if (MeetLiveOwnership::isLiveOwned(item->live)) {
    DiagnosticsLog::event(QStringLiteral("MEET_SKIP_LIVE id=%1 status=%2").arg(id, rawValue(item->status)));
    co_return;
  }
  // The status may have changed between listing the id and its turn. An item that has failed in
  // the meantime, for example, is left as it is until retry() puts it back to queued.
  if (!MeetQueuePolicy::isQueueOwned(item->status)) {
    DiagnosticsLog::event(QStringLiteral("MEET_SKIP_STALE id=%1 status=%2").arg(id, rawValue(item->status)));
    co_return;
  }
  // Deleted while its row was read.
  if (cancellation->isCancelled()) co_return;

  std::optional<QString> audioFile;
  // A path that is empty, or that names a directory or a file no longer there, counts as no audio.
  // The plan then has to do with the job id alone.
  if (item->audioPath && !item->audioPath->isEmpty() && QFileInfo(*item->audioPath).isFile()) {
    audioFile = *item->audioPath;
  }
  const MeetUploadStep step = MeetUploadPlan::next(item->remoteJobID, item->audioUploaded, audioFile.has_value());
  QString stepName;
  if (step.kind() == MeetUploadStep::Kind::collect) {
    stepName = QStringLiteral("collect");
  } else if (step.kind() == MeetUploadStep::Kind::fail) {
    stepName = QStringLiteral("fail");
  } else {
    stepName = QStringLiteral("upload");
  }
  DiagnosticsLog::event(QStringLiteral("MEET_UPLOAD_PLAN id=%1 next=%2 job=%3 uploaded=%4 audio=%5")
                            .arg(id, stepName, queueFlag(queueHasJobID(*item)), queueFlag(item->audioUploaded),
                                 queueFlag(audioFile.has_value())));

  if (step.kind() == MeetUploadStep::Kind::fail) {
    auto failing = fail(self, *item, step.reason());
    co_await failing;
    co_return;
  }

  auto job = runJob(self, item, step, audioFile, cancellation);
  auto outcome = co_await job;
  if (!self) co_return;
  // Success is looked at before cancellation. A result that arrives for a deleted item does no
  // harm, since succeed() stops when its write finds no row.
  if (outcome) {
    auto storing = succeed(self, *item, std::move(*outcome));
    co_await storing;
    co_return;
  }
  // A cancelled item's request ends in whatever error the abort gave; only
  // the deletion that cancelled it matters.
  if (cancellation->isCancelled()) {
    DiagnosticsLog::event(QStringLiteral("MEET_DELETE_CANCELLED id=%1 stage=%2").arg(id, queueStage(*item)));
    co_return;
  }
  auto handling = handle(self, outcome.error(), *item);
  co_await handling;
}

// Turns an error into one of the policy's four outcomes. The item is a copy, so the changes made
// here reach the database only through the write in the chosen branch.
QCoro::Task<> MeetUploadQueue::handle(QPointer<MeetUploadQueue> self, MeetAPIError error, MeetItem item) {
  if (error.kind() == MeetAPIError::Kind::ticketExpired) {
    // The next attempt makes a new job and uploads again.
    item.remoteJobID.reset();
    item.audioUploaded = false;
  }
  if (error.kind() == MeetAPIError::Kind::notSignedIn) {
    // Awaited before the decision, so the session refresh has ended by the time another attempt
    // asks for a ticket. Its result is not looked at; if the session is still not valid, the next
    // attempt reports that itself.
    auto refresh = UserSessionManager::shared().reactiveTokenRefresh(QStringLiteral("meet_ticket_401"));
    co_await refresh;
    if (!self) co_return;
  }
  item.lastError = error.logCode();

  const MeetConfigSnapshot::Retry retry = MeetConfigStore::shared().current().retry;
  // item.attempts still excludes this failure, because scheduleRetry() adds one later. On a first
  // failure the policy sees 0, and the row and the log line then say 1.
  const MeetRetryDecision decision = MeetRetryPolicy::decide(error, item.attempts, retry.maxAutomaticAttempts,
                                                             retry.delaySeconds, item.audioUploaded);
  if (decision.kind() == MeetRetryDecision::Kind::retry) {
    auto next = scheduleRetry(self, std::move(item), decision.after(), retry.maxAutomaticAttempts);
    co_await next;
  } else if (decision.kind() == MeetRetryDecision::Kind::fail) {
    auto next = fail(self, std::move(item), decision.reason());
    co_await next;
  } else if (decision.kind() == MeetRetryDecision::Kind::waitForNetwork) {
    auto next = parkForNetwork(self, std::move(item));
    co_await next;
  }
  // drop: the item is gone; nothing to write.
}

QCoro::Task<> MeetUploadQueue::fail(QPointer<MeetUploadQueue> self, MeetItem item, QString reason) {
  const qint64 attempts = item.attempts;
  item.status = MeetItemStatus::failed;
  item.failureReason = reason;
  // An error recorded by handle() is kept, so lastError tells what went wrong last and
  // failureReason why the queue gave up. Where process() fails an item straight from the plan and
  // no error was stored, the reason fills both.
  if (!item.lastError) item.lastError = reason;
  item.finishedAt = Clock::shared().now();
  auto written = persist(item);
  const PersistOutcome outcome = co_await written;

  Telemetry::trackEvent(EventType::meetingUploadFailed,
                        {{QStringLiteral("kind"), rawValue(item.kind)},
                         {QStringLiteral("reason"), reason},
                         {QStringLiteral("attempts"), attempts},
                         {QStringLiteral("stage"), queueStage(item)},
                         {QStringLiteral("path_up"), MeetNetworkWatcher::pathState() == MeetPathState::satisfied},
                         {QStringLiteral("last_err"), item.lastError.value_or(QString())}});
  DiagnosticsLog::event(QStringLiteral("MEET_RETRY_EXHAUSTED id=%1 reason=%2 attempts=%3 persisted=%4")
                            .arg(queueIDText(item.id), Log::field(reason), QString::number(attempts),
                                 queueFlag(outcome == PersistOutcome::saved)),
                        Level::error);
  // A deleted row is not reported to the listener. A write that failed still is, with persisted=0
  // in the line above, so whoever waits for the item hears that it ended.
  if (outcome == PersistOutcome::rowGone) co_return;
  if (self && self->onItemFinished) self->onItemFinished(item);
}

QCoro::Task<> MeetUploadQueue::scheduleRetry(QPointer<MeetUploadQueue> self, MeetItem item, double delaySeconds,
                                             qint64 maxAttempts) {
  // Whatever the configuration holds, the wait and its log line stay sane.
  const double delay = MeetWait::clampedSeconds(delaySeconds);
  // The count and the queued status go into the row before the delay starts. retryAfterDelay()
  // goes on only with a row that says queued, and the count has to be stored because the next
  // attempt reads the item afresh.
  item.attempts += 1;
  item.status = MeetItemStatus::queued;
  auto written = persist(item);
  if (co_await written == PersistOutcome::rowGone) co_return;
  // The logged delay drops its fraction, so 7.9 seconds appear as delay_s=7 while the wait itself
  // keeps the full value.
  DiagnosticsLog::event(QStringLiteral("MEET_RETRY_AUTO id=%1 attempt=%2 of=%3 delay_s=%4 stage=%5 error=%6")
                            .arg(queueIDText(item.id), QString::number(item.attempts), QString::number(maxAttempts),
                                 QString::number(static_cast<qint64>(std::trunc(delay))), queueStage(item),
                                 Log::field(item.lastError.value_or(QStringLiteral("-")))),
                        Level::warn);
  // Runs apart from the work: the queue goes on with the next item meanwhile.
  retryAfterDelay(self, item.id, delay);
}

QCoro::Task<> MeetUploadQueue::retryAfterDelay(QPointer<MeetUploadQueue> self, QUuid itemID, double delaySeconds) {
  // This sleep takes no cancellation handle, since the item's own handle is released as soon as
  // its work ends. What happened during the wait is learned from the row afterwards.
  auto delay = MeetWorkWait::sleep(MeetWorkWait::fromSeconds(delaySeconds));
  co_await delay;
  if (!self) co_return;
  const auto fetched = co_await MeetingDatabase::shared().fetchItem(itemID);
  if (!self || !fetched || !*fetched) co_return;
  // A user retry, a deletion or another road moved the item meanwhile.
  if ((*fetched)->status != MeetItemStatus::queued) co_return;
  // The id may be listed already, for instance after an enqueue() during the delay; then this adds
  // nothing and the item still runs once.
  self->appendIfAbsent(itemID);
  self->workIfNeeded();
}

// Leaves the item out of the list until resumeWaitingForNetwork() brings it back. attempts is not
// raised, so time spent offline does not use up the automatic retries.
QCoro::Task<> MeetUploadQueue::parkForNetwork(QPointer<MeetUploadQueue> self, MeetItem item) {
  item.status = MeetItemStatus::waitingForNetwork;
  auto written = persist(item);
  if (co_await written == PersistOutcome::rowGone) co_return;
  if (!self) co_return;
  self->network_->setHasParkedWork(true);
  const MeetPathState path = MeetNetworkWatcher::pathState();
  queueLog().info(QStringLiteral("meet item waiting for a connection"));
  DiagnosticsLog::event(QStringLiteral("MEET_PARK_OFFLINE id=%1 stage=%2 error=%3 path=%4")
                            .arg(queueIDText(item.id), queueStage(item), Log::field(item.lastError.value_or(QStringLiteral("-"))),
                                 logValue(path)));
  Telemetry::trackEvent(EventType::meetingParkedOffline, {{QStringLiteral("stage"), queueStage(item)}});
  // The flag stays set for the life of the queue. Without it, an item that keeps failing as
  // offline while the path says up would go round from parked to queued and back without pause.
  if (!self->didRecheckAfterUnknownPath_ && path == MeetPathState::satisfied) {
    // Parked while the path says up: the failure may have come before the
    // first path update. One look again, once per queue.
    self->didRecheckAfterUnknownPath_ = true;
    // Posted instead of called, because the item is still currentID_ here and appendIfAbsent()
    // would refuse it, leaving a queued row that nobody works on. When the block runs, this work
    // has unwound and the id is free again.
    MainQueue::async([self] {
      if (self) self->resumeWaitingForNetwork(QStringLiteral("path_known"));
    });
  }
}

// ---- Resuming

QCoro::Task<> MeetUploadQueue::runResumeWaiting(QPointer<MeetUploadQueue> self, QString trigger) {
  const auto fetched = co_await MeetingDatabase::shared().fetchItems(MeetItemStatus::waitingForNetwork);
  if (!self) co_return;
  const QList<MeetItem> parked = fetched ? *fetched : QList<MeetItem>{};
  if (parked.isEmpty()) {
    self->network_->setHasParkedWork(false);
    co_return;
  }
  int requeued = 0;
  // Each item is a copy, changed to queued and then offered to the database. Its id is listed only
  // if that write took effect, so a row deleted or moved since the fetch is not worked on.
  for (MeetItem item : parked) {
    item.status = MeetItemStatus::queued;
    auto requeue = requeueIfStillParked(item);
    const bool moved = co_await requeue;
    if (!self) co_return;
    if (moved) {
      self->appendIfAbsent(item.id);
      ++requeued;
    }
  }
  // Stays true while a row was not moved: with 3 parked and 2 requeued, 2 < 3 keeps the watcher
  // informed that work may be waiting, while 3 of 3 clears it.
  self->network_->setHasParkedWork(requeued < parked.size());
  DiagnosticsLog::event(QStringLiteral("MEET_NETWORK trigger=%1 parked=%2 requeued=%3 path=%4")
                            .arg(trigger, QString::number(parked.size()), QString::number(requeued),
                                 logValue(MeetNetworkWatcher::pathState())));
  self->workIfNeeded();
}

QCoro::Task<bool> MeetUploadQueue::requeueIfStillParked(MeetItem item) {
  // Narrower than the default guard of persist(), which also accepts uploading and processing.
  // With that one, a second trigger could throw an item already in work back to queued.
  const QSet<MeetItemStatus> parkedOnly{MeetItemStatus::waitingForNetwork};
  auto write = MeetingDatabase::shared().update(item, parkedOnly);
  const auto updated = co_await write;
  if (!updated) {
    DiagnosticsLog::event(
        QStringLiteral("MEET_PERSIST_FAIL id=%1 status=%2").arg(queueIDText(item.id), rawValue(item.status)),
        Level::error);
    co_return false;
  }
  if (!*updated) {
    DiagnosticsLog::event(QStringLiteral("MEET_SKIP_STALE id=%1 reason=not_parked").arg(queueIDText(item.id)));
    co_return false;
  }
  queuePostHistoryChanged();
  co_return true;
}

// Rows left as uploading or processing by an earlier run are listed with the queued ones, their
// status unchanged. process() then picks the step from the stored job id and upload flag, so audio
// already sent can be collected instead of sent again.
QCoro::Task<> MeetUploadQueue::runResumePending(QPointer<MeetUploadQueue> self) {
  const auto fetched = co_await MeetingDatabase::shared().fetchResumable();
  if (!self || !fetched) co_return;
  for (const MeetItem& item : *fetched) {
    // Recording and mixing belong to the recorder's recovery, parked items
    // to resumeWaitingForNetwork, live-owned ones to the live road.
    if (!MeetQueuePolicy::isQueueOwned(item.status)) continue;
    if (item.status == MeetItemStatus::waitingForNetwork) continue;
    if (MeetLiveOwnership::isLiveOwned(item.live)) continue;
    self->appendIfAbsent(item.id);
  }
  self->workIfNeeded();
}

QCoro::Task<> MeetUploadQueue::runRetry(QPointer<MeetUploadQueue> self, QUuid itemID) {
  const auto fetched = co_await MeetingDatabase::shared().fetchItem(itemID);
  if (!self || !fetched || !*fetched) co_return;
  MeetItem item = **fetched;
  if (!item.canRetry()) co_return;
  item.status = MeetItemStatus::queued;
  item.failureReason.reset();
  item.finishedAt.reset();
  // A user's retry gets the full number of automatic attempts again. remoteJobID and audioUploaded
  // are left alone, so a job that already has its audio can still be collected.
  item.attempts = 0;
  // Only a row still failed is taken back: a second retry or a deletion
  // meanwhile wins.
  const QSet<MeetItemStatus> failedOnly{MeetItemStatus::failed};
  // The guard must be given here: the default set does not contain failed, so a plain persist()
  // would report the row as gone.
  auto write = persist(item, failedOnly);
  if (co_await write != PersistOutcome::saved) co_return;
  if (!self) co_return;
  DiagnosticsLog::event(QStringLiteral("MEET_RETRY_REQUESTED id=%1").arg(queueIDText(itemID)));
  self->appendIfAbsent(itemID);
  self->workIfNeeded();
}

QCoro::Task<MeetUploadQueue::PersistOutcome> MeetUploadQueue::persist(MeetItem item, QSet<MeetItemStatus> ifStatusIn) {
  // Id and status are copied first because the item is moved into the update, and the log lines
  // below still need them.
  const QString id = queueIDText(item.id);
  const MeetItemStatus status = item.status;
  // The queue writes only rows it owns: one that left the queue (deleted,
  // or taken by another road) is not written back.
  if (ifStatusIn.isEmpty()) ifStatusIn = queueOwnedStatuses();
  // The update answers in two layers: an error means the write failed, false means no row with a
  // permitted status was there. Callers treat them differently, since rowGone ends the work
  // silently while failed may be retried or reported.
  auto write = MeetingDatabase::shared().update(std::move(item), std::move(ifStatusIn));
  const auto updated = co_await write;
  if (!updated) {
    queueLog().error(QStringLiteral("meet queue persist failed: %1").arg(meetingDatabaseErrorName(updated.error())));
    DiagnosticsLog::event(QStringLiteral("MEET_PERSIST_FAIL id=%1 status=%2").arg(id, rawValue(status)), Level::error);
    co_return PersistOutcome::failed;
  }
  queuePostHistoryChanged();
  if (*updated) co_return PersistOutcome::saved;
  queueLog().info(QString::fromUtf8("meet row gone (deleted) — dropping write for %1").arg(id));
  co_return PersistOutcome::rowGone;
}

// ---- The job steps

QCoro::Task<MeetAPIResult<MeetJobResult>> MeetUploadQueue::runJob(QPointer<MeetUploadQueue> self,
                                                                  std::shared_ptr<MeetItem> item, MeetUploadStep step,
                                                                  std::optional<QString> audioFile,
                                                                  std::shared_ptr<MeetWorkCancellation> cancellation) {
  if (step.kind() == MeetUploadStep::Kind::collect) {
    const QString jobID = step.jobID();
    auto collecting = pollUntilFinished(self, jobID, item, cancellation);
    auto collected = co_await collecting;
    // Only a refusal means that the job itself is lost. A timeout or a network error returns with
    // remoteJobID still set, so a later attempt can ask for the same job.
    if (collected || collected.error().kind() != MeetAPIError::Kind::refused) co_return collected;
    const MeetAPIError refusal = collected.error();
    DiagnosticsLog::event(QStringLiteral("MEET_RESUME_UNRECOVERABLE id=%1 job=%2 reason=%3")
                              .arg(queueIDText(item->id), Log::field(jobID), Log::field(refusal.reason())),
                          Level::warn);
    if (!audioFile) co_return std::unexpected(refusal);
    // The job is lost but the audio is here: once more as a new job.
    item->remoteJobID.reset();
    item->audioUploaded = false;
    auto write = persist(*item);
    // A failed write does not stop the work here, because createAndUpload() begins with a write of
    // its own and gives up if that fails too.
    if (co_await write == PersistOutcome::rowGone) co_return std::unexpected(MeetAPIError::itemGone());
  }
  // Reached by a fresh upload and by a lost job whose audio is still here. Both then run the same
  // create, upload and poll sequence, at most once per call.
  if (!self) co_return std::unexpected(MeetAPIError::itemGone());
  if (!audioFile) co_return std::unexpected(MeetAPIError::refused(MeetUploadPlan::missingAudio));
  auto uploading = createAndUpload(self, item, *audioFile, cancellation);
  auto uploaded = co_await uploading;
  if (!uploaded) co_return std::unexpected(uploaded.error());
  if (!queueHasJobID(*item)) co_return std::unexpected(MeetAPIError::transient());
  auto polling = pollUntilFinished(self, *item->remoteJobID, item, cancellation);
  co_return co_await polling;
}

QCoro::Task<MeetAPIResult<void>> MeetUploadQueue::createAndUpload(QPointer<MeetUploadQueue> self,
                                                                  std::shared_ptr<MeetItem> item, QString audioFile,
                                                                  std::shared_ptr<MeetWorkCancellation> cancellation) {
  const QString id = queueIDText(item->id);
  item->status = MeetItemStatus::uploading;
  auto startWrite = persist(*item);
  const PersistOutcome started = co_await startWrite;
  if (started == PersistOutcome::rowGone) co_return std::unexpected(MeetAPIError::itemGone());
  // Nothing has been created on the service yet, so a database that cannot be written stops the
  // attempt before it costs a job.
  if (started == PersistOutcome::failed) co_return std::unexpected(MeetAPIError::transient());
  if (!self || cancellation->isCancelled()) co_return std::unexpected(MeetAPIError::itemGone());

  // Own references to the provider and the API keep both alive through the awaits below, even if
  // the queue is destroyed meanwhile. From here on self is not used.
  std::shared_ptr<MeetTicketProviding> tickets = self->tickets_;
  std::shared_ptr<MeetTranscriptionAPI> api = self->api_;
  auto ticketFetch = tickets->fetchTicket();
  auto ticket = co_await ticketFetch;
  if (!ticket) co_return std::unexpected(ticket.error());
  if (cancellation->isCancelled()) co_return std::unexpected(MeetAPIError::itemGone());

  const qint64 size = fileSize(audioFile);
  auto creating = api->createJob(*ticket, size, item->diarize, item->promptText, cancellation->http());
  auto handle = co_await creating;
  if (!handle) co_return std::unexpected(handle.error());

  // The job id is stored before the upload starts, with audioUploaded false, so the row does not
  // claim audio for a job that has not received it. An upload cut short leaves exactly this state
  // behind.
  item->remoteJobID = handle->jobID;
  item->audioUploaded = false;
  // A row gone now means the item was deleted while its job was made: its
  // audio is not sent.
  {
    auto write = persist(*item);
    if (co_await write == PersistOutcome::rowGone) co_return std::unexpected(MeetAPIError::itemGone());
  }
  if (cancellation->isCancelled()) co_return std::unexpected(MeetAPIError::itemGone());
  DiagnosticsLog::event(QStringLiteral("MEET_JOB_CREATED id=%1 job=%2 bytes=%3 diarize=%4 prompt_chars=%5")
                            .arg(id, Log::field(handle->jobID), QString::number(size), queueFlag(item->diarize),
                                 QString::number(item->promptText ? item->promptText->size() : 0)));

  auto sending = api->uploadAudio(audioFile, handle->uploadURL, cancellation->http());
  auto sent = co_await sending;
  if (!sent) co_return std::unexpected(sent.error());

  // Set only after the upload has succeeded; it also moves the logged stage from upload to poll.
  // The outcome of this write is not examined, because pollUntilFinished() writes the item again
  // next and stops if the row is gone.
  item->audioUploaded = true;
  auto uploadedWrite = persist(*item);
  co_await uploadedWrite;
  Telemetry::trackEvent(EventType::meetingUploadSucceeded, {{QStringLiteral("kind"), rawValue(item->kind)}});
  DiagnosticsLog::event(QStringLiteral("MEET_UPLOAD id=%1 job=%2").arg(id, Log::field(handle->jobID)));
  co_return MeetAPIResult<void>{};
}

QCoro::Task<MeetAPIResult<MeetJobResult>> MeetUploadQueue::pollUntilFinished(
    QPointer<MeetUploadQueue> self, QString jobID, std::shared_ptr<MeetItem> item,
    std::shared_ptr<MeetWorkCancellation> cancellation) {
  const QString id = queueIDText(item->id);
  item->status = MeetItemStatus::processing;
  {
    auto write = persist(*item);
    if (co_await write == PersistOutcome::rowGone) co_return std::unexpected(MeetAPIError::itemGone());
  }
  if (!self || cancellation->isCancelled()) co_return std::unexpected(MeetAPIError::itemGone());

  // Read once per run, so a configuration change during polling applies from the next run on.
  const MeetConfigSnapshot::Upload upload = MeetConfigStore::shared().current().upload;
  const auto interval = MeetWorkWait::fromSeconds(MeetWait::clampedSeconds(upload.pollIntervalSeconds));
  const double runSeconds = MeetWait::clampedSeconds(upload.pollTimeoutMinutes * 60.0);
  // The limit counts from the start of this run, not from the creation of the job. A
  // pollTimeoutMinutes of 30 gives 1800 seconds, or 1,800,000 ms, unless the clamp changes it; a
  // job taken up again later gets the whole span anew.
  const QDateTime deadline = Clock::shared().now().addMSecs(MeetWorkWait::fromSeconds(runSeconds).count());
  std::shared_ptr<MeetTicketProviding> tickets = self->tickets_;
  std::shared_ptr<MeetTranscriptionAPI> api = self->api_;

  auto ticketFetch = tickets->fetchTicket();
  auto ticket = co_await ticketFetch;
  if (!ticket) co_return std::unexpected(ticket.error());

  qint64 polls = 0;
  qint64 refreshesInARow = 0;
  bool afterRefresh = false;
  while (true) {
    // Tested between requests only, so a request under way is not cut off and a run may end
    // somewhat after the deadline. On timeout the job id stays in the item.
    if (Clock::shared().now() >= deadline) {
      DiagnosticsLog::event(QStringLiteral("MEET_POLL id=%1 state=timeout polls=%2").arg(id, QString::number(polls)),
                            Level::warn);
      co_return std::unexpected(MeetAPIError::pollTimedOut());
    }
    ++polls;
    // The count covers consecutive expired answers. Two in a row give 1 and then 2, as
    // afterRefresh is set between them; if the second poll answers normally, the flag stays false
    // and the third starts again from 0.
    if (!afterRefresh) refreshesInARow = 0;
    afterRefresh = false;
    // A ticket known to be expired is replaced before asking. This renewal does not count towards
    // maxTicketRefreshes, which limits tickets the service itself turned down.
    if (ticket->isExpired(Clock::shared().now())) {
      auto renewing = tickets->fetchTicket();
      auto renewed = co_await renewing;
      if (!renewed) co_return std::unexpected(renewed.error());
      ticket = std::move(renewed);
    }
    if (cancellation->isCancelled()) co_return std::unexpected(MeetAPIError::itemGone());
    auto asking = api->fetchResult(jobID, *ticket, cancellation->http());
    auto answer = co_await asking;
    if (answer) {
      if (answer->kind() == MeetJobStatus::Kind::ready) {
        DiagnosticsLog::event(QStringLiteral("MEET_POLL id=%1 state=ready polls=%2").arg(id, QString::number(polls)));
        co_return *answer->result();
      }
      if (answer->kind() == MeetJobStatus::Kind::failed) {
        DiagnosticsLog::event(QStringLiteral("MEET_POLL id=%1 state=failed polls=%2 reason=%3")
                                  .arg(id, QString::number(polls), Log::field(answer->reason())),
                              Level::error);
        // A job that the service reports as failed becomes a refusal, the one kind that makes
        // runJob() start over with a new job when the audio is still there.
        co_return std::unexpected(MeetAPIError::refused(answer->reason()));
      }
      // The sleep is given the cancellation handle, and the loop tests that handle again before
      // its next request, so a deleted item is not asked for once more.
      auto pausing = MeetWorkWait::sleep(interval, cancellation);
      co_await pausing;
      continue;
    }
    // Anything but an expired ticket ends the polling, even a brief network error. Retry, delay
    // and parking are decided in handle(), not in this loop.
    if (answer.error().kind() != MeetAPIError::Kind::ticketExpired) co_return std::unexpected(answer.error());
    ++refreshesInARow;
    if (MeetPollPolicy::afterTicketRefresh(refreshesInARow, upload.maxTicketRefreshes) ==
        MeetPollAfterRefresh::giveUp) {
      DiagnosticsLog::event(QStringLiteral("MEET_POLL id=%1 state=ticket_loop polls=%2 refreshes=%3")
                                .arg(id, QString::number(polls), QString::number(refreshesInARow)),
                            Level::error);
      co_return std::unexpected(MeetAPIError::ticketRefreshLoop());
    }
    auto refreshing = tickets->fetchTicket();
    auto renewed = co_await refreshing;
    if (!renewed) co_return std::unexpected(renewed.error());
    ticket = std::move(renewed);
    // The normal interval is kept after a refresh as well, so a service that turns down fresh
    // tickets is not asked in a tight loop.
    auto waiting = MeetWorkWait::sleep(interval, cancellation);
    co_await waiting;
    afterRefresh = true;
  }
}

QCoro::Task<> MeetUploadQueue::succeed(QPointer<MeetUploadQueue> self, MeetItem item, MeetJobResult result) {
  // An empty transcript is not an error: it is logged, stored and announced like any other result.
  const bool empty = MeetResultWriter::apply(result, item, Clock::shared().now());
  if (empty) {
    DiagnosticsLog::event(QStringLiteral("MEET_RESULT_EMPTY id=%1").arg(queueIDText(item.id)), Level::warn);
  }
  auto stored = persist(item);
  const PersistOutcome outcome = co_await stored;
  if (outcome == PersistOutcome::rowGone) co_return;
  if (outcome == PersistOutcome::failed) {
    DiagnosticsLog::event(QStringLiteral("MEET_PERSIST_FAIL id=%1 stage=result").arg(queueIDText(item.id)),
                          Level::error);
    // The transcript could not be stored, so the item is marked failed by a second write instead
    // of staying in processing with nobody working on it. fail() also tells the listener, hence
    // the return right after.
    auto failing = fail(self, std::move(item), MeetRetryPolicy::uploadExhausted);
    co_await failing;
    co_return;
  }
  const bool hasSpeakers = result.transcript && result.transcript->hasSpeakers();
  Telemetry::trackEvent(EventType::meetingResultReady, {{QStringLiteral("kind"), rawValue(item.kind)},
                                                        {QStringLiteral("has_speakers"), hasSpeakers},
                                                        {QStringLiteral("empty"), empty}});
  MeetBalanceStore::shared().refreshInBackground(true);
  // The same callback that fail() uses, so a listener has to look at the item to tell a result
  // from a failure. It runs after the write, when the row already holds the transcript.
  if (self && self->onItemFinished) self->onItemFinished(item);
}

// A file that has vanished since process() checked it gives 0 here, and createJob() is still
// called with that size.
qint64 MeetUploadQueue::fileSize(const QString& path) {
  const QFileInfo info(path);
  if (!info.exists()) return 0;
  return info.size();
}
