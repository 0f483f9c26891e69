#include "meetings/live/meet_live_session.h"

#include "core/diagnostics_log.h"
#include "core/uuid_text.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/record/meeting_audio_mixer.h"
#include "meetings/store/meet_paths.h"
#include "platform/base/clock.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cmath>

namespace {

using namespace std::chrono_literals;

// A live mix that fails or comes out short is tried this many more times.
constexpr int liveCutExtraTries = 3;
// Slack for the tracks' frame rounding when judging whether they cover a window.
constexpr double liveCutCoverSlack = 0.05;

// Sleeps, then runs one cut pass and re-arms; holds the session only while
// it works, so a dropped session ends the chain.
QCoro::Task<> liveCutTimerRun(std::weak_ptr<MeetLiveSession> weak, std::shared_ptr<MeetWorkCancellation> timer,
                              std::chrono::milliseconds delay) {
  auto sleeping = MeetWorkWait::sleep(delay, timer);
  co_await sleeping;
  std::shared_ptr<MeetLiveTask> pass;
  {
    auto self = weak.lock();
    if (!self || timer->isCancelled() || !self->isRecording) co_return;
    pass = MeetLiveTask::start([weak](std::shared_ptr<MeetWorkCancellation>) -> QCoro::Task<> {
      auto session = weak.lock();
      if (!session) co_return;
      auto cutting = session->cutDuePieces();
      co_await cutting;
    });
    self->cutting = pass;
  }
  auto finishing = pass->finished();
  co_await finishing;
  auto self = weak.lock();
  // A cancelled timer was replaced or stopped on purpose; re-arming would
  // undo that.
  if (!self || timer->isCancelled()) co_return;
  self->scheduleCuts();
}

QString liveCutFixed(double value, int decimals) { return QString::asprintf("%.*f", decimals, value); }

}  // namespace

void MeetLiveSession::scheduleCuts() {
  cancelTask(cutTimer);
  if (!isRecording || isAbandoned || record.phase != MeetLiveRecord::Phase::open || !sessionStart ||
      !record.settings) {
    return;
  }
  const qint64 number = record.nextChunkNumber();
  const double grace = MeetConfigStore::shared().current().liveUpload.cutGraceSeconds;
  const double due = MeetLiveChunkPlan::cutDue(number, record.settings->chunkSeconds, grace);
  double delay = std::max(0.0, due - elapsed());
  // Settings from the service could make this unbounded; a day is beyond any recording.
  if (!std::isfinite(delay)) delay = 0;
  delay = std::min(delay, 86400.0);
  auto timer = std::make_shared<MeetWorkCancellation>();
  cutTimer = timer;
  liveCutTimerRun(weak_from_this(), timer, MeetWorkWait::fromSeconds(delay));
}

QCoro::Task<> MeetLiveSession::cutDuePieces() {
  auto self = shared_from_this();
  if (!record.settings) co_return;
  const double chunkSeconds = record.settings->chunkSeconds;
  const double overlapSeconds = record.settings->overlapSeconds;
  const qint64 maxChunks = record.settings->maxChunks;
  while (isRecording && !isAbandoned && record.phase == MeetLiveRecord::Phase::open) {
    const qint64 number = record.nextChunkNumber();
    if (maxChunks >= 1 && number >= maxChunks) {
      DiagnosticsLog::event(QStringLiteral("MEET_V2_LIMIT id=") + upperUuidText(itemID) + QStringLiteral(" chunks=") +
                                QString::number(number),
                            DiagnosticsLog::Level::warn);
      // The pieces cut up to the limit still go out while recording.
      kickSender();
      if (onLimitReached) onLimitReached();
      co_return;
    }
    const double grace = MeetConfigStore::shared().current().liveUpload.cutGraceSeconds;
    if (elapsed() < MeetLiveChunkPlan::cutDue(number, chunkSeconds, grace)) break;
    auto cutting = cut(number, MeetLiveChunkPlan::window(number, chunkSeconds, overlapSeconds), false, true);
    co_await cutting;
  }
  kickSender();
}

