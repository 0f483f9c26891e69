/*
 * Winds a live session down once the call stops. end() halts the cut timer and the sender, cuts
 * the audio still owed, sends what is unsent, then asks the service through finishLoop() to close
 * the meeting. It goes on to collect the result or hands the item to the whole-file road. The
 * session's record is the shared state: its phase, reasons and piece flags carry decisions between
 * the steps, and it is persisted before the steps that depend on it. Since an await can let the
 * session be abandoned, isAbandoned is looked at again after many of them.
 */
#include "meetings/live/meet_live_session.h"

#include "core/diagnostics_log.h"
#include "core/uuid_text.h"
#include "meetings/chat/meet_live_summary_store.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/record/meet_item_finisher.h"
#include "meetings/service/meet_live_plan.h"
#include "meetings/service/meet_service_policy.h"
#include "meetings/store/meet_paths.h"
#include "platform/base/clock.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

using EndingLevel = DiagnosticsLog::Level;

// The wait a `processing` answer asks for: its own pace, else the meeting's,
// never below 100 ms; 500 ms when neither is known.
std::chrono::milliseconds endingProcessingWait(const std::optional<double>& pollMs,
                                               const std::optional<MeetLiveSettings>& settings) {
  double ms = 500;
  if (pollMs) {
    ms = std::max(*pollMs, 100.0);
  } else if (settings) {
    ms = std::max(settings->appPollMs, 100.0);
  }
  // The wait is worked out in milliseconds and passed on in seconds: a poll of 50 is raised to 100
  // and becomes 0.1 s.
  return MeetWorkWait::fromSeconds(MeetWait::clampedSeconds(ms / 1000.0));
}

}  // namespace

// The word for the MEET_V2_END log line. A fallback carries its reason along, so "finish_timeout"
// is logged as "fallback_finish_timeout".
QString MeetLiveSession::FinishOutcome::statusWord() const {
  if (kind == Kind::closing) return QStringLiteral("closing");
  if (kind == Kind::gone) return QStringLiteral("gone");
  return QStringLiteral("fallback_") + reason;
}

// Hands the item over through the coordinator, which is held weakly: once it is gone there is
// nobody to take the item, and this returns without doing anything. The owner takes the session
// out during the call, so `self` keeps it alive until the await is over.
QCoro::Task<> MeetLiveSession::fallBackToClassic(QString reason, QString where) {
  auto self = shared_from_this();
  const std::shared_ptr<MeetLiveSessionOwner> owner = coordinator.lock();
  if (!owner) co_return;
  auto handing = owner->fallBackToClassic(itemID, reason, where);
  co_await handing;
}

