// The input device went away mid-dictation: what was captured is still
// recognised on the device and delivered, with a notice to change mics.
#include "dictation/dictation_app.h"
#include "dictation/dictation_support.h"

#include "core/telemetry.h"
#include "account/account_settings.h"
#include "audio/audio_interruption_manager.h"
#include "audio/dictation_audio_clip.h"
#include "dictation/dictation_job.h"
#include "dictation/dictation_queue.h"
#include "core/session_record.h"
#include "platform/base/clock.h"
#include "platform/base/main_queue.h"
#include "recognition/whisper_bridge.h"

#include <QThreadPool>

#include <cmath>

using DictationSupport::dataSharingEnabled;

// The session controller gets the first chance to deal with the loss. If it returns false, the
// message is shown from here, with a dash in place of a session id because no job is at hand.
void DictationApp::abortDictationDueToMicDisconnect() {
  if (!session_->handleMicrophoneLost(micDisconnectedMessage)) {
    indicator_->error(QStringLiteral("-"), micDisconnectedMessage, 3.0, true);
    Q_EMIT errorShown(QStringLiteral("-"), micDisconnectedMessage, 3.0);
  }
}

// Ends the recording and starts recognition of what was captured. The job is released from the
// session before the decode begins, so its result is settled later by handleMicDisconnectResult,
// independently of what the session does next.
void DictationApp::finalizeMicDisconnectTranscription(const std::shared_ptr<DictationJob>& job, bool isPrerollOnly,
                                                      double stopTimestamp) {
  const bool share = dataSharingEnabled();
  std::shared_ptr<DictationAudioClip> clip = job->audio;
  session_->detachCapture();
  // The task owns a reference to the clip, so the upload data can be prepared in the background
  // after this method returns. The result handler collects it.
  if (share && clip) QThreadPool::globalInstance()->start([clip] { clip->prepareUploadData(); });
  const QDateTime now = Clock::shared().now();
  // If only pre-roll was captured, the length is measured from the start of that capture. A start
  // 1500 ms before now gives 1.5, and no start gives 0. The end is taken before the decode, so
  // recognition time is not part of it.
  const std::optional<QDateTime> start = isPrerollOnly ? session_->preRollCaptureStartTime() : job->recordingStartTime;
  const double audioSeconds = start ? std::abs(static_cast<double>(start->msecsTo(now)) / 1000.0) : 0.0;
  noteDictationStopped(*job, audioSeconds);
  dictationQueue().stopped(job);
  indicator_->captureEnded(job->sessionId());
  session_->releaseJob(job);
  jobsInSpeechToText_.insert(job->localId);
  session_->endRecording();
  // A missing clip yields an empty sample list that is still sent to the bridge, so the job is
  // settled through the same result handler.
  std::vector<float> samples = clip ? clip->takeSamples() : std::vector<float>();
  // Always on the device: the network may have gone with the headset.
  std::weak_ptr<DictationApp*> weak = alive_;
  // The completion only hops to the main queue, where the handler touches the record, the queue
  // and the indicator. Its copies of job and clip keep both alive during the decode.
  whisperBridge_->transcribeClip(
      std::move(samples), false,
      [weak, job, clip, share, audioSeconds, now, stopTimestamp](TranscribeOutcome outcome, double seconds) {
        MainQueue::async([weak, job, clip, share, audioSeconds, now, stopTimestamp, outcome, seconds] {
          if (auto alive = weak.lock()) {
            (*alive)->handleMicDisconnectResult(job, outcome, seconds, clip, share, audioSeconds, now, stopTimestamp);
          }
        });
      });
}

// Settles the dictation in one of four ways. Text goes into the pipeline, or is set aside if the
// start application quit; no text is dropped if that application quit, and otherwise reported with
// the microphone message.
void DictationApp::handleMicDisconnectResult(const std::shared_ptr<DictationJob>& job,
                                             const TranscribeOutcome& outcome, double seconds,
                                             const std::shared_ptr<DictationAudioClip>& clip, bool share,
                                             double audioSeconds, const QDateTime& stopDate, double stopTimestamp) {
  // Both calls come before the check for a record, so that a job without one also leaves the
  // speech-to-text stage.
  noteSpeechToTextFinished(job);
  dictationQueue().speechToTextFinished(job);
  const QByteArray uploadData = clip && share ? clip->takeUploadData() : QByteArray();
  std::shared_ptr<SessionRecord> record = job->record;
  if (!record) {
    indicator_->jobSettled(job->sessionId());
    refreshActivity();
    return;
  }
  record->audioDurationSec = audioSeconds;
  record->endedAt = stopDate;
  record->recordChunkInference(static_cast<qint64>(std::llround(seconds * 1000)));
  // Only the presence of a text counts: an empty string that is present would still take the text
  // branches.
  const bool hasText = outcome.text.has_value();
  if (hasText && job->sourceAppQuitWhileRecording) {
    continuousLog().error(QStringLiteral("[ZOVED_CONTINUOUS] session=%1 inject_skipped reason=source_app_quit chars=%2")
                              .arg(DictationJob::uuidText(record->id))
                              .arg(outcome.text->size()));
    settleDropped(job, outcome.text);
  } else if (hasText) {
    log().debug(QStringLiteral("✅ Transcription successful (%1 characters)").arg(outcome.text->size()));
    track(EventType::transcriptionSuccess,
          {{"word_count", wordCount(*outcome.text)}, {"duration", record->audioDurationSec}});
    std::weak_ptr<DictationApp*> weak = alive_;
    const QString text = *outcome.text;
    // The final false marks a single dictation, so delivery goes through the dictation queue. The
    // microphone message travels along and is shown by afterPaste.
    MainQueue::async([weak, job, text, uploadData, share, stopTimestamp, record] {
      if (auto alive = weak.lock()) {
        (*alive)->handleSuccessfulTranscription(job, text, uploadData, share, stopTimestamp, record,
                                                micDisconnectedMessage, false);
      }
    });
  } else if (job->sourceAppQuitWhileRecording) {
    settleDropped(job, std::nullopt);
  } else {
    log().info(QStringLiteral("⚠️ No transcription result - audio may be too short or unclear"));
    record->errorMessage = micDisconnectedMessage;
    record->e2ePostStopMs = static_cast<qint64>(std::llround((absoluteNow() - stopTimestamp) * 1000));
    if (share) record->audioInputData = uploadData;
    Telemetry::sendSessionData(*record);
    AudioInterruptionManager::shared().release(job->musicHold);
    // A reason that counts as a failure is named "failed" and other reasons "empty"; the queue
    // below is told "failed" in both cases.
    const QString outcomeName =
        TranscribeReasons::isFailure(outcome.reason) ? QStringLiteral("failed") : QStringLiteral("empty");
    noteDictationSettled(*record, outcomeName, TranscribeReasons::code(outcome.reason));
    // Shown even over a new recording: the user has to change mics.
    showMessage(job, micDisconnectedMessage);
    dictationQueue().settle(job, QStringLiteral("failed"));
  }
  refreshActivity();
}
