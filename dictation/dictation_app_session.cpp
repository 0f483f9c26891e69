// Push-to-talk and hands-free sessions: press, pre-roll, hold threshold,
// start checks, recording, release tail, stop, cancel, limits, paste-last.
#include "dictation/dictation_app.h"

#include "recognition/session_engine.h"
#include "keyboard/hotkey_settings.h"
#include "core/telemetry.h"
#include "account/active_window_tracker.h"
#include "account/account_settings.h"
#include "account/user_session_manager.h"
#include "core/app_config.h"
#include "core/remote_config.h"
#include "audio/audio_input.h"
#include "audio/audio_interruption_manager.h"
#include "audio/dictation_audio_clip.h"
#include "audio/dictation_capture_sink.h"
#include "audio/signal_level.h"
#include "audio/sound_manager.h"
#include "dictation/continuous_chunker.h"
#include "dictation/continuous_transcription_panel.h"
#include "dictation/dictation_job.h"
#include "dictation/dictation_queue.h"
#include "dictation/hold_to_talk_threshold.h"
#include "core/session_record.h"
#include "keyboard/key_activity_reporter.h"
#include "keyboard/key_listener.h"
#include "platform/activity.h"
#include "platform/application.h"
#include "platform/application_identity.h"
#include "platform/clock.h"
#include "platform/focused_window.h"
#include "platform/process_exit_watch.h"
#include "platform/main_queue.h"
#include "platform/user_defaults.h"
#include "recognition/whisper_bridge.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <chrono>
#include <cmath>

namespace {

bool dataSharingEnabled() { return AccountSettings::sessionContentLogging(); }

QString orUnknown(const std::optional<QString>& value) { return value.value_or(QStringLiteral("unknown")); }

}  // namespace

QString DictationApp::triggerSourceName(DictationTriggerSource source) {
  switch (source) {
    case DictationTriggerSource::holdHotkey: return QStringLiteral("hold_hotkey");
    case DictationTriggerSource::sticky: return QStringLiteral("sticky_trigger");
    case DictationTriggerSource::continuous: return QStringLiteral("continuous_trigger");
    case DictationTriggerSource::none: break;
  }
  return QStringLiteral("unknown");
}

DictationMode DictationApp::modeForTriggerSource(DictationTriggerSource source) {
  switch (source) {
    case DictationTriggerSource::sticky: return DictationMode::handsFree;
    case DictationTriggerSource::continuous: return DictationMode::continuous;
    case DictationTriggerSource::holdHotkey:
    case DictationTriggerSource::none: break;
  }
  return DictationMode::pushToTalk;
}

void DictationApp::handlePushToTalkPressed() {
  log().debug(QStringLiteral("Fn key pressed event received by DictationApp"));
  // A press within the release tail continues the session.
  timers_.cancelReleaseTail();
  beginPreRollCaptureIfNeeded();
  scheduleStartDictationAfterHold();
}

void DictationApp::handlePushToTalkReleased() {
  log().debug(QStringLiteral("Fn key released event received by DictationApp"));
  timers_.cancelHoldWait();
  dictationQueue().triggerReleased();
  if (capture_->triggerSource.load() == DictationTriggerSource::holdHotkey) {
    scheduleStopDictationAfterTail();
  } else if (capture_->isPreRollCapturing.load() && !capture_->isRecording.load()) {
    cancelPreRollCaptureIfNeeded(QStringLiteral("released before hold threshold"), true);
  }
}

void DictationApp::handleEscapePressed() {
  if ((capture_->isRecording.load() || capture_->isPreRollCapturing.load()) &&
      capture_->triggerSource.load() != DictationTriggerSource::none) {
    cancelDictation(QStringLiteral("user_cancelled"));
  }
}

void DictationApp::beginPreRollCaptureIfNeeded() {
  if (capture_->isRecording.load() || capture_->isPreRollCapturing.load()) return;
  if (!isMicrophoneAuthorized() || !isAccessibilityAuthorized()) return;
  if (engineState_ != EngineState::ready) return;
  if (!dictationQueue().allowsSilentStart(dictationActivity_ == DictationActivity::idle, liveFinalizing_)) return;
  if (!sessionManager_.isAuthenticated()) return;

  auto job = std::make_shared<DictationJob>();
  currentJob_ = job;
  job->musicHold = AudioInterruptionManager::shared().acquire(job->sessionId());
  const bool keepsUpload = dataSharingEnabled();
  capture_->isPreRollCapturing.store(true);
  preRollCaptureStartTime_ = Clock::shared().now();
  startCapture(job, keepsUpload);
  audioInput_->startRecording();
  SoundManager::shared().playStartListening();
}

