/*
 * Turns hotkeys, timer callbacks and microphone loss into steps of one current job, from silent
 * pre-roll through recording to the host, which transcribes it. A key press opens the microphone
 * early; when the hold timer fires, start() adopts that job if canStart() agrees, while the
 * toggles go straight to start(). A session leaves through stop, cancel or microphone loss, and
 * the host then calls back into the small ending methods. The atomics in capture_ say which phase
 * is running, and the capture sink decides which job receives audio. Deferred callbacks hold a
 * weak copy of alive_, so they do nothing once the controller is gone.
 */
#include "dictation/dictation_session_controller.h"
#include "dictation/dictation_support.h"

#include "account/account_settings.h"
#include "account/active_window_tracker.h"
#include "account/user_session_manager.h"
#include "audio/audio_input.h"
#include "audio/audio_interruption_manager.h"
#include "audio/dictation_audio_clip.h"
#include "audio/dictation_capture_sink.h"
#include "audio/signal_level.h"
#include "audio/sound_manager.h"
#include "core/app_config.h"
#include "core/dmg_screen_gate.h"
#include "core/session_record.h"
#include "core/telemetry.h"
#include "dictation/dictation_indicator.h"
#include "dictation/dictation_job.h"
#include "dictation/dictation_queue.h"
#include "keyboard/hotkey_settings.h"
#include "keyboard/key_activity_reporter.h"
#include "platform/apps/application_identity.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/main_queue.h"
#include "platform/desktop/application.h"
#include "platform/process/process_exit_watch.h"
#include "recognition/session_engine.h"
#include "recognition/whisper_bridge.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <chrono>
#include <cmath>

using DictationSupport::dataSharingEnabled;

namespace {

// The same log the rest of the controller writes to.
const Log& dictationSessionControllerLog() {
  // Built on the first call and shared by later ones; the language makes that first construction
  // thread-safe.
  static const Log logger(QStringLiteral("main"));
  return logger;
}

QString orUnknown(const std::optional<QString>& value) { return value.value_or(QStringLiteral("unknown")); }

void track(EventType event, QVariantMap properties = {}) { Telemetry::trackEvent(event, std::move(properties)); }

// Wall-clock seconds since the epoch with millisecond precision: 1500 ms becomes 1.5. The host
// receives it as the stop timestamp.
double absoluteNow() { return static_cast<double>(Clock::shared().now().toMSecsSinceEpoch()) / 1000.0; }

}  // namespace

// alive_ holds a pointer to this object. Callbacks take weak copies and lock them before use, so
// destroying the controller makes pending callbacks expire instead of reaching a dead object.
DictationSessionController::DictationSessionController(Host& host, AudioInput& audioInput,
                                                       std::shared_ptr<WhisperBridge> whisperBridge)
    : host_(host),
      audioInput_(audioInput),
      whisperBridge_(std::move(whisperBridge)),
      sessionManager_(UserSessionManager::shared()),
      capture_(std::make_shared<CaptureState>()),
      captureSink_(std::make_shared<DictationCaptureSink>()),
      alive_(std::make_shared<DictationSessionController*>(this)) {}

// The sink is shared through captureSink() and may outlive the controller, so it must let go of
// the job here.
DictationSessionController::~DictationSessionController() { captureSink_->setJob(nullptr); }

QString DictationSessionController::triggerSourceName(DictationTriggerSource source) {
  // These strings are analytics values, so changing one splits the reported data. A session
  // without a trigger reports "unknown".
  switch (source) {
    case DictationTriggerSource::holdHotkey: return QStringLiteral("hold_hotkey");
    case DictationTriggerSource::sticky: return QStringLiteral("sticky_trigger");
    case DictationTriggerSource::continuous: return QStringLiteral("continuous_trigger");
    case DictationTriggerSource::none: break;
  }
  return QStringLiteral("unknown");
}

// No trigger also maps to push-to-talk here. A caller that must tell the two apart checks for none
// first, as attemptAnalyticsProperties does.
DictationMode DictationSessionController::modeForTriggerSource(DictationTriggerSource source) {
  switch (source) {
    case DictationTriggerSource::sticky: return DictationMode::handsFree;
    case DictationTriggerSource::continuous: return DictationMode::continuous;
    case DictationTriggerSource::holdHotkey:
    case DictationTriggerSource::none: break;
  }
  return DictationMode::pushToTalk;
}

void DictationSessionController::pressPushToTalk() {
  dictationSessionControllerLog().debug(QStringLiteral("Push-to-talk key pressed event received by DictationApp"));
  // A press within the release tail continues the session.
  timers_.cancelReleaseTail();
  // Capture opens before the hold wait starts, so words spoken while the threshold is still
  // running are already in the job when the session begins.
  beginPreRollCaptureIfNeeded();
  scheduleStartAfterHold();
}

