// Continuous dictation sessions: the panel, the chunk answers and their
// bookkeeping, the stop that drains the chunker, and the finish that
// delivers the panel's text.
#include "dictation/dictation_app.h"
#include "dictation/dictation_support.h"

#include "core/telemetry.h"
#include "account/account_settings.h"
#include "core/app_config.h"
#include "core/diagnostics_log.h"
#include "audio/audio_interruption_manager.h"
#include "audio/dictation_audio_clip.h"
#include "dictation/continuous_chunker.h"
#include "dictation/continuous_dictation_config.h"
#include "dictation/continuous_transcription_panel.h"
#include "dictation/dictation_job.h"
#include "dictation/dictation_queue.h"
#include "core/session_record.h"
#include "platform/base/clock.h"
#include "platform/focused_window.h"
#include "platform/base/main_queue.h"
#include "recognition/cloud_whisper_client.h"
#include "recognition/whisper_bridge.h"
#include "text/transcript_cleaner.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cmath>

using DictationSupport::dataSharingEnabled;
using DictationSupport::roundedMs;
using DictationSupport::steadySeconds;
using DictationSupport::afterOnMain;

namespace Config = ContinuousDictationConfig;

// The continuous session's side of the chunker: its answers go to the
// controller while it is there.
class DictationApp::ChunkListener : public ContinuousChunker::Listener {
 public:
  explicit ChunkListener(DictationApp& controller) : controller_(controller) {}
  // startTime has to be in seconds on the clock of absoluteNow(), because the handler subtracts
  // the two to get the inference time.
  void chunkRecognised(const std::optional<QString>& text, TranscribeReason reason, double startTime,
                       std::size_t sampleCount, bool atPause) override {
    controller_.handleContinuousChunkResult(text, reason, startTime, sampleCount, atPause);
  }
  void switchedToDevice(const CloudWhisperError& error) override { controller_.reportLiveTrip(error); }
  void tokenRejected(const QString& reason) override { refreshTokenIfAlive(controller_.alive_, reason); }

 private:
  // A plain reference that keeps nothing alive: the listener may only be called while the
  // controller exists.
  DictationApp& controller_;
};

std::shared_ptr<ContinuousChunker::Listener> DictationApp::makeChunkListener() {
  return std::make_shared<ChunkListener>(*this);
}

// Swaps the panel a session writes to. A null panel is ignored, so continuousPanel_ keeps its old
// object; the other methods call it without a check, as this one does when it reads the old text.
void DictationApp::setContinuousPanel(std::shared_ptr<ContinuousTranscriptionPanel> panel) {
  if (!panel) return;
  // A panel that arrives mid-session takes over the text kept so far, as
  // it is: its pieces were expanded when they came in.
  const QString kept = continuousPanel_->currentText();
  continuousPanel_ = std::move(panel);
  // The old text goes in only when the new panel is empty. A panel that already holds text keeps
  // it, so nothing is joined or doubled.
  if (!kept.isEmpty() && continuousPanel_->currentText().isEmpty()) continuousPanel_->insertPiece(kept);
}

std::size_t DictationApp::continuousBufferedSampleCount() const { return chunker_->bufferedSampleCount(); }

float DictationApp::continuousVoiceThreshold() const { return chunker_->voiceThreshold(); }

bool DictationApp::isContinuousBreakerTripped() const { return chunker_->isBreakerTripped(); }

void DictationApp::prepareContinuousSession() { chunker_->resetBreaker(); }

// Ends a session without a result: nothing is drained or pasted. The focus request has to come
// before liveStartBundleId is reset, because the activation reads its target from that field.
void DictationApp::cancelContinuousSession(const std::shared_ptr<DictationJob>& job) {
  // The panel's text is discarded; the user goes back where they started.
  chunker_->reset();
  continuousPanel_->stopFormattingAnimation();
  continuousPanel_->lockEditing(true);
  // The empty callback means that no paste follows, so the call only asks for the start
  // application and returns without waiting for it.
  activateContinuousInjectionTargetForPaste(job, {});
  continuousPanel_->hide();
  continuousPanel_->clear();
  job->liveStartBundleId.reset();
}

// Clears what the previous session left behind before the chunker is started. The order matters:
// once polling runs, handleContinuousChunkResult can append to the panel and raise the segment
// count, and a later reset would wipe both.
void DictationApp::startContinuousUIAndTimers(const std::shared_ptr<DictationJob>& job) {
  continuousPauseThreshold_ = Config::fastPauseThreshold;
  continuousSubsessionSuccessCount_ = 0;
  continuousPanel_->clear();
  continuousPanel_->lockEditing(false);
  continuousPanel_->show();
  indicator_->liveStarted(job->sessionId());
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
  // The cap is counted in samples and is worth at least one second: a maximum duration of 0 still
  // gives 1.0 * sampleRate. The session is begun before polling starts, so that its id and cap are
  // in place for the first poll.
  chunker_->beginSession(sessionId, cap, now);
  chunker_->startPolling();
}

