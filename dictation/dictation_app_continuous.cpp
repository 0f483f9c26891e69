// Continuous dictation: the capture into a chunk buffer with its noise
// profile, the cuts at pauses, recognition of each chunk (cloud with a
// breaker to the device), and the finish that delivers the panel's text.
#include "dictation/dictation_app.h"

#include "core/telemetry.h"
#include "account/account_settings.h"
#include "account/user_session_manager.h"
#include "core/app_config.h"
#include "core/diagnostics_log.h"
#include "core/notification_names.h"
#include "audio/audio_input.h"
#include "audio/audio_interruption_manager.h"
#include "audio/dictation_audio_clip.h"
#include "audio/dictation_capture_sink.h"
#include "audio/sound_manager.h"
#include "dictation/continuous_cloud_circuit_breaker.h"
#include "dictation/continuous_dictation_config.h"
#include "dictation/continuous_transcription_panel.h"
#include "dictation/dictation_job.h"
#include "dictation/dictation_queue.h"
#include "core/session_record.h"
#include "platform/clock.h"
#include "platform/focused_window.h"
#include "platform/main_queue.h"
#include "platform/process_exit_watch.h"
#include "platform/notification_center.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "recognition/cloud_whisper_client.h"
#include "recognition/cloud_whisper_settings.h"
#include "recognition/model_manager.h"
#include "recognition/transcription_failure_policy.h"
#include "recognition/whisper_bridge.h"
#include "text/transcript_cleaner.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <deque>

namespace Config = ContinuousDictationConfig;

namespace {

// The capture side of a continuous session, touched only on the
// continuous queue.
struct ContinuousCapture {
  QString sessionId = QStringLiteral("-");
  std::vector<float> buffer;
  // Chunks cut at the decode cap while another chunk was out; they go to
  // recognition before the buffer, in spoken order.
  std::deque<std::vector<float>> cappedChunks;
  std::size_t decodeCapSamples = 0;
  QDateTime lastSpeechAt;
  bool chunkInFlight = false;
  bool chunkHasVoice = false;
  double skipLogThrottle = 0;
  int voiceOnsets = 0;
  bool lastChunkHadVoice = false;
  float dynamicVoiceThreshold = Config::defaultVoiceThreshold;
  bool isProfilingNoise = false;
  float noiseSum = 0;
  float noiseMax = 0;
  int noiseProfilingCount = 0;
};

}  // namespace

// The queue is destroyed first, after finishing the work that reads the
// state.
struct DictationApp::ContinuousShared : ContinuousCapture {
  SerialQueue queue{QStringLiteral("com.zoved.continuous.queue")};
};

struct DictationApp::ContinuousChunk {
  std::vector<float> samples;
  bool atPause = false;  // cut at a pause, not forced or at the cap
  QString sessionId;
};

namespace {

QString yesNo(bool value) { return value ? QStringLiteral("yes") : QStringLiteral("no"); }

bool dataSharingEnabled() { return AccountSettings::sessionContentLogging(); }

qint64 roundedMs(double seconds) { return static_cast<qint64>(std::llround(seconds * 1000)); }

// Real time for the short waits that no test needs to drive, and for the
// log throttle on the continuous queue.
double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void afterOnMain(std::chrono::milliseconds delay, std::function<void()> fn) {
  QTimer::singleShot(delay, QCoreApplication::instance(), std::move(fn));
}

// The continuous category, for the pause rule on the queue.
const Log& captureLog() {
  static const Log logger(QStringLiteral("continuousdictation"));
  return logger;
}

void postContinuousState(const QString& state) {
  NotificationCenter::defaultCenter().post(NotificationName::continuousStateChanged, nullptr, {{"state", state}});
}

void logSkipThrottled(ContinuousCapture& shared, const QString& reason, const QString& detail);

}  // namespace

std::shared_ptr<DictationApp::ContinuousShared> DictationApp::makeContinuousShared() {
  return std::make_shared<ContinuousShared>();
}

void DictationApp::setContinuousPanel(std::shared_ptr<ContinuousTranscriptionPanel> panel) {
  if (!panel) return;
  // A panel that arrives mid-session takes over the text kept so far.
  const QString kept = continuousPanel_->currentText();
  continuousPanel_ = std::move(panel);
  if (!kept.isEmpty() && continuousPanel_->currentText().isEmpty()) continuousPanel_->appendChunk(kept);
}