void DictationSessionController::releasePushToTalk() {
  dictationSessionControllerLog().debug(QStringLiteral("Push-to-talk key released event received by DictationApp"));
  // Must come first: a release before the threshold then leaves no pending callback that could
  // start a session with the key up.
  timers_.cancelHoldWait();
  host_.dictationQueue().triggerReleased();
  // The hold callback is what sets holdHotkey, so this value means the threshold was passed. A
  // shorter press still has a bare pre-roll and is discarded as a tap. During a hands-free
  // recording a short tap matches neither branch and leaves the session running.
  if (capture_->triggerSource.load() == DictationTriggerSource::holdHotkey) {
    scheduleStopAfterTail();
  } else if (capture_->isPreRollCapturing.load() && !capture_->isRecording.load()) {
    cancelPreRollCaptureIfNeeded(QStringLiteral("released before hold threshold"), true);
  }
}

void DictationSessionController::pressEscape() {
  // A pre-roll still waiting for the threshold has no trigger source, so Escape leaves it alone;
  // the key release or the hold timer settles it.
  if ((capture_->isRecording.load() || capture_->isPreRollCapturing.load()) &&
      capture_->triggerSource.load() != DictationTriggerSource::none) {
    cancel(QStringLiteral("user_cancelled"));
  }
}

// Makes checks similar to those in canStart() but gives up silently, because the press may turn
// out to be a mere tap. If the press is held, start() repeats the checks and tells the user what
// is wrong.
void DictationSessionController::beginPreRollCaptureIfNeeded() {
  if (capture_->isRecording.load() || capture_->isPreRollCapturing.load()) return;
  if (!host_.isMicrophoneAuthorized() || !host_.isAccessibilityAuthorized()) return;
  if (host_.engineState() != DictationEngineState::ready) return;
  if (!host_.dictationQueue().allowsSilentStart(host_.dictationActivity() == DictationActivity::idle,
                                                host_.isLiveFinalizing())) {
    return;
  }
  if (!sessionManager_.isAuthenticated()) return;

  auto job = std::make_shared<DictationJob>();
  currentJob_ = job;
  // The hold is stored in the job, so whichever path ends the job can release it;
  // cancelPreRollCaptureIfNeeded and cancel both do.
  job->musicHold = AudioInterruptionManager::shared().acquire(job->sessionId());
  const bool keepsUpload = dataSharingEnabled();
  // Set before the microphone opens, since the capture thread reads this flag to learn the phase.
  capture_->isPreRollCapturing.store(true);
  preRollCaptureStartTime_ = Clock::shared().now();
  startCapture(job, keepsUpload);
  audioInput_.startRecording();
  SoundManager::shared().playStartListening();
  host_.indicator().listening(job->sessionId());
}

void DictationSessionController::startCapture(const std::shared_ptr<DictationJob>& job, bool keepsUpload) {
  // The clip's capacity is counted in samples, seconds times rate: a limit of 60 s at a rate of
  // 16000 would give 960000.
  const auto capacity = static_cast<qint64>(AppConfig::maxDictationSessionDuration() * DictationAudioClip::sampleRate);
  job->audio = std::make_shared<DictationAudioClip>(keepsUpload, capacity);
  // The clip is attached first, so the sink is not handed a job whose audio is still null.
  captureSink_->setJob(job);
}

void DictationSessionController::scheduleStartAfterHold() {
  std::weak_ptr<DictationSessionController*> weak = alive_;
  // Runs once the key has been held for the threshold. The weak pointer is locked for the whole
  // callback, which also keeps the alive_ token itself from being freed midway.
  timers_.startHoldWait([weak] {
    auto alive = weak.lock();
    if (!alive) return;
    DictationSessionController* self = *alive;
    // Does nothing when the press already opened a pre-roll. It gives a second chance when the
    // press was turned down, for example because the engine was not ready yet.
    self->beginPreRollCaptureIfNeeded();
    // The source must be set before start(), which reads it for the attempt event, the queue check
    // and the session's mode.
    self->capture_->triggerSource.store(DictationTriggerSource::holdHotkey);
    self->start();
  });
}

