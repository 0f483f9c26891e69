/*
 * Picks the recognizer for a job and writes the choice into the job's session record before
 * recognition starts. In the cloud case it wires a filtered cloud transcriber and a local one into
 * one fallback backend and hands that backend callbacks for readiness, fallback, refused tokens
 * and retries. The job's cloud object is shared with the transcriber, so the reports can later
 * read the HTTP status and stall trace from it. Reporting callbacks hop to the main queue and
 * check a liveness token there, so reports stop once the chooser is gone.
 */
#include "dictation/batch_backend_chooser.h"

#include "account/user_session_manager.h"
#include "core/diagnostics_log.h"
#include "core/event_type.h"
#include "core/session_record.h"
#include "core/telemetry.h"
#include "dictation/dictation_job.h"
#include "platform/base/main_queue.h"
#include "recognition/cloud_batch_transcriber.h"
#include "recognition/cloud_whisper_config.h"
#include "recognition/fallback_transcription_backend.h"
#include "recognition/local_batch_transcriber.h"
#include "recognition/local_whisper_batch_backend.h"
#include "recognition/model_manager.h"
#include "recognition/recognition_settings.h"
#include "recognition/vad_filtering_transcriber.h"
#include "recognition/whisper_bridge.h"

namespace {

// Without an HTTP status the text is "0", so both the log line and the telemetry number show 0.
QString statusText(const std::shared_ptr<DictationJob>& job) {
  return QString::number(job->cloud->httpStatus().value_or(0));
}

}  // namespace

BatchBackendChooser::BatchBackendChooser(std::shared_ptr<WhisperBridge> bridge) : bridge_(std::move(bridge)) {}

void BatchBackendChooser::mergeStallTrace(QVariantMap& properties, const std::optional<CloudStallTrace>& trace) {
  if (!trace) return;
  const QVariantMap extra = trace->properties();
  for (auto it = extra.begin(); it != extra.end(); ++it) {
    // The check keeps the event's own value when both sides carry the same key, for example
    // "reason".
    if (!properties.contains(it.key())) properties.insert(it.key(), it.value());
  }
}

QString BatchBackendChooser::withStallTrace(QString line, const std::optional<CloudStallTrace>& trace) {
  // The trace follows after a single space; without a trace the line comes back unchanged.
  if (trace) line += QLatin1Char(' ') + trace->logLine();
  return line;
}

std::shared_ptr<BatchTranscriptionBackend> BatchBackendChooser::make(const std::shared_ptr<DictationJob>& job) {
  std::shared_ptr<SessionRecord> record = job->record;
  // A job without a record counts as not batch, so the cloud branch below can use the record
  // without a null check.
  const bool batchMode =
      record && (record->mode == DictationMode::pushToTalk || record->mode == DictationMode::handsFree);
  if (RecognitionSettings::cloudWhisperEnabled() && batchMode) {
    record->engine = QStringLiteral("cloud");
    record->sttModel = CloudWhisperConfig::model;
    const QString language =
        ModelManager::whisperLanguageCode(ModelManager::selectedLanguage(), ModelManager::readSelectedModelId());
    auto cloud = std::make_shared<CloudBatchTranscriber>(record->mode, language, WhisperBridge::cloudHotwordsPrompt(),
                                                         job->cloud);
    // The filter wraps only the cloud transcriber; the local one is handed to the fallback backend
    // directly.
    auto filtered = std::make_shared<VADFilteringTranscriber>(bridge_, cloud);
    auto local = std::make_shared<LocalBatchTranscriber>(bridge_);
    // The callbacks hold the token weakly and never capture this, because a backend can outlive
    // the chooser.
    std::weak_ptr<void> weak = alive_;
    const DictationMode mode = record->mode;
    std::weak_ptr<WhisperBridge> bridge = bridge_;
    auto isLocalReady = [weak, bridge] {
      auto alive = weak.lock();
      auto b = bridge.lock();
      return alive && b && b->isModelLoaded();
    };
    // The backend may call these from its own thread; the record's engine
    // fields are written by nobody else while recognition is pending.
    auto onFallback = [weak, record, job, mode](const CloudWhisperError& error, const TranscribeOutcome& outcome) {
      // The record is corrected at once on the calling thread, even if the chooser is gone; only
      // the report waits for the main queue and needs the chooser alive.
      record->engine = QStringLiteral("local");
      record->sttModel = ModelManager::readSelectedModelId();
      record->sttErrorReason = error.reasonCode();
      MainQueue::async([weak, job, error, outcome, mode] {
        if (weak.lock()) reportCloudFallback(job, error, outcome, mode);
      });
    };
    // This refresh is started and not awaited, so the backend goes on without its result; the
    // reactive refresh below returns the task for the backend to await.
    auto onAuthError = [weak](const CloudWhisperError&) {
      MainQueue::async([weak] {
        if (weak.lock()) refreshTokenIfAlive(weak, QStringLiteral("batch_stt_401"));
      });
    };
    FallbackTranscriptionBackend::ReactiveRefresh reactiveRefresh = [weak]() -> QCoro::Task<> {
      return refreshTokenIfAlive(weak, QStringLiteral("batch_stt_401_no_local"));
    };
    auto onRetryNoRefresh = [weak, job, mode](const CloudWhisperError& error) {
      MainQueue::async([weak, job, error, mode] {
        if (weak.lock()) reportRetryNoRefresh(job, error, mode);
      });
    };
    return std::make_shared<FallbackTranscriptionBackend>(bridge_, filtered, local, isLocalReady, onFallback,
                                                          onAuthError, reactiveRefresh, onRetryNoRefresh);
  }
  // A continuous record keeps its engine and model fields untouched, and a job without a record
  // has nowhere to note them; both still get the device backend.
  if (record && record->mode != DictationMode::continuous) {
    record->engine = QStringLiteral("local");
    record->sttModel = ModelManager::readSelectedModelId();
  }
  return std::make_shared<LocalWhisperBatchBackend>(bridge_);
}

