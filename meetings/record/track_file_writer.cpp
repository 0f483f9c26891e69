#include "meetings/record/track_file_writer.h"

#include "core/diagnostics_log.h"
#include "meetings/record/aac_file_encoder.h"
#include "meetings/record/track_file_sync.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/serial_queue.h"

extern "C" {
#include <libavutil/error.h>
}

#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace {

const Log& trackWriterLog() {
  static const Log l(QStringLiteral("meet.writer"));
  return l;
}

constexpr int64_t framesPerSecond = AacFileEncoder::sampleRate;
// The most audio held back while the encoder does not keep up: 60 s.
constexpr int64_t backlogLimitFrames = 60 * framesPerSecond;
// The encoder counts as ready while less than this is handed to it and not
// yet encoded; more waits in the backlog, where the limit above applies.
constexpr int64_t encoderReadyFrames = 2 * framesPerSecond;
// The longest fragment written, whatever the configuration asks: only whole
// fragments are readable, so a crash loses the open one, and a reader of the
// growing track (the live cutter, a few seconds after a window's end) sees
// the window whole only when a fragment boundary has passed it by then.
constexpr double longestFragmentSeconds = 1.0;
// How far apart two blocks of a stream running without a break may lie by
// their capture times: the times are whole milliseconds, read from reports
// accurate to a few, and a capture counts a step over 20 ms as lost audio.
constexpr int64_t timedJitterFrames = 20 * framesPerSecond / 1000;

int64_t trackFileSize(const QString& path) {
  const QFileInfo info(path);
  return info.exists() ? info.size() : 0;
}

struct WriterTotals {
  int64_t frames = 0;
  int64_t dropped = 0;
  int64_t padded = 0;
  int padEvents = 0;
};

}  // namespace

struct TrackFileWriter::State {
  Parameters parameters;
  int64_t padThresholdFrames = 0;
  int64_t maxPadFrames = 0;
  double soundFloorSquared = 1;

  mutable std::mutex soundMutex;
  std::optional<std::chrono::milliseconds> lastSound;

  // Appended blocks not yet taken by `queue`, each with the clock reading
  // of its arrival (and its place, when known); a take is posted once a
  // batch has gathered.
  struct Arrival {
    std::chrono::milliseconds at{0};
    std::optional<std::chrono::milliseconds> startsAt;
    std::vector<float> samples;
    int64_t silenceBefore = 0;  // frames of silence between the last block and this
    // Frames between the last block's end and this one's start, by the
    // capture's times: such a block is not judged by its arrival.
    std::optional<int64_t> gapBefore;
    // `startsAt` holds only where the track's end lies off it by more than
    // the pad threshold.
    bool loosely = false;
  };
  std::mutex inboxMutex;
  std::vector<Arrival> inbox;
  int64_t inboxFrames = 0;
  bool takePosted = false;
  int64_t batchFrames = 0;

  // On `queue`: the blocks waiting for the encoder, each stamped with its
  // place on the track; audio dropped from the backlog stays as silence of
  // its length, so nothing after it moves.
  struct Block {
    int64_t stamp = 0;
    std::shared_ptr<const std::vector<float>> samples;  // none: silence
    int64_t count = 0;
  };
  std::deque<Block> pending;
  int64_t pendingFrames = 0;
  int64_t pendingAudioFrames = 0;
  int64_t frames = 0;  // handed to the encoder
  int64_t droppedFrames = 0;
  int64_t paddedFrames = 0;
  int padEvents = 0;
  // Where the last block placed by its capture time ends by that time, on
  // the session's frames; none after a block placed otherwise.
  std::optional<int64_t> timedUntil;
  bool isFinished = false;
  bool inputHeld = false;
  std::atomic<int64_t> inFlightFrames{0};
  std::atomic<bool> drainWanted{false};

  // On `encodeQueue`.
  std::unique_ptr<AacFileEncoder> encoder;
  std::unique_ptr<TrackFileSync> sync;
  int appendErrorCount = 0;

  std::mutex gateMutex;
  std::condition_variable gateWake;
  bool finishingHeld = false;

  SerialQueue queue{QStringLiteral("zoved.meet.trackwriter")};
  SerialQueue encodeQueue{QStringLiteral("zoved.meet.trackwriter.encode")};
};