// Discards a pre-roll that did not become a recording; once isRecording is set, this returns
// without touching anything. With isTap the clip is first measured for the tap event, otherwise it
// is dropped at once.
void DictationSessionController::cancelPreRollCaptureIfNeeded(const QString& reason, bool isTap) {
  if (!capture_->isPreRollCapturing.load() || capture_->isRecording.load()) return;
  std::shared_ptr<DictationJob> job = currentJob_;
  // Local copies keep the job and its audio alive after currentJob_ is reset below.
  std::shared_ptr<DictationAudioClip> clip = job ? job->audio : nullptr;
  // The sink lets go before the samples are taken or discarded, so no new audio is directed to
  // this job.
  captureSink_->setJob(nullptr);
  const QDateTime now = Clock::shared().now();
  // Read before the start time is reset below. A press at 10:00:00.000 released at 10:00:00.180
  // gives 180; -1 means the start is unknown.
  const qint64 heldMs = preRollCaptureStartTime_ ? preRollCaptureStartTime_->msecsTo(now) : -1;
  const auto thresholdMs = static_cast<qint64>(timers_.holdThreshold() * 1000);
  capture_->isPreRollCapturing.store(false);
  preRollCaptureStartTime_.reset();
  currentJob_.reset();
  audioInput_.stopRecording();
  if (job) AudioInterruptionManager::shared().release(job->musicHold);
  dictationSessionControllerLog().debug(QStringLiteral("Discarded pre-roll capture (%1)").arg(reason));
  host_.indicator().captureDiscarded(job ? job->sessionId() : QStringLiteral("-"));
  if (!isTap) {
    if (clip) clip->discard();
    return;
  }
  // The peak is measured off the main thread; the event goes back there.
  std::weak_ptr<DictationSessionController*> weak = alive_;
  // The task owns the clip through its captured pointer, so it does not depend on the job or the
  // controller still existing.
  QThreadPool::globalInstance()->start([clip, heldMs, thresholdMs, weak] {
    const std::vector<float> samples = clip ? clip->takeSamples() : std::vector<float>();
    const double peak = SignalLevel::peakDbfs(samples);
    if (clip) clip->discard();
    MainQueue::async([weak, heldMs, thresholdMs, peak] {
      // The lock is only an existence test: if the controller was destroyed meanwhile, the event
      // is dropped.
      if (weak.lock()) {
        track(EventType::dictationTapDiscarded,
              {{"held_ms", heldMs}, {"threshold_ms", thresholdMs}, {"peak_dbfs", peak}});
      }
    });
  });
}

void DictationSessionController::toggleHandsFree() { toggle(DictationTriggerSource::sticky); }

void DictationSessionController::toggleContinuous() { toggle(DictationTriggerSource::continuous); }

void DictationSessionController::toggle(DictationTriggerSource source) {
  // Either toggle ends whatever is recording, whoever started it. Pressing the continuous toggle
  // during a hands-free session therefore stops it and does not switch modes.
  if (capture_->isRecording.load()) {
    stop();
    return;
  }
  // A pending hold callback would overwrite the trigger source chosen below, and a pending release
  // tail would stop the session about to start.
  timers_.cancelHoldWait();
  timers_.cancelReleaseTail();
  capture_->triggerSource.store(source);
  start();
}

QVariantMap DictationSessionController::attemptAnalyticsProperties() const {
  const DictationTriggerSource source = capture_->triggerSource.load();
  const QString mode = source == DictationTriggerSource::none ? QStringLiteral("unknown")
                                                              : dictationModeRawValue(modeForTriggerSource(source));
  return {{"trigger_source", triggerSourceName(source)}, {"trigger_mode", mode}};
}

void DictationSessionController::start() {
  dictationSessionControllerLog().debug(QStringLiteral("Starting dictation..."));
  // Sent before any check, so refused starts are counted as attempts too. The trigger source must
  // already be set by the caller.
  track(EventType::dictationStartAttempt, attemptAnalyticsProperties());
  dictationSessionControllerLog().debug(QStringLiteral("isRecording: %1")
                  .arg(capture_->isRecording.load() ? QStringLiteral("true") : QStringLiteral("false")));
  if (capture_->isRecording.load()) return;
  if (!canStart()) {
    // Passed as not a tap, so a refused start discards its pre-roll without a tap event. The
    // trigger is then cleared so that a later key release does not treat this press as an active
    // hold.
    cancelPreRollCaptureIfNeeded(QStringLiteral("failed start checks"), false);
    capture_->triggerSource.store(DictationTriggerSource::none);
    return;
  }
  // Adopting the pre-roll's job keeps the audio already captured. Without a pre-roll a fresh job
  // is made, and beginRecordingSession gives it a clip and opens the microphone.
  std::shared_ptr<DictationJob> job =
      capture_->isPreRollCapturing.load() && currentJob_ ? currentJob_ : std::make_shared<DictationJob>();
  currentJob_ = job;
  job->sessionStartTime = Clock::shared().now();
  KeyActivityReporter::noteDictationStarted();
  beginRecordingSession(job);
}

