/*
 * Opens a meeting on the service while its recording runs, renews the ticket, and holds the
 * storing, waiting and stopping steps the rest of the session uses. start() launches two
 * coroutines nobody awaits: one stores the record, the other, openLoop, tries until the service
 * accepts, refuses for good or the session stops. An accepted meeting is stored before onAccepted
 * runs, and the renewal loop and cut timer begin after that. The loops coordinate through
 * isRecording, isAbandoned and the record, which may change during an await. abandon() is final:
 * it sets the flags first, then cancels the tokens.
 */
#include "meetings/live/meet_live_session.h"

#include "core/diagnostics_log.h"
#include "core/event_type.h"
#include "core/telemetry.h"
#include "core/uuid_text.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/service/meet_live_plan.h"
#include "meetings/service/meet_network_watcher.h"
#include "meetings/service/meet_service_policy.h"
#include "meetings/store/meeting_database.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"

#include <QVariantMap>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>

namespace {

QString liveSessionIDText(const QUuid& id) { return upperUuidText(id); }

// The fraction is cut toward zero, so 2.9 gives "2" and -2.9 gives "-2". NaN and the infinities
// give "0", while 1e300 is held at the bound.
QString liveSessionWhole(double value) {
  // Stored records may hold any finite number; the cast needs it in range.
  constexpr double bound = 9e15;
  return QString::number(std::isfinite(value) ? static_cast<qint64>(std::trunc(std::clamp(value, -bound, bound))) : 0);
}

}  // namespace

// Nothing can be launched from here: shared_from_this() works only once a shared pointer owns the
// object, so start() has to be a separate call.
MeetLiveSession::MeetLiveSession(QUuid itemID, std::optional<std::chrono::milliseconds> sessionStart, bool diarize,
                                 std::optional<QString> prompt, MeetLiveRecord record, bool isRecording,
                                 std::shared_ptr<MeetLiveMeetingAPI> api, std::shared_ptr<MeetTicketKeeper> keeper,
                                 std::weak_ptr<MeetLiveSessionOwner> coordinator)
    : itemID(itemID),
      sessionStart(sessionStart),
      diarize(diarize),
      prompt(std::move(prompt)),
      api(std::move(api)),
      keeper(std::move(keeper)),
      coordinator(std::move(coordinator)),
      record(std::move(record)),
      isRecording(isRecording) {}

void MeetLiveSession::start() {
  // A QCoro task runs as soon as it is called and goes on after its returned Task is dropped. The
  // record is therefore handed to the database before openLoop takes its first step, and each
  // coroutine holds the session through its own shared pointer.
  runPersistOnce(shared_from_this());
  opener = std::make_shared<MeetWorkCancellation>();
  openLoop(shared_from_this(), opener);
}

QCoro::Task<> MeetLiveSession::runPersistOnce(std::shared_ptr<MeetLiveSession> self) {
  auto storing = self->persist();
  co_await storing;
}

QCoro::Task<> MeetLiveSession::persist() {
  if (isAbandoned) co_return;
  auto self = shared_from_this();
  auto writing = MeetingDatabase::shared().setLive(itemID, record);
  const MeetingDatabaseResult<bool> written = co_await writing;
  if (!written) {
    DiagnosticsLog::event(QStringLiteral("MEET_PERSIST_FAIL id=") + liveSessionIDText(itemID) +
                              QStringLiteral(" stage=live"),
                          DiagnosticsLog::Level::error);
    co_return;
  }
  if (!*written) abandon(QStringLiteral("row_gone"));
}

// A ticket the keeper reports as expired counts as transient, so openLoop tries again. Kinds not
// named here become refusals with their log code as the reason, and openLoop treats those as
// final.
MeetLiveError MeetLiveSession::liveError(const MeetAPIError& error) {
  using K = MeetAPIError::Kind;
  const K kind = error.kind();
  if (kind == K::offline) return MeetLiveError::offline();
  if (kind == K::transient || kind == K::ticketExpired) return MeetLiveError::transient();
  if (kind == K::refused) return MeetLiveError::refused(error.reason());
  return MeetLiveError::refused(error.logCode());
}