namespace {

using WriterState = TrackFileWriter::State;

void recordFailure(WriterState& s, const QString& reason) {
  ++s.appendErrorCount;
  if (s.appendErrorCount > 3) return;
  trackWriterLog().error(QStringLiteral("meet track write failed (#%1, %2): %3")
                             .arg(s.appendErrorCount)
                             .arg(s.parameters.label, reason));
  DiagnosticsLog::event(
      QStringLiteral("MEET_WRITER_FAIL kind=%1 n=%2").arg(s.parameters.label).arg(s.appendErrorCount),
      DiagnosticsLog::Level::error);
}

void drainPending(const std::shared_ptr<WriterState>& state, bool force);

// One task for the whole batch: the encoder's thread wakes once for it.
void handToEncoder(const std::shared_ptr<WriterState>& state, std::vector<WriterState::Block> batch) {
  WriterState& s = *state;
  int64_t count = 0;
  for (const WriterState::Block& block : batch) count += block.count;
  s.frames += count;
  s.inFlightFrames += count;
  s.encodeQueue.async([state, batch = std::move(batch), count] {
    WriterState& s = *state;
    if (s.encoder) {
      for (const WriterState::Block& block : batch) {
        if (block.samples) {
          s.encoder->write(*block.samples);
        } else {
          s.encoder->writeSilence(block.count);
        }
      }
      s.encoder->flush();
      s.sync->afterFlush(Clock::shared().monotonicNow());
    }
    s.inFlightFrames -= count;
    if (s.drainWanted.exchange(false)) s.queue.async([state] { drainPending(state, false); });
  });
}

// On `queue`: hands waiting blocks to the encoder while it keeps up (all of
// them when forced), then holds the backlog to its limit.
void drainPending(const std::shared_ptr<WriterState>& state, bool force) {
  WriterState& s = *state;
  std::vector<WriterState::Block> batch;
  int64_t batchFrames = 0;
  // The encoder counts as ready for what this pass hands it too.
  const auto ready = [&] { return !s.inputHeld && s.inFlightFrames.load() + batchFrames < encoderReadyFrames; };
  while (!s.pending.empty()) {
    if (!force && !ready()) {
      if (!batch.empty()) break;  // the encoder asks again once the batch is done
      s.drainWanted = true;
      // The encoder may have caught up between the check and the flag.
      if (!ready() || !s.drainWanted.exchange(false)) break;
      continue;
    }
    WriterState::Block block = std::move(s.pending.front());
    s.pending.pop_front();
    s.pendingFrames -= block.count;
    if (block.samples) s.pendingAudioFrames -= block.count;
    batchFrames += block.count;
    batch.push_back(std::move(block));
  }
  if (!batch.empty()) {
    if (!force && !s.pending.empty()) s.drainWanted = true;
    handToEncoder(state, std::move(batch));
  }
  for (WriterState::Block& block : s.pending) {
    if (s.pendingAudioFrames <= backlogLimitFrames) break;
    if (!block.samples) continue;
    block.samples.reset();
    s.pendingAudioFrames -= block.count;
    s.droppedFrames += block.count;
  }
}

void queueBlock(const std::shared_ptr<WriterState>& state, std::shared_ptr<const std::vector<float>> samples,
                int64_t count) {
  WriterState& s = *state;
  s.pending.push_back(WriterState::Block{s.frames + s.pendingFrames, std::move(samples), count});
  s.pendingFrames += count;
  if (s.pending.back().samples) s.pendingAudioFrames += count;
  drainPending(state, false);
}

// On `queue`: `frames` of silence at the track's end (at most the longest pad).
void padSilence(const std::shared_ptr<WriterState>& state, int64_t frames) {
  WriterState& s = *state;
  ++s.padEvents;
  const int64_t count = std::min(s.maxPadFrames, frames);
  s.paddedFrames += count;
  for (int64_t left = count; left > 0;) {
    const int64_t chunk = std::min(left, framesPerSecond);
    queueBlock(state, nullptr, chunk);
    left -= chunk;
  }
}

// On `queue`: silence up to the clock reading `now` when the track has
// fallen behind it by more than the threshold. `arriving` is the block read
// at `now`: it was captured before it and counts, so that a paced read
// whose block is a little longer than the threshold (a late tick) is not
// taken for a gap in the stream.
void padToClock(const std::shared_ptr<WriterState>& state, std::chrono::milliseconds now, int64_t arriving = 0) {
  WriterState& s = *state;
  if (s.isFinished) return;
  const int64_t elapsed = (now - s.parameters.sessionStart).count() * framesPerSecond / 1000;
  const int64_t deficit = elapsed - (s.frames + s.pendingFrames + arriving);
  if (deficit <= s.padThresholdFrames) return;
  padSilence(state, deficit);
}

// On `queue`: silence from the track's end up to the place of a block that
// starts at `startsAt`; returns how much of the block's head lies before the
// track's end (audio the track already has).
int64_t placeAt(const std::shared_ptr<WriterState>& state, std::chrono::milliseconds startsAt) {
  WriterState& s = *state;
  if (s.isFinished) return 0;
  const int64_t place = (startsAt - s.parameters.sessionStart).count() * framesPerSecond / 1000;
  const int64_t end = s.frames + s.pendingFrames;
  if (place <= end) return end - place;
  padSilence(state, place - end);
  return 0;
}

// On `queue`: for a block captured from `startsAt`, silence of the gap its
// time shows after both the last timed block's end by its time and the
// track's end (audio lost, of any length over the jitter; a block timed
// early that the next one's time corrects is none), then silence up to its
// place when the track's end lies before it by more than the threshold;
// returns how much of the block's head to leave out when the end lies that
// far after it, else 0.
int64_t placeNear(const std::shared_ptr<WriterState>& state, std::chrono::milliseconds startsAt) {
  WriterState& s = *state;
  if (s.isFinished) return 0;
  const int64_t place = (startsAt - s.parameters.sessionStart).count() * framesPerSecond / 1000;
  if (s.timedUntil) {
    const int64_t lost = std::min(place - *s.timedUntil, place - (s.frames + s.pendingFrames));
    if (lost > timedJitterFrames) padSilence(state, lost);
    if (s.isFinished) return 0;
  }
  const int64_t end = s.frames + s.pendingFrames;
  if (place - end > s.padThresholdFrames) {
    padSilence(state, place - end);
    return 0;
  }
  return end - place > s.padThresholdFrames ? end - place : 0;
}

// On `queue`: every block appended so far, in order; a timed one goes to its
// place, any other follows the one before, after silence only where its
// capture's times, or else the clock reading of its arrival, show a gap in
// the stream.
void takeInbox(const std::shared_ptr<WriterState>& state) {
  WriterState& s = *state;
  std::vector<WriterState::Arrival> arrivals;
  {
    std::lock_guard lock(s.inboxMutex);
    arrivals.swap(s.inbox);
    s.inboxFrames = 0;
    s.takePosted = false;
  }
  for (WriterState::Arrival& arrival : arrivals) {
    std::vector<float>& samples = arrival.samples;
    if (arrival.startsAt) {
      const int64_t head = arrival.loosely ? placeNear(state, *arrival.startsAt) : placeAt(state, *arrival.startsAt);
      s.timedUntil = (*arrival.startsAt - s.parameters.sessionStart).count() * framesPerSecond / 1000 +
                     int64_t(samples.size());
      const int64_t overlap = std::min(head, int64_t(samples.size()));
      samples.erase(samples.begin(), samples.begin() + overlap);
    } else if (arrival.gapBefore) {
      s.timedUntil.reset();
      if (*arrival.gapBefore > s.padThresholdFrames && !s.isFinished) padSilence(state, *arrival.gapBefore);
    } else {
      s.timedUntil.reset();
      if (arrival.silenceBefore > 0 && !s.isFinished) padSilence(state, arrival.silenceBefore);
      padToClock(state, arrival.at, int64_t(samples.size()));
    }
    if (s.isFinished) return;
    if (samples.empty()) continue;
    const auto count = int64_t(samples.size());
    queueBlock(state, std::make_shared<const std::vector<float>>(std::move(samples)), count);
  }
}

WriterTotals totalsOf(const WriterState& s) { return WriterTotals{s.frames, s.droppedFrames, s.paddedFrames, s.padEvents}; }

// On `queue`: the finishing step. `written` runs with the totals once they
// are final, `completed` on the encoder's thread when the file is closed
// (with whether the trailer was written), or at once for a writer that
// was already finished.
void beginFinishing(const std::shared_ptr<WriterState>& state, std::chrono::milliseconds now,
                    std::function<void(WriterTotals)> written, std::function<void(WriterTotals, bool, bool)> completed) {
  WriterState& s = *state;
  if (s.isFinished) {
    const WriterTotals totals = totalsOf(s);
    written(totals);
    completed(totals, true, true);
    return;
  }
  padToClock(state, now);
  s.isFinished = true;
  // Every sample waiting is written before the file is finalised.
  drainPending(state, true);
  const WriterTotals totals = totalsOf(s);
  written(totals);
  s.encodeQueue.async([state, totals, completed = std::move(completed)] {
    WriterState& s = *state;
    {
      std::unique_lock lock(s.gateMutex);
      s.gateWake.wait(lock, [&] { return !s.finishingHeld; });
    }
    const bool ok = s.encoder && s.encoder->finish();
    s.encoder.reset();
    completed(totals, ok, false);
  });
}

void logFinish(const TrackFileWriter::Parameters& p, const WriterTotals& totals, int64_t bytes, bool finished) {
  const double seconds = double(totals.frames) / double(framesPerSecond);
  const QString clean = finished ? QStringLiteral("1") : QStringLiteral("0");
  const QString line = QStringLiteral("meet track %1 finished: %2s, %3 bytes, clean=%4")
                           .arg(p.label, QString::number(seconds, 'f', 1))
                           .arg(bytes)
                           .arg(clean);
  if (finished) {
    trackWriterLog().info(line);
  } else {
    trackWriterLog().error(line);
  }
  const bool calm = finished && totals.dropped == 0;
  DiagnosticsLog::event(QStringLiteral("MEET_WRITER_FINISH kind=%1 frames=%2 bytes=%3 dropped=%4 finished=%5")
                            .arg(p.label)
                            .arg(totals.frames)
                            .arg(bytes)
                            .arg(totals.dropped)
                            .arg(clean),
                        calm ? DiagnosticsLog::Level::info : DiagnosticsLog::Level::warn);
  if (totals.padEvents > 0) {
    DiagnosticsLog::event(QStringLiteral("MEET_TRACK_PAD kind=%1 events=%2 pad_s=%3")
                              .arg(p.label)
                              .arg(totals.padEvents)
                              .arg(totals.padded / framesPerSecond));
  }
}

}  // namespace

