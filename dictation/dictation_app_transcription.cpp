// From a stopped recording to a recognised text: backend choice, the
// recognition task, and the settlements of empty, failed and dropped jobs.
#include "dictation/dictation_app.h"
#include "dictation/dictation_support.h"

#include "core/telemetry.h"
#include "account/account_settings.h"
#include "account/user_session_manager.h"
#include "core/diagnostics_log.h"
#include "core/error_message_catalog.h"
#include "audio/audio_interruption_manager.h"
#include "audio/dictation_audio_clip.h"
#include "dictation/batch_backend_chooser.h"
#include "dictation/dictation_job.h"
#include "dictation/dictation_queue.h"
#include "core/session_record.h"
#include "platform/base/clock.h"
#include "platform/base/main_queue.h"
#include "recognition/whisper_bridge.h"

#include <qcoro/qcorosignal.h>

#include <QRegularExpression>
#include <QThreadPool>

#include <cmath>

using DictationSupport::dataSharingEnabled;
using DictationSupport::roundedMs;

qint64 DictationApp::wordCount(const QString& text) {
  return text.split(QRegularExpression(QStringLiteral("[\\s\\n]+")), Qt::SkipEmptyParts).size();
}

void DictationApp::transcribeStoppedJob(const std::shared_ptr<DictationJob>& job, double stopTimestamp) {
  PreparedValues values = prepareForTranscription(job);
  transcribeAndHandle(job, std::move(values), stopTimestamp);
}

DictationApp::PreparedValues DictationApp::prepareForTranscription(const std::shared_ptr<DictationJob>& job) {
  PreparedValues values;
  values.shareData = dataSharingEnabled();
  jobsInSpeechToText_.insert(job->localId);
  session_->endRecording();
  const QDateTime now = Clock::shared().now();
  values.duration =
      job->recordingStartTime ? std::abs(static_cast<double>(job->recordingStartTime->msecsTo(now)) / 1000.0) : 0.0;
  values.sessionEnd = now;
  if (values.shareData && job->audio) {
    std::shared_ptr<DictationAudioClip> clip = job->audio;
    QThreadPool::globalInstance()->start([clip] { clip->prepareUploadData(); });
  }
  return values;
}

std::shared_ptr<BatchTranscriptionBackend> DictationApp::makeBatchBackend(const std::shared_ptr<DictationJob>& job) {
  return backendChooser_->make(job);
}

QCoro::Task<> DictationApp::refreshTokenIfAlive(std::weak_ptr<DictationApp*> weak, QString reason) {
  if (!weak.lock()) co_return;
  co_await UserSessionManager::shared().reactiveTokenRefresh(std::move(reason));
}

void DictationApp::transcribeAndHandle(std::shared_ptr<DictationJob> job, PreparedValues values,
                                       double stopTimestamp) {
  std::shared_ptr<BatchTranscriptionBackend> backend = makeBatchBackend(job);
  log().notice(QStringLiteral("🔄 Processing transcription..."));
  const double startTime = absoluteNow();
  std::shared_ptr<DictationAudioClip> clip = job->audio ? job->audio : std::make_shared<DictationAudioClip>(false, 0);
  runRecognition(QPointer<DictationApp>(this), std::move(job), std::move(backend), std::move(clip), std::move(values),
                 stopTimestamp, startTime);
}

QCoro::Task<> DictationApp::runRecognition(QPointer<DictationApp> self, std::shared_ptr<DictationJob> job,
                                           std::shared_ptr<BatchTranscriptionBackend> backend,
                                           std::shared_ptr<DictationAudioClip> clip, PreparedValues values,
                                           double stopTimestamp, double startTime) {
  if (!self) co_return;
  BatchTranscriptionResult result = co_await backend->transcribeBatch(clip);
  if (!self) co_return;
  if (result) {
    self->handleOutcome(job, *result, clip, values, stopTimestamp);
    co_return;
  }
  const qint64 elapsedMs = static_cast<qint64>(std::llround((absoluteNow() - startTime) * 1000));
  self->noteSpeechToTextFinished(job);
  self->dictationQueue().speechToTextFinished(job);
  std::optional<QByteArray> upload;
  if (values.shareData) upload = clip->takeUploadData();
  self->handleCloudFailure(job, result.error(), elapsedMs, upload, stopTimestamp);
}