// Reports that the live session moved from cloud to local recognition. The log line is written at
// once, while the job and its record are touched only in the task on the main queue. If there is
// no current job by then, only the event is tracked.
void DictationApp::reportLiveTrip(const CloudWhisperError& error) {
  const QString reason = error.reasonCode();
  // The client's last status and stall trace and the segment count are copied before the hop, so
  // that the log line and the event report the same values even if another request or chunk
  // changes them in between.
  const int status = CloudWhisperClient::lastHTTPStatus();
  const std::optional<CloudStallTrace> trace = CloudWhisperClient::lastStallTrace();
  const int segment = continuousSubsessionSuccessCount_;
  QString line = QStringLiteral("LIVE_STT_TRIP reason=") + reason + QStringLiteral(" http=") + QString::number(status) +
                 QStringLiteral(" segment=") + QString::number(segment) + QStringLiteral(" → local rest_of_session");
  if (trace) line += QLatin1Char(' ') + trace->logLine();
  DiagnosticsLog::event(line, DiagnosticsLog::Level::warn);
  // The task holds only a weak handle: if the controller is gone when it runs, the lock fails and
  // nothing is touched.
  std::weak_ptr<DictationApp*> weak = alive_;
  MainQueue::async([weak, reason, status, segment, trace] {
    auto alive = weak.lock();
    if (!alive) return;
    DictationApp* self = *alive;
    const std::shared_ptr<DictationJob> job = self->session_->currentJob();
    if (job && job->record) {
      // One record covers the whole session, including segments recognised before the switch,
      // hence "mixed" and not the name of one engine.
      job->record->engine = QStringLiteral("mixed");
      job->record->sttErrorReason = reason;
    }
    QVariantMap properties{{"reason", reason}, {"http_status", status}, {"segment_index", segment}};
    if (trace) {
      const QVariantMap extra = trace->properties();
      // insert() replaces an existing value, so a trace property with the name of one set above
      // would win over it.
      for (auto it = extra.begin(); it != extra.end(); ++it) properties.insert(it.key(), it.value());
    }
    self->track(EventType::cloudLiveTrippedToLocal, properties);
  });
}