void DictationApp::startCapture(const std::shared_ptr<DictationJob>& job, bool keepsUpload) {
  const auto capacity = static_cast<qint64>(AppConfig::maxDictationSessionDuration() * DictationAudioClip::sampleRate);
  job->audio = std::make_shared<DictationAudioClip>(keepsUpload, capacity);
  captureSink_->setJob(job);
}

void DictationApp::scheduleStartDictationAfterHold() {
  QPointer<DictationApp> self(this);
  timers_.startHoldWait([self] {
    if (!self) return;
    self->beginPreRollCaptureIfNeeded();
    self->capture_->triggerSource.store(DictationTriggerSource::holdHotkey);
    self->startDictation();
  });
}

void DictationApp::cancelPreRollCaptureIfNeeded(const QString& reason, bool isTap) {
  if (!capture_->isPreRollCapturing.load() || capture_->isRecording.load()) return;
  std::shared_ptr<DictationJob> job = currentJob_;
  std::shared_ptr<DictationAudioClip> clip = job ? job->audio : nullptr;
  captureSink_->setJob(nullptr);
  const QDateTime now = Clock::shared().now();
  const qint64 heldMs = preRollCaptureStartTime_ ? preRollCaptureStartTime_->msecsTo(now) : -1;
  const auto thresholdMs = static_cast<qint64>(timers_.holdThreshold() * 1000);
  capture_->isPreRollCapturing.store(false);
  preRollCaptureStartTime_.reset();
  currentJob_.reset();
  audioInput_->stopRecording();
  if (job) AudioInterruptionManager::shared().release(job->musicHold);
  log().debug(QStringLiteral("Discarded pre-roll capture (%1)").arg(reason));
  if (!isTap) {
    if (clip) clip->discard();
    return;
  }
  // The peak is measured off the main thread; the event goes back there.
  std::weak_ptr<DictationApp*> weak = alive_;
  QThreadPool::globalInstance()->start([clip, heldMs, thresholdMs, weak] {
    const std::vector<float> samples = clip ? clip->takeSamples() : std::vector<float>();
    const double peak = SignalLevel::peakDbfs(samples);
    if (clip) clip->discard();
    MainQueue::async([weak, heldMs, thresholdMs, peak] {
      if (auto alive = weak.lock()) {
        (*alive)->track(EventType::dictationTapDiscarded,
                        {{"held_ms", heldMs}, {"threshold_ms", thresholdMs}, {"peak_dbfs", peak}});
      }
    });
  });
}

void DictationApp::toggleHandsFreeDictation() { toggleDictation(DictationTriggerSource::sticky); }

void DictationApp::toggleContinuousDictation() { toggleDictation(DictationTriggerSource::continuous); }

void DictationApp::toggleDictation(DictationTriggerSource source) {
  if (capture_->isRecording.load()) {
    stopDictation();
    return;
  }
  timers_.cancelHoldWait();
  timers_.cancelReleaseTail();
  capture_->triggerSource.store(source);
  startDictation();
}

QVariantMap DictationApp::dictationAttemptAnalyticsProperties() const {
  const DictationTriggerSource source = capture_->triggerSource.load();
  const QString mode = source == DictationTriggerSource::none ? QStringLiteral("unknown")
                                                              : dictationModeRawValue(modeForTriggerSource(source));
  return {{"trigger_source", triggerSourceName(source)}, {"trigger_mode", mode}};
}

void DictationApp::startDictation() {
  log().debug(QStringLiteral("Starting dictation..."));
  track(EventType::dictationStartAttempt, dictationAttemptAnalyticsProperties());
  log().debug(QStringLiteral("isRecording: %1")
                  .arg(capture_->isRecording.load() ? QStringLiteral("true") : QStringLiteral("false")));
  if (capture_->isRecording.load()) return;
  if (!canStartDictation()) {
    cancelPreRollCaptureIfNeeded(QStringLiteral("failed start checks"), false);
    capture_->triggerSource.store(DictationTriggerSource::none);
    return;
  }
  std::shared_ptr<DictationJob> job =
      capture_->isPreRollCapturing.load() && currentJob_ ? currentJob_ : std::make_shared<DictationJob>();
  currentJob_ = job;
  job->sessionStartTime = Clock::shared().now();
  KeyActivityReporter::noteDictationStarted();
  beginRecordingSession(job);
}

