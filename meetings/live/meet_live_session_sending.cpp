/*
 * Sends the cut pieces to the service, during the recording and again at its end. kickSender()
 * runs drain() in a background task, while the ending code awaits drain() directly with a
 * deadline. drain() takes the unsent pieces one at a time, and send() makes one attempt at a
 * piece: get a link, then upload the file and give notice of it side by side. Progress lives in
 * the record's piece flags, saved after an attempt, so a retry repeats just the half that failed.
 */
#include "meetings/live/meet_live_session.h"

#include "core/diagnostics_log.h"
#include "core/uuid_text.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/store/meet_paths.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"

#include <QFileInfo>

#include <algorithm>

namespace {

using namespace std::chrono_literals;

using LiveSendKind = MeetLiveError::Kind;

// The upload half: true when the file went up, false when there was nothing
// to upload.
QCoro::Task<MeetLiveResult<bool>> liveSendUpload(std::shared_ptr<MeetLiveMeetingAPI> api, QString file,
                                                 std::optional<MeetLiveUploadLink> link,
                                                 std::shared_ptr<HttpCancellation> http) {
  // False is not a failure: the caller must be able to tell "nothing to upload" from "uploaded"
  // when it sets the piece's flag.
  if (!link) co_return false;
  auto uploading = api->upload(file, *link, http);
  const MeetLiveResult<void> uploaded = co_await uploading;
  if (!uploaded) co_return std::unexpected(uploaded.error());
  co_return true;
}

// The notice half: the answer, or none when the piece was noticed before.
QCoro::Task<MeetLiveResult<std::optional<MeetLiveNoticeResult>>> liveSendNotice(
    std::shared_ptr<MeetLiveSession> self, QString meetingID, MeetLiveChunk piece,
    std::shared_ptr<HttpCancellation> http) {
  if (piece.noticed) co_return std::optional<MeetLiveNoticeResult>{};
  auto calling = self->withTicket<MeetLiveNoticeResult>([self, meetingID, piece, http](MeetTicket ticket) {
    return self->api->notice(meetingID, piece.number, piece.bytes, piece.startSeconds, piece.isLast, ticket, http);
  });
  MeetLiveResult<MeetLiveNoticeResult> answer = co_await calling;
  if (!answer) co_return std::unexpected(answer.error());
  co_return std::optional<MeetLiveNoticeResult>(std::move(*answer));
}

}  // namespace

// Can be called as often as wanted: while a loop is running this does nothing, because drain()
// reads the unsent list anew each round and picks up later pieces itself.
void MeetLiveSession::kickSender() {
  // A loop that ended without awaiting is already finished here.
  if (sender && !sender->isFinished()) return;
  std::weak_ptr<MeetLiveSession> weak = weak_from_this();
  // Lets the loop recognise itself in `sender`. It is weak because the task holds this lambda, and
  // a strong pointer would make the task own itself.
  auto own = std::make_shared<std::weak_ptr<MeetLiveTask>>();
  auto loop = MeetLiveTask::start([weak, own](std::shared_ptr<MeetWorkCancellation> cancellation) -> QCoro::Task<> {
    {
      // The strong reference ends with this block, so after the drain the loop no longer keeps the
      // session alive.
      auto self = weak.lock();
      if (!self) co_return;
      auto draining = self->drain(std::nullopt, cancellation);
      co_await draining;
    }
    auto self = weak.lock();
    // Another loop may have taken the field meanwhile; leave that one.
    if (self && self->sender && self->sender == own->lock()) self->sender.reset();
  });
  *own = loop;
  // If the loop ran to its end inside start(), `own` was still empty then and this stores a
  // finished task; the check at the top treats that as no loop.
  sender = loop;
}

