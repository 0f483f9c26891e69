/*
 * Follows a closing meeting until its result is in the item, and can later ask again for a summary
 * that was missing. collect() polls and feeds partial text to the live summary store; a done
 * answer goes to writeDone(), a failed one to the whole-file road, and a lost meeting or passed
 * deadline fails the item. writeDone() saves the item before marking the record done, so an
 * unsaved result can be collected again. retrySummary() has its own polling loop and changes just
 * the item's summary and title. Abandoning the session cancels the reads and pauses through the
 * stopping token.
 */
#include "meetings/live/meet_live_session.h"

#include "core/diagnostics_log.h"
#include "core/event_type.h"
#include "core/notification_names.h"
#include "core/telemetry.h"
#include "core/uuid_text.h"
#include "meetings/chat/meet_live_summary_store.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/service/meet_result_parser.h"
#include "meetings/service/meet_result_writer.h"
#include "meetings/service/meet_service_policy.h"
#include "meetings/store/meeting_database.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/notification_center.h"

#include <QVariantMap>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>

namespace {

using CollectingLevel = DiagnosticsLog::Level;

// A wait of `ms` milliseconds, never below 100.
std::chrono::milliseconds collectingPace(double ms) {
  return MeetWorkWait::fromSeconds(MeetWait::clampedSeconds(std::max(ms, 100.0) / 1000.0));
}

// Uses wall-clock time because the start can come from a stored record, and a monotonic reading
// from an earlier run could not be compared. The result is negative if the clock was set back.
qint64 collectingMsFrom(const QDateTime& start) { return start.msecsTo(Clock::shared().now()); }

void collectingHistoryChanged() {
  NotificationCenter::defaultCenter().post(NotificationName::meetingHistoryDidChange);
}

}  // namespace