// Returns true on one path only: engine ready, queue allows it, user signed in. The refusals
// return false after telling the user through the host, the indicator or the move screen, so
// start() needs no message of its own.
bool DictationSessionController::canStart() {
  // The move screen is up: nothing records until it has gone; it comes to
  // the front instead.
  if (DMGScreenGate::isBlockingActions()) {
    MainQueue::async([] { DMGScreenGate::noteBlockedAction(QStringLiteral("dictation")); });
    return false;
  }
  if (!host_.isAccessibilityAuthorized()) {
    Application::shared().activate();
    host_.refuseStart(QStringLiteral("no_input_access"), std::nullopt);
    return false;
  }
  if (!host_.isMicrophoneAuthorized()) {
    Application::shared().activate();
    host_.refuseStart(QStringLiteral("no_microphone"), std::nullopt);
    return false;
  }
  const DictationEngineState engine = host_.engineState();
  const DictationActivity activity = host_.dictationActivity();
  // Busy requires a ready engine. Ready with a transcription still running is busy; an engine
  // still loading is reported as not ready, even if the activity is not idle.
  const bool busy = engine == DictationEngineState::ready && activity != DictationActivity::idle;
  if (engine == DictationEngineState::ready) {
    const DictationQueue::StartCheck check =
        host_.dictationQueue().canStart(capture_->triggerSource.load() == DictationTriggerSource::continuous,
                                        activity == DictationActivity::idle, host_.isLiveFinalizing());
    switch (check.kind) {
      case DictationQueue::StartCheck::Kind::allowed:
        // Sign-in is tested after the queue has agreed, so a signed-out user pressing while the
        // queue refuses gets the queue's reason.
        if (sessionManager_.isAuthenticated()) return true;
        dictationSessionControllerLog().info(QStringLiteral("⚠️ User not authenticated, ignoring dictation request"));
        track(EventType::dictationBlockedNotAuthenticated);
        host_.refuseStart(QStringLiteral("not_signed_in"), std::nullopt);
        return false;
      case DictationQueue::StartCheck::Kind::refused: {
        // A refusal that carries no reason is reported as busy.
        const QString reason = queueStartRefusalRawValue(check.refusal.value_or(QueueStartRefusal::busy));
        dictationSessionControllerLog().info(QStringLiteral("⚠️ Dictation queue refused the press (%1)").arg(reason));
        track(EventType::dictationBlockedBusy, {{"reason", reason}, {"waiting", check.waiting}});
        showBusyNote(reason);
        return false;
      }
      // Leaves the switch for the general refusal below, which the path for an engine that is not
      // ready also uses.
      case DictationQueue::StartCheck::Kind::refusedAsToday: break;
    }
  }
  dictationSessionControllerLog().info(QStringLiteral("⚠️ Model not ready yet, ignoring dictation request"));
  track(EventType::dictationBlockedModelNotReady,
        {{"reason", busy ? QStringLiteral("busy") : QStringLiteral("model_not_ready")}});
  // One dictation at a time: the queue's busy note says so.
  if (busy) {
    showBusyNote(queueStartRefusalRawValue(QueueStartRefusal::busy));
  } else {
    host_.refuseStart(host_.engineNotReadyReason(), std::nullopt);
  }
  return false;
}

void DictationSessionController::showBusyNote(const QString& reason) {
  // The configuration is reloaded before it is read, so the note's text and duration follow the
  // current switches.
  host_.reloadQueueConfig();
  const DictationQueueConfig config = host_.dictationQueue().env.config();
  host_.indicator().busyNote(config.busyNote, config.busyNoteSeconds);
  host_.refuseStart(reason, config.busyNote);
}

DictationSessionController::FrontApplication DictationSessionController::frontApplication() {
  FrontApplication front;
  const std::optional<RunningApplication> app = FocusedWindow::shared().frontmostApplication();
  // With no front application all three fields stay empty, and callers must cope with that.
  if (!app) return front;
  front.running = app;
  // The identifier every table, the typing statistics and the queue compare
  // (ours when we are in front); the name stays the window's.
  front.bundleId = ApplicationIdentity::canonicalIdentifier(*app);
  if (!app->className.isEmpty()) front.name = app->className;
  return front;
}