std::size_t DictationApp::continuousBufferedSampleCount() const {
  std::size_t count = 0;
  continuous_->queue.sync([&] { count = continuous_->buffer.size(); });
  return count;
}

float DictationApp::continuousVoiceThreshold() const {
  float threshold = 0;
  continuous_->queue.sync([&] { threshold = continuous_->dynamicVoiceThreshold; });
  return threshold;
}

bool DictationApp::isContinuousBreakerTripped() const { return continuousBreaker_->isTripped(); }

void DictationApp::startContinuousUIAndTimers(const std::shared_ptr<DictationJob>& job) {
  continuousPauseThreshold_ = Config::fastPauseThreshold;
  continuousSubsessionSuccessCount_ = 0;
  continuousPanel_->clear();
  continuousPanel_->lockEditing(false);
  continuousPanel_->show();
  const QString sessionId = job->record ? DictationJob::uuidText(job->record->id) : QStringLiteral("-");
  continuousLog().debug(QString::asprintf("[ZOVED_CONTINUOUS] session=%s session_start pause_threshold=%.2fs "
                                          "voice_rms>=%.3f poll=%.2fs min_buffer=%d samples — overlay fills after "
                                          "silence + Whisper",
                                          qPrintable(sessionId), continuousPauseThreshold_,
                                          static_cast<double>(Config::defaultVoiceThreshold), Config::chunkPollInterval,
                                          Config::minChunkSamples));
  // A chunk never grows past what one decode takes.
  const auto cap = static_cast<std::size_t>(std::max(AppConfig::maxDictationSessionDuration(), 1.0) * Config::sampleRate);
  const QDateTime now = Clock::shared().now();
  std::shared_ptr<ContinuousShared> shared = continuous_;
  shared->queue.async([shared, sessionId, cap, now] {
    shared->sessionId = sessionId;
    shared->decodeCapSamples = cap;
    shared->buffer.clear();
    shared->cappedChunks.clear();
    shared->lastSpeechAt = now;
    shared->chunkInFlight = false;
    shared->chunkHasVoice = false;
    shared->skipLogThrottle = 0;
    shared->voiceOnsets = 0;
    shared->lastChunkHadVoice = false;
    shared->dynamicVoiceThreshold = Config::defaultVoiceThreshold;
    shared->isProfilingNoise = true;
    shared->noiseSum = 0;
    shared->noiseMax = 0;
    shared->noiseProfilingCount = 0;
  });
  startContinuousPauseTimer();
}

// The poll runs on the controller's clock so that tests can drive it; the
// pause rule itself still runs on the continuous queue.
void DictationApp::startContinuousPauseTimer() {
  if (continuousPauseTimer_) MainQueue::async([old = std::shared_ptr<Timer>(std::move(continuousPauseTimer_))] {});
  continuousPauseTimer_ = Clock::shared().makeTimer();
  std::weak_ptr<DictationApp*> weak = alive_;
  continuousPauseTimer_->onTimeout = [weak] {
    if (auto alive = weak.lock()) (*alive)->processContinuousChunkIfPaused(false, {});
  };
  continuousPauseTimer_->start(std::chrono::milliseconds(static_cast<int>(Config::chunkPollInterval * 1000)), true);
}

