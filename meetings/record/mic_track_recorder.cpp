#include "meetings/record/mic_track_recorder.h"

#include "audio/hal_mic_capture.h"
#include "audio/microphone_routing_manager.h"
#include "audio/voice_processed_mic_capture.h"
#include "core/diagnostics_log.h"
#include "core/event_type.h"
#include "core/notification_names.h"
#include "core/telemetry.h"
#include "meetings/record/capture_hand_over.h"
#include "meetings/record/track_file_writer.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/main_queue.h"
#include "platform/base/serial_queue.h"
#include "platform/pulse/source_watch.h"

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

const Log& micRecorderLog() {
  static const Log log(QStringLiteral("meet.mic"));
  return log;
}

// Voice processing keeps its short fragments: its echo canceller takes the
// microphone and the reference in step, 10 ms at a time.
std::unique_ptr<MicCaptureUnit> makeMicCaptureUnit(MeetMicMode mode) {
  if (mode == MeetMicMode::voiceProcessed) return std::make_unique<VoiceProcessedMicCapture>();
  return std::make_unique<HALMicCapture>(TrackFileWriter::captureFragment);
}

std::chrono::milliseconds micDebounceInterval(double ms) {
  if (!(ms > 0)) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(std::llround(std::min(ms, 3'600'000.0)));
}

}  // namespace

// What the captures' callbacks share, on their own threads: the running
// capture's blocks go on the track, those of one built to replace it wait
// for it to take over, and any other capture's are dropped.
struct MicTrackRecorder::Feed {
  std::shared_ptr<TrackFileWriter> writer;
  std::weak_ptr<SerialQueue> queue;
  std::weak_ptr<MicTrackRecorder> recorder;
  std::mutex mutex;
  CaptureHandOver handOver;
  // Whether the track has its first block.
  bool started = false;

  void deliver(uint64_t generation, std::span<const float> samples, std::chrono::steady_clock::time_point capturedAt) {
    std::lock_guard lock(mutex);
    const CaptureHandOver::Route route = handOver.route(generation, samples, capturedAt);
    if (route == CaptureHandOver::Route::write) {
      if (started) {
        // By the capture's own times, within the pad threshold: a block
        // read late under load still follows the one before, a gap in the
        // stream is padded, and a source whose clock runs slow or fast
        // does not drift off the session clock.
        writer->appendTimed(samples, TrackFileWriter::clockReading(capturedAt));
      } else {
        // The track's first block goes where it was captured, not where it
        // arrives: a read interval and the source's latency later.
        writer->append(samples, TrackFileWriter::clockReading(capturedAt));
      }
      started = true;
      return;
    }
    if (route != CaptureHandOver::Route::waitsFirst) return;
    if (auto serial = queue.lock()) {
      serial->async([recorder = recorder, generation] {
        if (auto self = recorder.lock()) self->takeOver(generation);
      });
    }
  }

  // Lock held: what waits goes to its place on the track, ahead of what
  // `generation` delivers next.
  void runLocked(uint64_t generation) {
    if (const auto waited = handOver.takeOver(generation)) {
      writer->append(waited->samples, TrackFileWriter::clockReading(waited->capturedAt));
      started = true;
    }
  }
};

std::shared_ptr<MicTrackRecorder> MicTrackRecorder::create(Parameters parameters, CaptureFactory captureFactory,
                                                           ChannelCounter channelCounter) {
  return std::shared_ptr<MicTrackRecorder>(
      new MicTrackRecorder(std::move(parameters), std::move(captureFactory), std::move(channelCounter)));
}

MicTrackRecorder::MicTrackRecorder(Parameters parameters, CaptureFactory captureFactory,
                                   ChannelCounter channelCounter)
    : parameters_(std::move(parameters)),
      captureFactory_(captureFactory ? std::move(captureFactory) : CaptureFactory(&makeMicCaptureUnit)),
      channelCounter_(channelCounter ? std::move(channelCounter)
                                     : ChannelCounter(&MicrophoneRoutingManager::inputChannelCount)),
      queue_(std::make_shared<SerialQueue>(QStringLiteral("zoved.meet.mic.mode"))) {}