// Turns the job into the running session. A pre-roll has already opened the microphone, acquired
// the music hold and attached a clip, so those steps are skipped for it; the rest applies to both
// kinds of start.
void DictationSessionController::beginRecordingSession(const std::shared_ptr<DictationJob>& job) {
  // A token that is still held is kept, so overlapping sessions do not take a second one.
  if (!activity_) activity_ = Activity::shared().begin(QStringLiteral("User is dictating text"));

  const QDateTime now = Clock::shared().now();
  const std::optional<QDateTime> lastSessionEndedAt = host_.lastSessionEndedAt();
  bool warmUp = false;
  if (!lastSessionEndedAt) {
    // -1 marks that there was no earlier session to measure from, as opposed to a gap of zero.
    job->idleGapS = -1.0;
    latencyStreakCounter_ = 1;
  } else {
    const double gap = static_cast<double>(lastSessionEndedAt->msecsTo(now)) / 1000.0;
    job->idleGapS = gap;
    // With a streak of 3, a gap of 90 s makes it 4 and a gap of 121 s restarts it at 1. A gap of
    // exactly 120 s still continues the streak.
    latencyStreakCounter_ = gap > latencyStreakResetGapSeconds ? 1 : latencyStreakCounter_ + 1;
    // Needs a gap of more than half an hour and an idle recognizer, so a warm-up does not compete
    // with a transcription in progress.
    warmUp = gap > warmupColdThresholdSeconds && host_.isSpeechToTextIdle();
  }
  job->didWarmup = warmUp;
  job->streakIndex = latencyStreakCounter_;
  // Stays -1 when a pre-roll had already opened the microphone, since no setup is timed in that
  // case.
  job->audioSetupMs = -1;
  if (warmUp) whisperBridge_->warmUp();

  // Remembered now because the flag is cleared further down, while later steps still depend on the
  // answer.
  const bool hadPreRoll = capture_->isPreRollCapturing.load();
  // Set while the pre-roll flag is still up. Clearing that flag first would leave a moment when
  // the capture thread sees neither phase and could take the session for ended.
  capture_->isRecording.store(true);
  host_.refreshActivity();

  // The recording start is backdated to the pre-roll: capture from 10:00:00.0 with a session start
  // at 10:00:00.3 counts the extra 0.3 s as audio. The silence clock starts at the later moment.
  job->recordingStartTime = preRollCaptureStartTime_.value_or(now);
  lastVoiceTime_ = now;
  // Voice noted during a pre-roll belongs to this session and must survive.
  if (!hadPreRoll) job->resetVoice();

  const FrontApplication front = frontApplication();
  job->sourceAppBundleId = front.bundleId;
  job->sourceAppName = front.name;
  job->sourceWindowTitle = front.running ? ActiveWindowTracker::getWindowTitle(*front.running) : std::nullopt;
  const DictationTriggerSource source = capture_->triggerSource.load();
  const bool continuous = source == DictationTriggerSource::continuous;
  if (continuous) {
    job->liveStartBundleId = job->sourceAppBundleId;
    job->liveStartApplication = front.running;
    host_.prepareContinuousSession();
  } else {
    job->liveStartBundleId.reset();
    job->liveStartApplication.reset();
  }
  watchSourceApplication(front.running, front.bundleId);

  if (!hadPreRoll) {
    // Acquiring again after a pre-roll would overwrite the hold the job already carries.
    job->musicHold = AudioInterruptionManager::shared().acquire(job->sessionId());
    // Continuous audio is never uploaded.
    startCapture(job, continuous ? false : dataSharingEnabled());
    if (continuous) whisperBridge_->resetDecodeStateAsync();
    // The monotonic clock keeps a system time change from distorting the measured setup time.
    const std::chrono::milliseconds before = Clock::shared().monotonicNow();
    audioInput_.startRecording();
    job->audioSetupMs = (Clock::shared().monotonicNow() - before).count();
  }

  capture_->isPreRollCapturing.store(false);
  preRollCaptureStartTime_.reset();
  SoundManager::shared().playStartListening();
  // Continuous sessions have no length or silence limit here, and checkLimits() returns early for
  // them as well.
  if (!continuous) startLimitTicks();

  const DictationMode mode = modeForTriggerSource(source);
  auto record = std::make_shared<SessionRecord>(job->localId, mode, HotkeySettings::configuredHotkey(mode),
                                                job->sessionStartTime.value_or(now), currentSessionEngine());
  record->sourceAppBundleId = job->sourceAppBundleId;
  record->sourceAppName = job->sourceAppName;
  record->sourceWindowTitle = job->sourceWindowTitle;
  job->record = record;

  track(EventType::dictationStartSuccess, {{"source_app", orUnknown(job->sourceAppName)},
                                           {"source_app_bundle_id", orUnknown(job->sourceAppBundleId)},
                                           {"window_title", job->sourceWindowTitle.value_or(QString())},
                                           {"trigger_mode", dictationModeRawValue(mode)},
                                           {"trigger_source", triggerSourceName(source)}});
  host_.noteDictationStarted(*record);
  if (!continuous) host_.indicator().listening(job->sessionId());
  if (continuous) {
    host_.startContinuousUIAndTimers(job);
  } else {
    // The job enters the queue while it is still recording, so its place follows the order of
    // starts. stop() later tells the queue that its audio is complete.
    host_.dictationQueue().enqueue(job);
  }
}