void DictationApp::handleContinuousAudio(const std::shared_ptr<ContinuousShared>& continuous, const float* samples,
                                         std::size_t count, float rms, const QDateTime& now) {
  std::vector<float> copy(samples, samples + count);
  continuous->queue.async([shared = continuous, copy = std::move(copy), rms, now] {
    ContinuousCapture& s = *shared;
    s.buffer.insert(s.buffer.end(), copy.begin(), copy.end());
    // Cut at the decode cap: a decode reads no further, so what lay past it
    // would be lost.
    while (s.decodeCapSamples > 0 && s.buffer.size() >= s.decodeCapSamples) {
      const auto cut = s.buffer.begin() + static_cast<std::ptrdiff_t>(s.decodeCapSamples);
      s.cappedChunks.emplace_back(s.buffer.begin(), cut);
      s.buffer.erase(s.buffer.begin(), cut);
      continuousLog().info(QStringLiteral("[ZOVED_CONTINUOUS] session=%1 chunk_cut_at_cap samples=%2")
                               .arg(s.sessionId)
                               .arg(s.decodeCapSamples));
    }
    if (s.isProfilingNoise) {
      s.dynamicVoiceThreshold = Config::defaultVoiceThreshold;
      s.noiseMax = std::max(s.noiseMax, rms);
      if (rms > Config::earlySpeechRMSTrigger) {
        s.isProfilingNoise = false;
        s.dynamicVoiceThreshold = Config::earlySpeechFallbackThreshold;
        continuousLog().info(QString::asprintf("[NOISE_PROFILE] User spoke early — using high-noise fallback (%.3f)",
                                               static_cast<double>(s.dynamicVoiceThreshold)));
      } else {
        s.noiseSum += rms;
        s.noiseProfilingCount += 1;
        if (s.noiseProfilingCount >= Config::noiseProfileChunkCount) {
          const float avg = s.noiseSum / static_cast<float>(Config::noiseProfileChunkCount);
          s.dynamicVoiceThreshold = std::max({Config::postProfileMinThreshold, avg * Config::postProfileAvgMultiplier,
                                              s.noiseMax * Config::postProfilePeakMultiplier});
          s.isProfilingNoise = false;
          continuousLog().info(QString::asprintf("[NOISE_PROFILE] Detected avg: %.4f, max: %.4f | Final threshold: %.4f",
                                                 static_cast<double>(avg), static_cast<double>(s.noiseMax),
                                                 static_cast<double>(s.dynamicVoiceThreshold)));
        }
      }
    }
    const bool voiced = rms > s.dynamicVoiceThreshold;
    if (voiced) {
      s.lastSpeechAt = now;
      s.chunkHasVoice = true;
      if (!s.lastChunkHadVoice) s.voiceOnsets += 1;
    }
    s.lastChunkHadVoice = voiced;
  });
}

namespace {

// The pause rule; continuous queue only.
std::optional<std::pair<std::vector<float>, bool>> dequeueContinuousChunkIfNeeded(ContinuousCapture& s, bool force,
                                                                                   const QDateTime& now);

}  // namespace

void DictationApp::processContinuousChunkIfPaused(bool force, std::function<void()> completion) {
  const QDateTime now = Clock::shared().now();
  std::shared_ptr<ContinuousShared> shared = continuous_;
  std::optional<std::pair<std::vector<float>, bool>> cut;
  QString sessionId;
  auto run = [&] {
    cut = dequeueContinuousChunkIfNeeded(*shared, force, now);
    sessionId = shared->sessionId;
  };
  if (shared->queue.isCurrent()) {
    run();
  } else {
    shared->queue.sync(run);
  }
  if (!cut) {
    continuousLog().debug(
        QStringLiteral("[ZOVED_CONTINUOUS] session=%1 processContinuousChunkIfPaused: dequeue returned nil (force=%2)")
            .arg(sessionId, yesNo(force)));
    if (completion) completion();
    return;
  }
  MainQueue::async([] { postContinuousState(QStringLiteral("transcribing")); });
  const std::size_t count = cut->first.size();
  continuousLog().info(QString::asprintf("[ZOVED_CONTINUOUS] whisper_chunk_start samples=%d (~%.2fs audio) — text "
                                         "appears in overlay after inference",
                                         static_cast<int>(count), static_cast<double>(count) / Config::sampleRate));
  transcribeContinuousChunk(ContinuousChunk{std::move(cut->first), cut->second && !force, sessionId},
                            std::move(completion));
}