// Takes one chunk's answer, with or without text. Time and reason are recorded for either kind,
// while the panel, the segment count and the success event are touched only if text is left after
// cleaning. The record thus also knows the silent and failed chunks, which
// emitContinuousSessionOutcome needs at the end.
void DictationApp::handleContinuousChunkResult(const std::optional<QString>& text, TranscribeReason reason,
                                               double startTime, std::size_t sampleCount, bool atPause) {
  // Both times are in seconds: a chunk started at 10.00 and answered at 10.35 gives 350 ms.
  const double inferMs = (absoluteNow() - startTime) * 1000;
  const QString trimmed = text ? text->trimmed() : QString();
  const std::shared_ptr<DictationJob> job = session_->currentJob();
  std::shared_ptr<SessionRecord> record = job ? job->record : nullptr;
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
    // Cleaning gets the untrimmed text and could itself leave nothing, so its result is tested
    // again before it counts as a segment.
    const QString cleaned = TranscriptCleaner::normalizeDotsAndSpacesForOverlay(*text);
    if (!cleaned.isEmpty()) {
      continuousPanel_->appendChunk(cleaned);
      if (record) record->recordFirstSegmentIfNeeded(Clock::shared().now());
      // Raised before the event is tracked, so the first segment with text is reported with index
      // 1. Chunks without text take no number.
      continuousSubsessionSuccessCount_ += 1;
      if (record && atPause) record->recordPause();
      const qint64 words = wordCount(cleaned);
      track(EventType::transcriptionSuccess, {{"trigger_mode", "continuous"},
                                              {"continuous_segment", true},
                                              {"segment_index", continuousSubsessionSuccessCount_},
                                              {"word_count", words}});
      // Speed is measured against the length of the audio, not the recognition time: 9 words in
      // samples worth 3 seconds give 3.0 words per second. A chunk of zero samples gives 0 instead
      // of a division by zero.
      const double seconds = static_cast<double>(sampleCount) / Config::sampleRate;
      const double wps = seconds > 0 ? static_cast<double>(words) / seconds : 0;
      const bool fast = wps > Config::slowWPSThreshold;
      // A few words say little about speed, so a short chunk leaves the threshold as it was. The
      // log line below still names that chunk's own speed class, which may then not match the
      // threshold printed beside it.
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
}

// First half of a normal stop: it freezes the panel, ends the recording and starts the drain.
// finishContinuousSession is the second half and runs when the drain reports back. What it needs
// to know about this moment travels in the ContinuousStop value.
void DictationApp::stopContinuousDictation(const std::shared_ptr<DictationJob>& job,
                                           std::optional<QString> lossMessage) {
  ContinuousStop stop;
  stop.job = job;
  stop.lossMessage = std::move(lossMessage);
  // Two stop times are kept: this one is the base for latencies, while stopDate further down is
  // the calendar time stored as the record's end.
  stop.stopTime = absoluteNow();
  // No more polls; the drain below takes over.
  chunker_->stopPolling();
  continuousPanel_->lockEditing(true);
  continuousPanel_->startFormattingAnimation();
  QVariantMap properties{{"mode", "continuous"}};
  if (stop.lossMessage) properties.insert("reason", "mic_disconnected");
  track(EventType::dictationStop, properties);
  // Set before the recording ends, so that there is no moment at which the session is neither
  // recording nor finalising. It stays set through the drain and is cleared once the text is
  // dropped, found empty or handled by afterPaste.
  liveFinalizing_ = true;
  session_->endRecording();
  const QDateTime now = Clock::shared().now();
  // A start 2500 ms before now gives 2.5. The absolute value keeps the length positive if the
  // calendar clock was set back during the session, and a missing start time gives 0.
  stop.audioSeconds =
      job->recordingStartTime ? std::abs(static_cast<double>(job->recordingStartTime->msecsTo(now)) / 1000.0) : 0.0;
  stop.stopDate = now;
  noteDictationStopped(*job, stop.audioSeconds);
  indicator_->liveStopped(job->sessionId());
  // Read once at the stop, so a change of the setting during the drain does not alter whether this
  // session's text is attached to its record.
  stop.share = dataSharingEnabled();
  session_->detachCapture();
  // The finish works from the panel's text alone, so the job's own clip is no longer needed.
  if (job->audio) job->audio->discard();
  std::weak_ptr<DictationApp*> weak = alive_;
  // The callback owns a copy of stop, and with it the job, so both outlive this call. The
  // controller is held weakly, and the finish is skipped if it is gone.
  chunker_->drain(100, [weak, stop] {
    if (auto alive = weak.lock()) (*alive)->finishContinuousSession(stop);
  });
  session_->endActivity();
}

// Second half of the stop, run after the drain so that the last chunks are already in the panel.
// Text goes on to deliverContinuousText, which takes over the remaining clean-up. Without text the
// session is settled here: as dropped if the start application quit, otherwise as empty.
void DictationApp::finishContinuousSession(const ContinuousStop& stop) {
  const std::shared_ptr<DictationJob>& job = stop.job;
  const QString text = continuousPanel_->currentText().trimmed();
  const QString sessionId = job->record ? DictationJob::uuidText(job->record->id) : QStringLiteral("-");
  continuousLog().debug(
      QStringLiteral("[ZOVED_CONTINUOUS] session=%1 drain_complete box_text_len=%2").arg(sessionId).arg(text.size()));
  session_->releaseJob(job);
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
    // liveFinalizing_ is left set on this path, because the panel is still in use until the text
    // has been delivered.
    return;
  }
  // A job without a record whose start application is still running enters neither branch and only
  // gets the clean-up below.
  if (job->sourceAppQuitWhileRecording) {
    settleDropped(job, std::nullopt);
  } else if (record) {
    log().info(QStringLiteral("⚠️ No transcription result - audio may be too short or unclear"));
    emitContinuousSessionOutcome(*record, false);
    record->errorMessage = QStringLiteral("No transcription result - audio may be too short or unclear");
    record->e2ePostStopMs = roundedMs(absoluteNow() - stop.stopTime);
    // The clip was discarded at the stop, so with sharing on the field is set, but to an empty
    // array.
    if (stop.share) record->audioInputData = QByteArray();
    Telemetry::sendSessionData(*record);
    AudioInterruptionManager::shared().release(job->musicHold);
    noteDictationSettled(*record, QStringLiteral("empty"), QStringLiteral("no_speech"));
    // The loss message takes precedence and is shown even during a new recording; the plain notice
    // is left out while one runs.
    if (stop.lossMessage) {
      showMessage(job, *stop.lossMessage);
    } else if (!session_->isRecording()) {
      showMessage(job, QStringLiteral("No speech detected."));
    }
    dictationQueue().settle(job, QStringLiteral("empty"));
    activateContinuousInjectionTargetForPaste(job, {});
    job->liveStartBundleId.reset();
  }
  liveFinalizing_ = false;
  refreshActivity();
  session_->endContinuousTrigger();
  continuousPanel_->stopFormattingAnimation();
  continuousPanel_->hide();
}

