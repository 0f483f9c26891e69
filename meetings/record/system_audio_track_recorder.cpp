#include "meetings/record/system_audio_track_recorder.h"

#include "core/diagnostics_log.h"
#include "core/event_type.h"
#include "core/telemetry.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/main_queue.h"
#include "platform/base/serial_queue.h"
#include "platform/ffmpeg/audio_converter.h"
#include "platform/pulse/default_output_watch.h"
#include "platform/pulse/sink_monitor_capture.h"

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr int kTapMaxRetries = 5;
constexpr std::chrono::milliseconds kTapRetryDelay{1000};
constexpr int64_t kTapMinOutputFrames = 2048;
constexpr int kTrackRate = AudioConverter::targetSampleRate;
// Over a seam the replaced capture is kept where it sounds and the new
// one's audio taken where it is silent this long: a monitor whose stream
// moved away delivers exact zeros, and a sound never stays this quiet for
// 2 ms. Either capture alone is taken for each sample, so nothing is doubled.
constexpr float kSeamQuietLevel = 1e-5f;
constexpr std::size_t kSeamQuietRun = 32;
// A replacement delivers within a tick and its first timing report (at
// most a second); the running capture's blocks wait at most this long.
constexpr std::size_t kSeamHoldSamples = 2 * kTrackRate;

std::chrono::steady_clock::duration samplesLast(int64_t count) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(double(count) / kTrackRate));
}

int64_t samplesBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::llround(std::chrono::duration<double>(to - from).count() * kTrackRate);
}

const Log& systemAudioLog() {
  static const Log log(QStringLiteral("meet.systemaudio"));
  return log;
}

TrackError tapBuildError(SystemAudioTrackRecorder::BuildStep step, QString description) {
  return TrackError{QString::fromLatin1(SystemAudioTrackRecorder::errorDomain), int(step), std::move(description)};
}

}  // namespace

// One build: the monitor's record stream and the converter from its format.
struct SystemAudioTrackRecorder::Capture {
  SinkMonitorCapture stream{TrackFileWriter::captureFragment};
  SinkMonitorCapture::Format format;
  std::unique_ptr<AudioConverter> converter;
  bool placed = false;  // its first block is on the track
};

std::shared_ptr<SystemAudioTrackRecorder> SystemAudioTrackRecorder::create(
    int bitrateKbps, double watchdogSilenceSeconds, double fragmentSeconds, double terminationWaitSeconds,
    double padThresholdMs, double maxSessionMinutes, double silenceThresholdDbfs) {
  return std::shared_ptr<SystemAudioTrackRecorder>(
      new SystemAudioTrackRecorder(bitrateKbps, watchdogSilenceSeconds, fragmentSeconds, terminationWaitSeconds,
                                   padThresholdMs, maxSessionMinutes, silenceThresholdDbfs));
}

SystemAudioTrackRecorder::SystemAudioTrackRecorder(int bitrateKbps, double watchdogSilenceSeconds,
                                                   double fragmentSeconds, double terminationWaitSeconds,
                                                   double padThresholdMs, double maxSessionMinutes,
                                                   double silenceThresholdDbfs)
    : bitrateKbps_(bitrateKbps),
      watchdogSilenceSeconds_(watchdogSilenceSeconds),
      fragmentSeconds_(fragmentSeconds),
      terminationWaitSeconds_(terminationWaitSeconds),
      padThresholdMs_(padThresholdMs),
      maxSessionMinutes_(maxSessionMinutes),
      silenceThresholdDbfs_(silenceThresholdDbfs),
      queue_(std::make_shared<SerialQueue>(QStringLiteral("zoved.meet.systemtap"))) {}

SystemAudioTrackRecorder::~SystemAudioTrackRecorder() {
  // The last owner may let go on the queue: timers belong to the main thread.
  if (!retryTimers_.empty() && !MainQueue::isMainThread()) {
    auto timers = std::make_shared<std::vector<std::unique_ptr<Timer>>>(std::move(retryTimers_));
    MainQueue::async([timers] { timers->clear(); });
  }
}