namespace {

std::optional<std::pair<std::vector<float>, bool>> dequeueContinuousChunkIfNeeded(ContinuousCapture& s, bool force,
                                                                                   const QDateTime& now) {
  if (s.chunkInFlight) {
    logSkipThrottled(s, QStringLiteral("chunk_in_flight"), QStringLiteral("previous Whisper job still running"));
    return std::nullopt;
  }
  if (!s.cappedChunks.empty()) {
    std::vector<float> chunk = std::move(s.cappedChunks.front());
    s.cappedChunks.pop_front();
    s.chunkInFlight = true;
    captureLog().debug(QStringLiteral("[ZOVED_CONTINUOUS] session=%1 chunk_dequeued samples=%2 at_cap=yes")
                              .arg(s.sessionId)
                              .arg(chunk.size()));
    return std::make_pair(std::move(chunk), false);
  }
  const double bufferSeconds = static_cast<double>(s.buffer.size()) / Config::sampleRate;
  double burstRate = 0;
  bool fast = true;
  if (bufferSeconds > Config::minBufferForBurstRateClassification) {
    burstRate = static_cast<double>(s.voiceOnsets) / bufferSeconds;
    fast = burstRate > Config::slowBurstRateThreshold;
  }
  const double needed = fast ? Config::fastPauseThreshold : Config::slowPauseThreshold;
  if (!force) {
    const double silence = static_cast<double>(s.lastSpeechAt.msecsTo(now)) / 1000.0;
    if (needed > silence) {
      logSkipThrottled(s, QStringLiteral("pause_not_long_enough"),
                       QString::asprintf("need %.2fs silence (rate=%.2f, fast=%s); %.2fs left", needed, burstRate,
                                         fast ? "YES" : "NO", needed - silence));
      return std::nullopt;
    }
  }
  if (s.buffer.size() < static_cast<std::size_t>(Config::minChunkSamples)) {
    logSkipThrottled(s, QStringLiteral("buffer_short"),
                     QString::asprintf("%d samples (need ≥%d ≈%.1fs)", static_cast<int>(s.buffer.size()),
                                       Config::minChunkSamples, Config::minChunkSamples / Config::sampleRate));
    return std::nullopt;
  }
  if (force || s.chunkHasVoice) {
    s.chunkInFlight = true;
    std::vector<float> chunk(s.buffer.begin(), s.buffer.end());
    s.buffer.clear();  // keeps the capacity
    s.chunkHasVoice = false;
    s.voiceOnsets = 0;
    s.lastChunkHadVoice = false;
    captureLog().debug(QString::asprintf("[ZOVED_CONTINUOUS] session=%s chunk_dequeued samples=%d burst_rate=%.2f",
                                            qPrintable(s.sessionId), static_cast<int>(chunk.size()), burstRate));
    return std::make_pair(std::move(chunk), true);
  }
  // Silence alone is never sent: recognition would make words up.
  logSkipThrottled(s, QStringLiteral("no_voice"),
                   QString::asprintf("dropping %d silent samples to prevent hallucination",
                                     static_cast<int>(s.buffer.size())));
  s.buffer.clear();
  return std::nullopt;
}

void logSkipThrottled(ContinuousCapture& s, const QString& reason, const QString& detail) {
  const double now = steadySeconds();
  if (s.skipLogThrottle > 0 && now < s.skipLogThrottle + 1.2) return;
  s.skipLogThrottle = now;
  captureLog().debug(QStringLiteral("[ZOVED_CONTINUOUS] session=%1 skip: %2 — %3").arg(s.sessionId, reason, detail));
}

}  // namespace

void DictationApp::transcribeContinuousChunk(ContinuousChunk chunk, std::function<void()> completion) {
  std::weak_ptr<DictationApp*> weak = alive_;
  const double startTime = absoluteNow();
  const std::size_t count = chunk.samples.size();
  const bool atPause = chunk.atPause;
  // Called on whatever thread the backend answers on.
  auto deliver = [weak, startTime, count, atPause, completion](std::optional<QString> text, TranscribeReason reason) {
    MainQueue::async([weak, text, reason, startTime, count, atPause, completion] {
      if (auto alive = weak.lock()) {
        (*alive)->handleContinuousChunkResult(text, reason, startTime, count, atPause, completion);
      }
    });
  };
  if (!CloudWhisperSettings::isEffectivelyEnabled() || continuousBreaker_->isTripped()) {
    whisperBridge_->transcribeChunk(std::move(chunk.samples), deliver);
    return;
  }
  const std::optional<QString> language =
      ModelManager::whisperLanguageCode(ModelManager::selectedLanguage(), ModelManager::readSelectedModelId());
  runContinuousCloudChunk(weak, whisperBridge_, continuousBreaker_, std::move(chunk.samples), language,
                          WhisperBridge::cloudHotwordsPrompt(), deliver);
}