TrackFileWriter::TrackFileWriter(std::shared_ptr<WriterState> state) : state_(std::move(state)) {}

TrackFileWriter::~TrackFileWriter() {
  // A held finishing step must not outlive its writer's owner.
  holdFinishingForTesting(false);
}

std::expected<std::shared_ptr<TrackFileWriter>, TrackError> TrackFileWriter::open(Parameters parameters) {
  auto state = std::make_shared<WriterState>();
  WriterState& s = *state;
  const double threshold = std::isnan(parameters.padThresholdMs) ? 0 : std::max(parameters.padThresholdMs, 0.0);
  s.padThresholdFrames = int64_t(threshold / 1000 * double(framesPerSecond));
  const double minutes = std::isnan(parameters.maxSessionMinutes) ? 1 : std::max(parameters.maxSessionMinutes, 1.0);
  s.maxPadFrames = int64_t(minutes * 60 * double(framesPerSecond));
  const double floor = std::pow(10.0, std::min(parameters.silenceThresholdDbfs, 0.0) / 20);
  s.soundFloorSquared = floor * floor;
  s.batchFrames = int64_t(batch.count()) * framesPerSecond / 1000;
  s.parameters = std::move(parameters);

  QFile::remove(s.parameters.path);
  const double fragmentSeconds =
      std::isnan(s.parameters.fragmentSeconds) ? longestFragmentSeconds
                                               : std::clamp(s.parameters.fragmentSeconds, 0.001, longestFragmentSeconds);
  auto encoder = AacFileEncoder::open(
      AacFileEncoder::Settings{s.parameters.path, s.parameters.bitrateKbps, fragmentSeconds, true});
  if (!encoder) {
    const AacFileEncoder::SetupError& e = encoder.error();
    trackWriterLog().error(QStringLiteral("meet track %1 could not open: %2").arg(s.parameters.label, e.detail));
    switch (e.step) {
      case AacFileEncoder::SetupStep::encoder:
        return std::unexpected(TrackError{"TrackFileWriter", -1, "Could not describe the input format"});
      case AacFileEncoder::SetupStep::stream:
        return std::unexpected(TrackError{"TrackFileWriter", -2, "Writer refused the AAC input"});
      case AacFileEncoder::SetupStep::file:
        return std::unexpected(TrackError{"FFmpeg", e.averror, e.detail});
      case AacFileEncoder::SetupStep::header:
        return std::unexpected(TrackError{"TrackFileWriter", -3, "Writer would not start"});
    }
  }
  s.encoder = std::move(*encoder);
  s.sync = std::make_unique<TrackFileSync>(s.parameters.path, s.parameters.label);
  std::weak_ptr<WriterState> weak = state;
  // Failures arrive on the encoder's thread, which alone counts them.
  s.encoder->onFailure = [weak](const QString& reason) {
    if (auto strong = weak.lock()) recordFailure(*strong, reason);
  };
  s.encoder->onWriteStopped = [weak](int averror) {
    auto strong = weak.lock();
    if (!strong) return;
    const bool diskFull = averror == AVERROR(ENOSPC) || averror == AVERROR(EDQUOT);
    DiagnosticsLog::event(QStringLiteral("MEET_WRITER_STOPPED kind=%1 disk_full=%2")
                              .arg(strong->parameters.label, diskFull ? QStringLiteral("1") : QStringLiteral("0")),
                          DiagnosticsLog::Level::error);
    if (strong->parameters.onWriteStopped) strong->parameters.onWriteStopped(diskFull);
  };
  DiagnosticsLog::event(QStringLiteral("MEET_WRITER_OPEN kind=%1 fragment_s=%2")
                            .arg(s.parameters.label)
                            .arg(int64_t(fragmentSeconds)));
  return std::shared_ptr<TrackFileWriter>(new TrackFileWriter(std::move(state)));
}