std::shared_ptr<TrackFileWriter> SystemAudioTrackRecorder::currentWriter() const {
  std::lock_guard lock(writerMutex_);
  return writer_;
}

void SystemAudioTrackRecorder::setWriter(std::shared_ptr<TrackFileWriter> writer, QString path) {
  std::lock_guard lock(writerMutex_);
  writer_ = std::move(writer);
  filePath_ = std::move(path);
}

std::expected<void, TrackError> SystemAudioTrackRecorder::start(QString path, std::chrono::milliseconds sessionStart) {
  TrackFileWriter::Parameters parameters;
  parameters.path = path;
  parameters.label = QStringLiteral("system");
  parameters.bitrateKbps = bitrateKbps_;
  parameters.fragmentSeconds = fragmentSeconds_;
  parameters.terminationWaitSeconds = terminationWaitSeconds_;
  parameters.sessionStart = sessionStart;
  parameters.padThresholdMs = padThresholdMs_;
  parameters.maxSessionMinutes = maxSessionMinutes_;
  parameters.silenceThresholdDbfs = silenceThresholdDbfs_;
  parameters.onWriteStopped = onWriteStopped;
  auto opened = TrackFileWriter::open(std::move(parameters));
  if (!opened) return std::unexpected(opened.error());

  std::expected<void, TrackError> built;
  queue_->sync([&] {
    setWriter(*opened, path);
    rebuildCount_ = 0;
    rebuildRetryAttempts_ = 0;
    ioCallbackCount_ = 0;
    silenceWatchdogArmed_ = false;
    writtenUntil_.reset();
    placeNextByTime_ = false;
    held_.clear();
    replaced_.clear();
    built = build();
    if (built) isRunning_ = true;
  });
  if (!built) {
    // Not finished: the file stays as the writer created it.
    setWriter(nullptr, QString());
    return std::unexpected(built.error());
  }

  std::weak_ptr<SystemAudioTrackRecorder> weak = weak_from_this();
  outputWatch_ = std::make_unique<DefaultOutputWatch>();
  auto watched = outputWatch_->start([queue = queue_, weak](const QByteArray&) {
    queue->async([weak] {
      if (auto self = weak.lock()) self->rebuild(QStringLiteral("output_device_changed"));
    });
  });
  if (!watched) {
    // The recording goes on; only a change of output goes unnoticed.
    systemAudioLog().error(QStringLiteral("meet system-audio output watch failed: %1").arg(watched.error()));
    outputWatch_.reset();
  }
  systemAudioLog().info(QStringLiteral("meet system-audio recorder started"));
  return {};
}

std::expected<void, TrackError> SystemAudioTrackRecorder::build() {
  // Whatever this build made goes with `capture` when a step fails.
  auto capture = std::make_unique<Capture>();
  const auto injected = [this](BuildStep step) {
    if (failingBuilds_ <= 0 || failingStep_ != step) return false;
    --failingBuilds_;
    return true;
  };

  auto monitor = injected(findMonitor) ? std::unexpected(QStringLiteral("injected failure"))
                                       : capture->stream.findDefaultMonitor();
  if (!monitor) {
    return std::unexpected(tapBuildError(findMonitor, QStringLiteral("Failed to find the default output's monitor")));
  }
  auto format = injected(readFormat) ? std::unexpected(QStringLiteral("injected failure"))
                                     : capture->stream.readFormat(*monitor);
  if (!format) return std::unexpected(tapBuildError(readFormat, QStringLiteral("Failed to read the monitor format")));
  capture->format = *format;

  if (!injected(makeConverter)) capture->converter = AudioConverter::make(format->sampleRate, format->channels);
  if (!capture->converter) {
    return std::unexpected(tapBuildError(makeConverter, QStringLiteral("Failed to build converter")));
  }
  outputScratch_.clear();

  auto opened = injected(openStream) ? std::unexpected(QStringLiteral("injected failure"))
                                     : capture->stream.open(*monitor, *format);
  if (!opened) return std::unexpected(tapBuildError(openStream, QStringLiteral("Failed to open the record stream")));

  const uint64_t generation = ++captureGeneration_;
  std::weak_ptr<SystemAudioTrackRecorder> weak = weak_from_this();
  const auto channels = std::size_t(format->channels);
  SinkMonitorCapture::Delivery delivery = [queue = queue_, weak, channels, generation](
                                              const float* frames, std::size_t frameCount,
                                              std::chrono::steady_clock::time_point playedAt) {
    std::vector<float> block(frames, frames + frameCount * channels);
    queue->async([weak, generation, block = std::move(block), playedAt] {
      if (auto self = weak.lock()) self->handleInput(generation, block, playedAt);
    });
  };
  auto registered = injected(registerDelivery) ? std::unexpected(QStringLiteral("injected failure"))
                                               : capture->stream.setDelivery(std::move(delivery));
  if (!registered) {
    return std::unexpected(tapBuildError(registerDelivery, QStringLiteral("Failed to register the audio delivery")));
  }

  // An injected start failure reports the server's "internal error" code.
  auto started = injected(startStream) ? std::unexpected(1) : capture->stream.start();
  if (!started) {
    return std::unexpected(tapBuildError(
        startStream, QStringLiteral("Failed to start the record stream (PulseAudio error %1)").arg(started.error())));
  }
  systemAudioLog().info(QStringLiteral("meet system tap started (format %1 from %2)")
                            .arg(format->description(), QString::fromUtf8(*monitor)));
  incoming_ = std::move(capture);
  handOver_.expect(generation);
  return {};
}