void DictationApp::handleOutcome(const std::shared_ptr<DictationJob>& job, const BatchTranscription& result,
                                 const std::shared_ptr<DictationAudioClip>& clip, const PreparedValues& values,
                                 double stopTimestamp) {
  const TranscribeOutcome& outcome = result.outcome;
  noteSpeechToTextFinished(job);
  dictationQueue().speechToTextFinished(job);
  std::optional<QByteArray> upload;
  if (values.shareData) upload = clip->takeUploadData();
  const bool shareNow = dataSharingEnabled();
  const double voice = job->voiceDuration();
  std::shared_ptr<SessionRecord> record = job->record;
  if (!record) {
    refreshActivity();
    return;
  }
  record->audioDurationSec = values.duration;
  record->endedAt = values.sessionEnd;
  const qint64 ms = roundedMs(result.inferenceTime);
  record->recordChunkInference(ms);
  job->transcribeMs = ms;
  job->decode = outcome.decode;
  if (record->engine == QLatin1String("cloud") && record->mode != DictationMode::continuous &&
      outcome.reason == TranscribeReason::success) {
    record->cloudSTTRTTMs = job->cloud->rttMs();
    record->cloudSTTBytes = job->cloud->requestBytes();
  }
  if (outcome.decode && outcome.decode->vadLevels && record->mode != DictationMode::continuous) {
    const VadLevels& levels = *outcome.decode->vadLevels;
    record->vadPeakDbfs = levels.peakDbfs;
    record->vadRmsDbfs = levels.rmsDbfs;
    record->vadMaxSpeechProb = levels.maxSpeechProb;
    if (!outcome.text) {
      DiagnosticsLog::event(QString::asprintf("VAD heard reason=%s peak_dbfs=%.1f rms_dbfs=%.1f "
                                              "max_speech_prob=%.2f audio_s=%.2f",
                                              qPrintable(TranscribeReasons::code(outcome.reason)), levels.peakDbfs,
                                              levels.rmsDbfs, levels.maxSpeechProb, values.duration),
                            DiagnosticsLog::Level::info);
    }
  }

  if (outcome.text && !outcome.text->isEmpty() && voice < 0.15 && values.duration < 0.22) {
    // A very short tap with almost no voice: the text is a hallucination.
    log().info(QStringLiteral("Discarding transcript: %1 (anti-hallucination)")
                   .arg(QString::asprintf("voice=%.3fs session=%.3fs", voice, values.duration)));
    if (job->sourceAppQuitWhileRecording) {
      settleDropped(job, std::nullopt);
    } else {
      settleWithoutResult(job, TranscribeReason::noSpeech, upload, shareNow, stopTimestamp);
    }
  } else if (outcome.text && job->sourceAppQuitWhileRecording) {
    job->sourceAppQuitWhileRecording = false;
    continuousLog().error(QStringLiteral("[ZOVED_CONTINUOUS] session=%1 inject_skipped reason=source_app_quit chars=%2")
                              .arg(DictationJob::uuidText(record->id))
                              .arg(outcome.text->size()));
    settleDropped(job, outcome.text);
  } else if (outcome.text) {
    // The text itself stays out of the log.
    log().debug(QStringLiteral("✅ Transcription successful (%1 characters)").arg(outcome.text->size()));
    track(EventType::transcriptionSuccess,
          {{"word_count", wordCount(*outcome.text)}, {"duration", record->audioDurationSec}});
    handleSuccessfulTranscription(job, *outcome.text, upload, shareNow, stopTimestamp, record);
  } else if (job->sourceAppQuitWhileRecording) {
    settleDropped(job, std::nullopt);
  } else {
    settleWithoutResult(job, outcome.reason, upload, shareNow, stopTimestamp);
  }
  refreshActivity();
}

void DictationApp::settleDropped(const std::shared_ptr<DictationJob>& job, const std::optional<QString>& text) {
  job->sourceAppQuitWhileRecording = false;
  // Not pasted anywhere else, but kept for paste-last and in the history.
  if (text && !text->trimmed().isEmpty()) {
    lastTranscriptText_ = *text;
    recordInHistory(historyEntry(*text, job->record.get()));
  }
  AudioInterruptionManager::shared().release(job->musicHold);
  if (job->record) noteDictationSettled(*job->record, QStringLiteral("dropped"), QStringLiteral("source_app_quit"));
  dictationQueue().settle(job, QStringLiteral("dropped"));
}