void TrackFileWriter::noteSound(std::span<const float> samples) {
  if (meanSquare(samples) <= state_->soundFloorSquared) return;
  const std::chrono::milliseconds now = Clock::shared().monotonicNow();
  std::lock_guard lock(state_->soundMutex);
  state_->lastSound = now;
}

void TrackFileWriter::append(std::span<const float> samples) {
  if (samples.empty()) return;
  Clock& clock = Clock::shared();
  noteSound(samples);
  // The clock is read as the block arrives: the queue gets to it later.
  store(samples, clock.monotonicNow(), std::nullopt);
}

void TrackFileWriter::append(std::span<const float> samples, std::chrono::milliseconds startsAt) {
  if (samples.empty()) return;
  noteSound(samples);
  store(samples, Clock::shared().monotonicNow(), startsAt);
}

std::chrono::milliseconds TrackFileWriter::clockReading(std::chrono::steady_clock::time_point at) {
  const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - at);
  return Clock::shared().monotonicNow() - age;
}

void TrackFileWriter::appendAfterSilence(std::span<const float> samples, int64_t silenceFrames) {
  if (samples.empty()) return;
  noteSound(samples);
  store(samples, Clock::shared().monotonicNow(), std::nullopt, std::max<int64_t>(silenceFrames, 0));
}