// Linux tells no one when an application quits; its window's process
// ending is the same event.
void DictationSessionController::watchSourceApplication(const std::optional<RunningApplication>& app,
                                                        const std::optional<QString>& bundleId) {
  // Cleared before the checks, so a session whose application cannot be watched does not inherit
  // the previous session's watch.
  sourceAppWatch_.reset();
  if (!app || !app->processIdentifier || !bundleId) return;
  // Our own process needs no watch, since its exit ends the controller too.
  if (*app->processIdentifier == QCoreApplication::applicationPid()) return;
  std::weak_ptr<DictationSessionController*> weak = alive_;
  const QString id = *bundleId;
  // The callback carries its own copy of the identifier, which is compared with the job current at
  // that time.
  sourceAppWatch_ = ProcessExitWatch::watch(*app->processIdentifier, [weak, id] {
    if (auto alive = weak.lock()) (*alive)->handleApplicationTerminated(id);
  });
}

void DictationSessionController::handleApplicationTerminated(const QString& bundleIdentifier) {
  // Applies only to the application the current recording started over; the exit of another one is
  // ignored.
  if (!capture_->isRecording.load() || !currentJob_) return;
  const std::optional<QString>& source = currentJob_->sourceAppBundleId;
  if (!source || source->isEmpty() || *source != bundleIdentifier) return;
  dictationSessionControllerLog().info(QStringLiteral("🛑 Source app %1 quit — stopping dictation immediately (will not inject text)")
                 .arg(bundleIdentifier));
  // Set before stop(), which passes the job to the host and lets go of it.
  currentJob_->sourceAppQuitWhileRecording = true;
  stop();
}

void DictationSessionController::scheduleStopAfterTail() {
  if (!capture_->isRecording.load()) {
    dictationSessionControllerLog().debug(QStringLiteral("Ignoring tail stop schedule because not recording"));
    return;
  }
  std::weak_ptr<DictationSessionController*> weak = alive_;
  // Recording goes on through the tail, so the end of the last word is kept. A new press cancels
  // this timer and the same session continues.
  timers_.startReleaseTail([weak] {
    if (auto alive = weak.lock()) (*alive)->stop();
  });
}

void DictationSessionController::stop() {
  dictationSessionControllerLog().debug(QStringLiteral("Stopping dictation..."));
  dictationSessionControllerLog().debug(QStringLiteral("isRecording: %1")
                  .arg(capture_->isRecording.load() ? QStringLiteral("true") : QStringLiteral("false")));
  // Called from the tail timer's own callback: destroy it afterwards.
  timers_.dropReleaseTailLater();
  // A local copy, because currentJob_ is reset below while the job is still needed.
  std::shared_ptr<DictationJob> job = currentJob_;
  // Makes repeated calls harmless: after a hand-off currentJob_ is empty, even if the host has not
  // yet cleared isRecording.
  if (!capture_->isRecording.load() || !job) return;
  if (capture_->triggerSource.load() == DictationTriggerSource::continuous) {
    timers_.cancelReleaseTail();
    // The host finishes continuous sessions, so the trigger and current job are left in place. It
    // lets go of them later through releaseJob and endContinuousTrigger.
    host_.stopContinuousDictation(job, std::nullopt);
    return;
  }
  // Asked before the hand-off, so the warm-up started for this job can give way to the real
  // recognition.
  if (job->didWarmup) whisperBridge_->requestWarmupAbort();

  if (job->record) {
    track(EventType::dictationStop, {{"trigger_mode", dictationModeRawValue(job->record->mode)}});
  } else {
    track(EventType::dictationStop);
  }
  // From here the job belongs to the queue and the host. isRecording is left set on purpose of the
  // hand-off: the host clears it by calling endRecording().
  capture_->triggerSource.store(DictationTriggerSource::none);
  currentJob_.reset();
  captureSink_->setJob(nullptr);
  sourceAppWatch_.reset();

  const double stopTimestamp = absoluteNow();
  // Measured from the backdated start, so pre-roll counts: 10:00:00.0 to 10:00:04.5 gives 4.5. The
  // absolute value keeps it from going negative if the wall clock moved back; no start time gives
  // 0.
  const double audioSeconds =
      job->recordingStartTime
          ? std::abs(static_cast<double>(job->recordingStartTime->msecsTo(Clock::shared().now())) / 1000.0)
          : 0.0;
  host_.noteDictationStopped(*job, audioSeconds);
  // The queue learns that the job has stopped before the host starts transcribing it.
  host_.dictationQueue().stopped(job);
  host_.indicator().captureEnded(job->sessionId());
  host_.transcribeStoppedJob(job, stopTimestamp);
  endActivity();
}

// Closes the microphone but leaves the current job and the sink's job alone; detachCapture and
// releaseJob handle those when the host is ready.
void DictationSessionController::endRecording() {
  capture_->isRecording.store(false);
  capture_->isPreRollCapturing.store(false);
  preRollCaptureStartTime_.reset();
  // Comes after both flags are cleared, because the host recomputes the activity from them.
  host_.refreshActivity();
  audioInput_.stopRecording();
  SoundManager::shared().playEndListening();
  timers_.dropLimitTicksLater();
  sourceAppWatch_.reset();
}