MicTrackRecorder::~MicTrackRecorder() {
  // The debounce timer belongs to the main thread; the last owner may be the
  // queue or a capture thread.
  if (pendingModeCheck_ && !MainQueue::isMainThread()) {
    std::shared_ptr<Timer> timer(pendingModeCheck_.release());
    MainQueue::async([timer] { timer->stop(); });
  }
  for (std::unique_ptr<MicCaptureUnit>* capture : {&incoming_, &capture_}) {
    if (!*capture) continue;
    (*capture)->setOnAudioData({});
    (*capture)->disposeUnit();
  }
}

MeetMicMode MicTrackRecorder::desiredMode(const QString& deviceID) const {
  const int64_t channels = channelCounter_(deviceID);
  const auto builtIn = MicrophoneRoutingManager::shared().builtInDevice();
  const bool isBuiltIn = builtIn && builtIn->uid == deviceID;
  return MeetMicModePolicy::mode(channels, isBuiltIn, parameters_.micModeRules);
}

std::expected<void, TrackError> MicTrackRecorder::start(QString path, std::chrono::milliseconds sessionStart) {
  const std::optional<QString> device = MicrophoneRoutingManager::shared().resolvedInputDeviceID();
  if (!device) return std::unexpected(TrackError{errorDomain, -1, QStringLiteral("No input device available")});

  auto opened = TrackFileWriter::open({.path = path,
                                       .label = QStringLiteral("mic"),
                                       .bitrateKbps = parameters_.bitrateKbps,
                                       .fragmentSeconds = parameters_.fragmentSeconds,
                                       .terminationWaitSeconds = parameters_.terminationWaitSeconds,
                                       .sessionStart = sessionStart,
                                       .padThresholdMs = parameters_.padThresholdMs,
                                       .maxSessionMinutes = parameters_.maxSessionMinutes,
                                       .silenceThresholdDbfs = parameters_.silenceThresholdDbfs,
                                       .onWriteStopped = onWriteStopped});
  if (!opened) return std::unexpected(opened.error());
  std::shared_ptr<TrackFileWriter> writer = *opened;
  {
    std::lock_guard lock(writerMutex_);
    writer_ = writer;
  }
  path_ = path;
  dropouts_ = 0;
  vpFailedThisSession_ = false;
  feed_ = std::make_shared<Feed>();
  feed_->writer = writer;
  feed_->queue = queue_;
  feed_->recorder = weak_from_this();

  if (auto built = buildAndStart(desiredMode(*device), *device, QStringLiteral("start")); !built) {
    const MicCaptureUnitError& error = built.error();
    return std::unexpected(TrackError{error.domain, error.code, error.description});
  }

  boundDeviceID_ = *device;
  isRunning_ = true;
  addModeListener(*device);

  std::weak_ptr<MicTrackRecorder> weak = weak_from_this();
  pendingModeCheck_ = Clock::shared().makeTimer();
  pendingModeCheck_->onTimeout = [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->queue_->async([weak] {
      if (auto recorder = weak.lock()) recorder->runModeCheck();
    });
  };

  NotificationCenter& center = NotificationCenter::defaultCenter();
  routingObserver_ = ObserverToken(
      center, center.addObserver(NotificationName::microphoneRoutingStateDidChange,
                                 NotificationCenter::Delivery::MainQueue, [weak](const Notification&) {
                                   auto self = weak.lock();
                                   if (!self) return;
                                   self->queue_->async([weak] {
                                     if (auto recorder = weak.lock()) recorder->handleRoutingChange();
                                   });
                                 }));

  micRecorderLog().info(QStringLiteral("meet mic recorder started (device %1, mode %2)")
                            .arg(*device, meetMicModeName(currentMode_)));
  return {};
}

