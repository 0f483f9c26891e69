#pragma once

#include "core/dictation_mode.h"
#include "dictation/dictation_session_timers.h"
#include "dictation/dictation_state.h"
#include "platform/desktop/activity.h"
#include "platform/focused_window.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <optional>

class AudioInput;
class DictationCaptureSink;
class DictationIndicator;
class DictationJob;
class DictationQueue;
class ProcessExitWatch;
class SessionRecord;
class UserSessionManager;
class WhisperBridge;

// The push-to-talk and hands-free session: the press with its silent
// pre-roll, the hold threshold, the start checks, the recording session, the
// release tail, stop, cancel, the limits and the toggles. It owns what a
// session is made of (the trigger source, the current job, the pre-roll
// start, the session clocks, the keep-awake token, the source application's
// watch) and asks the rest of the controller for the rest through `Host`.
// Main thread only; the capture thread reads `CaptureState` and the sink.
class DictationSessionController {
 public:
  static constexpr double latencyStreakResetGapSeconds = 120;
  static constexpr double warmupColdThresholdSeconds = 1800;

  // What the capture thread reads.
  struct CaptureState {
    std::atomic<bool> isRecording{false};
    std::atomic<bool> isPreRollCapturing{false};
    std::atomic<DictationTriggerSource> triggerSource{DictationTriggerSource::none};
  };

  // The front application under its canonical identifier.
  struct FrontApplication {
    std::optional<RunningApplication> running;
    std::optional<QString> bundleId;
    std::optional<QString> name;
  };

  // What a session needs of the rest of the controller: the start checks'
  // facts, the queue, state publication, the bookkeeping of a session's
  // start, stop and settling, the continuous session's parts and the
  // hand-off to transcription.
  class Host {
   public:
    virtual ~Host() = default;
    virtual bool isMicrophoneAuthorized() const = 0;
    virtual bool isAccessibilityAuthorized() const = 0;
    virtual DictationEngineState engineState() const = 0;
    // The catalogue's reason code for an engine that is not ready.
    virtual QString engineNotReadyReason() const = 0;
    // A start was refused for `reason`: the host tells the user, unless the
    // refusal's own note is already on screen (`shownNote`).
    virtual void refuseStart(const QString& reason, const std::optional<QString>& shownNote) = 0;
    virtual DictationActivity dictationActivity() const = 0;
    virtual bool isLiveFinalizing() const = 0;
    virtual bool isSpeechToTextIdle() const = 0;
    virtual std::optional<QDateTime> lastSessionEndedAt() const = 0;
    virtual DictationQueue& dictationQueue() = 0;
    // The status indicator, told of the capture's start, end and discard.
    virtual DictationIndicator& indicator() = 0;
    // Reads the queue's remote switches again.
    virtual void reloadQueueConfig() = 0;
    // Recomputes the activity from the session and publishes the state.
    virtual void refreshActivity() = 0;
    virtual void noteDictationStarted(const SessionRecord& record) = 0;
    virtual void noteDictationStopped(const DictationJob& job, double audioSeconds) = 0;
    virtual void noteDictationSettled(const SessionRecord& record, const QString& outcome,
                                      const std::optional<QString>& reason) = 0;
    // A continuous session: before its capture starts, once it started, its
    // stop (with the message of a lost microphone) and its cancel.
    virtual void prepareContinuousSession() = 0;
    virtual void startContinuousUIAndTimers(const std::shared_ptr<DictationJob>& job) = 0;
    virtual void stopContinuousDictation(const std::shared_ptr<DictationJob>& job,
                                         std::optional<QString> lossMessage) = 0;
    virtual void cancelContinuousSession(const std::shared_ptr<DictationJob>& job) = 0;
    // A stopped push-to-talk or hands-free job goes to recognition; the
    // host ends the recording (endRecording) on its way.
    virtual void transcribeStoppedJob(const std::shared_ptr<DictationJob>& job, double stopTimestamp) = 0;
    // The microphone went away during the session (or its pre-roll).
    virtual void finalizeMicDisconnectTranscription(const std::shared_ptr<DictationJob>& job, bool isPrerollOnly,
                                                    double stopTimestamp) = 0;
  };