QCoro::Task<> DictationApp::runContinuousCloudChunk(
    std::weak_ptr<DictationApp*> weak, std::shared_ptr<WhisperBridge> bridge,
    std::shared_ptr<ContinuousCloudCircuitBreaker> breaker, std::vector<float> samples,
    std::optional<QString> language, std::optional<QString> prompt,
    std::function<void(std::optional<QString>, TranscribeReason)> deliver) {
  std::vector<float> sent = samples;
  const CloudWhisperClient::Result result =
      co_await CloudWhisperClient::transcribe(std::move(sent), std::move(language), std::move(prompt));
  if (result) {
    const bool blank = result->trimmed().isEmpty();
    deliver(*result, blank ? TranscribeReason::noSpeech : TranscribeReason::success);
    co_return;
  }
  const CloudWhisperError error = result.error();
  if (TranscriptionFailurePolicy::shouldRefreshTokenFor(error)) {
    refreshTokenIfAlive(weak, QStringLiteral("live_stt_401"));
  }
  if (bridge->isModelLoaded() && breaker->tripIfEligible(error)) {
    if (auto alive = weak.lock()) (*alive)->reportLiveTrip(error);
    // The chunk that tripped the breaker is not lost.
    bridge->transcribeChunk(std::move(samples), deliver);
    co_return;
  }
  continuousLog().error(QStringLiteral("[ZOVED_CONTINUOUS] cloud chunk FAILED: %1").arg(error.localizedDescription()));
  deliver(std::nullopt, TranscribeReason::exception);
}

void DictationApp::reportLiveTrip(const CloudWhisperError& error) {
  const QString reason = error.reasonCode();
  const int status = CloudWhisperClient::lastHTTPStatus();
  const std::optional<CloudStallTrace> trace = CloudWhisperClient::lastStallTrace();
  const int segment = continuousSubsessionSuccessCount_;
  QString line = QStringLiteral("LIVE_STT_TRIP reason=") + reason + QStringLiteral(" http=") + QString::number(status) +
                 QStringLiteral(" segment=") + QString::number(segment) + QStringLiteral(" → local rest_of_session");
  if (trace) line += QLatin1Char(' ') + trace->logLine();
  DiagnosticsLog::event(line, DiagnosticsLog::Level::warn);
  std::weak_ptr<DictationApp*> weak = alive_;
  MainQueue::async([weak, reason, status, segment, trace] {
    auto alive = weak.lock();
    if (!alive) return;
    DictationApp* self = *alive;
    if (self->currentJob_ && self->currentJob_->record) {
      self->currentJob_->record->engine = QStringLiteral("mixed");
      self->currentJob_->record->sttErrorReason = reason;
    }
    QVariantMap properties{{"reason", reason}, {"http_status", status}, {"segment_index", segment}};
    if (trace) {
      const QVariantMap extra = trace->properties();
      for (auto it = extra.begin(); it != extra.end(); ++it) properties.insert(it.key(), it.value());
    }
    self->track(EventType::cloudLiveTrippedToLocal, properties);
  });
}

void DictationApp::handleContinuousChunkResult(const std::optional<QString>& text, TranscribeReason reason,
                                               double startTime, std::size_t sampleCount, bool atPause,
                                               const std::function<void()>& completion) {
  const double inferMs = (absoluteNow() - startTime) * 1000;
  const QString trimmed = text ? text->trimmed() : QString();
  std::shared_ptr<SessionRecord> record = currentJob_ ? currentJob_->record : nullptr;
  const QString sessionId = record ? DictationJob::uuidText(record->id) : QStringLiteral("-");
  continuousLog().debug(QString::asprintf(
      "[ZOVED_CONTINUOUS] session=%s whisper_chunk_done infer_ms=%.0f chars=%d empty=%s reason=%s",
      qPrintable(sessionId), inferMs, static_cast<int>(trimmed.size()), trimmed.isEmpty() ? "yes" : "no",
      qPrintable(TranscribeReasons::code(reason))));
  if (record) {
    record->recordChunkInference(static_cast<qint64>(std::llround(inferMs)));
    record->recordChunkOutcome(TranscribeReasons::code(reason));
  }
  if (text && !trimmed.isEmpty()) {
    const QString cleaned = TranscriptCleaner::normalizeDotsAndSpacesForOverlay(*text);
    if (!cleaned.isEmpty()) {
      continuousPanel_->appendChunk(cleaned);
      if (record) record->recordFirstSegmentIfNeeded(Clock::shared().now());
      continuousSubsessionSuccessCount_ += 1;
      if (record && atPause) record->recordPause();
      const qint64 words = wordCount(cleaned);
      track(EventType::transcriptionSuccess, {{"trigger_mode", "continuous"},
                                              {"continuous_segment", true},
                                              {"segment_index", continuousSubsessionSuccessCount_},
                                              {"word_count", words}});
      const double seconds = static_cast<double>(sampleCount) / Config::sampleRate;
      const double wps = seconds > 0 ? static_cast<double>(words) / seconds : 0;
      const bool fast = wps > Config::slowWPSThreshold;
      if (words >= Config::minWordsForWPSClassification) {
        continuousPauseThreshold_ = fast ? Config::fastPauseThreshold : Config::slowPauseThreshold;
      }
      // The text itself stays out of the log.
      continuousLog().notice(QString::asprintf("[ADAPTIVE_PAUSE] Segment: %d chars | Speed: %.2f wps (%s) | Next "
                                               "Pause Threshold: %.1fs",
                                               static_cast<int>(cleaned.size()), wps, fast ? "FAST" : "SLOW",
                                               continuousPauseThreshold_));
    }
  }
  std::shared_ptr<ContinuousShared> shared = continuous_;
  shared->queue.async([shared] { shared->chunkInFlight = false; });
  postContinuousState(QStringLiteral("listening"));
  if (completion) completion();
}