// Runs the whole ending in a fixed order: stop cutting and sending, cut the rest, drain, finish,
// collect. `finisher` is a plain reference held across many awaits, so it has to outlive them
// unless the session is abandoned by the time the mix would start.
QCoro::Task<> MeetLiveSession::end(double endSeconds, QDateTime callEndedAt, MeetItemFinisher& finisher) {
  auto self = shared_from_this();
  const QString id = upperUuidText(itemID);

  // Cleared before the first await: the cut timer and cutDuePieces() both check it, so no further
  // live piece is begun after this.
  isRecording = false;
  if (cutTimer) cutTimer->cancel();
  if (renewer) renewer->cancel();
  // A pass already in the middle of a piece is waited for. Otherwise it and the loop below could
  // pick the same next number and write the same output file. The local copy keeps the task alive
  // during the wait.
  if (const std::shared_ptr<MeetLiveTask> pass = cutting; pass && !pass->isFinished()) {
    auto cutDone = pass->finished();
    co_await cutDone;
  }
  // Taken out first: the loop lets go of `sender` when the cancel ends it.
  if (const std::shared_ptr<MeetLiveTask> sending = std::exchange(sender, nullptr)) sending->cancel();

  // Without an opened meeting and its settings there is nothing to finish live. A record that
  // holds no reason of its own is reported as "never_opened".
  if (MeetLiveEndPlan::atStop(record) != MeetLiveEndStep::finishLive || isAbandoned || !record.settings) {
    auto handing = fallBackToClassic(record.fallbackReason.value_or(QStringLiteral("never_opened")),
                                     QStringLiteral("stop"));
    co_await handing;
    co_return;
  }

  const std::chrono::milliseconds endStart = Clock::shared().monotonicNow();
  // A record that is already past `open` keeps the call end and length stored earlier; the
  // arguments do not overwrite them. Saving comes before the cuts, so the stored record already
  // says how much audio is owed.
  if (record.phase == MeetLiveRecord::Phase::open) {
    record.phase = MeetLiveRecord::Phase::ending;
    record.callEndedAt = callEndedAt;
    record.recordingSeconds = endSeconds;
    auto storing = persist();
    co_await storing;
  }

  if (const std::shared_ptr<MeetLiveSessionOwner> owner = coordinator.lock()) {
    auto marking = owner->markProcessing(itemID);
    co_await marking;
  }

  MeetLiveSummaryStore::shared().begin(itemID, record.callEndedAt.value_or(callEndedAt), false);

  // Cut what the recording still owes: the full pieces that fit, then the
  // tail marked last.
  const std::chrono::milliseconds cutStart = Clock::shared().monotonicNow();
  double leftoverSeconds = 0;
  // A piece marked last means the tail was cut before, and cutting again would add pieces after
  // the end.
  const auto hasLast = [this] {
    return std::any_of(record.chunks.begin(), record.chunks.end(), [](const MeetLiveChunk& c) { return c.isLast; });
  };
  if (record.phase == MeetLiveRecord::Phase::ending && !hasLast()) {
    while (!isAbandoned && record.settings) {
      const qint64 n = record.nextChunkNumber();
      const double recorded = record.recordingSeconds.value_or(endSeconds);
      const double chunkSeconds = record.settings->chunkSeconds;
      const double overlapSeconds = record.settings->overlapSeconds;
      // Without a usable piece length every "full piece" would fit forever.
      if (!(chunkSeconds > 0) || !std::isfinite(recorded)) break;
      // The meeting takes no piece past its limit, whatever length the
      // recording gives.
      if (const qint64 maxChunks = record.settings->maxChunks; maxChunks >= 1 && n >= maxChunks) {
        DiagnosticsLog::event(
            QStringLiteral("MEET_V2_LIMIT id=") + id + QStringLiteral(" chunks=") + QString::number(n),
            EndingLevel::warn);
        break;
      }
      // Numbers count from 0, so piece n ends at (n + 1) * chunkSeconds. With 60 s pieces and 150
      // s recorded, n = 0 and 1 fit (60 and 120), while n = 2 would need 180 and goes to the tail
      // below.
      if (static_cast<double>(n + 1) * chunkSeconds <= recorded) {
        // Passing false for `live` makes cut() take a short mix as it is: the recorder has
        // stopped, so waiting for more audio on disk would gain nothing.
        auto cuttingPiece =
            cut(n, MeetLiveChunkPlan::window(n, chunkSeconds, overlapSeconds), false, false);
        co_await cuttingPiece;
        // A cut records its piece, refused or not; one that did not cannot
        // be cut again by asking once more.
        if (record.nextChunkNumber() <= n) break;
        continue;
      }
      // No leftover means no tail is cut, and leftoverSeconds stays 0 for the log.
      if (const auto tail = MeetLiveChunkPlan::leftover(n, recorded, chunkSeconds, overlapSeconds)) {
        auto cuttingTail = cut(n, *tail, true, false);
        co_await cuttingTail;
        leftoverSeconds = tail->duration();
      }
      break;
    }
  }
  const qint64 cutMs = msSince(cutStart);
  // The full volume that held the cut may have refused the mark too.
  if (std::exchange(waitedForSpace, false)) {
    if (const std::shared_ptr<MeetLiveSessionOwner> owner = coordinator.lock()) {
      auto marking = owner->markProcessing(itemID);
      co_await marking;
    }
  }

  // One deadline covers both sending and finishing, so a slow drain leaves less time for
  // finishLoop().
  const QDateTime deadline = deadlineIn(MeetConfigStore::shared().current().liveUpload.finishMaxMinutes);
  const std::chrono::milliseconds sendStart = Clock::shared().monotonicNow();
  // The returned bool is not needed. A fallback shows in record.phase, and a drain that stopped on
  // the deadline or on abandonment is caught by the same checks at the top of finishLoop().
  auto draining = drain(deadline, stopping);
  co_await draining;
  const qint64 sendMs = msSince(sendStart);

  if (record.phase == MeetLiveRecord::Phase::fellBack) {
    auto handing = fallBackToClassic(record.fallbackReason.value_or(QStringLiteral("send_failed")),
                                     QStringLiteral("end"));
    co_await handing;
    co_return;
  }

  const std::chrono::milliseconds finishStart = Clock::shared().monotonicNow();
  auto finishing = finishLoop(deadline);
  const FinishOutcome outcome = co_await finishing;

  // Measured by the wall clock from the stored call end, which may come from before this run of
  // end(). The clock can be set back in between, hence the floor of 0.
  const qint64 sinceStopMs = record.callEndedAt
                                 ? std::max<qint64>(0, record.callEndedAt->msecsTo(Clock::shared().now()))
                                 : msSince(endStart);
  DiagnosticsLog::event(QStringLiteral("MEET_V2_END id=") + id + QStringLiteral(" leftover_s=") +
                            QString::asprintf("%.1f", leftoverSeconds) + QStringLiteral(" cut_ms=") +
                            QString::number(cutMs) + QStringLiteral(" send_ms=") + QString::number(sendMs) +
                            QStringLiteral(" finish_ms=") + QString::number(msSince(finishStart)) +
                            QStringLiteral(" since_stop_ms=") + QString::number(sinceStopMs) +
                            QStringLiteral(" chunks=") + QString::number(record.chunks.size()) +
                            QStringLiteral(" status=") + outcome.statusWord(),
                        EndingLevel::info);

  if (outcome.kind == FinishOutcome::Kind::closing) {
    // Stored before collecting, so the record shows that the service has accepted the end and no
    // more pieces are due.
    record.phase = MeetLiveRecord::Phase::closing;
    auto storing = persist();
    co_await storing;
    // Deleted, cancelled or handed back meanwhile: its audio is not ours to
    // keep, and the finisher may be gone with its owner.
    if (isAbandoned) co_return;
    // The task captures a copy of the id and not the session, so it does not keep the session
    // alive.
    const QUuid mixedItem = itemID;
    // Not a coroutine: the finisher is only touched here, as the task starts.
    keepAudio = MeetLiveTask::start([&finisher, mixedItem](std::shared_ptr<MeetWorkCancellation>) {
      return finisher.mixForKeeping(mixedItem, QStringLiteral("live"));
    });
    auto collecting = collect();
    // The third outcome, `gone`, has no branch: an abandoned session has nothing left to hand
    // over.
    co_await collecting;
  } else if (outcome.kind == FinishOutcome::Kind::fallback) {
    auto handing = fallBackToClassic(outcome.reason, QStringLiteral("finish"));
    co_await handing;
  }
}