void DictationSessionController::detachCapture() {
  captureSink_->setJob(nullptr);
  sourceAppWatch_.reset();
}

void DictationSessionController::releaseJob(const std::shared_ptr<DictationJob>& job) {
  // While an old job is being finished, a new recording may have become current; the comparison
  // keeps that one from being dropped.
  if (currentJob_ == job) currentJob_.reset();
}

void DictationSessionController::endContinuousTrigger() {
  if (capture_->triggerSource.load() == DictationTriggerSource::continuous && !capture_->isRecording.load()) {
    capture_->triggerSource.store(DictationTriggerSource::none);
  }
}

// Leaves activity_ empty, so the next beginRecordingSession takes a new token.
void DictationSessionController::endActivity() { activity_.reset(); }

void DictationSessionController::cancel(const QString& reason) {
  dictationSessionControllerLog().info(QStringLiteral("Cancelling dictation (reason: %1)").arg(reason));
  timers_.cancelHoldWait();
  timers_.cancelReleaseTail();
  std::shared_ptr<DictationJob> job = currentJob_;
  // With nothing to cancel, the timers and the trigger are still cleared, so no delayed start or
  // stop follows.
  if ((!capture_->isRecording.load() && !capture_->isPreRollCapturing.load()) || !job) {
    capture_->triggerSource.store(DictationTriggerSource::none);
    return;
  }
  // Saved for the stop event, which is sent before the trigger is cleared at the end.
  const DictationTriggerSource source = capture_->triggerSource.load();
  if (source == DictationTriggerSource::continuous) host_.cancelContinuousSession(job);
  capture_->isRecording.store(false);
  capture_->isPreRollCapturing.store(false);
  preRollCaptureStartTime_.reset();
  // No transcription follows a cancel, so the steps that stop() leaves to the host are done here
  // directly.
  audioInput_.stopRecording();
  timers_.cancelLimitTicks();
  SoundManager::shared().playEndListening();
  host_.indicator().captureDiscarded(job->sessionId());
  AudioInterruptionManager::shared().release(job->musicHold);
  // Detached before the discard, so new audio is not directed to a clip being thrown away.
  captureSink_->setJob(nullptr);
  if (job->audio) job->audio->discard();
  sourceAppWatch_.reset();

  QVariantMap properties{{"reason", reason}, {"trigger_source", triggerSourceName(source)}};
  if (job->record) properties.insert("trigger_mode", dictationModeRawValue(job->record->mode));
  track(EventType::dictationStop, properties);

  // A job cancelled during pre-roll may have no record yet; then no session data is sent.
  if (std::shared_ptr<SessionRecord> record = job->record) {
    const QDateTime now = Clock::shared().now();
    record->endedAt = now;
    record->audioDurationSec = static_cast<double>(record->startedAt.msecsTo(now)) / 1000.0;
    record->errorMessage = QStringLiteral("cancelled: ") + reason;
    Telemetry::sendSessionData(*record);
    host_.noteDictationSettled(*record, QStringLiteral("cancelled"), std::nullopt);
  }
  // Recorded jobs were enqueued at their start, so the queue has to be told that this one is over.
  host_.dictationQueue().settle(job, QStringLiteral("cancelled"));
  currentJob_.reset();
  capture_->triggerSource.store(DictationTriggerSource::none);
  // Runs after the flags, job and trigger are cleared, so the published state shows no session.
  host_.refreshActivity();
  endActivity();
}

// Handles three cases: a continuous session ends like a stop, another recording is finalized with
// what was captured, and a pre-roll is first given the details a started session would have.
bool DictationSessionController::handleMicrophoneLost(const QString& lossMessage) {
  std::shared_ptr<DictationJob> job = currentJob_;
  if (capture_->isRecording.load() && job) {
    if (capture_->triggerSource.load() == DictationTriggerSource::continuous) {
      // Finished like a stop, so the panel's text is delivered; the loss
      // message follows it.
      track(EventType::micRoutingSessionDeviceDisconnected, {{"context", "recording"}});
      timers_.cancelReleaseTail();
      host_.stopContinuousDictation(job, lossMessage);
      return true;
    }
    timers_.cancelReleaseTail();
    capture_->triggerSource.store(DictationTriggerSource::none);
    track(EventType::dictationStop, {{"reason", "mic_disconnected"}});
    track(EventType::micRoutingSessionDeviceDisconnected, {{"context", "recording"}});
    endActivity();
    // The job is passed on while still current, and isRecording is still set; the host does the
    // closing.
    host_.finalizeMicDisconnectTranscription(job, false, absoluteNow());
    return true;
  }
  if (capture_->isPreRollCapturing.load() && job) {
    timers_.cancelHoldWait();
    capture_->triggerSource.store(DictationTriggerSource::none);
    track(EventType::dictationStop, {{"reason", "mic_disconnected"}});
    track(EventType::micRoutingSessionDeviceDisconnected, {{"context", "preroll"}});
    endActivity();
    const FrontApplication front = frontApplication();
    // beginRecordingSession has not run for a pre-roll, so the source application and record are
    // filled in here, before the host needs them.
    job->sourceAppBundleId = front.bundleId;
    job->sourceAppName = front.name;
    const QDateTime now = Clock::shared().now();
    if (!job->sessionStartTime) job->sessionStartTime = preRollCaptureStartTime_.value_or(now);
    if (!job->record) {
      // The mode is fixed because pre-rolls are opened from the push-to-talk key path.
      auto record = std::make_shared<SessionRecord>(job->localId, DictationMode::pushToTalk,
                                                    HotkeySettings::configuredHotkey(DictationMode::pushToTalk),
                                                    job->sessionStartTime.value_or(now), currentSessionEngine());
      record->sourceAppBundleId = job->sourceAppBundleId;
      record->sourceAppName = job->sourceAppName;
      job->record = record;
    }
    // True tells the host that only pre-roll audio exists.
    host_.finalizeMicDisconnectTranscription(job, true, absoluteNow());
    return true;
  }
  return false;
}