QCoro::Task<MeetLiveResult<MeetTicket>> MeetLiveSession::ticketForOpen() {
  auto self = shared_from_this();
  auto fetching = keeper->fresh();
  const MeetAPIResult<MeetTicket> ticket = co_await fetching;
  if (!ticket) co_return std::unexpected(liveError(ticket.error()));
  co_return *ticket;
}

QCoro::Task<MeetLiveResult<MeetTicket>> MeetLiveSession::heldTicket() {
  auto self = shared_from_this();
  const double margin = MeetConfigStore::shared().current().liveUpload.ticketRenewMarginSeconds;
  auto fetching = keeper->current(margin);
  const MeetAPIResult<MeetTicket> ticket = co_await fetching;
  if (!ticket) co_return std::unexpected(liveError(ticket.error()));
  co_return *ticket;
}

QCoro::Task<> MeetLiveSession::openLoop(std::shared_ptr<MeetLiveSession> self,
                                        std::shared_ptr<MeetWorkCancellation> task) {
  const std::chrono::milliseconds loopStart = Clock::shared().monotonicNow();
  bool late = false;
  const QString id = liveSessionIDText(self->itemID);
  while (true) {
    if (!self->isRecording || self->isAbandoned || self->record.meetingID || task->isCancelled()) co_return;

    const std::chrono::milliseconds attemptStart = Clock::shared().monotonicNow();
    auto ticketing = self->ticketForOpen();
    const MeetLiveResult<MeetTicket> ticket = co_await ticketing;
    const qint64 ticketMs = self->msSince(attemptStart);

    MeetLiveResult<MeetLiveOpenResult> opened = std::unexpected(MeetLiveError::transient());
    if (ticket) {
      auto opening = self->api->open(*ticket, self->diarize, self->prompt, task->http());
      opened = co_await opening;
    } else {
      opened = std::unexpected(ticket.error());
    }

    if (opened) {
      // The recording stopped or was abandoned during the call, yet the service now has a meeting.
      // Its id never reached the record, so no later step would know of it; it is cancelled here.
      if (!self->isRecording || self->isAbandoned) {
        auto cancelling = self->cancelOnServer(opened->meetingID);
        co_await cancelling;
        co_return;
      }
      // Id, settings and phase are set together before persist(), because a session resumed later
      // can go only by what the row holds. The link that came with the answer is filed under piece
      // 0.
      self->record.meetingID = opened->meetingID;
      self->record.settings = opened->settings;
      self->record.phase = MeetLiveRecord::Phase::open;
      if (opened->firstLink) self->links.insert(0, *opened->firstLink);
      auto storing = self->persist();
      co_await storing;

      const qint64 ms = self->msSince(loopStart);
      const MeetLiveSettings& settings = opened->settings;
      DiagnosticsLog::event(QStringLiteral("MEET_V2_OPEN id=") + id + QStringLiteral(" ok=1 ms=") +
                                QString::number(ms) + QStringLiteral(" ticket_ms=") + QString::number(ticketMs) +
                                QStringLiteral(" late=") + self->flag(late) +
                                QStringLiteral(" chunk_s=") + liveSessionWhole(settings.chunkSeconds) +
                                QStringLiteral(" overlap_s=") + liveSessionWhole(settings.overlapSeconds) +
                                QStringLiteral(" poll_ms=") + liveSessionWhole(settings.appPollMs),
                            DiagnosticsLog::Level::info);
      Telemetry::trackEvent(EventType::meetingLiveOpened,
                            QVariantMap{{QStringLiteral("ms"), ms}, {QStringLiteral("late"), late}});
      if (self->onAccepted) self->onAccepted();
      // The callback may have stopped the session.
      if (self->isRecording && !self->isAbandoned) {
        self->renewer = std::make_shared<MeetWorkCancellation>();
        renewLoop(self, self->renewer);
        self->scheduleCuts();
      }
      co_return;
    }

    const MeetLiveError error = opened.error();
    const MeetLiveError::Kind kind = error.kind();
    // These two kinds are retried without a limit on attempts, until recording ends, the session
    // is abandoned or the token is cancelled. A success after such a failure is logged with
    // late=1.
    if (kind == MeetLiveError::Kind::offline || kind == MeetLiveError::Kind::transient) {
      DiagnosticsLog::event(QStringLiteral("MEET_V2_OPEN id=") + id + QStringLiteral(" ok=0 reason=") +
                                Log::field(error.logCode()) + QStringLiteral(" retry=1"),
                            DiagnosticsLog::Level::warn);
      auto waiting = self->waitBeforeRetry(kind == MeetLiveError::Kind::offline, task);
      co_await waiting;
      if (!self->isRecording) co_return;
      late = true;
      continue;
    }

    // The session may have been abandoned while the call ran; its record
    // is then no longer ours to change.
    if (self->isAbandoned) co_return;
    const QString reason = error.logCode();
    DiagnosticsLog::event(QStringLiteral("MEET_V2_OPEN id=") + id + QStringLiteral(" ok=0 reason=") + Log::field(reason) +
                              QStringLiteral(" retry=0"),
                          DiagnosticsLog::Level::warn);
    // A final refusal with reason "quota" is stored as "open_quota". The recording goes on: only
    // the record's phase changes, isRecording does not.
    self->record.phase = MeetLiveRecord::Phase::fellBack;
    self->record.fallbackReason = QStringLiteral("open_") + reason;
    auto storing = self->persist();
    co_await storing;
    Telemetry::trackEvent(EventType::meetingLiveFallback,
                          QVariantMap{{QStringLiteral("reason"), reason}, {QStringLiteral("where"), QStringLiteral("open")}});
    co_return;
  }
}