// Asks the service to close the meeting until it agrees, refuses or the deadline passes. A
// `processing` answer means wait and ask again; a list of missing items means mark them unsent,
// drain and ask again. The deadline is checked at the top of a round, so a wait or request already
// under way can run past it.
QCoro::Task<MeetLiveSession::FinishOutcome> MeetLiveSession::finishLoop(QDateTime deadline) {
  auto self = shared_from_this();
  const QString id = upperUuidText(itemID);
  if (!record.meetingID) co_return FinishOutcome{FinishOutcome::Kind::fallback, QStringLiteral("never_opened")};
  const QString meetingID = *record.meetingID;
  bool giveUpMissing = false;

  while (true) {
    if (isAbandoned) co_return FinishOutcome{FinishOutcome::Kind::gone, {}};
    if (Clock::shared().now() > deadline) {
      co_return FinishOutcome{FinishOutcome::Kind::fallback, QStringLiteral("finish_timeout")};
    }

    // The request is built from one snapshot, so the piece count, length and call end belong
    // together even if the record changes during the await.
    const MeetLiveRecord copy = record;
    const qint64 chunks = copy.chunks.size();
    const double recordingSeconds = copy.recordingSeconds.value_or(0);
    const QDateTime callEnded = copy.callEndedAt.value_or(Clock::shared().now());
    const bool givingUp = giveUpMissing;
    auto attempt = withTicket<MeetLiveFinishResult>(
        [self, meetingID, chunks, recordingSeconds, callEnded, givingUp](MeetTicket ticket) {
          return self->api->finish(meetingID, chunks, recordingSeconds, callEnded, givingUp, ticket,
                                   self->stopping->http());
        });
    const MeetLiveResult<MeetLiveFinishResult> answer = co_await attempt;

    if (!answer) {
      const MeetLiveError& error = answer.error();
      using K = MeetLiveError::Kind;
      const K kind = error.kind();
      // The meeting is already in the state this call asks for, so this error counts as success.
      if (kind == K::alreadyClosing) co_return FinishOutcome{FinishOutcome::Kind::closing, {}};
      if (kind == K::unavailable || kind == K::rateLimited || kind == K::meetingGone || kind == K::chunkRefused ||
          kind == K::refused) {
        co_return FinishOutcome{FinishOutcome::Kind::fallback, QStringLiteral("finish_") + error.logCode()};
      }
      // Other errors are retried with no count of tries; the deadline or abandonment at the top of
      // the loop bounds them.
      auto waiting = waitBeforeRetry(kind == K::offline, stopping);
      co_await waiting;
      continue;
    }

    const MeetLiveFinishResult& result = *answer;
    if (result.kind == MeetLiveFinishResult::Kind::closing) co_return FinishOutcome{FinishOutcome::Kind::closing, {}};
    if (result.kind == MeetLiveFinishResult::Kind::failed) {
      co_return FinishOutcome{FinishOutcome::Kind::fallback, QStringLiteral("finish_") + result.reason};
    }
    if (result.kind == MeetLiveFinishResult::Kind::processing) {
      auto sleeping = MeetWorkWait::sleep(endingProcessingWait(result.pollMs, record.settings), stopping);
      co_await sleeping;
      continue;
    }

    // The service misses pieces or notices: send again what is still here,
    // give up the rest.
    DiagnosticsLog::event(QStringLiteral("MEET_V2_MISSING id=") + id + QStringLiteral(" chunks=") +
                              QString::number(result.chunks.size()) + QStringLiteral(" notices=") +
                              QString::number(result.notices.size()) + QStringLiteral(" give_up=") +
                              flag(givingUp),
                          EndingLevel::warn);
    // Set when something asked for cannot be sent again, which makes the next request tell the
    // service to give it up.
    bool lost = false;
    for (const qint64 number : result.chunks) {
      std::optional<MeetLiveChunk> piece = record.chunk(number);
      // Only pieces of the record have files; a number from the service
      // never names a path by itself.
      if (!piece || piece->refusedReason) {
        lost = true;
        continue;
      }
      // The path takes an int, so the range is checked before the cast: 4294967297 would turn into
      // 1 and name another piece's file.
      if (number < 0 || number > std::numeric_limits<int>::max() ||
          !QFile::exists(MeetPaths::liveChunk(itemID, static_cast<int>(number)))) {
        lost = true;
        continue;
      }
      // The cached link is dropped so that send() asks for a new one. `noticed` is left alone, so
      // just the upload is repeated unless the number is also among the notices.
      links.remove(number);
      piece->uploaded = false;
      record.upsert(*piece);
    }
    for (const qint64 number : result.notices) {
      std::optional<MeetLiveChunk> piece = record.chunk(number);
      if (!piece || piece->refusedReason) {
        lost = true;
        continue;
      }
      // A notice needs no file, so none is looked for. If `uploaded` is still set, send() skips
      // the link and the upload and repeats the notice alone.
      piece->noticed = false;
      record.upsert(*piece);
    }
    auto storing = persist();
    co_await storing;
    auto draining = drain(deadline, stopping);
    co_await draining;
    if (record.phase == MeetLiveRecord::Phase::fellBack) {
      co_return FinishOutcome{FinishOutcome::Kind::fallback,
                              record.fallbackReason.value_or(QStringLiteral("send_failed"))};
    }
    // Never goes back to false within this loop. Pieces still unsent after the drain count as well
    // as lost ones, so the service is not asked to wait for them again.
    if (lost || !record.unsentChunks().isEmpty()) giveUpMissing = true;
  }
}