void DictationApp::resetContinuousCapture() {
  if (continuousPauseTimer_) MainQueue::async([old = std::shared_ptr<Timer>(std::move(continuousPauseTimer_))] {});
  std::shared_ptr<ContinuousShared> shared = continuous_;
  shared->queue.async([shared] {
    shared->buffer.clear();
    shared->cappedChunks.clear();
    shared->chunkInFlight = false;
    shared->chunkHasVoice = false;
  });
}

void DictationApp::stopContinuousDictation(const std::shared_ptr<DictationJob>& job,
                                           std::optional<QString> lossMessage) {
  ContinuousStop stop;
  stop.job = job;
  stop.lossMessage = std::move(lossMessage);
  stop.stopTime = absoluteNow();
  pendingStopWorkItem_.reset();
  // No more polls; the drain below takes over.
  if (continuousPauseTimer_) MainQueue::async([old = std::shared_ptr<Timer>(std::move(continuousPauseTimer_))] {});
  continuousPanel_->lockEditing(true);
  continuousPanel_->startFormattingAnimation();
  QVariantMap properties{{"mode", "continuous"}};
  if (stop.lossMessage) properties.insert("reason", "mic_disconnected");
  track(EventType::dictationStop, properties);
  liveFinalizing_ = true;
  capture_->isRecording.store(false);
  refreshActivity();
  audioInput_->stopRecording();
  SoundManager::shared().playEndListening();
  if (sessionTimer_) MainQueue::async([old = std::shared_ptr<Timer>(std::move(sessionTimer_))] {});
  sourceAppWatch_.reset();
  const QDateTime now = Clock::shared().now();
  stop.audioSeconds =
      job->recordingStartTime ? std::abs(static_cast<double>(job->recordingStartTime->msecsTo(now)) / 1000.0) : 0.0;
  stop.stopDate = now;
  noteDictationStopped(*job, stop.audioSeconds);
  stop.share = dataSharingEnabled();
  captureSink_->setJob(nullptr);
  if (job->audio) job->audio->discard();
  std::weak_ptr<DictationApp*> weak = alive_;
  drainContinuousBufferAndFinish(100, [weak, stop] {
    if (auto alive = weak.lock()) (*alive)->finishContinuousSession(stop);
  });
  endActivity();
}

void DictationApp::drainContinuousBufferAndFinish(int retries, std::function<void()> completion) {
  std::shared_ptr<ContinuousShared> shared = continuous_;
  bool inFlight = false;
  bool capped = false;
  std::size_t buffered = 0;
  QString sessionId;
  shared->queue.sync([&] {
    inFlight = shared->chunkInFlight;
    capped = !shared->cappedChunks.empty();
    buffered = shared->buffer.size();
    sessionId = shared->sessionId;
  });
  continuousLog().debug(
      QStringLiteral("[ZOVED_CONTINUOUS] session=%1 drain_check in_flight=%2 buffer=%3 retries=%4")
          .arg(sessionId, yesNo(inFlight))
          .arg(buffered)
          .arg(retries));
  std::weak_ptr<DictationApp*> weak = alive_;
  if (inFlight && retries > 0) {
    afterOnMain(std::chrono::milliseconds(100), [weak, retries, completion] {
      if (auto alive = weak.lock()) (*alive)->drainContinuousBufferAndFinish(retries - 1, completion);
    });
    return;
  }
  if (inFlight) {
    continuousLog().error(QStringLiteral("[ZOVED_CONTINUOUS] session=%1 drain_timeout — gave up waiting for in-flight "
                                         "chunk (audio may be lost)")
                              .arg(sessionId));
  } else if (capped) {
    // Chunks cut at the cap go first, each in its turn, then the rest.
    processContinuousChunkIfPaused(true, [weak, retries, completion] {
      if (auto alive = weak.lock()) (*alive)->drainContinuousBufferAndFinish(retries, completion);
    });
    return;
  }
  processContinuousChunkIfPaused(true, std::move(completion));
}