// The parameters are taken by value because a coroutine keeps them in its frame across the
// suspension. Liveness is tested once, before the refresh starts; a chooser destroyed later does
// not stop it.
QCoro::Task<> BatchBackendChooser::refreshTokenIfAlive(std::weak_ptr<void> alive, QString reason) {
  if (!alive.lock()) co_return;
  co_await UserSessionManager::shared().reactiveTokenRefresh(std::move(reason));
}

void BatchBackendChooser::reportCloudFallback(const std::shared_ptr<DictationJob>& job, const CloudWhisperError& error,
                                              const TranscribeOutcome& localOutcome, DictationMode mode) {
  const QString reason = error.reasonCode();
  const QString status = statusText(job);
  const std::optional<CloudStallTrace> trace = job->cloud->stallTrace();
  // Recovered means that the device returned text that is not empty; an absent text and an empty
  // one both count as not recovered.
  const bool recovered = localOutcome.text && !localOutcome.text->isEmpty();
  const QString localReason = TranscribeReasons::code(localOutcome.reason);
  QVariantMap properties{{"reason", reason},
                         {"http_status", status.toInt()},
                         {"mode", dictationModeRawValue(mode)},
                         {"recovered", recovered},
                         {"local_reason", localReason}};
  mergeStallTrace(properties, trace);
  Telemetry::trackEvent(EventType::cloudWhisperFellBackToLocal, properties);
  DiagnosticsLog::event(withStallTrace(QStringLiteral("CLOUD_STT_FALLBACK reason=") + reason + QStringLiteral(" http=") +
                                           status + QStringLiteral(" mode=") + dictationModeRawValue(mode) +
                                           QStringLiteral(" → local recovered=") +
                                           (recovered ? QStringLiteral("true") : QStringLiteral("false")) +
                                           QStringLiteral(" local_reason=") + localReason,
                                       trace),
                        DiagnosticsLog::Level::warn);
}

// Reports a cloud failure that is answered with one more cloud attempt and no token refresh.
// Unlike the fallback report, it carries no stall trace.
void BatchBackendChooser::reportRetryNoRefresh(const std::shared_ptr<DictationJob>& job,
                                               const CloudWhisperError& error, DictationMode mode) {
  const QString reason = error.reasonCode();
  const QString status = statusText(job);
  Telemetry::trackEvent(EventType::cloudSttRetryNoRefresh,
                        {{"reason", reason}, {"http_status", status.toInt()}, {"mode", dictationModeRawValue(mode)}});
  DiagnosticsLog::event(QStringLiteral("CLOUD_STT_RETRY_NO_REFRESH reason=") + reason + QStringLiteral(" http=") +
                            status + QStringLiteral(" mode=") + dictationModeRawValue(mode) +
                            QStringLiteral(" → retry cloud once"),
                        DiagnosticsLog::Level::warn);
}