void SystemAudioTrackRecorder::tearDown() {
  // Closing waits for a delivery in progress; blocks it already queued
  // carry the old generation and are ignored.
  capture_.reset();
  incoming_.reset();
  handOver_ = CaptureHandOver();
  held_.clear();
  replaced_.clear();
  outputScratch_.clear();
  outputScratch_.shrink_to_fit();
}

void SystemAudioTrackRecorder::handleInput(uint64_t generation, std::span<const float> frames,
                                           std::chrono::steady_clock::time_point playedAt) {
  ++ioCallbackCount_;
  std::shared_ptr<TrackFileWriter> writer = currentWriter();
  if (!isRunning_ || !writer) return;
  // The queue is the only thread here: the new capture's first block takes
  // over at once, so nothing of it waits behind another.
  std::optional<CaptureHandOver::Waiting> first;
  switch (handOver_.route(generation, frames, playedAt)) {
    case CaptureHandOver::Route::write:
      break;
    case CaptureHandOver::Route::waitsFirst:
    case CaptureHandOver::Route::waits:
      first = handOver_.takeOver(generation);
      break;
    case CaptureHandOver::Route::drop:
      return;
  }
  if (first) {
    // The new capture delivers: the one it replaces goes (its blocks still
    // queued are ignored), and the silence count starts afresh.
    if (capture_) {
      systemAudioLog().info(QStringLiteral("meet system tap replaced by its rebuild"));
      // Up to a fragment the old capture joined and never delivered: it
      // waits with the rest of its blocks since the rebuild, and all of
      // them are laid over the new capture's by their times.
      SinkMonitorCapture::Held held = capture_->stream.takeHeld();
      const auto channels = std::size_t(capture_->format.channels);
      if (held.frames.size() >= channels) {
        capturedFrames_ += int64_t(held.frames.size() / channels);
        writeBlock(*capture_, *writer, held.frames, held.playedAt);
      }
    }
    capture_ = std::move(incoming_);
    handOverHeld();
    consecutiveSilentFrames_ = 0;
    frames = first->samples;
    playedAt = first->capturedAt;
  }
  if (!capture_) return;
  const auto channels = std::size_t(capture_->format.channels);
  const auto frameCount = int64_t(frames.size() / channels);
  if (frameCount < 1) return;
  capturedFrames_ += frameCount;

  // Only exact digital silence is silent; a NaN is not.
  bool sound = false;
  for (std::size_t i = 0; i < frames.size(); i += 8) {
    if (frames[i] != 0.0f) {
      sound = true;
      break;
    }
  }
  if (sound) {
    consecutiveSilentFrames_ = 0;
    silenceWatchdogArmed_ = true;
  } else {
    consecutiveSilentFrames_ += frameCount;
    if (silenceWatchdogArmed_ &&
        double(consecutiveSilentFrames_) / double(capture_->format.sampleRate) >= watchdogSilenceSeconds_) {
      consecutiveSilentFrames_ = 0;
      silenceWatchdogArmed_ = false;
      // This block is not written, and the capture records on until its
      // rebuild delivers: its next block goes by its time, so what follows
      // the gap is not a block early.
      capture_->placed = false;
      rebuild(QStringLiteral("silence_watchdog"));
      return;
    }
  }

  writeBlock(*capture_, *writer, frames, playedAt);
}