void DictationSessionController::shutdown() {
  // The timers go first, so no hold callback can start a session during shutdown.
  timers_.cancelHoldWait();
  timers_.cancelReleaseTail();
  cancelPreRollCaptureIfNeeded(QStringLiteral("app shutdown"), false);
  // A recording is stopped, not cancelled, so its audio still goes to the host.
  if (capture_->isRecording.load()) stop();
}

void DictationSessionController::startLimitTicks() {
  std::weak_ptr<DictationSessionController*> weak = alive_;
  timers_.startLimitTicks([weak] {
    if (auto alive = weak.lock()) (*alive)->checkLimits();
  });
}

void DictationSessionController::checkLimits() {
  if (capture_->triggerSource.load() == DictationTriggerSource::continuous) return;
  std::shared_ptr<DictationJob> job = currentJob_;
  if (!job || !job->recordingStartTime) return;
  const QDateTime now = Clock::shared().now();
  const double limit = AppConfig::maxDictationSessionDuration();
  // Both limits are judged in one call, from the recording start and the last voice heard, which
  // noteVoice keeps up to date.
  switch (DictationSessionTimers::limitReached(*job->recordingStartTime, lastVoiceTime_, now, limit)) {
    case DictationSessionTimers::Limit::none: {
      const double elapsed = static_cast<double>(job->recordingStartTime->msecsTo(now)) / 1000.0;
      // The share of the limit used, capped at full: 30 s of a 120 s limit shows 0.25.
      host_.indicator().progress(std::min(elapsed / limit, 1.0));
      return;
    }
    case DictationSessionTimers::Limit::length: {
      const double elapsed = static_cast<double>(job->recordingStartTime->msecsTo(now)) / 1000.0;
      // Gates only the event; the stop below is requested either way.
      if (timers_.noteLengthLimitReported()) {
        track(EventType::dictationSessionTimeout, {{"duration_seconds", elapsed},
                                                   {"max_duration_seconds", limit},
                                                   {"source_app", orUnknown(job->sourceAppName)},
                                                   {"source_app_bundle_id", orUnknown(job->sourceAppBundleId)}});
      }
      dictationSessionControllerLog().info(QStringLiteral("⏱️ Max session duration (%1s) reached, auto-stopping dictation")
                     .arg(limit, 0, 'f', 2));
      stopSoon();
      return;
    }
    case DictationSessionTimers::Limit::silence: {
      const double idleSeconds = DictationSessionTimers::idleSessionTimeoutSeconds;
      dictationSessionControllerLog().info(QStringLiteral("⏱️ No voice for %1s, ending session").arg(idleSeconds, 0, 'f', 0));
      QVariantMap properties{{"idle_seconds", idleSeconds},
                             {"source_app", orUnknown(job->sourceAppName)},
                             {"source_app_bundle_id", orUnknown(job->sourceAppBundleId)}};
      // The mode is added only when a record exists to supply it.
      if (job->record) properties.insert("trigger_mode", dictationModeRawValue(job->record->mode));
      track(EventType::dictationIdleTimeout, properties);
      stopSoon();
      return;
    }
  }
}

// A stop from inside the limit tick: the timer is destroyed by the stop, so
// the stop runs right after the tick returns.
void DictationSessionController::stopSoon() {
  // Paused at once, so another tick cannot request a second stop before the queued one runs.
  timers_.pauseLimitTicks();
  std::weak_ptr<DictationSessionController*> weak = alive_;
  MainQueue::async([weak] {
    if (auto alive = weak.lock()) (*alive)->stop();
  });
}