// Sends until nothing is left. True means no unsent piece remains or there is no meeting to send
// to; false means abandoned, cancelled, past the deadline or fallen back. Without a deadline, as
// from kickSender(), temporary errors are retried with no limit on time.
QCoro::Task<bool> MeetLiveSession::drain(std::optional<QDateTime> deadline,
                                         std::shared_ptr<MeetWorkCancellation> task) {
  auto self = shared_from_this();
  while (true) {
    if (isAbandoned || (task && task->isCancelled())) co_return false;
    if (!record.meetingID) co_return true;
    const QList<MeetLiveChunk> unsent = record.unsentChunks();
    if (unsent.isEmpty()) co_return true;
    if (deadline && Clock::shared().now() > *deadline) co_return false;
    const MeetLiveChunk piece = unsent.front();

    auto sending = send(piece.number, task);
    const MeetLiveResult<void> sent = co_await sending;
    // Success covers a piece that send() itself refused, too. The loop moves on because
    // unsentChunks() is expected to leave out finished and refused pieces; otherwise the same
    // piece would come up forever.
    if (sent) continue;

    const MeetLiveError error = sent.error();
    const LiveSendKind kind = error.kind();
    if (kind == LiveSendKind::offline) {
      auto waiting = waitBeforeRetry(true, task);
      co_await waiting;
    } else if (kind == LiveSendKind::unavailable || kind == LiveSendKind::rateLimited ||
               kind == LiveSendKind::meetingGone) {
      // The session may have been abandoned while the call ran; its record
      // is then no longer ours to change.
      if (isAbandoned) co_return false;
      // These errors end the live road for the whole meeting, not just this piece. Leaving `open`
      // also stops further live cuts, and end() reads the phase to hand the item over.
      record.phase = MeetLiveRecord::Phase::fellBack;
      record.fallbackReason = QStringLiteral("send_") + error.logCode();
      auto storing = persist();
      co_await storing;
      co_return false;
    } else if (kind == LiveSendKind::chunkRefused || kind == LiveSendKind::alreadyClosing ||
               kind == LiveSendKind::refused) {
      // Keep whatever half of the attempt succeeded; the piece is skipped
      // from now on.
      MeetLiveChunk refused = record.chunk(piece.number).value_or(piece);
      // Just this piece is given up, and the loop goes on with the next. A refused chunk gets a
      // fixed word; the other two kinds store the error's own code.
      refused.refusedReason = kind == LiveSendKind::chunkRefused ? QStringLiteral("chunk_refused") : error.logCode();
      record.upsert(refused);
      auto storing = persist();
      co_await storing;
    } else {
      // The piece stays unsent and is tried again after the wait.
      auto waiting = waitBeforeRetry(false, task);
      co_await waiting;
    }
  }
}