// Asking the keeper with the margin is what renews the ticket. This loop uses the ticket just for
// its expiry time; service calls get theirs through heldTicket(). A failed fetch does not end the
// loop, it is repeated after the retry delay.
QCoro::Task<> MeetLiveSession::renewLoop(std::shared_ptr<MeetLiveSession> self,
                                         std::shared_ptr<MeetWorkCancellation> task) {
  while (self->isRecording && !self->isAbandoned && !task->isCancelled()) {
    const MeetConfigSnapshot& config = MeetConfigStore::shared().current();
    const double margin = config.liveUpload.ticketRenewMarginSeconds;
    const double delay = config.retry.delaySeconds;
    auto fetching = self->keeper->current(margin);
    const MeetAPIResult<MeetTicket> ticket = co_await fetching;
    double seconds = std::max(1.0, delay);
    if (ticket) {
      const double untilExpiry = Clock::shared().now().msecsTo(ticket->expiresAt) / 1000.0;
      // With 600 s left, a margin of 120 and a delay of 5, the next look comes after 480 s. With
      // 60 s left the difference is -60, so the delay of 5 applies.
      seconds = std::max(1.0, std::max(delay, untilExpiry - margin));
    }
    // std::max keeps its first argument when the second is NaN, so a NaN delay has already become
    // 1 above. An infinite value gets through and is caught here.
    if (!std::isfinite(seconds)) seconds = 1;
    auto sleeping = MeetWorkWait::sleep(MeetWorkWait::fromSeconds(seconds), task);
    co_await sleeping;
  }
}

QCoro::Task<> MeetLiveSession::waitBeforeRetry(bool offline, std::shared_ptr<MeetWorkCancellation> task) {
  auto self = shared_from_this();
  double delay = MeetConfigStore::shared().current().retry.delaySeconds;
  // Both odd values would break the counted wait below: an infinite delay would never run out, and
  // NaN would make the loop condition false at once, so nothing would be waited.
  if (!std::isfinite(delay)) delay = 1;
  if (offline) {
    // The path may read online while the request failed as offline (a
    // transient failure of the network stack): the first second is waited
    // in any case, so such a failure is never resent back to back.
    const double steps = std::ceil(std::max(delay, 1.0));
    // One-second steps let a returning network cut the wait short. A delay of 2.5 allows 3 steps,
    // but if the path is back after the first, the wait ends there.
    for (double step = 0; step < steps; ++step) {
      if (task && task->isCancelled()) co_return;
      if (step > 0 && MeetNetworkWatcher::pathState() == MeetPathState::satisfied) co_return;
      auto sleeping = MeetWorkWait::sleep(std::chrono::seconds(1), task);
      co_await sleeping;
    }
    co_return;
  }
  // Never under a second: after stop the service's pace may be 0 (absent)
  // or a few milliseconds, which would resend a failing call back to back.
  double seconds = std::max(delay, 1.0);
  // Once recording has stopped, the pace follows the meeting's own poll interval: 3000 ms gives 3
  // s, 500 ms is raised to 1 s.
  if (!isRecording) {
    seconds = record.settings ? std::max(record.settings->appPollMs / 1000.0, 1.0) : 1.0;
    if (!std::isfinite(seconds)) seconds = 1.0;
  }
  auto sleeping = MeetWorkWait::sleep(MeetWorkWait::fromSeconds(seconds), task);
  co_await sleeping;
}