void SystemAudioTrackRecorder::writeBlock(Capture& capture, TrackFileWriter& writer, std::span<const float> frames,
                                          std::chrono::steady_clock::time_point playedAt) {
  const auto channels = std::size_t(capture.format.channels);
  const int rate = capture.format.sampleRate;
  const auto frameCount = int64_t(frames.size() / channels);
  if (frameCount < 1) return;
  const int64_t capacity = frameCount * kTrackRate / rate + 32;
  if (int64_t(outputScratch_.size()) < capacity) outputScratch_.resize(std::size_t(std::max(capacity, kTapMinOutputFrames)));
  const long converted =
      capture.converter->convert(frames.data(), std::size_t(frameCount), outputScratch_.data(), outputScratch_.size());
  if (converted <= 0) return;
  SeamBlock block;
  block.samples.assign(outputScratch_.data(), outputScratch_.data() + converted);
  block.playedAt = playedAt;
  // By each block's own time, not by adding up the blocks.
  block.until = playedAt + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(double(frameCount) / rate));
  // The rest of a capture's blocks follow its first without a gap, as the
  // stream has none.
  block.byTime = !capture.placed;
  capture.placed = true;
  if (!replaced_.empty()) layReplacedOver(writer, block);
  if (!incoming_) {
    place(writer, std::move(block));
    return;
  }
  // Held until the replacement delivers (or gives up), which has the
  // overlap of the two captures to choose from.
  held_.push_back(std::move(block));
  std::size_t heldSamples = 0;
  for (const SeamBlock& waiting : held_) heldSamples += waiting.samples.size();
  while (held_.size() > 1 && heldSamples > kSeamHoldSamples) {
    heldSamples -= held_.front().samples.size();
    place(writer, std::move(held_.front()));
    held_.pop_front();
  }
}

void SystemAudioTrackRecorder::place(TrackFileWriter& writer, SeamBlock block) {
  std::span<const float> samples(block.samples);
  if (!writtenUntil_) {
    // The track's first block goes where it is played on the wall clock.
    writer.append(samples, TrackFileWriter::clockReading(block.playedAt));
    writtenUntil_ = block.until;
    return;
  }
  if (!block.byTime && !placeNextByTime_) {
    // By the capture's own time, within the pad threshold, never by its
    // arrival: a backlog read after a stall (swap, a starved machine) still
    // follows the block before, where padding up to its arrival put silence
    // inside the sound and the rest of the track late; jitter in the times
    // changes nothing; and a sink whose clock runs slow or fast against the
    // system's stays within the threshold of the session clock (and of the
    // microphone's track) however long the meeting.
    writer.appendTimed(samples, TrackFileWriter::clockReading(block.playedAt));
    writtenUntil_ = block.until;
    return;
  }
  // A block placed after what is on the track already goes by the captures'
  // own times, not by the track's end: a track padded for a late block that
  // came after all runs ahead of the clock, and its end would cut as much
  // off the start of this block.
  int64_t offset = samplesBetween(*writtenUntil_, block.playedAt);
  if (offset < 0) {
    // What the track has already.
    samples = samples.subspan(std::size_t(std::min(-offset, int64_t(samples.size()))));
    offset = 0;
  }
  placeNextByTime_ = samples.empty();
  if (samples.empty()) return;
  writer.appendAfterSilence(samples, offset);
  writtenUntil_ = block.until;
}