// Decides where a finished session's text goes: set aside if the start application quit or there
// is no record, otherwise into the text pipeline. The pipeline path requires a record because
// afterPaste dereferences it without a check.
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
    // This event stands for the whole session and is marked by continuous_finalize. Its segments
    // have already sent events of the same type, so the word counts of the two kinds must not be
    // added together.
    track(EventType::transcriptionSuccess, {{"word_count", wordCount(text)},
                                            {"duration", record->audioDurationSec},
                                            {"trigger_mode", "continuous"},
                                            {"continuous_finalize", true},
                                            {"continuous_segment_count", continuousSubsessionSuccessCount_}});
    emitContinuousSessionOutcome(*record, true);
    std::weak_ptr<DictationApp*> weak = alive_;
    // The copies in the task keep the job and the record alive. No audio goes along, only an empty
    // array, and the final true makes runPipeline bypass the dictation queue.
    MainQueue::async([weak, stop, text, record] {
      if (auto alive = weak.lock()) {
        (*alive)->handleSuccessfulTranscription(stop.job, text, QByteArray(), stop.share, stop.stopTime, record,
                                                stop.lossMessage, true);
      }
    });
    // The session stays finalising until its text is pasted: the panel is
    // its until then, so a new session waits, the capsule saying why.
    session_->endContinuousTrigger();
    return;
  }
  // Reached only on the dropped path; the other one has returned with liveFinalizing_ still set
  // for afterPaste to clear.
  liveFinalizing_ = false;
  refreshActivity();
  session_->endContinuousTrigger();
}

// Chooses the event from the record's count per reason code. Text without failures sends nothing,
// a failure sends transcriptionFailed even if there was text, and neither text nor failure sends
// transcriptionEmpty. Four good chunks and one failed one therefore send a failure event with
// session_had_text true.
void DictationApp::emitContinuousSessionOutcome(const SessionRecord& record, bool sessionHadText) {
  const QSet<QString>& failures = TranscribeReasons::failureCodes();
  bool hasFailure = false;
  for (auto it = record.chunkReasonCounts.begin(); it != record.chunkReasonCounts.end(); ++it) {
    // A failure code that is present with a count of 0 does not make the session a failed one.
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
  // Without a target there is nothing to wait for, so the callback runs at once, before this
  // method returns.
  if (!target || target->isEmpty()) {
    continuousLog().error(
        QStringLiteral("[ZOVED_CONTINUOUS] session=%1 paste_activate: no resolvable target (start_bundle=%2)")
            .arg(session, target.value_or(QStringLiteral("nil"))));
    if (then) then();
    return;
  }
  // Stays true when the target is already in front; otherwise it tells whether there was an
  // application to activate and the request succeeded. It only feeds the log and the event and
  // does not decide whether the callback runs.
  bool setFront = true;
  if (DictationSessionController::frontApplication().bundleId != target) {
    setFront = job->liveStartApplication && FocusedWindow::shared().activate(*job->liveStartApplication);
  }
  // Without a paste to follow (Escape, nothing recognised) the request is
  // enough. The window manager decides whether it is honoured, so a paste
  // waits briefly for the start application and goes ahead either way.
  if (!then) return;
  const double start = steadySeconds();
  std::weak_ptr<DictationApp*> weak = alive_;
  auto poll = std::make_shared<std::function<void()>>();
  // The function refers to itself weakly, since a strong reference would form a cycle that is
  // never freed. Between rounds the queued timer callback holds the strong one; when a round
  // queues no other, the last reference goes and the function with it.
  std::weak_ptr<std::function<void()>> weakPoll = poll;
  *poll = [weak, weakPoll, target, session, start, setFront, then] {
    // With the controller gone the wait ends without calling back, so no paste follows.
    if (!weak.lock()) return;
    const bool confirmed = DictationSessionController::frontApplication().bundleId == target;
    const double now = steadySeconds();
    // With 20 ms between checks and a limit of 0.8 s there are about 40 rounds at most. A check at
    // 0.30 s that finds another application in front queues the next one; a check at 0.81 s gives
    // up and falls through to the callback.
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