QCoro::Task<> MeetLiveSession::cancelOnServer(QString meetingID) {
  auto self = shared_from_this();
  // No cancellation token goes with this request, so it can still be made after abandon() has
  // cancelled the others. The lambda holds its own copies because withTicket() may call it a
  // second time.
  auto calling = withTicket<void>([self, meetingID](MeetTicket ticket) { return self->api->cancel(meetingID, ticket); });
  const MeetLiveResult<void> cancelled = co_await calling;
  const QString id = liveSessionIDText(itemID);
  if (cancelled) {
    DiagnosticsLog::event(QStringLiteral("MEET_V2_CANCEL id=") + id + QStringLiteral(" ok=1"),
                          DiagnosticsLog::Level::info);
  } else {
    DiagnosticsLog::event(QStringLiteral("MEET_V2_CANCEL id=") + id + QStringLiteral(" ok=0 reason=") +
                              Log::field(cancelled.error().logCode()),
                          DiagnosticsLog::Level::warn);
  }
}

void MeetLiveSession::cancelTask(const std::shared_ptr<MeetWorkCancellation>& task) {
  if (task) task->cancel();
}

void MeetLiveSession::abandon(const QString& reason) {
  if (isAbandoned) return;
  // Set before the cancels below, since a cancelled wait can resume its coroutine inside cancel(),
  // and that coroutine must already find the session ended. From here on persist() writes nothing.
  isAbandoned = true;
  isRecording = false;
  cancelTask(cutTimer);
  cancelTask(renewer);
  // Held here: a call under way ends inside the cancel, and the loop with
  // it, which lets go of `sender` while its cancel still runs.
  if (const std::shared_ptr<MeetLiveTask> sending = sender) sending->cancel();
  cancelTask(opener);
  stopping->cancel();
  DiagnosticsLog::event(QStringLiteral("MEET_V2_ABANDON id=") + liveSessionIDText(itemID) + QStringLiteral(" reason=") +
                            Log::field(reason),
                        DiagnosticsLog::Level::info);
}

// The opener is left alone: an open under way runs to its answer, and openLoop, finding
// isRecording false, then cancels that meeting on the service.
void MeetLiveSession::pauseForPark() {
  isRecording = false;
  cancelTask(cutTimer);
  cancelTask(renewer);
}

qint64 MeetLiveSession::msSince(std::chrono::milliseconds start) {
  return std::max<qint64>(0, (Clock::shared().monotonicNow() - start).count());
}

QDateTime MeetLiveSession::deadlineIn(double minutes) {
  const double seconds = MeetWait::clampedSeconds(minutes * 60.0);
  return Clock::shared().now().addMSecs(static_cast<qint64>(std::llround(seconds * 1000.0)));
}

double MeetLiveSession::elapsed() const {
  if (!sessionStart) return 0;
  // A start ahead of the clock reads as no time rather than wrapping around.
  return static_cast<double>(msSince(*sessionStart)) / 1000.0;
}

// Judges the record as it stands now, so the answer can change while the meeting goes on.
bool MeetLiveSession::willFinishLive() const {
  return !isAbandoned && MeetLiveEndPlan::atStop(record) == MeetLiveEndStep::finishLive;
}