void DictationApp::settleWithoutResult(const std::shared_ptr<DictationJob>& job, TranscribeReason reason,
                                       const std::optional<QByteArray>& uploadData, bool shareDataNow,
                                       double stopTimestamp) {
  std::shared_ptr<SessionRecord> record = job->record;
  const bool failure = TranscribeReasons::isFailure(reason);
  log().info(QStringLiteral("⚠️ No transcription result - audio may be too short or unclear"));
  record->errorMessage = failure ? QStringLiteral("Transcription failed. Please try again.")
                                 : QStringLiteral("No transcription result - audio may be too short or unclear");
  record->e2ePostStopMs = roundedMs(absoluteNow() - stopTimestamp);
  if (shareDataNow) record->audioInputData = uploadData;
  Telemetry::sendSessionData(*record);
  AudioInterruptionManager::shared().release(job->musicHold);
  const QString outcome = failure ? QStringLiteral("failed") : QStringLiteral("empty");
  // Settled before its message, so the message outlives the capsule.
  noteDictationSettled(*record, outcome, TranscribeReasons::code(reason));
  if (failure) {
    showMessage(job, QStringLiteral("Transcription failed. Please try again."));
  } else if (!session_->isRecording()) {
    // A new recording has the user's attention.
    showMessage(job, QStringLiteral("No speech detected."));
  }
  dictationQueue().settle(job, outcome);
}

void DictationApp::handleCloudFailure(const std::shared_ptr<DictationJob>& job, const CloudWhisperError& error,
                                      qint64 elapsedMs, const std::optional<QByteArray>& audioInputData,
                                      double stopTimestamp) {
  const QString reason = error.reasonCode();
  std::shared_ptr<SessionRecord> record = job->record;
  if (record) record->sttErrorReason = reason;
  log().error(QStringLiteral("☁️ Cloud Whisper failed (reason=%1): %2").arg(reason, error.localizedDescription()));
  const int status = job->cloud->httpStatus().value_or(0);
  const std::optional<CloudStallTrace> trace = job->cloud->stallTrace();
  QVariantMap properties{{"reason", reason},
                         {"latency_ms", elapsedMs},
                         {"mode", record ? dictationModeRawValue(record->mode) : QStringLiteral("unknown")},
                         {"http_status", status}};
  BatchBackendChooser::mergeStallTrace(properties, trace);
  track(EventType::cloudWhisperFailed, properties);
  DiagnosticsLog::event(BatchBackendChooser::withStallTrace(QStringLiteral("CLOUD_STT_FAIL reason=") + reason + QStringLiteral(" http=") +
                                           QString::number(status) + QStringLiteral(" mode=") +
                                           (record ? dictationModeRawValue(record->mode) : QStringLiteral("-")) +
                                           QStringLiteral(" latency_ms=") + QString::number(elapsedMs),
                                       trace),
                        DiagnosticsLog::Level::error);
  if (record) {
    if (job->sourceAppQuitWhileRecording) {
      settleDropped(job, std::nullopt);
    } else {
      log().info(QStringLiteral("⚠️ No transcription result - audio may be too short or unclear"));
      record->errorMessage = ErrorMessageCatalog::shared().message(reason);
      record->e2ePostStopMs = roundedMs(absoluteNow() - stopTimestamp);
      if (dataSharingEnabled()) record->audioInputData = audioInputData;
      Telemetry::sendSessionData(*record);
      AudioInterruptionManager::shared().release(job->musicHold);
      noteDictationSettled(*record, QStringLiteral("failed"), TranscribeReasons::code(TranscribeReason::unknown));
      showMessage(job, *record->errorMessage);
      dictationQueue().settle(job, QStringLiteral("failed"));
    }
  } else {
    AudioInterruptionManager::shared().release(job->musicHold);
    indicator_->jobSettled(job->sessionId());
    showMessage(job, ErrorMessageCatalog::shared().message(reason));
  }
  refreshActivity();
}

void DictationApp::showMessage(const std::shared_ptr<DictationJob>& job, const QString& message) {
  indicator_->error(job->sessionId(), message, 3.0, true);
  Q_EMIT errorShown(job->sessionId(), message, 3.0);
}

void DictationApp::noteSpeechToTextFinished(const std::shared_ptr<DictationJob>& job) {
  jobsInSpeechToText_.erase(job->localId);
  if (jobsInSpeechToText_.empty()) Q_EMIT speechToTextIdle();
}

QCoro::Task<> DictationApp::waitForSpeechToTextIdle() {
  if (jobsInSpeechToText_.empty()) co_return;
  co_await qCoro(this, &DictationApp::speechToTextIdle);
}