QCoro::Task<> MeetLiveSession::collect() {
  auto self = shared_from_this();
  if (!record.meetingID) co_return;
  const QString id = upperUuidText(itemID);
  const QString meetingID = *record.meetingID;
  // Looked up at each use: a shared instance may be replaced across an await.
  const auto store = []() -> MeetLiveSummaryStore& { return MeetLiveSummaryStore::shared(); };

  // A resumed meeting keeps its stored call end, so logged times count from the real stop. Without
  // one they count from now.
  const QDateTime started = record.callEndedAt.value_or(Clock::shared().now());
  // An entry that already exists is kept rather than begun anew.
  if (!store().entry(itemID)) store().begin(itemID, started, false);

  // The span starts with this call, not with the end of the recording, so a resumed meeting gets
  // all of it again.
  const QDateTime deadline = deadlineIn(MeetConfigStore::shared().current().upload.pollTimeoutMinutes);
  bool wantTranscript = false;
  bool firstWordsLogged = false;
  qint64 polls = 0;
  if (isAbandoned) co_return;

  while (true) {
    // Read on every pass, so a deleted item ends the polling before another request is made. A
    // fetch that fails is treated like a missing row.
    auto fetching = MeetingDatabase::shared().fetchItem(itemID);
    const MeetingDatabaseResult<std::optional<MeetItem>> row = co_await fetching;
    if (!row || !*row) {
      abandon(QStringLiteral("row_gone"));
      co_return;
    }
    // Checked before the read, so an answer to a request begun in time is still used when it
    // arrives past the deadline.
    if (Clock::shared().now() > deadline) {
      if (const std::shared_ptr<MeetLiveSessionOwner> owner = coordinator.lock()) {
        auto failing = owner->failItem(itemID, MeetRetryPolicy::pollTimedOut);
        co_await failing;
      }
      store().end(itemID);
      co_return;
    }

    ++polls;
    const double defaultPoll = record.settings ? record.settings->appPollMs : 500.0;
    // Fixed for this pass: withTicket() may call the lambda twice, and both calls must ask for the
    // same thing.
    const bool asking = wantTranscript;
    auto reading = withTicket<MeetLiveReadResult>([self, meetingID, asking](MeetTicket ticket) {
      return self->api->read(meetingID, asking, ticket, self->stopping->http());
    });
    const MeetLiveResult<MeetLiveReadResult> answer = co_await reading;

    std::chrono::milliseconds pause = collectingPace(defaultPoll);
    if (!answer) {
      // Of the errors, a gone meeting alone ends collecting here. Offline waits for the network on
      // top of the usual pause; the others, refusals included, are followed by another read until
      // the deadline.
      const MeetLiveError::Kind kind = answer.error().kind();
      if (kind == MeetLiveError::Kind::meetingGone) {
        store().end(itemID);
        if (const std::shared_ptr<MeetLiveSessionOwner> owner = coordinator.lock()) {
          auto failing = owner->failItem(itemID, MeetResultParser::expiredReason);
          co_await failing;
        }
        co_return;
      }
      if (kind == MeetLiveError::Kind::offline) {
        auto waiting = waitBeforeRetry(true, stopping);
        co_await waiting;
      }
    } else if (answer->kind == MeetLiveReadResult::Kind::done && answer->done) {
      // A done answer without its content does not get here: it matches no branch and is read
      // again after the pause.
      auto writing = writeDone(*answer->done, started);
      co_await writing;
      co_return;
    } else if (answer->kind == MeetLiveReadResult::Kind::failed) {
      store().end(itemID);
      auto handing = fallBackToClassic(QStringLiteral("read_") + answer->reason, QStringLiteral("read"));
      co_await handing;
      co_return;
    } else if (answer->kind == MeetLiveReadResult::Kind::closing) {
      const MeetLiveReadResult& closing = *answer;
      const qint64 summaryTry = closing.summaryTry;
      store().update(itemID, closing.summarySoFar, summaryTry);
      if (closing.transcript && store().needsTranscript(itemID, summaryTry)) {
        store().setTranscript(itemID, *closing.transcript, summaryTry);
        const qint64 ms = collectingMsFrom(started);
        // A later summary try can bring a transcript again and is logged again, but the figure
        // sent with the final telemetry stays that of the first arrival.
        if (!transcriptMsFromStop) transcriptMsFromStop = ms;
        DiagnosticsLog::event(QStringLiteral("MEET_V2_TRANSCRIPT_EARLY id=") + id + QStringLiteral(" ms_from_stop=") +
                                  QString::number(ms) + QStringLiteral(" polls=") + QString::number(polls) +
                                  QStringLiteral(" lines=") +
                                  QString::number(closing.transcript->utterances.size()) + QStringLiteral(" try=") +
                                  QString::number(summaryTry),
                              CollectingLevel::info);
      }
      // The transcript takes two reads: one answer says it is ready, and the next read, made with
      // asking set, can bring it. It is requested only while the store lacks it for this summary
      // try.
      wantTranscript = closing.transcriptReady && store().needsTranscript(itemID, summaryTry);
      if (closing.summarySoFar && !firstWordsLogged) {
        const qint64 ms = collectingMsFrom(started);
        DiagnosticsLog::event(QStringLiteral("MEET_V2_FIRST_WORDS id=") + id + QStringLiteral(" ms_from_stop=") +
                                  QString::number(ms) + QStringLiteral(" polls=") + QString::number(polls) +
                                  QStringLiteral(" try=") + QString::number(summaryTry),
                              CollectingLevel::info);
        // Length of the last piece in whole seconds, 42.7 giving 42, or 0 when no piece is marked
        // last. The finite check matters because casting NaN or infinity to an integer is
        // undefined.
        qint64 leftoverWhole = 0;
        for (const MeetLiveChunk& piece : record.chunks) {
          if (piece.isLast && std::isfinite(piece.durationSeconds)) {
            leftoverWhole = static_cast<qint64>(std::trunc(piece.durationSeconds));
          }
        }
        Telemetry::trackEvent(EventType::meetingLiveFirstWords,
                              QVariantMap{{QStringLiteral("ms_from_stop"), ms},
                                          {QStringLiteral("chunks"), static_cast<qint64>(record.chunks.size())},
                                          {QStringLiteral("leftover_s"), leftoverWhole}});
        firstWordsLogged = true;
      }
      // The service can set the pace of the next read, within the 100 ms floor: a wish for 40
      // still waits 100.
      pause = collectingPace(closing.pollMs.value_or(defaultPoll));
    }

    auto sleeping = MeetWorkWait::sleep(pause, stopping);
    co_await sleeping;
    // Abandoning cuts the sleep short, so the flag is checked before the loop touches the row or
    // the service again.
    if (isAbandoned) co_return;
  }
}

