/*
 * Keeps one live session per item in sessions_ and passes the controller's requests to it, while
 * carrying out the item-row changes the sessions report back. begin() creates an entry, and later
 * calls look it up by item id or take it out of the map. Requests that find no session do nothing,
 * except the summary retry, which rebuilds one from the stored record. Work that waits runs as
 * coroutines which hold a shared pointer to whatever they use after a wait, since the map entry
 * may be gone by then.
 */
#include "meetings/live/meet_live_coordinator.h"

#include "core/diagnostics_log.h"
#include "core/event_type.h"
#include "core/notification_names.h"
#include "core/telemetry.h"
#include "core/uuid_text.h"
#include "meetings/chat/meet_live_summary_store.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/record/meet_item_finisher.h"
#include "meetings/store/meeting_database.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/notification_center.h"

#include <QVariantMap>

#include <qcoro/qcorofuture.h>

namespace {

void coordinatorPostHistoryChanged() {
  NotificationCenter::defaultCenter().post(NotificationName::meetingHistoryDidChange);
}

}  // namespace

MeetLiveCoordinator::MeetLiveCoordinator(std::shared_ptr<MeetLiveMeetingAPI> api,
                                         std::shared_ptr<MeetTicketProviding> tickets, MeetItemFinisher& finisher)
    : api_(std::move(api)), keeper_(std::make_shared<MeetTicketKeeper>(std::move(tickets))), finisher_(finisher) {}

// ---- The controller's requests

void MeetLiveCoordinator::begin(const MeetItem& item, std::chrono::milliseconds sessionStart,
                                std::function<void()> onAccepted, std::function<void()> onLimitReached) {
  // Three quiet exits come before any session exists: uploading switched off in the configuration,
  // an item that is not a meeting, and an item that already has a session. Neither callback is
  // called on these paths.
  if (!MeetConfigStore::shared().current().liveUpload.enabled) return;
  if (item.kind != MeetJobKind::meeting) return;
  // A second begin for the same item would leave two sessions on one row.
  if (sessions_.contains(item.id)) return;

  // A new session starts from an empty record and the given start time, where makeResumed() passes
  // a stored record and no start time. The owner goes in as a weak pointer, because the
  // coordinator already holds the session strongly and a strong pointer back would keep both alive
  // for good.
  auto session = std::make_shared<MeetLiveSession>(item.id, sessionStart, item.diarize, item.promptText,
                                                   MeetLiveRecord{}, true, api_, keeper_,
                                                   std::weak_ptr<MeetLiveSessionOwner>(shared_from_this()));
  // Callbacks and wait hook are set, and the session is in the map, before start() runs, so a
  // report made from inside start() already finds them in place.
  session->onAccepted = std::move(onAccepted);
  session->onLimitReached = std::move(onLimitReached);
  session->waitWhileFull = finisher_.fullWait();
  sessions_.insert(item.id, session);
  session->start();
}

bool MeetLiveCoordinator::willFinishLive(const QUuid& itemID) const {
  // value() gives a null pointer for an unknown id, so an item without a session answers false.
  const auto session = sessions_.value(itemID);
  return session && session->willFinishLive();
}

QCoro::Task<> MeetLiveCoordinator::end(QUuid itemID, double endSeconds, QDateTime callEndedAt) {
  // This copy keeps the session alive while it ends, even if sessionEnded() removes the map entry
  // before the wait is over.
  const auto session = sessions_.value(itemID);
  if (!session) co_return;
  auto self = shared_from_this();
  auto ending = session->end(endSeconds, std::move(callEndedAt), finisher_);
  co_await ending;
}

void MeetLiveCoordinator::park(const QUuid& itemID) {
  if (const auto session = sessions_.value(itemID)) session->pauseForPark();
}

void MeetLiveCoordinator::cancel(const QUuid& itemID) {
  // Leaves the map at once, so a later lookup finds no session while the service is still being
  // told.
  auto session = take(itemID);
  if (!session) return;
  runCancel(std::move(session));
}

// The parameter is taken by value and lives in the coroutine's frame. After take() it may be the
// last owner, so a reference here would dangle once cancel() returns.
QCoro::Task<> MeetLiveCoordinator::runCancel(std::shared_ptr<MeetLiveSession> session) {
  auto cancelling = session->cancel();
  co_await cancelling;
}

void MeetLiveCoordinator::dropForClassic(const QUuid& itemID) {
  if (auto session = take(itemID)) session->abandon(QStringLiteral("classic_at_stop"));
}

// The live summary is ended even when there was no session to abandon, as an item can have one
// without the other.
void MeetLiveCoordinator::forget(const QUuid& itemID) {
  if (auto session = take(itemID)) session->abandon(QStringLiteral("deleted"));
  MeetLiveSummaryStore::shared().end(itemID);
}

void MeetLiveCoordinator::retrySummary(const QUuid& itemID) { runRetrySummary(shared_from_this(), itemID); }

// Static with `self` by value, because retrySummary() drops the task and the coordinator must
// survive the database read.
QCoro::Task<> MeetLiveCoordinator::runRetrySummary(std::shared_ptr<MeetLiveCoordinator> self, QUuid itemID) {
  auto fetching = MeetingDatabase::shared().fetchItem(itemID);
  const MeetingDatabaseResult<std::optional<MeetItem>> fetched = co_await fetching;
  if (!fetched || !*fetched || !(*fetched)->live) co_return;
  // Both references point into `fetched`, which stays in the coroutine's frame until the end, so
  // they hold across the wait below.
  const MeetItem& item = **fetched;
  const MeetLiveRecord& record = *item.live;
  // An unset summaryRetryBlocked counts as not blocked; just an explicit true stops the retry.
  if (!record.summaryMissing || record.summaryRetryBlocked.value_or(false)) co_return;

  // Looked up after the read, so a session that appeared meanwhile is reused. No wait lies between
  // this lookup and the insert in restore(), which keeps it to one session per item.
  auto session = self->sessions_.value(itemID);
  if (!session) session = self->restore(item, record);
  auto retrying = session->retrySummary();
  co_await retrying;
}