void TrackFileWriter::appendAfterGap(std::span<const float> samples, std::chrono::microseconds gap) {
  if (samples.empty()) return;
  noteSound(samples);
  const int64_t frames = std::max<int64_t>(gap.count(), 0) * framesPerSecond / 1'000'000;
  store(samples, Clock::shared().monotonicNow(), std::nullopt, 0, frames);
}

void TrackFileWriter::appendTimed(std::span<const float> samples, std::chrono::milliseconds startsAt) {
  if (samples.empty()) return;
  noteSound(samples);
  store(samples, Clock::shared().monotonicNow(), startsAt, 0, std::nullopt, true);
}

void TrackFileWriter::store(std::span<const float> samples, std::chrono::milliseconds now,
                            std::optional<std::chrono::milliseconds> startsAt, int64_t silenceBefore,
                            std::optional<int64_t> gapBefore, bool loosely) {
  WriterState& s = *state_;
  {
    std::lock_guard lock(s.inboxMutex);
    s.inbox.push_back(WriterState::Arrival{now, startsAt, std::vector<float>(samples.begin(), samples.end()),
                                           silenceBefore, gapBefore, loosely});
    s.inboxFrames += int64_t(samples.size());
    if (s.inboxFrames < s.batchFrames || s.takePosted) return;
    s.takePosted = true;
  }
  state_->queue.async([state = state_] { takeInbox(state); });
}

std::optional<std::chrono::milliseconds> TrackFileWriter::lastSoundAt() const {
  std::lock_guard lock(state_->soundMutex);
  return state_->lastSound;
}