// Tells cut() whether a failed mix is worth another try. It is true just when a wait handler is
// set, it reports room and the session was not abandoned meanwhile; on false, cut() stores the
// piece as "cut_failed". A successful wait sets waitedForSpace, which makes end() mark the item as
// processing once more.
QCoro::Task<bool> MeetLiveSession::roomAfterFailure(QString source) {
  auto self = shared_from_this();
  if (!waitWhileFull || isAbandoned) co_return false;
  auto waiting = waitWhileFull(itemID, std::move(source));
  const bool room = co_await waiting;
  if (!room || isAbandoned) co_return false;
  waitedForSpace = true;
  co_return true;
}

// Abandons locally before the first await, so the session's loops can stop even if the service is
// slow to answer. A meeting that was never opened has no id and needs no call.
QCoro::Task<> MeetLiveSession::cancel() {
  auto self = shared_from_this();
  abandon(QStringLiteral("cancelled"));
  if (!record.meetingID) co_return;
  auto cancelling = cancelOnServer(*record.meetingID);
  co_await cancelling;
}

// Returns at once when no mix was started. It waits without cancelling the mix or reporting how it
// went.
QCoro::Task<> MeetLiveSession::waitForKeptAudio() {
  auto self = shared_from_this();
  const std::shared_ptr<MeetLiveTask> mixing = keepAudio;
  if (!mixing) co_return;
  auto done = mixing->finished();
  co_await done;
}