// One attempt at one piece. An unknown or refused piece, or a missing meeting id, counts as
// success because there is nothing to do. If the upload works but the notice fails, `uploaded` is
// saved and the error returned, so the next attempt sends the notice alone.
QCoro::Task<MeetLiveResult<void>> MeetLiveSession::send(qint64 number, std::shared_ptr<MeetWorkCancellation> task) {
  auto self = shared_from_this();
  const std::optional<MeetLiveChunk> found = record.chunk(number);
  if (!found || found->refusedReason || !record.meetingID) co_return MeetLiveResult<void>{};
  const MeetLiveChunk piece = *found;
  const QString meetingID = *record.meetingID;
  const std::chrono::milliseconds attemptStart = Clock::shared().monotonicNow();
  const std::shared_ptr<HttpCancellation> http = task ? task->http() : nullptr;

  std::optional<MeetLiveUploadLink> link;
  bool alreadyUploaded = piece.uploaded;
  if (!alreadyUploaded) {
    // Links arrive early with the notice answers for other pieces; one that is no longer usable is
    // replaced by asking.
    const auto cached = links.constFind(number);
    if (cached != links.constEnd() && cached->isUsable(Clock::shared().now())) {
      link = *cached;
    } else {
      auto asking = askLink(meetingID, number, task);
      const MeetLiveResult<MeetLiveLinkResult> answer = co_await asking;
      if (!answer) co_return std::unexpected(answer.error());
      if (answer->kind == MeetLiveLinkResult::Kind::busy) co_return std::unexpected(MeetLiveError::transient());
      // The upload is skipped, but the notice below is still sent if it is due.
      if (answer->kind == MeetLiveLinkResult::Kind::alreadyHaveIt) {
        alreadyUploaded = true;
      } else {
        link = answer->link;
      }
    }
  }

  const QString file = MeetPaths::liveChunk(itemID, static_cast<int>(number));
  // The file matters just when there is something to upload. A missing one will not come back by
  // retrying, so the piece is refused and success returned to let drain() move on.
  if (link && !QFileInfo::exists(file)) {
    MeetLiveChunk missing = record.chunk(number).value_or(piece);
    missing.refusedReason = QStringLiteral("piece_missing");
    record.upsert(missing);
    auto storing = persist();
    co_await storing;
    co_return MeetLiveResult<void>{};
  }

  // Both halves start before either is awaited, so they overlap.
  auto uploading = liveSendUpload(api, file, link, http);
  auto noticing = liveSendNotice(self, meetingID, piece, http);
  const MeetLiveResult<bool> uploaded = co_await uploading;
  // Awaited even if the upload failed, so that a notice the service accepted is recorded and not
  // repeated.
  const MeetLiveResult<std::optional<MeetLiveNoticeResult>> noticed = co_await noticing;

  MeetLiveChunk next = piece;
  std::optional<MeetLiveError> failure;
  next.uploaded = piece.uploaded || alreadyUploaded || (uploaded && *uploaded);
  if (!uploaded) {
    // The link may be the cause of the failure, so the next attempt asks for a new one.
    links.remove(number);
    failure = uploaded.error();
  }
  // When both halves fail, the upload's error is the one that drain() acts on.
  if (!noticed && !failure) failure = noticed.error();
  if (noticed && noticed->has_value()) {
    const MeetLiveNoticeResult& answer = **noticed;
    next.noticed = true;
    next.refusedReason = answer.refusedReason;
    // The service's word counts even if this upload failed.
    if (answer.alreadyHadIt) next.uploaded = true;
    if (answer.next) {
      links.insert(answer.next->number, answer.next->link);
    } else if (!piece.isLast && isRecording && !answer.refusedReason && !answer.alreadyHadIt) {
      // An accepted piece that is not the last should bring the next link while recording, so its
      // absence is taken as the meeting's limit. Refused and repeated pieces are left out, since a
      // missing link there is not read that way.
      DiagnosticsLog::event(QStringLiteral("MEET_V2_LIMIT id=") + upperUuidText(itemID) + QStringLiteral(" n=") +
                                QString::number(number) + QStringLiteral(" next=null"),
                            DiagnosticsLog::Level::warn);
      if (onLimitReached) onLimitReached();
    }
  }

  // Stored on failure as well, to keep the half that worked.
  record.upsert(next);
  auto storing = persist();
  co_await storing;

  const qint64 ms = msSince(attemptStart);
  DiagnosticsLog::event(QStringLiteral("MEET_V2_CHUNK id=") + upperUuidText(itemID) + QStringLiteral(" n=") +
                            QString::number(number) + QStringLiteral(" last=") + flag(next.isLast) +
                            QStringLiteral(" bytes=") + QString::number(next.bytes) + QStringLiteral(" uploaded=") +
                            flag(next.uploaded) + QStringLiteral(" noticed=") + flag(next.noticed) +
                            QStringLiteral(" refused=") + Log::field(next.refusedReason.value_or(QStringLiteral("-"))) +
                            QStringLiteral(" ms=") + QString::number(ms) + QStringLiteral(" err=") +
                            (failure ? Log::field(failure->logCode()) : QStringLiteral("-")),
                        failure ? DiagnosticsLog::Level::warn : DiagnosticsLog::Level::info);
  if (failure) co_return std::unexpected(*failure);
  co_return MeetLiveResult<void>{};
}

// Asks again, a second apart, while the service says busy; other answers and errors go straight
// back. The last busy answer is returned as it is, and send() turns it into a transient error.
QCoro::Task<MeetLiveResult<MeetLiveLinkResult>> MeetLiveSession::askLink(QString meetingID, qint64 number,
                                                                         std::shared_ptr<MeetWorkCancellation> task) {
  auto self = shared_from_this();
  const std::shared_ptr<HttpCancellation> http = task ? task->http() : nullptr;
  qint64 tries = 0;
  while (true) {
    auto calling = withTicket<MeetLiveLinkResult>([self, meetingID, number, http](MeetTicket ticket) {
      return self->api->link(meetingID, number, ticket, http);
    });
    MeetLiveResult<MeetLiveLinkResult> answer = co_await calling;
    if (!answer || answer->kind != MeetLiveLinkResult::Kind::busy) co_return answer;
    // Counts the retries after the first call: with endRetries at 3, up to four requests are made.
    if (tries >= MeetConfigStore::shared().current().liveUpload.endRetries) co_return answer;
    if (task && task->isCancelled()) co_return answer;
    auto sleeping = MeetWorkWait::sleep(1s, task);
    co_await sleeping;
    ++tries;
  }
}