// Takes the result by value: it then lives in the coroutine itself, and the pointer taken from it
// below does not depend on the caller's answer.
QCoro::Task<> MeetLiveSession::writeDone(MeetLiveDone done, QDateTime callEnded) {
  auto self = shared_from_this();
  const QString id = upperUuidText(itemID);

  if (const std::shared_ptr<MeetLiveTask> mixing = keepAudio) {
    auto mixed = mixing->finished();
    co_await mixed;
  }
  // Abandoned while the audio was mixed: the item is no longer ours to write.
  if (isAbandoned) co_return;

  // Fetched only after the mix has ended, so the item written back starts from the row as it is
  // then and not from a copy made before the wait.
  auto fetching = MeetingDatabase::shared().fetchItem(itemID);
  const MeetingDatabaseResult<std::optional<MeetItem>> row = co_await fetching;
  if (!row || !*row) {
    abandon(QStringLiteral("row_gone"));
    co_return;
  }
  MeetItem item = **row;
  const QDateTime now = Clock::shared().now();
  if (const MeetJobResult* result = done.content.result()) {
    const bool empty = MeetResultWriter::apply(*result, item, now);
    // Has to follow apply(), so that no summary it set remains when the service reports the
    // summary missing.
    if (done.summaryMissing) item.summary = std::nullopt;
    if (empty) DiagnosticsLog::event(QStringLiteral("MEET_RESULT_EMPTY id=") + id, CollectingLevel::warn);
  } else {
    // A done answer can also carry a failed job. The item is then stored as failed, with a general
    // reason if the service gave none, and passes through the same saving steps.
    const QString reason = done.content.reason();
    item.status = MeetItemStatus::failed;
    item.failureReason = reason.isEmpty() ? MeetResultParser::jobFailedReason : reason;
    item.finishedAt = now;
  }

  auto writing = MeetingDatabase::shared().update(item);
  MeetingDatabaseResult<bool> written = co_await writing;
  // A full volume refuses the result: it is written once there is room.
  while (!written) {
    auto waiting = roomAfterFailure(QStringLiteral("live_result"));
    if (const bool room = co_await waiting; !room) break;
    auto again = MeetingDatabase::shared().update(item);
    written = co_await again;
  }
  // An error left after the wait for room was given up and a plain false both count as not saved;
  // only errors were retried above.
  const bool saved = written.value_or(false);
  // A result that did not reach the row leaves the record closing, so the
  // next launch collects it again instead of finding a done item without it.
  if (saved) {
    record.phase = MeetLiveRecord::Phase::done;
    record.complete = done.complete;
    record.missing = done.missing;
    record.summaryMissing = done.summaryMissing;
  }
  auto storing = persist();
  co_await storing;
  collectingHistoryChanged();
  MeetLiveSummaryStore::shared().end(itemID);

  const qint64 ms = collectingMsFrom(callEnded);
  DiagnosticsLog::event(QStringLiteral("MEET_V2_DONE id=") + id + QStringLiteral(" complete=") +
                            flag(done.complete) + QStringLiteral(" missing=") +
                            QString::number(done.missing.size()) + QStringLiteral(" summary_missing=") +
                            flag(done.summaryMissing) + QStringLiteral(" ms_from_stop=") +
                            QString::number(ms) + QStringLiteral(" saved=") + flag(saved),
                        CollectingLevel::info);
  // A transcript time of -1 means that no early transcript arrived during this session.
  Telemetry::trackEvent(EventType::meetingLiveDone,
                        QVariantMap{{QStringLiteral("complete"), done.complete},
                                    {QStringLiteral("missing_count"), static_cast<qint64>(done.missing.size())},
                                    {QStringLiteral("summary_missing"), done.summaryMissing},
                                    {QStringLiteral("ms_from_stop"), ms},
                                    {QStringLiteral("transcript_ms_from_stop"), transcriptMsFromStop.value_or(-1)}});

  // itemFinished is called for a saved item even if its status is failed, while sessionEnded
  // follows whether or not it was saved. The owner is looked up separately for the two calls, as
  // it may be gone by the second.
  if (const std::shared_ptr<MeetLiveSessionOwner> owner = coordinator.lock()) {
    if (saved) owner->itemFinished(item);
  }
  if (const std::shared_ptr<MeetLiveSessionOwner> owner = coordinator.lock()) owner->sessionEnded(itemID);
}