bool DictationApp::canStartDictation() {
  if (!isAccessibilityAuthorized()) {
    Application::shared().activate();
    return false;
  }
  if (!isMicrophoneAuthorized()) {
    Application::shared().activate();
    return false;
  }
  const bool busy = engineState_ == EngineState::ready && dictationActivity_ != DictationActivity::idle;
  if (engineState_ == EngineState::ready) {
    const DictationQueue::StartCheck check =
        dictationQueue().canStart(capture_->triggerSource.load() == DictationTriggerSource::continuous,
                                  dictationActivity_ == DictationActivity::idle, liveFinalizing_);
    switch (check.kind) {
      case DictationQueue::StartCheck::Kind::allowed:
        if (sessionManager_.isAuthenticated()) return true;
        log().info(QStringLiteral("⚠️ User not authenticated, ignoring dictation request"));
        track(EventType::dictationBlockedNotAuthenticated);
        return false;
      case DictationQueue::StartCheck::Kind::refused: {
        const QString reason = queueStartRefusalRawValue(check.refusal.value_or(QueueStartRefusal::busy));
        log().info(QStringLiteral("⚠️ Dictation queue refused the press (%1)").arg(reason));
        track(EventType::dictationBlockedBusy, {{"reason", reason}, {"waiting", check.waiting}});
        queueConfig();
        return false;
      }
      case DictationQueue::StartCheck::Kind::refusedAsToday: break;
    }
  }
  log().info(QStringLiteral("⚠️ Model not ready yet, ignoring dictation request"));
  track(EventType::dictationBlockedModelNotReady,
        {{"reason", busy ? QStringLiteral("busy") : QStringLiteral("model_not_ready")}});
  return false;
}

DictationApp::FrontApplication DictationApp::frontApplication() {
  FrontApplication front;
  const std::optional<RunningApplication> app = FocusedWindow::shared().frontmostApplication();
  if (!app) return front;
  front.running = app;
  // The identifier every table, the typing statistics and the queue compare
  // (ours when we are in front); the name stays the window's.
  front.bundleId = ApplicationIdentity::canonicalIdentifier(*app);
  if (!app->className.isEmpty()) front.name = app->className;
  return front;
}

void DictationApp::beginRecordingSession(const std::shared_ptr<DictationJob>& job) {
  if (!activity_) activity_ = Activity::shared().begin(QStringLiteral("User is dictating text"));

  const QDateTime now = Clock::shared().now();
  bool warmUp = false;
  if (!lastSessionEndedAt_) {
    job->idleGapS = -1.0;
    latencyStreakCounter_ = 1;
  } else {
    const double gap = static_cast<double>(lastSessionEndedAt_->msecsTo(now)) / 1000.0;
    job->idleGapS = gap;
    latencyStreakCounter_ = gap > latencyStreakResetGapSeconds ? 1 : latencyStreakCounter_ + 1;
    warmUp = gap > warmupColdThresholdSeconds && jobsInSpeechToText_.empty();
  }
  job->didWarmup = warmUp;
  job->streakIndex = latencyStreakCounter_;
  job->audioSetupMs = -1;
  if (warmUp) whisperBridge_->warmUp();

  const bool hadPreRoll = capture_->isPreRollCapturing.load();
  capture_->isRecording.store(true);
  refreshActivity();

  job->recordingStartTime = preRollCaptureStartTime_.value_or(now);
  lastVoiceTime_ = now;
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
    chunker_->resetBreaker();
  } else {
    job->liveStartBundleId.reset();
    job->liveStartApplication.reset();
  }
  watchSourceApplication(front.running, front.bundleId);

  if (!hadPreRoll) {
    job->musicHold = AudioInterruptionManager::shared().acquire(job->sessionId());
    // Continuous audio is never uploaded.
    startCapture(job, continuous ? false : dataSharingEnabled());
    if (continuous) whisperBridge_->resetDecodeStateAsync();
    const std::chrono::milliseconds before = Clock::shared().monotonicNow();
    audioInput_->startRecording();
    job->audioSetupMs = (Clock::shared().monotonicNow() - before).count();
  }

  capture_->isPreRollCapturing.store(false);
  preRollCaptureStartTime_.reset();
  SoundManager::shared().playStartListening();
  if (!continuous) startSessionTimer();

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
  noteDictationStarted(*record);
  if (continuous) {
    startContinuousUIAndTimers(job);
  } else {
    dictationQueue().enqueue(job);
  }
}