void SystemAudioTrackRecorder::handOverHeld() {
  // What the replaced capture held back, then what a seam before left of
  // its own (later still).
  for (SeamBlock& left : replaced_) held_.push_back(std::move(left));
  replaced_ = std::move(held_);
  held_.clear();
  // Its quiet stretches, across its blocks' edges.
  std::size_t run = 0;
  std::pair<std::size_t, std::size_t> runStart;  // block, sample
  const auto endRun = [&](std::size_t blockIndex, std::size_t sampleIndex) {
    if (run < kSeamQuietRun) return;
    auto [b, i] = runStart;
    while (b != blockIndex || i != sampleIndex) {
      replaced_[b].quiet[i] = true;
      if (++i == replaced_[b].samples.size()) {
        ++b;
        i = 0;
      }
    }
  };
  for (SeamBlock& old : replaced_) old.quiet.assign(old.samples.size(), false);
  for (std::size_t b = 0; b < replaced_.size(); ++b) {
    const std::vector<float>& samples = replaced_[b].samples;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      if (std::abs(samples[i]) <= kSeamQuietLevel) {
        if (run++ == 0) runStart = {b, i};
        continue;
      }
      endRun(b, i);
      run = 0;
    }
  }
  endRun(replaced_.size(), 0);
}

void SystemAudioTrackRecorder::layReplacedOver(TrackFileWriter& writer, SeamBlock& block) {
  // What the replaced capture played before this block goes on first, in
  // the place the held blocks would take.
  const auto put = [&](SeamBlock piece) {
    if (incoming_) {
      held_.push_back(std::move(piece));
    } else {
      place(writer, std::move(piece));
    }
  };
  while (!replaced_.empty()) {
    SeamBlock& old = replaced_.front();
    const int64_t before = samplesBetween(old.playedAt, block.playedAt);
    if (before <= 0) break;
    if (before >= int64_t(old.samples.size())) {
      put(std::move(old));
      replaced_.pop_front();
      continue;
    }
    SeamBlock head;
    head.samples.assign(old.samples.begin(), old.samples.begin() + before);
    head.playedAt = old.playedAt;
    head.until = old.playedAt + samplesLast(before);
    head.byTime = old.byTime;
    old.samples.erase(old.samples.begin(), old.samples.begin() + before);
    old.quiet.erase(old.quiet.begin(), old.quiet.begin() + before);
    old.playedAt = head.until;
    old.byTime = true;
    put(std::move(head));
    break;
  }
  // Over the block, the replaced capture where it sounds, the new one where
  // it is quiet.
  const auto length = int64_t(block.samples.size());
  while (!replaced_.empty()) {
    SeamBlock& old = replaced_.front();
    const int64_t at = samplesBetween(block.playedAt, old.playedAt);
    if (at >= length) return;
    const auto used = std::size_t(std::clamp(length - at, int64_t(0), int64_t(old.samples.size())));
    for (std::size_t j = 0; j < used; ++j) {
      const int64_t k = at + int64_t(j);
      if (k >= 0 && !old.quiet[j]) block.samples[std::size_t(k)] = old.samples[j];
    }
    if (used == old.samples.size()) {
      replaced_.pop_front();
      continue;
    }
    // The rest lies past this block: the next one's.
    old.samples.erase(old.samples.begin(), old.samples.begin() + std::ptrdiff_t(used));
    old.quiet.erase(old.quiet.begin(), old.quiet.begin() + std::ptrdiff_t(used));
    old.playedAt += samplesLast(int64_t(used));
    old.byTime = true;
    return;
  }
}

void SystemAudioTrackRecorder::releaseHeld(TrackFileWriter& writer) {
  for (SeamBlock& waiting : held_) place(writer, std::move(waiting));
  held_.clear();
}