void DictationApp::finishContinuousSession(const ContinuousStop& stop) {
  const std::shared_ptr<DictationJob>& job = stop.job;
  const QString text = continuousPanel_->currentText().trimmed();
  const QString sessionId = job->record ? DictationJob::uuidText(job->record->id) : QStringLiteral("-");
  continuousLog().debug(
      QStringLiteral("[ZOVED_CONTINUOUS] session=%1 drain_complete box_text_len=%2").arg(sessionId).arg(text.size()));
  if (currentJob_ == job) currentJob_.reset();
  whisperBridge_->resetDecodeStateAsync();
  std::shared_ptr<SessionRecord> record = job->record;
  if (record) {
    record->audioDurationSec = stop.audioSeconds;
    record->endedAt = stop.stopDate;
  }
  if (!text.isEmpty()) {
    std::weak_ptr<DictationApp*> weak = alive_;
    MainQueue::async([weak, stop, text] {
      if (auto alive = weak.lock()) (*alive)->deliverContinuousText(stop, text);
    });
    return;
  }
  if (job->sourceAppQuitWhileRecording) {
    settleDropped(job, std::nullopt);
  } else if (record) {
    log().info(QStringLiteral("⚠️ No transcription result - audio may be too short or unclear"));
    emitContinuousSessionOutcome(*record, false);
    record->errorMessage = QStringLiteral("No transcription result - audio may be too short or unclear");
    record->e2ePostStopMs = roundedMs(absoluteNow() - stop.stopTime);
    if (stop.share) record->audioInputData = QByteArray();
    Telemetry::sendSessionData(*record);
    AudioInterruptionManager::shared().release(job->musicHold);
    if (stop.lossMessage) {
      showMessage(job, *stop.lossMessage);
    } else if (!capture_->isRecording.load()) {
      showMessage(job, QStringLiteral("No speech detected."));
    }
    noteDictationSettled(*record, QStringLiteral("empty"), QStringLiteral("no_speech"));
    dictationQueue().settle(job, QStringLiteral("empty"));
    activateContinuousInjectionTargetForPaste(job, {});
    job->liveStartBundleId.reset();
  }
  liveFinalizing_ = false;
  refreshActivity();
  if (capture_->triggerSource.load() == DictationTriggerSource::continuous && !capture_->isRecording.load()) {
    capture_->triggerSource.store(DictationTriggerSource::none);
  }
  continuousPanel_->stopFormattingAnimation();
  continuousPanel_->hide();
}

void DictationApp::deliverContinuousText(const ContinuousStop& stop, const QString& text) {
  const std::shared_ptr<DictationJob>& job = stop.job;
  std::shared_ptr<SessionRecord> record = job->record;
  if (job->sourceAppQuitWhileRecording || !record) {
    // Not pasted into whatever took the start application's place, but
    // kept for paste-last.
    continuousLog().error(QStringLiteral("[ZOVED_CONTINUOUS] session=%1 inject_skipped reason=source_app_quit chars=%2")
                              .arg(record ? DictationJob::uuidText(record->id) : QStringLiteral("-"))
                              .arg(text.size()));
    settleDropped(job, text);
    if (stop.lossMessage) showMessage(job, *stop.lossMessage);
    continuousPanel_->stopFormattingAnimation();
    continuousPanel_->hide();
  } else {
    // The session's source is the application it started in.
    record->sourceAppBundleId = job->sourceAppBundleId;
    record->sourceAppName = job->sourceAppName;
    record->sourceWindowTitle = job->sourceWindowTitle;
    log().debug(QStringLiteral("✅ Transcription successful (%1 characters)").arg(text.size()));
    track(EventType::transcriptionSuccess, {{"word_count", wordCount(text)},
                                            {"duration", record->audioDurationSec},
                                            {"trigger_mode", "continuous"},
                                            {"continuous_finalize", true},
                                            {"continuous_segment_count", continuousSubsessionSuccessCount_}});
    emitContinuousSessionOutcome(*record, true);
    std::weak_ptr<DictationApp*> weak = alive_;
    MainQueue::async([weak, stop, text, record] {
      if (auto alive = weak.lock()) {
        (*alive)->handleSuccessfulTranscription(stop.job, text, QByteArray(), stop.share, stop.stopTime, record,
                                                stop.lossMessage, true);
      }
    });
  }
  liveFinalizing_ = false;
  refreshActivity();
  if (capture_->triggerSource.load() == DictationTriggerSource::continuous && !capture_->isRecording.load()) {
    capture_->triggerSource.store(DictationTriggerSource::none);
  }
}