// Linux tells no one when an application quits; its window's process
// ending is the same event.
void DictationApp::watchSourceApplication(const std::optional<RunningApplication>& app,
                                          const std::optional<QString>& bundleId) {
  sourceAppWatch_.reset();
  if (!app || !app->processIdentifier || !bundleId) return;
  if (*app->processIdentifier == QCoreApplication::applicationPid()) return;
  QPointer<DictationApp> self(this);
  const QString id = *bundleId;
  sourceAppWatch_ = ProcessExitWatch::watch(*app->processIdentifier, [self, id] {
    if (self) self->handleApplicationTerminated(id);
  });
}

void DictationApp::scheduleStopDictationAfterTail() {
  if (!capture_->isRecording.load()) {
    log().debug(QStringLiteral("Ignoring tail stop schedule because not recording"));
    return;
  }
  QPointer<DictationApp> self(this);
  timers_.startReleaseTail([self] {
    if (self) self->stopDictation();
  });
}

void DictationApp::stopDictation() {
  log().debug(QStringLiteral("Stopping dictation..."));
  log().debug(QStringLiteral("isRecording: %1")
                  .arg(capture_->isRecording.load() ? QStringLiteral("true") : QStringLiteral("false")));
  // Called from the tail timer's own callback: destroy it afterwards.
  timers_.dropReleaseTailLater();
  std::shared_ptr<DictationJob> job = currentJob_;
  if (!capture_->isRecording.load() || !job) return;
  if (capture_->triggerSource.load() == DictationTriggerSource::continuous) {
    stopContinuousDictation(job, std::nullopt);
    return;
  }
  if (job->didWarmup) whisperBridge_->requestWarmupAbort();

  if (job->record) {
    track(EventType::dictationStop, {{"trigger_mode", dictationModeRawValue(job->record->mode)}});
  } else {
    track(EventType::dictationStop);
  }
  capture_->triggerSource.store(DictationTriggerSource::none);
  currentJob_.reset();
  captureSink_->setJob(nullptr);
  sourceAppWatch_.reset();

  const double stopTimestamp = absoluteNow();
  const double audioSeconds =
      job->recordingStartTime
          ? std::abs(static_cast<double>(job->recordingStartTime->msecsTo(Clock::shared().now())) / 1000.0)
          : 0.0;
  noteDictationStopped(*job, audioSeconds);
  dictationQueue().stopped(job);
  PreparedValues values = prepareForTranscription(job);
  transcribeAndHandle(job, std::move(values), stopTimestamp);
  endActivity();
}

void DictationApp::endActivity() { activity_.reset(); }

void DictationApp::cancelDictation(const QString& reason) {
  log().info(QStringLiteral("Cancelling dictation (reason: %1)").arg(reason));
  timers_.cancelHoldWait();
  timers_.cancelReleaseTail();
  std::shared_ptr<DictationJob> job = currentJob_;
  if ((!capture_->isRecording.load() && !capture_->isPreRollCapturing.load()) || !job) {
    capture_->triggerSource.store(DictationTriggerSource::none);
    return;
  }
  const DictationTriggerSource source = capture_->triggerSource.load();
  if (source == DictationTriggerSource::continuous) {
    // The panel's text is discarded; the user goes back where they started.
    chunker_->reset();
    continuousPanel_->stopFormattingAnimation();
    continuousPanel_->lockEditing(true);
    activateContinuousInjectionTargetForPaste(job, {});
    continuousPanel_->hide();
    continuousPanel_->clear();
    job->liveStartBundleId.reset();
  }
  capture_->isRecording.store(false);
  capture_->isPreRollCapturing.store(false);
  preRollCaptureStartTime_.reset();
  audioInput_->stopRecording();
  timers_.cancelLimitTicks();
  SoundManager::shared().playEndListening();
  AudioInterruptionManager::shared().release(job->musicHold);
  captureSink_->setJob(nullptr);
  if (job->audio) job->audio->discard();
  sourceAppWatch_.reset();

  QVariantMap properties{{"reason", reason}, {"trigger_source", triggerSourceName(source)}};
  if (job->record) properties.insert("trigger_mode", dictationModeRawValue(job->record->mode));
  track(EventType::dictationStop, properties);

  if (std::shared_ptr<SessionRecord> record = job->record) {
    const QDateTime now = Clock::shared().now();
    record->endedAt = now;
    record->audioDurationSec = static_cast<double>(record->startedAt.msecsTo(now)) / 1000.0;
    record->errorMessage = QStringLiteral("cancelled: ") + reason;
    Telemetry::sendSessionData(*record);
    noteDictationSettled(*record, QStringLiteral("cancelled"), std::nullopt);
  }
  dictationQueue().settle(job, QStringLiteral("cancelled"));
  currentJob_.reset();
  capture_->triggerSource.store(DictationTriggerSource::none);
  refreshActivity();
  endActivity();
}

