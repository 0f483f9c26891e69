#pragma once

#include "audio/mic_capture_unit.h"
#include "audio/meet_mic_mode_policy.h"
#include "meetings/record/track_file_writer.h"
#include "meetings/record/track_recording.h"
#include "platform/base/notification_center.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class SerialQueue;
class SourceChangeWatch;
class Timer;

// Records the meeting's microphone side into mic.m4a. It captures the source
// that the user's microphone choice resolves to, raw or through voice
// processing, and follows the choice while it runs: another resolved source
// (or the bound one gone) rebinds the capture, and a source whose channel
// layout now calls for voice processing is rebuilt that way. A rebind or
// rebuild is make-before-break: the running capture records until the one
// built to replace it delivers, whose first block goes on the track at the
// time it was captured, so nothing said meanwhile is lost. Each still counts
// as a dropout; where no capture delivers, the writer pads the track to the
// session clock.
//
// Owned through shared_ptr (create()): queued work, observers and capture
// callbacks hold it weakly. start(), stop() and terminateNow() come from the
// main thread; routing changes, layout checks, rebinds and rebuilds run on the
// serial queue "zoved.meet.mic.mode", and so does the teardown of stop() and
// terminateNow(), so a rebind that has begun finishes first and none starts
// after.
class MicTrackRecorder : public TrackRecording, public std::enable_shared_from_this<MicTrackRecorder> {
 public:
  static inline const QString errorDomain = QStringLiteral("MicTrackRecorder");

  // From the recording section of the meeting configuration.
  struct Parameters {
    int bitrateKbps = 64;
    double fragmentSeconds = 2;
    double terminationWaitSeconds = 3;
    double padThresholdMs = 500;
    double maxSessionMinutes = 240;
    double silenceThresholdDbfs = -50;
    MeetMicModeRules micModeRules;
    double modeChangeDebounceMs = 500;
  };

  // Makes an unconfigured capture unit for a mode; by default HALMicCapture
  // for raw and VoiceProcessedMicCapture for voice-processed.
  using CaptureFactory = std::function<std::unique_ptr<MicCaptureUnit>(MeetMicMode)>;
  // A source's input channel count; by default the routing manager's.
  using ChannelCounter = std::function<int64_t(const QString& sourceName)>;

  static std::shared_ptr<MicTrackRecorder> create(Parameters parameters, CaptureFactory captureFactory = {},
                                                  ChannelCounter channelCounter = {});
  ~MicTrackRecorder() override;
  MicTrackRecorder(const MicTrackRecorder&) = delete;
  MicTrackRecorder& operator=(const MicTrackRecorder&) = delete;

  // Errors: "MicTrackRecorder" -1 "No input device available" (no file is
  // made), the writer's, or the raw capture's.
  std::expected<void, TrackError> start(QString path, std::chrono::milliseconds sessionStart) override;
  QCoro::Task<TrackResult> stop() override;
  std::optional<std::chrono::milliseconds> lastSoundAt() const override;
  void terminateNow() override;
  void beginTerminating() override;
  void awaitTerminated(std::chrono::steady_clock::time_point deadline) override;

  const Parameters& parameters() const { return parameters_; }

 private:
  MicTrackRecorder(Parameters parameters, CaptureFactory captureFactory, ChannelCounter channelCounter);

  struct Feed;
  struct Teardown {
    std::shared_ptr<TrackFileWriter> writer;
    QString path;
    int dropouts = 0;
    MeetMicMode mode = MeetMicMode::raw;
  };

  MeetMicMode desiredMode(const QString& deviceID) const;
  // Builds into incoming_ (capture_ at start), whose blocks wait until
  // takeOver() while another capture runs.
  std::expected<void, MicCaptureUnitError> buildAndStart(MeetMicMode desired, const QString& deviceID,
                                                         const QString& reason);
  // Queue: a rebuild is about to start; an earlier one that has delivered
  // takes over first, one that has not gives way.
  void settleIncoming();
  // Queue: the capture built to replace the running one has delivered
  // `generation`'s first block: it becomes the running one.
  void takeOver(uint64_t generation);
  static void releaseCapture(std::unique_ptr<MicCaptureUnit>& capture);
  void addModeListener(const QString& deviceID);
  void removeModeListener();
  void scheduleModeCheck();
  void cancelModeCheck();
  void runModeCheck();
  void handleRoutingChange();
  void logModeEvent(MeetMicMode mode, const QString& deviceID, const QString& reason) const;
  // On the queue: everything but the writer's finish.
  Teardown teardownOnQueue();
  void beginTeardown();
  std::shared_ptr<TrackFileWriter> currentWriter() const;

  const Parameters parameters_;
  const CaptureFactory captureFactory_;
  const ChannelCounter channelCounter_;

  // Queue only once started (start() runs before anything is queued). The
  // capture written from, and one built to replace it that has not taken
  // over yet.
  std::unique_ptr<MicCaptureUnit> capture_;
  std::unique_ptr<MicCaptureUnit> incoming_;
  uint64_t incomingGeneration_ = 0;
  uint64_t generation_ = 0;
  std::shared_ptr<Feed> feed_;
  QString boundDeviceID_;  // empty = none
  int dropouts_ = 0;
  MeetMicMode currentMode_ = MeetMicMode::raw;
  bool vpFailedThisSession_ = false;
  std::unique_ptr<SourceChangeWatch> modeListener_;
  QString path_;

  // Read by the main thread's debounce and the queue's handlers.
  std::atomic<bool> isRunning_{false};

  // Main thread: the debounced mode check.
  std::unique_ptr<Timer> pendingModeCheck_;
  ObserverToken routingObserver_;

  mutable std::mutex writerMutex_;
  std::shared_ptr<TrackFileWriter> writer_;
  // Between the two steps of terminating (main thread).
  std::shared_ptr<TrackFileWriter> terminating_;
  std::shared_ptr<TrackFileWriter::SyncFinish> terminatingFinish_;
  void awaitTerminating(std::optional<std::chrono::steady_clock::time_point> deadline);

  // Last: its thread finishes queued work before the fields above go.
  // Shared so that capture callbacks can post to it without the recorder.
  std::shared_ptr<SerialQueue> queue_;
};