void MeetLiveCoordinator::resendPartial(const QUuid& itemID) { runResendPartial(shared_from_this(), itemID); }

QCoro::Task<> MeetLiveCoordinator::runResendPartial(std::shared_ptr<MeetLiveCoordinator> self, QUuid itemID) {
  auto fetching = MeetingDatabase::shared().fetchItem(itemID);
  const MeetingDatabaseResult<std::optional<MeetItem>> fetched = co_await fetching;
  if (!fetched || !*fetched || !(*fetched)->live) co_return;
  const MeetLiveRecord& record = *(*fetched)->live;
  // Resending needs a finished record whose `complete` is explicitly false. An unset value ends
  // here just like true.
  if (record.phase != MeetLiveRecord::Phase::done || !record.complete || *record.complete) co_return;

  Telemetry::trackEvent(EventType::meetingPartialResend,
                        QVariantMap{{QStringLiteral("missing_count"), static_cast<qint64>(record.missing.size())}});
  auto falling = self->fallBackToClassic(itemID, QStringLiteral("resend_partial"), QStringLiteral("partial"));
  co_await falling;
}

// ---- The sessions' reports

QCoro::Task<> MeetLiveCoordinator::markProcessing(QUuid itemID) {
  auto fetching = MeetingDatabase::shared().fetchItem(itemID);
  const MeetingDatabaseResult<std::optional<MeetItem>> fetched = co_await fetching;
  if (!fetched || !*fetched) co_return;
  MeetItem item = **fetched;
  // An early exit on the status as read. The update below names the same two statuses again,
  // because the row can change between the read and the write.
  if (item.status != MeetItemStatus::recording && item.status != MeetItemStatus::mixing) co_return;

  item.status = MeetItemStatus::processing;
  // A row whose status moved on meanwhile is left alone; a failed write is
  // not the session's concern, the history view still refreshes.
  auto writing = MeetingDatabase::shared().update(
      std::move(item), QSet<MeetItemStatus>{MeetItemStatus::recording, MeetItemStatus::mixing});
  co_await writing;
  coordinatorPostHistoryChanged();
}

QCoro::Task<> MeetLiveCoordinator::failItem(QUuid itemID, QString reason) {
  // Taken out without abandoning: the caller is the session itself, or the
  // fallback that has already abandoned it.
  take(itemID);
  // onItemFinished is a member and is used after two waits, so the coordinator has to be held
  // until then.
  auto self = shared_from_this();
  auto fetching = MeetingDatabase::shared().fetchItem(itemID);
  const MeetingDatabaseResult<std::optional<MeetItem>> fetched = co_await fetching;
  if (!fetched || !*fetched) co_return;
  MeetItem item = **fetched;
  item.status = MeetItemStatus::failed;
  item.failureReason = reason;
  item.finishedAt = Clock::shared().now();

  auto writing = MeetingDatabase::shared().update(item);
  const MeetingDatabaseResult<bool> written = co_await writing;
  // History refresh, log line and onItemFinished follow a successful write only; a failed write or
  // one that reports false ends silently here.
  if (!written || !*written) co_return;
  coordinatorPostHistoryChanged();
  DiagnosticsLog::event(QStringLiteral("MEET_V2_FAIL id=") + upperUuidText(item.id) + QStringLiteral(" reason=") +
                            Log::field(reason),
                        DiagnosticsLog::Level::error);
  if (self->onItemFinished) self->onItemFinished(item);
}

// Drops the map's reference alone. A coroutine such as end() that holds its own copy lets the
// session run to its end.
void MeetLiveCoordinator::sessionEnded(const QUuid& itemID) { sessions_.remove(itemID); }

void MeetLiveCoordinator::itemFinished(const MeetItem& item) {
  if (onItemFinished) onItemFinished(item);
}

// ---- Sessions

std::shared_ptr<MeetLiveSession> MeetLiveCoordinator::makeResumed(const MeetItem& item,
                                                                  const MeetLiveRecord& record) const {
  // Made inside a shared pointer only, so this always names one.
  auto owner = std::const_pointer_cast<MeetLiveCoordinator>(shared_from_this());
  auto session = std::make_shared<MeetLiveSession>(item.id, std::nullopt, item.diarize, item.promptText, record, false,
                                                   api_, keeper_, std::weak_ptr<MeetLiveSessionOwner>(owner));
  session->waitWhileFull = finisher_.fullWait();
  return session;
}

// insert() would replace an existing entry, so callers check the map first, as runRetrySummary()
// and runResume() do.
std::shared_ptr<MeetLiveSession> MeetLiveCoordinator::restore(const MeetItem& item, const MeetLiveRecord& record) {
  auto session = makeResumed(item, record);
  sessions_.insert(item.id, session);
  return session;
}

// Looks up and removes in one step. A second call for the same id gets a null pointer, which is
// how two competing stops are told apart.
std::shared_ptr<MeetLiveSession> MeetLiveCoordinator::take(const QUuid& itemID) { return sessions_.take(itemID); }