QCoro::Task<> MeetLiveSession::cut(qint64 number, MeetLiveChunkPlan::Window window, bool isLast, bool live) {
  auto self = shared_from_this();
  const auto [mic, system] = MeetPaths::trackURLs(itemID);
  const QString output = MeetPaths::liveChunk(itemID, static_cast<int>(number));
  // A folder that cannot be made shows up as the mixer's failure.
  QDir().mkpath(MeetPaths::liveChunkDirectory(itemID));
  const int bitrate = static_cast<int>(MeetConfigStore::shared().current().recording.audioBitrateKbps);
  const std::chrono::milliseconds cutStart = Clock::shared().monotonicNow();
  const double wanted = window.duration();
  int tries = 0;
  QFile::remove(output);

  std::optional<MixResult> mixed;
  while (true) {
    auto mixing = MeetingAudioMixer::mix(mic, system, window.start, window.end, output, bitrate);
    MixOutcome outcome = co_await mixing;
    const bool retryLeft = live && tries < liveCutExtraTries;
    if (outcome) {
      const bool covered = std::max(outcome->micSeconds, outcome->systemSeconds) + liveCutCoverSlack >= wanted;
      if (covered || !retryLeft) {
        mixed = *outcome;
        break;
      }
    } else if (!retryLeft) {
      // A full volume is waited out, not refused: the piece is cut once
      // there is room, so the service still gets it.
      auto waiting = roomAfterFailure(QStringLiteral("live_cut"));
      if (const bool room = co_await waiting; !room) break;
      QFile::remove(output);
      continue;
    }
    // The recorder may not have written the whole window to disk yet.
    auto sleeping = MeetWorkWait::sleep(1s);
    co_await sleeping;
    ++tries;
    QFile::remove(output);
  }

  const QString id = upperUuidText(itemID);
  MeetLiveChunk piece;
  piece.number = number;
  piece.startSeconds = window.start;
  piece.isLast = isLast;
  if (!mixed) {
    piece.durationSeconds = wanted;
    piece.bytes = 0;
    piece.refusedReason = QStringLiteral("cut_failed");
    record.upsert(piece);
    auto storing = persist();
    co_await storing;
    DiagnosticsLog::event(QStringLiteral("MEET_V2_CUT id=") + id + QStringLiteral(" n=") + QString::number(number) +
                              QStringLiteral(" ok=0 last=") + flag(isLast),
                          DiagnosticsLog::Level::error);
    co_return;
  }

  piece.durationSeconds = mixed->durationSeconds;
  piece.bytes = mixed->bytes;
  record.upsert(piece);
  auto storing = persist();
  co_await storing;
  const bool shortPiece = std::max(mixed->micSeconds, mixed->systemSeconds) + liveCutCoverSlack < wanted;
  const qint64 cutMs = msSince(cutStart);
  DiagnosticsLog::event(QStringLiteral("MEET_V2_CUT id=") + id + QStringLiteral(" n=") + QString::number(number) +
                            QStringLiteral(" start_s=") + liveCutFixed(window.start, 1) + QStringLiteral(" dur_s=") +
                            liveCutFixed(mixed->durationSeconds, 1) + QStringLiteral(" want_s=") +
                            liveCutFixed(wanted, 1) + QStringLiteral(" bytes=") + QString::number(mixed->bytes) +
                            QStringLiteral(" mic_s=") + liveCutFixed(mixed->micSeconds, 3) + QStringLiteral(" sys_s=") +
                            liveCutFixed(mixed->systemSeconds, 3) + QStringLiteral(" last=") +
                            flag(isLast) + QStringLiteral(" tries=") +
                            QString::number(tries + 1) + QStringLiteral(" cut_ms=") + QString::number(cutMs),
                        shortPiece ? DiagnosticsLog::Level::warn : DiagnosticsLog::Level::info);
}
