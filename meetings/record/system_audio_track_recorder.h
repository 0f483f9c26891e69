#pragma once

#include "meetings/record/capture_hand_over.h"
#include "meetings/record/track_file_writer.h"
#include "meetings/record/track_recording.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

class AudioConverter;
class DefaultOutputWatch;
class SerialQueue;
class SinkMonitorCapture;
class Timer;

// Records what this computer plays into the meeting's system track: the
// monitor of the default output device (PulseAudio sink), converted to
// 16 kHz mono and written through a TrackFileWriter that keeps the track on
// the wall clock. The monitor is looked up anew at every build, so a new
// default output or a capture that fell silent after sound is repaired by
// building the capture again, retried every second up to five times. The
// capture being replaced records until the new one delivers its first
// block; where the two overlap, as the two captures timed them, each sample
// comes from the replaced capture where it sounds and from the new one
// where it is silent (a stream that moved with the default output), so a
// rebuild neither loses nor moves nor doubles audio (a sink that nobody
// records from may render seconds ahead and then stall). Recording never stops for a capture failure: without one the
// writer pads the track with silence.
//
// Owned through shared_ptr (create()): callbacks and timers hold it weakly.
// Capture, rebuilds and retries run on the serial queue
// "zoved.meet.systemtap"; start(), stop() and terminateNow() come from the
// main thread.
class SystemAudioTrackRecorder : public TrackRecording,
                                 public std::enable_shared_from_this<SystemAudioTrackRecorder> {
 public:
  static constexpr const char* errorDomain = "SystemAudioTrackRecorder";
  // The build steps, in order, with the code of the error each may throw.
  enum BuildStep {
    findMonitor = -2,
    readFormat = -3,
    makeConverter = -4,
    openStream = -5,
    registerDelivery = -6,
    startStream = -7,
  };

  static std::shared_ptr<SystemAudioTrackRecorder> create(int bitrateKbps, double watchdogSilenceSeconds,
                                                          double fragmentSeconds, double terminationWaitSeconds,
                                                          double padThresholdMs, double maxSessionMinutes,
                                                          double silenceThresholdDbfs);
  ~SystemAudioTrackRecorder() override;
  SystemAudioTrackRecorder(const SystemAudioTrackRecorder&) = delete;
  SystemAudioTrackRecorder& operator=(const SystemAudioTrackRecorder&) = delete;

  std::expected<void, TrackError> start(QString path, std::chrono::milliseconds sessionStart) override;
  QCoro::Task<TrackResult> stop() override;
  std::optional<std::chrono::milliseconds> lastSoundAt() const override;
  void terminateNow() override;
  void beginTerminating() override;
  void awaitTerminated(std::chrono::steady_clock::time_point deadline) override;

  // For tests. The next `count` builds fail at `step`, after the steps
  // before it succeeded (so what they made must be undone).
  void failNextBuilds(int count, BuildStep step);
  // Runs one block of interleaved samples in the capture's format through
  // the input handler, as the capture would, played now or at `playedAt`;
  // false without a capture.
  bool handleInputForTesting(std::vector<float> frames);
  bool handleInputForTesting(std::vector<float> frames, std::chrono::steady_clock::time_point playedAt);
  // Blocks until everything handled so far is in the file (the writer's
  // settleForTesting).
  void settleForTesting();
  struct Counters {
    int ioCallbacks = 0;
    int rebuilds = 0;
    int64_t capturedFrames = 0;  // frames of every block the handler received
    int channels = 0;            // of the running capture; 0 without one
    bool hasCapture = false;
    bool hasOutputWatch = false;
  };
  Counters countersForTesting() const;

 private:
  struct Capture;
  SystemAudioTrackRecorder(int bitrateKbps, double watchdogSilenceSeconds, double fragmentSeconds,
                           double terminationWaitSeconds, double padThresholdMs, double maxSessionMinutes,
                           double silenceThresholdDbfs);

  // Queue only.
  std::expected<void, TrackError> build();
  void tearDown();
  void rebuild(QString reason);
  void handleInput(uint64_t generation, std::span<const float> frames,
                   std::chrono::steady_clock::time_point playedAt);
  // Converted onto the track: by its time exactly when it is the
  // capture's first, within the pad threshold otherwise.
  // While a rebuild's capture has not delivered, the running capture's
  // blocks are held back; once it takes over, they are laid over its first
  // blocks wherever they hold sound.
  void writeBlock(Capture& capture, TrackFileWriter& writer, std::span<const float> frames,
                  std::chrono::steady_clock::time_point playedAt);
  // 16 kHz mono audio with the play times its capture gave it.
  struct SeamBlock {
    std::vector<float> samples;
    std::vector<bool> quiet;  // in a stretch of silence (only in replaced_)
    std::chrono::steady_clock::time_point playedAt;
    std::chrono::steady_clock::time_point until;
    bool byTime = false;  // placed by its time exactly, not within the pad threshold
  };
  void place(TrackFileWriter& writer, SeamBlock block);
  void handOverHeld();
  void layReplacedOver(TrackFileWriter& writer, SeamBlock& block);
  void releaseHeld(TrackFileWriter& writer);
  // At the end: what the captures joined but had not delivered yet.
  void takeHeldInput();
  std::shared_ptr<TrackFileWriter> currentWriter() const;
  void setWriter(std::shared_ptr<TrackFileWriter> writer, QString path);
  void scheduleRetry(QString reason);
  // Caller's thread.
  void removeOutputWatch();
  void cancelRetries();

  const int bitrateKbps_;
  const double watchdogSilenceSeconds_;
  const double fragmentSeconds_;
  const double terminationWaitSeconds_;
  const double padThresholdMs_;
  const double maxSessionMinutes_;
  const double silenceThresholdDbfs_;
  std::shared_ptr<SerialQueue> queue_;

  // Set by start(), stop() and terminateNow() while no capture runs; read
  // by the queue and by lastSoundAt() from any thread.
  mutable std::mutex writerMutex_;
  std::shared_ptr<TrackFileWriter> writer_;
  // Between the two steps of terminating (main thread).
  std::shared_ptr<TrackFileWriter> terminating_;
  std::shared_ptr<TrackFileWriter::SyncFinish> terminatingFinish_;
  void awaitTerminating(std::optional<std::chrono::steady_clock::time_point> deadline);
  QString filePath_;

  // Queue only. The capture written from, and the one built to replace it
  // that has not delivered yet (at start, the first).
  std::unique_ptr<Capture> capture_;
  std::unique_ptr<Capture> incoming_;
  // Their generations: tells a block of an earlier capture, still queued,
  // from one of these.
  CaptureHandOver handOver_;
  uint64_t captureGeneration_ = 0;
  bool isRunning_ = false;
  int ioCallbackCount_ = 0;
  int64_t capturedFrames_ = 0;
  int64_t consecutiveSilentFrames_ = 0;
  bool silenceWatchdogArmed_ = false;
  int rebuildCount_ = 0;
  int rebuildRetryAttempts_ = 0;
  int failingBuilds_ = 0;
  BuildStep failingStep_ = findMonitor;
  std::vector<float> outputScratch_;
  // When the last sample written is played, as its capture timed it.
  std::optional<std::chrono::steady_clock::time_point> writtenUntil_;
  // A block placed by its time lay wholly on the track: the next one goes
  // by its time instead.
  bool placeNextByTime_ = false;
  // The running capture's blocks while its replacement has not delivered,
  // and those of the capture replaced that the new one has not covered yet.
  std::deque<SeamBlock> held_;
  std::deque<SeamBlock> replaced_;

  // Main thread only.
  std::unique_ptr<DefaultOutputWatch> outputWatch_;
  std::vector<std::unique_ptr<Timer>> retryTimers_;
};