// Works only for a record that has a meeting id and is marked as missing its summary; otherwise it
// returns before the live entry is begun.
QCoro::Task<> MeetLiveSession::retrySummary() {
  auto self = shared_from_this();
  if (!record.meetingID || !record.summaryMissing) co_return;
  const QString id = upperUuidText(itemID);
  const QString meetingID = *record.meetingID;
  // Looked up at each use: a shared instance may be replaced across an await.
  const auto store = []() -> MeetLiveSummaryStore& { return MeetLiveSummaryStore::shared(); };
  store().begin(itemID, Clock::shared().now(), true);

  auto asking = withTicket<qint64>(
      [self, meetingID](MeetTicket ticket) { return self->api->summaryAgain(meetingID, ticket, self->stopping->http()); });
  const MeetLiveResult<qint64> started = co_await asking;
  if (!started) {
    const MeetLiveError& error = started.error();
    // These two answers are taken as final and the block is stored with the record. After an
    // offline or transient error it stays unset.
    if (error.kind() == MeetLiveError::Kind::refused || error.kind() == MeetLiveError::Kind::meetingGone) {
      record.summaryRetryBlocked = true;
      auto storing = persist();
      co_await storing;
    }
    const QString reason = error.logCode();
    Telemetry::trackEvent(EventType::meetingSummaryRetry, QVariantMap{{QStringLiteral("result"), reason}});
    DiagnosticsLog::event(QStringLiteral("MEET_V2_SUMMARY_RETRY id=") + id + QStringLiteral(" ok=0 reason=") + Log::field(reason),
                          CollectingLevel::warn);
    collectingHistoryChanged();
    store().end(itemID);
    co_return;
  }

  const QDateTime deadline = deadlineIn(MeetConfigStore::shared().current().liveUpload.finishMaxMinutes);
  while (true) {
    // Running out of time is silent: no event is sent and summaryMissing stays true, so a later
    // call can try again.
    if (Clock::shared().now() >= deadline || isAbandoned) {
      store().end(itemID);
      co_return;
    }
    const std::chrono::milliseconds pause =
        record.settings ? collectingPace(record.settings->appPollMs) : std::chrono::milliseconds(500);
    auto sleeping = MeetWorkWait::sleep(pause, stopping);
    co_await sleeping;

    auto reading = withTicket<MeetLiveReadResult>(
        [self, meetingID](MeetTicket ticket) { return self->api->read(meetingID, false, ticket, self->stopping->http()); });
    const MeetLiveResult<MeetLiveReadResult> answer = co_await reading;
    // Errors and unfinished answers are simply polled again until the deadline; unlike in
    // collect(), a gone meeting gets no branch of its own.
    if (!answer || answer->kind != MeetLiveReadResult::Kind::done || !answer->done) continue;
    const MeetLiveDone& done = *answer->done;
    // The meeting already counts as done here, so its kind cannot tell whether the new summary is
    // still being written. retryRunning does: while it is set, the partial text is shown and
    // polling goes on.
    if (done.summaryMissing && done.retryRunning) {
      store().update(itemID, done.summarySoFar, done.summaryTry);
      continue;
    }

    const MeetJobResult* result = done.summaryMissing ? nullptr : done.content.result();
    if (result) {
      auto fetching = MeetingDatabase::shared().fetchItem(itemID);
      const MeetingDatabaseResult<std::optional<MeetItem>> row = co_await fetching;
      if (row && *row) {
        MeetItem item = **row;
        // The row was just fetched and only these two fields are replaced, so other changes made
        // to the item since the meeting ended are carried over. Without a new title the old one
        // stays.
        item.summary = result->summary.isEmpty() ? std::nullopt : std::optional<QString>(result->summary);
        if (result->title) item.title = *result->title;
        auto writing = MeetingDatabase::shared().update(item);
        co_await writing;
        record.summaryMissing = false;
        auto storing = persist();
        co_await storing;
        collectingHistoryChanged();
        Telemetry::trackEvent(EventType::meetingSummaryRetry, QVariantMap{{QStringLiteral("result"), QStringLiteral("ok")}});
        DiagnosticsLog::event(QStringLiteral("MEET_V2_SUMMARY_RETRY id=") + id + QStringLiteral(" ok=1"),
                              CollectingLevel::info);
        store().end(itemID);
        co_return;
      }
    }

    // Reached when the service stopped trying without a summary, or when the item's row could not
    // be read. The record is left as it was, so the summary still counts as missing.
    Telemetry::trackEvent(EventType::meetingSummaryRetry, QVariantMap{{QStringLiteral("result"), QStringLiteral("still_missing")}});
    DiagnosticsLog::event(QStringLiteral("MEET_V2_SUMMARY_RETRY id=") + id + QStringLiteral(" ok=0 reason=still_missing"),
                          CollectingLevel::warn);
    store().end(itemID);
    co_return;
  }
}