std::expected<void, MicCaptureUnitError> MicTrackRecorder::buildAndStart(MeetMicMode desired,
                                                                         const QString& deviceID,
                                                                         const QString& reason) {
  const uint64_t generation = ++generation_;
  const bool replacing = capture_ != nullptr;
  {
    // Before the unit starts: its first block may come at once.
    std::lock_guard lock(feed_->mutex);
    if (replacing) {
      feed_->handOver.expect(generation);
    } else {
      feed_->handOver.takeOver(generation);
    }
  }
  // The capture thread hands its blocks to the feed; the recorder is not needed there.
  const MicCaptureUnit::AudioDataCallback feed = [feed = feed_, generation](
                                                     std::span<const float> samples,
                                                     std::chrono::steady_clock::time_point capturedAt) {
    feed->deliver(generation, samples, capturedAt);
  };
  const auto keep = [&](std::unique_ptr<MicCaptureUnit> unit, MeetMicMode mode) {
    if (replacing) {
      incoming_ = std::move(unit);
      incomingGeneration_ = generation;
    } else {
      capture_ = std::move(unit);
    }
    currentMode_ = mode;
  };

  if (desired == MeetMicMode::voiceProcessed) {
    std::unique_ptr<MicCaptureUnit> unit = captureFactory_(MeetMicMode::voiceProcessed);
    unit->setOnAudioData(feed);
    auto built = unit->configure(deviceID);
    if (built) built = unit->start();
    if (built) {
      keep(std::move(unit), MeetMicMode::voiceProcessed);
      logModeEvent(MeetMicMode::voiceProcessed, deviceID, reason);
      return {};
    }
    releaseCapture(unit);
    vpFailedThisSession_ = true;
    micRecorderLog().error(
        QStringLiteral("meet vp-mic failed to start, falling back to raw: %1").arg(built.error().description));
  }

  std::unique_ptr<MicCaptureUnit> unit = captureFactory_(MeetMicMode::raw);
  unit->setOnAudioData(feed);
  auto built = unit->configure(deviceID);
  if (built) built = unit->start();
  if (!built) {
    // A half-built unit must not keep a stream open or call into the writer.
    releaseCapture(unit);
    std::lock_guard lock(feed_->mutex);
    feed_->handOver.giveWay(generation);
    return std::unexpected(built.error());
  }
  keep(std::move(unit), MeetMicMode::raw);
  logModeEvent(MeetMicMode::raw, deviceID,
               desired == MeetMicMode::voiceProcessed ? QStringLiteral("vp_failed") : reason);
  return {};
}

void MicTrackRecorder::releaseCapture(std::unique_ptr<MicCaptureUnit>& capture) {
  if (!capture) return;
  // Stopped before the callback goes: the block it was joining reaches the feed.
  capture->stop();
  capture->setOnAudioData({});
  capture->disposeUnit();
  capture.reset();
}

void MicTrackRecorder::settleIncoming() {
  if (!incoming_) return;
  bool delivered = false;
  {
    std::lock_guard lock(feed_->mutex);
    delivered = feed_->handOver.incomingDelivered();
    // Not delivered: the running capture has all of its time.
    if (!delivered) feed_->handOver.giveWay(feed_->handOver.incoming());
  }
  if (delivered) {
    takeOver(incomingGeneration_);
    return;
  }
  releaseCapture(incoming_);
  incomingGeneration_ = 0;
}

void MicTrackRecorder::takeOver(uint64_t generation) {
  // Taken over already, given way, or left to the teardown.
  if (!incoming_ || incomingGeneration_ != generation) return;
  // What the running capture had joined goes on before the new one's first block.
  releaseCapture(capture_);
  {
    std::lock_guard lock(feed_->mutex);
    feed_->runLocked(generation);
  }
  capture_ = std::move(incoming_);
  incomingGeneration_ = 0;
  micRecorderLog().info(QStringLiteral("meet mic capture replaced by its rebuild"));
}