void DictationApp::startSessionTimer() {
  QPointer<DictationApp> self(this);
  timers_.startLimitTicks([self] {
    if (self) self->updateSessionProgress();
  });
}

void DictationApp::updateSessionProgress() {
  if (capture_->triggerSource.load() == DictationTriggerSource::continuous) return;
  std::shared_ptr<DictationJob> job = currentJob_;
  if (!job || !job->recordingStartTime) return;
  const QDateTime now = Clock::shared().now();
  const double limit = AppConfig::maxDictationSessionDuration();
  switch (DictationSessionTimers::limitReached(*job->recordingStartTime, lastVoiceTime_, now, limit)) {
    case DictationSessionTimers::Limit::none: return;
    case DictationSessionTimers::Limit::length: {
      const double elapsed = static_cast<double>(job->recordingStartTime->msecsTo(now)) / 1000.0;
      if (timers_.noteLengthLimitReported()) {
        track(EventType::dictationSessionTimeout, {{"duration_seconds", elapsed},
                                                   {"max_duration_seconds", limit},
                                                   {"source_app", orUnknown(job->sourceAppName)},
                                                   {"source_app_bundle_id", orUnknown(job->sourceAppBundleId)}});
      }
      log().info(QStringLiteral("⏱️ Max session duration (%1s) reached, auto-stopping dictation")
                     .arg(limit, 0, 'f', 2));
      stopSoon();
      return;
    }
    case DictationSessionTimers::Limit::silence: {
      log().info(QStringLiteral("⏱️ No voice for %1s, ending session").arg(idleSessionTimeoutSeconds, 0, 'f', 0));
      QVariantMap properties{{"idle_seconds", idleSessionTimeoutSeconds},
                             {"source_app", orUnknown(job->sourceAppName)},
                             {"source_app_bundle_id", orUnknown(job->sourceAppBundleId)}};
      if (job->record) properties.insert("trigger_mode", dictationModeRawValue(job->record->mode));
      track(EventType::dictationIdleTimeout, properties);
      stopSoon();
      return;
    }
  }
}

// A stop from inside the session timer's own tick: the timer is destroyed
// by the stop, so the stop runs right after the tick returns.
void DictationApp::stopSoon() {
  timers_.pauseLimitTicks();
  QPointer<DictationApp> self(this);
  MainQueue::async([self] {
    if (self) self->stopDictation();
  });
}

void DictationApp::pasteLatestTranscriptIntoFocusedApp(QString source,
                                                       std::function<void(PasteLatestTranscriptOutcome)> completion) {
  std::optional<QString> text = lastTranscriptText_;
  if (text && !text->isEmpty()) {
    QPointer<DictationApp> self(this);
    dictationQueue().pasteLast(
        *text,
        [self]() -> std::optional<QString> { return self ? self->lastTranscriptText_ : std::nullopt; },
        [self, source, completion] {
          if (self) self->track(EventType::pasteLastTranscriptTriggered, {{"outcome", "inserted"}, {"source", source}});
          if (completion) completion(PasteLatestTranscriptOutcome::inserted);
        });
    return;
  }
  log().debug(QStringLiteral("Paste last: no transcript in history"));
  track(EventType::pasteLastTranscriptTriggered, {{"outcome", "no_transcripts"}, {"source", source}});
  if (completion) completion(PasteLatestTranscriptOutcome::noTranscripts);
}
