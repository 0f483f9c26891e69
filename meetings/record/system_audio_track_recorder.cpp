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

namespace {

constexpr int kTapMaxRetries = 5;
constexpr std::chrono::milliseconds kTapRetryDelay{1000};
constexpr int64_t kTapMinOutputFrames = 2048;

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
      // goes on first, and the new block is placed by its time after it.
      SinkMonitorCapture::Held held = capture_->stream.takeHeld();
      const auto channels = std::size_t(capture_->format.channels);
      if (held.frames.size() >= channels) {
        capturedFrames_ += int64_t(held.frames.size() / channels);
        writeBlock(*capture_, *writer, held.frames, held.playedAt);
      }
    }
    capture_ = std::move(incoming_);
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
  const auto framesLast = [rate](int64_t count) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(double(count) / rate));
  };
  // A block placed after what is on the track already goes by the captures'
  // own times, not by the track's end: a track padded for a late block that
  // came after all runs ahead of the clock, and its end would cut as much
  // off the start of this block.
  int64_t silenceBefore = 0;
  if (!capture.placed && writtenUntil_) {
    int64_t offset = std::llround(std::chrono::duration<double>(playedAt - *writtenUntil_).count() * rate);
    if (offset < 0) {
      // What the track has already, from the capture before.
      const int64_t shared = std::min(-offset, int64_t(frames.size() / channels));
      frames = frames.subspan(std::size_t(shared) * channels);
      playedAt += framesLast(shared);
      offset = 0;
    }
    silenceBefore = offset * AudioConverter::targetSampleRate / rate;
  }
  const auto frameCount = int64_t(frames.size() / channels);
  if (frameCount < 1) return;
  const int64_t capacity = frameCount * AudioConverter::targetSampleRate / capture.format.sampleRate + 32;
  if (int64_t(outputScratch_.size()) < capacity) outputScratch_.resize(std::size_t(std::max(capacity, kTapMinOutputFrames)));
  const long converted =
      capture.converter->convert(frames.data(), std::size_t(frameCount), outputScratch_.data(), outputScratch_.size());
  if (converted <= 0) return;
  const std::span<const float> samples(outputScratch_.data(), std::size_t(converted));
  const std::optional<std::chrono::steady_clock::time_point> previousUntil = writtenUntil_;
  const bool trackStarted = previousUntil.has_value();
  // By each block's own time, not by adding up the blocks.
  writtenUntil_ = playedAt + framesLast(frameCount);
  if (capture.placed) {
    // A gap only where the capture's own times show one: a backlog read
    // after a stall (swap, a starved machine) still follows the block
    // before, where padding up to its arrival put silence inside the sound
    // and the rest of the track late.
    const auto gap = previousUntil ? std::chrono::duration_cast<std::chrono::microseconds>(playedAt - *previousUntil)
                                   : std::chrono::microseconds(0);
    writer.appendAfterGap(samples, gap);
    return;
  }
  // The rest of a capture's blocks follow its first without a gap, as the
  // stream has none.
  capture.placed = true;
  if (trackStarted) {
    writer.appendAfterSilence(samples, silenceBefore);
    return;
  }
  // The track's first block goes where it is played on the wall clock.
  writer.append(samples, TrackFileWriter::clockReading(playedAt));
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
  bool handled = false;
  queue_->sync([&] {
    handled = incoming_ || capture_;
    const uint64_t newest = incoming_ ? handOver_.incoming() : capture_ ? handOver_.running() : 0;
    handleInput(newest, frames, std::chrono::steady_clock::now());
  });
  return handled;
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