void SystemAudioTrackRecorder::takeHeldInput() {
  // The running capture's rest, then that of one built to replace it (or
  // the first) that never delivered, which goes on by its time.
  // Each is looked at in turn: a block handled may rebuild.
  if (capture_) {
    SinkMonitorCapture::Held held = capture_->stream.takeHeld();
    if (!held.frames.empty()) handleInput(handOver_.running(), held.frames, held.playedAt);
  }
  if (incoming_) {
    SinkMonitorCapture::Held held = incoming_->stream.takeHeld();
    if (!held.frames.empty()) handleInput(handOver_.incoming(), held.frames, held.playedAt);
  }
  // A replacement that never delivered leaves what waited for it, and a
  // replaced capture what the new one had not reached yet.
  std::shared_ptr<TrackFileWriter> writer = currentWriter();
  if (!writer || !isRunning_) return;
  releaseHeld(*writer);
  for (SeamBlock& left : replaced_) place(*writer, std::move(left));
  replaced_.clear();
}

void SystemAudioTrackRecorder::rebuild(QString reason) {
  if (!isRunning_) return;
  ++rebuildCount_;
  systemAudioLog().error(QStringLiteral("meet system tap rebuild #%1 (%2)").arg(rebuildCount_).arg(reason));
  DiagnosticsLog::event(QStringLiteral("MEET_TAP_REBUILD n=%1 reason=%2").arg(rebuildCount_).arg(reason),
                        DiagnosticsLog::Level::warn);
  Telemetry::trackEvent(EventType::meetingTapRebuilt, {{QStringLiteral("reason"), reason}});

  // The running capture records on until the new one delivers; one built
  // before and still silent gives way to this build.
  incoming_.reset();
  handOver_.giveWay(handOver_.incoming());
  auto built = build();
  if (built) {
    rebuildRetryAttempts_ = 0;
    return;
  }
  // Nothing incoming to choose from: what waited for it goes on.
  if (auto writer = currentWriter()) releaseHeld(*writer);
  ++rebuildRetryAttempts_;
  systemAudioLog().error(QStringLiteral("meet system tap rebuild failed (attempt %1): %2")
                             .arg(rebuildRetryAttempts_)
                             .arg(built.error().description));
  if (rebuildRetryAttempts_ <= kTapMaxRetries) {
    scheduleRetry(QStringLiteral("retry_") + reason);
  } else {
    // No more retries: what the capture from before still delivers is
    // written, and the writer pads the rest with silence.
    DiagnosticsLog::event(QStringLiteral("MEET_TAP_DEAD after=%1 reason=%2").arg(rebuildRetryAttempts_).arg(reason),
                          DiagnosticsLog::Level::error);
  }
}

void SystemAudioTrackRecorder::scheduleRetry(QString reason) {
  // Clock timers live on the main thread; the retry itself runs on the queue.
  std::weak_ptr<SystemAudioTrackRecorder> weak = weak_from_this();
  MainQueue::async([weak, reason] {
    auto self = weak.lock();
    if (!self) return;
    std::erase_if(self->retryTimers_, [](const std::unique_ptr<Timer>& timer) { return !timer->isActive(); });
    self->retryTimers_.push_back(Clock::shared().after(kTapRetryDelay, [weak, reason] {
      auto recorder = weak.lock();
      if (!recorder) return;
      recorder->queue_->async([weak, reason] {
        if (auto later = weak.lock()) later->rebuild(reason);
      });
    }));
  });
}

void SystemAudioTrackRecorder::removeOutputWatch() {
  // Joins the watch's thread: no change is reported after this.
  outputWatch_.reset();
}

void SystemAudioTrackRecorder::cancelRetries() { retryTimers_.clear(); }