void DictationApp::emitContinuousSessionOutcome(const SessionRecord& record, bool sessionHadText) {
  const QSet<QString>& failures = TranscribeReasons::failureCodes();
  bool hasFailure = false;
  for (auto it = record.chunkReasonCounts.begin(); it != record.chunkReasonCounts.end(); ++it) {
    if (failures.contains(it.key()) && it.value() > 0) hasFailure = true;
  }
  if (!hasFailure && sessionHadText) return;
  QVariantMap breakdown;
  for (auto it = record.chunkReasonCounts.begin(); it != record.chunkReasonCounts.end(); ++it) {
    breakdown.insert(it.key(), it.value());
  }
  QVariantMap properties{{"trigger_mode", "continuous"},
                         {"reason_breakdown", breakdown},
                         {"chunks_total", record.chunkCount},
                         {"chunks_with_text", record.chunkReasonCounts.value(QStringLiteral("success"), 0)},
                         {"session_had_text", sessionHadText}};
  if (hasFailure) {
    properties.insert("reason", "continuous_chunk_failures");
    track(EventType::transcriptionFailed, properties);
  } else {
    properties.insert("reason", "continuous_no_speech");
    track(EventType::transcriptionEmpty, properties);
  }
}

// The start application is brought back when the desktop lets us; the
// paste is attempted either way.
void DictationApp::activateContinuousInjectionTargetForPaste(const std::shared_ptr<DictationJob>& job,
                                                             std::function<void()> then) {
  const QString session = job->record ? DictationJob::uuidText(job->record->id) : QStringLiteral("-");
  const std::optional<QString> target = job->liveStartBundleId;
  if (!target || target->isEmpty()) {
    continuousLog().error(
        QStringLiteral("[ZOVED_CONTINUOUS] session=%1 paste_activate: no resolvable target (start_bundle=%2)")
            .arg(session, target.value_or(QStringLiteral("nil"))));
    if (then) then();
    return;
  }
  bool setFront = true;
  if (frontApplication().bundleId != target) {
    setFront = job->liveStartApplication && FocusedWindow::shared().activate(*job->liveStartApplication);
  }
  // Without a paste to follow (Escape, nothing recognised) the request is
  // enough. The window manager decides whether it is honoured, so a paste
  // waits briefly for the start application and goes ahead either way.
  if (!then) return;
  const double start = steadySeconds();
  std::weak_ptr<DictationApp*> weak = alive_;
  auto poll = std::make_shared<std::function<void()>>();
  std::weak_ptr<std::function<void()>> weakPoll = poll;
  *poll = [weak, weakPoll, target, session, start, setFront, then] {
    if (!weak.lock()) return;
    const bool confirmed = frontApplication().bundleId == target;
    const double now = steadySeconds();
    if (!confirmed && now < start + 0.8) {
      if (std::shared_ptr<std::function<void()>> next = weakPoll.lock()) {
        afterOnMain(std::chrono::milliseconds(20), [next] { (*next)(); });
      }
      return;
    }
    const auto waitedMs = static_cast<qint64>((now - start) * 1000);
    const QString line = QStringLiteral("[ZOVED_CONTINUOUS] session=%1 paste_activate outcome=%2 target=%3 "
                                        "ax_setfront=%4 waited_ms=%5")
                             .arg(session,
                                  confirmed ? QStringLiteral("confirmed_frontmost")
                                            : QStringLiteral("timeout_frontmost_unchanged"),
                                  *target, setFront ? QStringLiteral("true") : QStringLiteral("false"))
                             .arg(waitedMs);
    if (confirmed) {
      continuousLog().debug(line);
    } else {
      continuousLog().error(line);
      if (auto alive = weak.lock()) {
        (*alive)->track(EventType::livePasteActivationFailed, {{"ax_setfront", setFront}, {"waited_ms", waitedMs}});
      }
    }
    then();
  };
  (*poll)();
}