  DictationSessionController(Host& host, AudioInput& audioInput, std::shared_ptr<WhisperBridge> whisperBridge);
  ~DictationSessionController();
  DictationSessionController(const DictationSessionController&) = delete;
  DictationSessionController& operator=(const DictationSessionController&) = delete;

  // The hotkeys.
  void pressPushToTalk();
  void releasePushToTalk();
  void toggleHandsFree();
  void toggleContinuous();
  void pressEscape();

  void stop();
  // A source application went away; stops a dictation started over it.
  void handleApplicationTerminated(const QString& bundleIdentifier);
  // Returns false when no session or pre-roll was running.
  bool handleMicrophoneLost(const QString& lossMessage);
  void shutdown();

  // Shared with the capture thread.
  std::shared_ptr<CaptureState> captureState() const { return capture_; }
  std::shared_ptr<DictationCaptureSink> captureSink() const { return captureSink_; }

  bool isRecording() const { return capture_->isRecording.load(); }
  bool isPreRollCapturing() const { return capture_->isPreRollCapturing.load(); }
  DictationTriggerSource triggerSource() const { return capture_->triggerSource.load(); }
  std::shared_ptr<DictationJob> currentJob() const { return currentJob_; }
  std::optional<QDateTime> preRollCaptureStartTime() const { return preRollCaptureStartTime_; }
  double holdThreshold() const { return timers_.holdThreshold(); }
  QVariantMap attemptAnalyticsProperties() const;

  // Voice was heard (the capture thread posts it to the main thread).
  void noteVoice(const QDateTime& at) { lastVoiceTime_ = at; }

  // The pieces of a session's end the host runs in its own order.
  // The microphone closes: no recording, no pre-roll, no limit ticks.
  void endRecording();
  // The capture thread no longer writes into the job.
  void detachCapture();
  // Lets go of `job` when it is still the current one.
  void releaseJob(const std::shared_ptr<DictationJob>& job);
  // A finished continuous session gives its trigger back unless a new
  // recording took it.
  void endContinuousTrigger();
  void endActivity();

  static QString triggerSourceName(DictationTriggerSource source);
  static DictationMode modeForTriggerSource(DictationTriggerSource source);
  static FrontApplication frontApplication();

 private:
  void beginPreRollCaptureIfNeeded();
  void scheduleStartAfterHold();
  void cancelPreRollCaptureIfNeeded(const QString& reason, bool isTap);
  void startCapture(const std::shared_ptr<DictationJob>& job, bool keepsUpload);
  void toggle(DictationTriggerSource source);
  void start();
  bool canStart();
  // The queue's busy note on the indicator, for a refusal with `reason`.
  void showBusyNote(const QString& reason);
  void beginRecordingSession(const std::shared_ptr<DictationJob>& job);
  void watchSourceApplication(const std::optional<RunningApplication>& app, const std::optional<QString>& bundleId);
  void scheduleStopAfterTail();
  void cancel(const QString& reason);
  void startLimitTicks();
  void checkLimits();
  void stopSoon();

  Host& host_;
  AudioInput& audioInput_;
  std::shared_ptr<WhisperBridge> whisperBridge_;
  UserSessionManager& sessionManager_;
  std::shared_ptr<CaptureState> capture_;
  std::shared_ptr<DictationCaptureSink> captureSink_;
  DictationSessionTimers timers_;
  std::shared_ptr<DictationJob> currentJob_;
  std::optional<QDateTime> preRollCaptureStartTime_;
  std::optional<QDateTime> lastVoiceTime_;
  int latencyStreakCounter_ = 0;
  std::unique_ptr<Activity::Token> activity_;
  std::unique_ptr<ProcessExitWatch> sourceAppWatch_;
  // Alive while the controller is; blocks queued from other threads check
  // it first.
  std::shared_ptr<DictationSessionController*> alive_;
};