QCoro::Task<TrackResult> SystemAudioTrackRecorder::stop() {
  std::shared_ptr<SystemAudioTrackRecorder> self = shared_from_this();
  self->removeOutputWatch();
  self->cancelRetries();
  // Awaited as named values: GCC 12 may destroy a capturing temporary in a
  // co_await expression twice.
  auto tearingDown = self->queue_->submit([self] {
    self->takeHeldInput();
    self->isRunning_ = false;
    self->tearDown();
  });
  co_await tearingDown;

  std::shared_ptr<TrackFileWriter> writer = self->currentWriter();
  TrackFileWriter::Outcome outcome;
  if (writer) outcome = co_await writer->finish();

  struct Totals {
    int rebuilds = 0;
    int ioCallbacks = 0;
  };
  auto reading = self->queue_->submit([self] { return Totals{self->rebuildCount_, self->ioCallbackCount_}; });
  const Totals totals = co_await reading;
  QString path;
  {
    std::lock_guard lock(self->writerMutex_);
    path = self->filePath_;
  }
  self->setWriter(nullptr, QString());

  systemAudioLog().info(QStringLiteral("meet system-audio recorder stopped: %1s, %2 bytes, %3 rebuilds, %4 io callbacks")
                            .arg(outcome.durationSeconds, 0, 'f', 1)
                            .arg(outcome.bytes)
                            .arg(totals.rebuilds)
                            .arg(totals.ioCallbacks));
  DiagnosticsLog::event(QStringLiteral("MEET_SYSTEM_TRACK dur_s=%1 bytes=%2 rebuilds=%3 io_callbacks=%4")
                            .arg(int64_t(outcome.durationSeconds))
                            .arg(outcome.bytes)
                            .arg(totals.rebuilds)
                            .arg(totals.ioCallbacks),
                        totals.ioCallbacks == 0 ? DiagnosticsLog::Level::error : DiagnosticsLog::Level::info);

  TrackResult result;
  result.fileURL = path;
  result.dropoutCount = totals.rebuilds;
  if (writer) {
    result.durationSeconds = outcome.durationSeconds;
    result.bytes = outcome.bytes;
    result.finishedCleanly = outcome.finishedCleanly;
  }
  co_return result;
}

void SystemAudioTrackRecorder::terminateNow() {
  beginTerminating();
  awaitTerminating(std::nullopt);
}

void SystemAudioTrackRecorder::beginTerminating() {
  removeOutputWatch();
  cancelRetries();
  queue_->sync([this] {
    takeHeldInput();
    isRunning_ = false;
    tearDown();
  });
  terminating_ = currentWriter();
  if (terminating_) terminatingFinish_ = terminating_->beginFinishSync();
}

void SystemAudioTrackRecorder::awaitTerminated(std::chrono::steady_clock::time_point deadline) {
  awaitTerminating(deadline);
}

void SystemAudioTrackRecorder::awaitTerminating(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!terminating_) return;
  if (terminatingFinish_) terminating_->awaitFinishSync(terminatingFinish_, deadline);
  terminating_.reset();
  terminatingFinish_.reset();
  setWriter(nullptr, QString());
}

std::optional<std::chrono::milliseconds> SystemAudioTrackRecorder::lastSoundAt() const {
  std::shared_ptr<TrackFileWriter> writer = currentWriter();
  if (!writer) return std::nullopt;
  return writer->lastSoundAt();
}

void SystemAudioTrackRecorder::failNextBuilds(int count, BuildStep step) {
  queue_->sync([&] {
    failingBuilds_ = count;
    failingStep_ = step;
  });
}

bool SystemAudioTrackRecorder::handleInputForTesting(std::vector<float> frames) {
  return handleInputForTesting(std::move(frames), std::chrono::steady_clock::now());
}

bool SystemAudioTrackRecorder::handleInputForTesting(std::vector<float> frames,
                                                     std::chrono::steady_clock::time_point playedAt) {
  bool handled = false;
  queue_->sync([&] {
    handled = incoming_ || capture_;
    const uint64_t newest = incoming_ ? handOver_.incoming() : capture_ ? handOver_.running() : 0;
    handleInput(newest, frames, playedAt);
  });
  return handled;
}

void SystemAudioTrackRecorder::settleForTesting() {
  queue_->sync([] {});
  if (std::shared_ptr<TrackFileWriter> writer = currentWriter()) writer->settleForTesting();
}

SystemAudioTrackRecorder::Counters SystemAudioTrackRecorder::countersForTesting() const {
  Counters counters;
  queue_->sync([&] {
    counters.ioCallbacks = ioCallbackCount_;
    counters.rebuilds = rebuildCount_;
    counters.capturedFrames = capturedFrames_;
    const Capture* newest = incoming_ ? incoming_.get() : capture_.get();
    counters.hasCapture = newest != nullptr;
    counters.channels = newest ? newest->format.channels : 0;
  });
  counters.hasOutputWatch = outputWatch_ != nullptr;
  return counters;
}