QCoro::Task<TrackFileWriter::Outcome> TrackFileWriter::finish() {
  std::shared_ptr<WriterState> state = state_;
  auto promise = std::make_shared<QPromise<Outcome>>();
  QFuture<Outcome> future = promise->future();
  promise->start();
  const std::chrono::milliseconds now = Clock::shared().monotonicNow();
  state->queue.async([state, promise, now] {
    takeInbox(state);
    beginFinishing(
        state, now, [](WriterTotals) {},
        [state, promise](WriterTotals totals, bool ok, bool alreadyFinished) {
          const int64_t bytes = trackFileSize(state->parameters.path);
          if (!alreadyFinished) logFinish(state->parameters, totals, bytes, ok);
          promise->addResult(Outcome{double(totals.frames) / double(framesPerSecond), bytes, ok, totals.dropped});
          promise->finish();
        });
  });
  Outcome outcome = co_await future;
  co_return outcome;
}

struct TrackFileWriter::SyncFinish {
  std::mutex mutex;
  std::condition_variable wake;
  WriterTotals totals;
  bool done = false;
  bool ok = false;
  std::chrono::steady_clock::time_point waitEnds;  // the termination wait from the start
};

std::shared_ptr<TrackFileWriter::SyncFinish> TrackFileWriter::beginFinishSync() {
  auto wait = std::make_shared<SyncFinish>();
  const double waitSeconds = std::max(state_->parameters.terminationWaitSeconds, 0.0);
  wait->waitEnds = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(std::min(waitSeconds, 3600.0)));
  const std::chrono::milliseconds now = Clock::shared().monotonicNow();
  state_->queue.async([state = state_, wait, now] {
    takeInbox(state);
    beginFinishing(
        state, now,
        [wait](WriterTotals totals) {
          std::lock_guard lock(wait->mutex);
          wait->totals = totals;
        },
        [wait](WriterTotals, bool ok, bool) {
          std::lock_guard lock(wait->mutex);
          wait->done = true;
          wait->ok = ok;
          wait->wake.notify_all();
        });
  });
  return wait;
}

TrackFileWriter::Outcome TrackFileWriter::awaitFinishSync(const std::shared_ptr<SyncFinish>& wait,
                                                         std::optional<std::chrono::steady_clock::time_point> deadline) {
  const auto until = deadline ? std::min(*deadline, wait->waitEnds) : wait->waitEnds;
  WriterTotals totals;
  bool finished = false;
  {
    std::unique_lock lock(wait->mutex);
    finished = wait->wake.wait_until(lock, until, [&] { return wait->done; }) && wait->ok;
    totals = wait->totals;
  }
  const int64_t bytes = trackFileSize(state_->parameters.path);
  logFinish(state_->parameters, totals, bytes, finished);
  if (!finished) {
    trackWriterLog().error(
        QStringLiteral("meet track %1 left to its fragments (quit took too long)").arg(state_->parameters.label));
  }
  return Outcome{double(totals.frames) / double(framesPerSecond), bytes, finished, totals.dropped};
}

TrackFileWriter::Outcome TrackFileWriter::finishSync() { return awaitFinishSync(beginFinishSync(), std::nullopt); }

double TrackFileWriter::meanSquare(std::span<const float> samples) {
  if (samples.empty()) return 0;
  double sum = 0;
  for (float s : samples) sum += double(s) * double(s);
  return sum / double(samples.size());
}

void TrackFileWriter::holdInputForTesting(bool held) {
  state_->queue.async([state = state_, held] {
    state->inputHeld = held;
    if (!held) drainPending(state, false);
  });
}

void TrackFileWriter::refuseNextWritesForTesting(int count) {
  state_->encodeQueue.async([state = state_, count] {
    if (state->encoder) state->encoder->refuseNextFrames(count);
  });
}

void TrackFileWriter::holdFinishingForTesting(bool held) {
  {
    std::lock_guard lock(state_->gateMutex);
    state_->finishingHeld = held;
  }
  state_->gateWake.notify_all();
}

int64_t TrackFileWriter::syncCountForTesting() const { return state_->sync->completed(); }

void TrackFileWriter::settleForTesting() {
  state_->queue.async([state = state_] { takeInbox(state); });
  for (;;) {
    bool waiting = true;
    state_->queue.sync([&] { waiting = !state_->pending.empty(); });
    state_->encodeQueue.sync([] {});
    // A drain the encoder asked for meanwhile is on the queue by now.
    if (!waiting) {
      state_->queue.sync([&] { waiting = !state_->pending.empty(); });
      if (!waiting) return;
    }
  }
}