void MicTrackRecorder::logModeEvent(MeetMicMode mode, const QString& deviceID, const QString& reason) const {
  const int64_t channels = channelCounter_(deviceID);
  const auto builtIn = MicrophoneRoutingManager::shared().builtInDevice();
  const bool isBuiltIn = builtIn && builtIn->uid == deviceID;
  DiagnosticsLog::event(QStringLiteral("MEET_MIC_MODE mode=%1 channels=%2 builtin=%3 reason=%4")
                            .arg(meetMicModeName(mode))
                            .arg(channels)
                            .arg(isBuiltIn ? 1 : 0)
                            .arg(reason),
                        DiagnosticsLog::Level::info);
  Telemetry::trackEvent(EventType::meetingMicMode, {{QStringLiteral("mode"), meetMicModeName(mode)},
                                                    {QStringLiteral("channels"), qint64(channels)},
                                                    {QStringLiteral("builtin"), isBuiltIn},
                                                    {QStringLiteral("reason"), reason}});
}

void MicTrackRecorder::addModeListener(const QString& deviceID) {
  std::weak_ptr<MicTrackRecorder> weak = weak_from_this();
  // PulseAudio's thread: only hop to the main thread, where the debounce lives.
  modeListener_ = SourceChangeWatch::watch(deviceID, [weak] {
    MainQueue::async([weak] {
      if (auto self = weak.lock()) self->scheduleModeCheck();
    });
  });
}

void MicTrackRecorder::removeModeListener() { modeListener_.reset(); }

void MicTrackRecorder::scheduleModeCheck() {
  if (!isRunning_ || !pendingModeCheck_) return;
  micRecorderLog().debug(QStringLiteral("meet mic layout change, checking the mode in %1 ms")
                             .arg(micDebounceInterval(parameters_.modeChangeDebounceMs).count()));
  // Restarting drops the check that was waiting: a burst gives one check.
  pendingModeCheck_->start(micDebounceInterval(parameters_.modeChangeDebounceMs), false);
}

void MicTrackRecorder::cancelModeCheck() {
  if (!pendingModeCheck_) return;
  if (MainQueue::isMainThread()) {
    pendingModeCheck_->stop();
    return;
  }
  std::weak_ptr<MicTrackRecorder> weak = weak_from_this();
  MainQueue::async([weak] {
    if (auto self = weak.lock(); self && self->pendingModeCheck_) self->pendingModeCheck_->stop();
  });
}

void MicTrackRecorder::runModeCheck() {
  const std::shared_ptr<TrackFileWriter> writer = currentWriter();
  if (!isRunning_ || !writer || boundDeviceID_.isEmpty()) return;
  const MeetMicMode observed = desiredMode(boundDeviceID_);
  const MeetMicRebind decision = MeetMicModePolicy::rebindDecision(currentMode_, observed, vpFailedThisSession_);
  if (!decision.rebuild) {
    micRecorderLog().debug(QStringLiteral("meet mic mode check keeps %1 (the device calls for %2)")
                               .arg(meetMicModeName(currentMode_), meetMicModeName(observed)));
    return;
  }

  ++dropouts_;
  DiagnosticsLog::event(QStringLiteral("MEET_MIC_REBIND n=%1 reason=mode").arg(dropouts_),
                        DiagnosticsLog::Level::warn);
  // The running capture records on until the new one delivers (or for
  // good when it cannot be built).
  settleIncoming();
  if (auto built = buildAndStart(*decision.rebuild, boundDeviceID_, QStringLiteral("rebind")); !built) {
    micRecorderLog().error(QStringLiteral("meet mic rebuild failed: %1").arg(built.error().description));
  }
}

void MicTrackRecorder::handleRoutingChange() {
  const std::shared_ptr<TrackFileWriter> writer = currentWriter();
  if (!isRunning_ || !writer) return;
  const std::optional<QString> resolved = MicrophoneRoutingManager::shared().resolvedInputDeviceID();
  if (!resolved) {
    micRecorderLog().error(QStringLiteral("meet mic device lost, no replacement yet"));
    return;
  }
  if (*resolved == boundDeviceID_ && MicrophoneRoutingManager::isDeviceAlive(*resolved)) {
    micRecorderLog().debug(QStringLiteral("meet mic routing change leaves %1 bound").arg(boundDeviceID_));
    return;
  }

  ++dropouts_;
  micRecorderLog().error(
      QStringLiteral("meet mic rebind %1 -> %2 (dropout #%3)").arg(boundDeviceID_, *resolved).arg(dropouts_));
  DiagnosticsLog::event(QStringLiteral("MEET_MIC_REBIND n=%1 reason=device").arg(dropouts_),
                        DiagnosticsLog::Level::warn);
  // The bound source's capture records on until the new one delivers.
  settleIncoming();
  // A new device gets a new chance at voice processing.
  vpFailedThisSession_ = false;

  if (auto built = buildAndStart(desiredMode(*resolved), *resolved, QStringLiteral("rebind")); !built) {
    // The old id stays bound, so the next routing change tries again.
    micRecorderLog().error(QStringLiteral("meet mic rebind failed: %1").arg(built.error().description));
    return;
  }
  removeModeListener();
  boundDeviceID_ = *resolved;
  addModeListener(*resolved);
}

std::shared_ptr<TrackFileWriter> MicTrackRecorder::currentWriter() const {
  std::lock_guard lock(writerMutex_);
  return writer_;
}

std::optional<std::chrono::milliseconds> MicTrackRecorder::lastSoundAt() const {
  const std::shared_ptr<TrackFileWriter> writer = currentWriter();
  if (!writer) return std::nullopt;
  return writer->lastSoundAt();
}

void MicTrackRecorder::beginTeardown() {
  // Later handlers see this first thing and do nothing.
  isRunning_ = false;
  cancelModeCheck();
  routingObserver_.reset();
}

MicTrackRecorder::Teardown MicTrackRecorder::teardownOnQueue() {
  isRunning_ = false;
  removeModeListener();
  // A replacement that has not taken over hands its blocks to the feed's
  // wait; the running capture's last block goes on first, then those by
  // their time.
  releaseCapture(incoming_);
  incomingGeneration_ = 0;
  releaseCapture(capture_);
  if (feed_) {
    std::lock_guard lock(feed_->mutex);
    feed_->runLocked(0);
  }
  return {currentWriter(), path_, dropouts_, currentMode_};
}

QCoro::Task<TrackResult> MicTrackRecorder::stop() {
  // Held across the suspensions: the caller may drop its reference.
  std::shared_ptr<MicTrackRecorder> self = shared_from_this();
  self->beginTeardown();
  // Behind any rebind or rebuild already running on the queue.
  QFuture<Teardown> tornDown = self->queue_->submit([self] { return self->teardownOnQueue(); });
  const Teardown teardown = co_await tornDown;

  TrackResult result;
  result.fileURL = teardown.path;
  result.dropoutCount = teardown.dropouts;
  if (teardown.writer) {
    const TrackFileWriter::Outcome outcome = co_await teardown.writer->finish();
    result.durationSeconds = outcome.durationSeconds;
    result.bytes = outcome.bytes;
    result.finishedCleanly = outcome.finishedCleanly;
    {
      std::lock_guard lock(self->writerMutex_);
      self->writer_.reset();
    }
  }
  self->path_.clear();
  micRecorderLog().info(QStringLiteral("meet mic recorder stopped: %1s, %2 bytes, %3 dropouts, mode %4")
                            .arg(result.durationSeconds, 0, 'f', 1)
                            .arg(result.bytes)
                            .arg(result.dropoutCount)
                            .arg(meetMicModeName(teardown.mode)));
  co_return result;
}

void MicTrackRecorder::terminateNow() {
  beginTerminating();
  awaitTerminating(std::nullopt);
}

void MicTrackRecorder::beginTerminating() {
  beginTeardown();
  Teardown teardown;
  if (queue_->isCurrent()) {
    teardown = teardownOnQueue();
  } else {
    queue_->sync([this, &teardown] { teardown = teardownOnQueue(); });
  }
  terminating_ = teardown.writer;
  if (terminating_) terminatingFinish_ = terminating_->beginFinishSync();
}

void MicTrackRecorder::awaitTerminated(std::chrono::steady_clock::time_point deadline) { awaitTerminating(deadline); }

void MicTrackRecorder::awaitTerminating(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (terminating_ && terminatingFinish_) terminating_->awaitFinishSync(terminatingFinish_, deadline);
  terminating_.reset();
  terminatingFinish_.reset();
  std::lock_guard lock(writerMutex_);
  writer_.reset();
}
