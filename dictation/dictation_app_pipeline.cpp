// From a recognised text to the paste: the text pipeline, delivery through
// the dictation queue, the after-paste work, the session bookkeeping and the
// paste-last action.
#include "dictation/dictation_app.h"

#include "core/error_message_catalog.h"
#include "dictation/dictation_support.h"
#include "dictation/text_injector.h"

#include "account/user_session_manager.h"
#include "core/telemetry.h"
#include "core/notification_names.h"
#include "core/remote_config.h"
#include "audio/audio_interruption_manager.h"
#include "dictation/continuous_transcription_panel.h"
#include "dictation/dictation_job.h"
#include "dictation/dictation_overlap_tracker.h"
#include "dictation/dictation_queue.h"
#include "dictation/paste_context.h"
#include "formatting/smart_formatting_settings.h"
#include "history/transcript_history_database.h"
#include "history/transcript_history_settings.h"
#include "core/session_record.h"
#include "core/web_app_label.h"
#include "keyboard/key_activity_reporter.h"
#include "keyboard/key_listener.h"
#include "platform/base/bundle.h"
#include "platform/base/clock.h"
#include "platform/base/main_queue.h"
#include "platform/base/notification_center.h"
#include "platform/base/serial_queue.h"
#include "text/local_cleanup_engine.h"

#include <qcoro/qcorofuture.h>

#include <cmath>

using DictationSupport::roundedMs;

// What one dictation carries from its pipeline to its after-paste work.
struct DictationApp::PipelineValues {
  // Job and record are shared with the TextPipelineRun below. The record must not be null, since
  // afterPaste dereferences it.
  std::shared_ptr<DictationJob> job;
  std::shared_ptr<SessionRecord> record;
  std::shared_ptr<TextPipelineRun> text;
  // Copied into the record only when shareData is set, so an empty array may be carried here
  // without effect.
  std::optional<QByteArray> audioInputData;
  bool shareData = false;
  // Seconds on the clock of absoluteNow(), the base for the end-to-end time.
  double stopTimestamp = 0;
  std::optional<QString> micDisconnectToast;
  bool continuousSessionFinalize = false;
  // Empty until the text stages have finished; the text as recognised is in the run's
  // recognisedText.
  QString finalText;
  qint64 wordCount = 0;
  // Makes keepInHistory act once per dictation, whichever path calls it.
  bool inHistory = false;
};

const Log& DictationApp::continuousLog() {
  // Created on first use and then shared by later calls; the language guarantees a single
  // initialisation even with several threads.
  static const Log logger(QStringLiteral("continuousdictation"));
  return logger;
}

// Packs a recognised text and its circumstances into one shared PipelineValues and queues the
// pipeline. The stages, the paste callbacks and afterPaste work on this one object, so what one
// step fills in is there for the next.
void DictationApp::handleSuccessfulTranscription(std::shared_ptr<DictationJob> job, QString finalText,
                                                 std::optional<QByteArray> audioInputData, bool shareData,
                                                 double stopTimestamp, std::shared_ptr<SessionRecord> record,
                                                 std::optional<QString> micDisconnectToast,
                                                 bool continuousSessionFinalize) {
  auto values = std::make_shared<PipelineValues>();
  values->job = std::move(job);
  values->record = std::move(record);
  values->text = std::make_shared<TextPipelineRun>();
  // The parameters have been moved from by now, so the run has to take job and record from values;
  // the parameters themselves are null.
  values->text->job = values->job;
  values->text->record = values->record;
  values->text->recognisedText = std::move(finalText);
  values->text->owner = this;
  values->text->continuousSessionFinalize = continuousSessionFinalize;
  values->audioInputData = std::move(audioInputData);
  values->shareData = shareData;
  values->stopTimestamp = stopTimestamp;
  values->micDisconnectToast = std::move(micDisconnectToast);
  values->continuousSessionFinalize = continuousSessionFinalize;
  // A task of its own, started after the outcome handling has returned.
  QPointer<DictationApp> self(this);
  MainQueue::async([self, values] { runPipeline(self, values); });
}

// Runs the text stages, then hands the text to the paste door or to the dictation queue. The
// parameters are taken by value because the coroutine is suspended while the stages run, and
// references could dangle by the time it resumes.
QCoro::Task<> DictationApp::runPipeline(QPointer<DictationApp> self, std::shared_ptr<PipelineValues> values) {
  if (!self) co_return;
  if (SmartFormattingSettings::isEnabled() && !values->continuousSessionFinalize) {
    self->indicator_->formatting(values->job->sessionId());
  }
  const std::optional<QString> finalText =
      co_await TextPipeline::run(self->pipeline_.stages(), values->text->recognisedText, values->text);
  // The controller may have been destroyed during the wait, so self is tested again before it is
  // used.
  if (!self || !finalText) co_return;
  values->finalText = *finalText;
  values->wordCount = wordCount(values->finalText);
  // Kept in the history even if it never reaches an application.
  self->awaitingPaste_.push_back(values);

  QPointer<DictationApp> guard = self;
  if (values->continuousSessionFinalize) {
    // The whole session's text goes straight to the door, into the
    // application the session started in.
    ContinuousTranscriptionPanel& panel = self->continuousPanel();
    panel.stopFormattingAnimation();
    // Three steps follow one another through callbacks: the panel's text drains, the start
    // application is brought forward, and the text is pasted. Each callback tests the guard anew,
    // since the controller can go away between any two of them.
    panel.animateTextDrain([guard, values] {
      if (!guard) return;
      guard->activateContinuousInjectionTargetForPaste(values->job, [guard, values] {
        if (!guard) return;
        // This path does not pass through the queue, hence the 0 handed on as the waiting time.
        guard->pasteDoor().pasteThen(values->finalText, [guard, values](const PasteDoor::Result& pasted) {
          if (guard) guard->afterPaste(values, pasted.ms, 0, pasted.wentIn, pasted.leftOnClipboard);
        });
      });
    });
    co_return;
  }
  self->dictationQueue().submit(values->job, values->finalText, [guard, values](const DictationQueue::Receipt& receipt) {
    // Holds on to the controller's work even if the queue outlives it.
    if (!guard) return;
    // For a dropped text this callback only writes the history; the statistics, the session data
    // and the paste-last text are left to the other branch.
    if (receipt.delivery == DictationQueue::Delivery::dropped) {
      guard->keepInHistory(values);
    } else {
      guard->afterPaste(values, receipt.injectionMs, receipt.waitedMs,
                        receipt.delivery == DictationQueue::Delivery::pasted, receipt.leftOnClipboard);
    }
  });
}

// Runs after the paste attempt, successful or not, and closes the dictation: it completes and
// sends the record, releases the music hold and settles the capsule. The record has to be filled
// in before keepInHistory and sendSessionWithMeetingContext, since both read it.
void DictationApp::afterPaste(const std::shared_ptr<PipelineValues>& values, qint64 injectionMs, qint64 waitedMs,
                              bool pasted, const std::optional<QString>& leftOnClipboard) {
  SessionRecord& record = *values->record;
  // Time spent waiting in the queue is not counted: a stop 3.0 s ago with waitedMs 1200 gives 3000
  // - 1200 = 1800 ms.
  const qint64 e2e = roundedMs(absoluteNow() - values->stopTimestamp) - waitedMs;
  // Set even if the paste did not go in, so that paste-last can offer the text again.
  lastTranscriptText_ = values->finalText;
  noteDictationPasted(record, e2e);
  logLatencyProfile(*values->job, record.audioDurationSec, injectionMs, e2e);
  NotificationCenter::defaultCenter().post(NotificationName::transcriptInjectedText, nullptr,
                                           {{"text", values->finalText}});
  sessionManager_.recordDictation(values->wordCount, record.audioDurationSec);
  const TextPipelineRun& text = *values->text;
  track(EventType::transcriptionSuccess, {{"cleanup_engine_version", LocalCleanupEngine::version},
                                          {"cleanup_modified", text.cleanup.wasModified},
                                          {"cleanup_confidence", text.cleanup.confidence},
                                          {"cleanup_edit_count", qint64(text.cleanup.edits.size())}});
  record.wordCount = values->wordCount;
  record.smartFormattingMs = roundedMs(text.formattingLatency);
  record.localCleanupMs = text.cleanupMs;
  record.injectionMs = injectionMs;
  record.e2ePostStopMs = e2e;
  record.recordSpokenPunctuation(text.categoryCounts);
  // The texts and the audio reach the record only with sharing on; the counts and timings above
  // are filled in either way.
  if (values->shareData) {
    record.transcribedText = text.expandedText;
    record.preCleanupText = text.recognisedText;
    record.audioInputData = values->audioInputData;
  }

  // The record names the application that received the paste, but our own
  // windows never replace another application.
  const std::optional<QString> startBundleId = record.sourceAppBundleId;
  const std::optional<QString> ownId = Bundle::main().bundleIdentifier();
  const FrontApplication front = DictationSessionController::frontApplication();
  // With our own window in front and a record that names an editor, the editor stays. If another
  // application is in front, that one is taken. A missing bundle id or name leaves the old value
  // in place.
  if (pasted && front.running && !(front.bundleId == ownId && record.sourceAppBundleId != ownId)) {
    if (front.bundleId) record.sourceAppBundleId = front.bundleId;
    if (front.name) record.sourceAppName = front.name;
  }
  // Only now is it known where the text went.
  keepInHistory(values);
  KeyActivityReporter::notePaste(record.sourceAppBundleId, DictationJob::uuidText(record.id), false);
  // The label comes from the window title stored in the record earlier, which the update above
  // does not touch.
  record.webApp = WebAppLabel::label(record.sourceWindowTitle, RemoteConfig::shared().webAppLabelKeywords());
  sendSessionWithMeetingContext(values->record);
  NotificationCenter::defaultCenter().post(NotificationName::statsUpdated);
  AudioInterruptionManager::shared().release(values->job->musicHold);
  indicator_->jobSettled(values->job->sessionId());
  if (!pasted && leftOnClipboard) {
    const QString message = ErrorMessageCatalog::shared().message(*leftOnClipboard);
    indicator_->error(values->job->sessionId(), message, 5.0, false);
    Q_EMIT errorShown(values->job->sessionId(), message, 5.0);
  }
  // One dictation can show both messages; the microphone one then comes second.
  if (values->micDisconnectToast) {
    indicator_->error(values->job->sessionId(), *values->micDisconnectToast, 3.0, false);
    Q_EMIT errorShown(values->job->sessionId(), *values->micDisconnectToast, 3.0);
  }
  // Here a delivered continuous session gives the panel back, ending the state that
  // stopContinuousDictation began. The flag is cleared before refreshActivity, so that the refresh
  // sees the new state.
  if (values->continuousSessionFinalize) {
    values->job->liveStartBundleId.reset();
    continuousPanel_->hide();
    // The panel is free for the next session.
    liveFinalizing_ = false;
    refreshActivity();
  }
  log().notice(QStringLiteral("📐 Pipeline complete, indicator hidden"));
  (void)startBundleId;
  Q_EMIT jobSettled(DictationJob::uuidText(record.id), QStringLiteral("pasted"));
}

void DictationApp::registerPipelineStage(TextPipeline::Slot slot, std::shared_ptr<TextPipelineStage> stage) {
  pipeline_.registerStage(slot, std::move(stage));
}

// Moves a text from the waiting list to the history. afterPaste calls it for a delivered text and
// the queue's callback for a dropped one; the flag, not the list, decides, so a second call adds
// no second entry.
void DictationApp::keepInHistory(const std::shared_ptr<PipelineValues>& values) {
  if (values->inHistory) return;
  values->inHistory = true;
  std::erase(awaitingPaste_, values);
  // The coroutine starts at once and is not awaited. It owns its entry, so values may go away
  // while the write is still pending.
  recordInHistory(historyEntry(values->finalText, values->record.get()));
}

// Copies the record as it is at the time of the call, which is why afterPaste updates the source
// application first. The record may be null; the entry then gets the current time and no
// application or duration from here.
TranscriptEntry DictationApp::historyEntry(const QString& text, const SessionRecord* record) {
  TranscriptEntry entry{.id = QUuid::createUuid(),
                        .createdAt = Clock::shared().now(),
                        .text = text,
                        .wordCount = wordCount(text)};
  if (record) {
    // The end of the recording is preferred to the present moment, which comes later by the time
    // taken for recognition and formatting.
    if (record->endedAt) entry.createdAt = *record->endedAt;
    entry.sourceAppBundleId = record->sourceAppBundleId;
    entry.sourceAppName = record->sourceAppName;
    entry.durationSeconds = record->audioDurationSec;
  }
  return entry;
}

// With storage off nothing is written, yet the change notification is still posted. A failed write
// is logged and posts none.
QCoro::Task<> DictationApp::recordInHistory(TranscriptEntry entry) {
  if (TranscriptHistorySettings::isStorageEnabled()) {
    const auto appended = co_await TranscriptHistoryDatabase::shared().append(std::move(entry));
    if (!appended) {
      log().error(QStringLiteral("Transcript history append failed: %1").arg(transcriptHistoryDBErrorName(appended.error())));
      co_return;
    }
  }
  NotificationCenter::defaultCenter().post(NotificationName::transcriptHistoryDidChange);
}

// Asks the tracker whether this start overlaps an earlier dictation. The tracker learns of stops
// through noteDictationStopped and of endings through the two methods after it, so a missing call
// there would distort this answer.
void DictationApp::noteDictationStarted(const SessionRecord& record) {
  const QString sessionId = DictationJob::uuidText(record.id);
  if (const std::optional<DictationOverlapTracker::Overlap> overlap =
          overlapTracker_.overlapOnStart(sessionId, absoluteNow())) {
    track(EventType::dictationOverlap, {{"kind", "start_before_paste"},
                                        {"session_id", sessionId},
                                        {"previous_session_id", overlap->previousSessionId},
                                        {"gap_ms", overlap->gapMs},
                                        {"trigger_held", keyListener_->isDictationTriggerHeld()}});
  }
}

// A job without a record has no id to track and is left out.
void DictationApp::noteDictationStopped(const DictationJob& job, double) {
  if (job.record) overlapTracker_.noteStopped(DictationJob::uuidText(job.record->id), absoluteNow());
}

// The tracker is told in any case that this dictation is done. The event is sent only if the
// trigger is down at the moment of the paste, and it also tells whether a recording is running.
void DictationApp::noteDictationPasted(const SessionRecord& record, qint64) {
  const bool held = keyListener_->isDictationTriggerHeld();
  const QString sessionId = DictationJob::uuidText(record.id);
  overlapTracker_.noteSettled(sessionId);
  if (held) {
    track(EventType::dictationOverlap, {{"kind", "paste_while_held"},
                                        {"session_id", sessionId},
                                        {"trigger_held", true},
                                        {"recording", session_->isRecording()}});
  }
}

// Closes a dictation that ended without a paste, for instance as empty or failed. For a pasted
// one, afterPaste calls noteDictationPasted and then settles the capsule and emits the signal
// itself.
void DictationApp::noteDictationSettled(const SessionRecord& record, const QString& outcome,
                                        const std::optional<QString>&) {
  const QString sessionId = DictationJob::uuidText(record.id);
  overlapTracker_.noteSettled(sessionId);
  indicator_->jobSettled(sessionId);
  Q_EMIT jobSettled(sessionId, outcome);
}

// Without decode diagnostics vad_segs is printed as -1 and the decode figures as 0, so a missing
// decode can be told from one that found no segments.
QString DictationApp::latencyProfileLine(const DictationJob& job, double audioDurationSec, qint64 injectionMs,
                                         qint64 e2eMs, const QString& thermal) {
  const std::optional<DecodeDiagnostics>& d = job.decode;
  const double decodeMs = d ? d->decodeMs : 0;
  // Decode time relative to the length of the audio: 500 ms for 2.0 s is 500 / 2000 = 0.25, and
  // values below 1 are faster than real time. Audio of zero length gives -1 instead of a division
  // by zero.
  const double rtf = audioDurationSec * 1000 > 0 ? decodeMs / (audioDurationSec * 1000) : -1;
  return QString::asprintf(
      "LATENCY session idle_gap_s=%.1f streak=%d thermal=%s audio_s=%.2f vad_segs=%d vad_kept_s=%.2f "
      "audio_setup_ms=%lld warmup_ms=%.0f reset_ms=%.0f decode_ms=%.0f passes=%d rtf=%.2f transcribe_ms=%lld "
      "inject_ms=%lld e2e_ms=%lld",
      job.idleGapS, job.streakIndex, qPrintable(thermal), audioDurationSec, d ? d->vadSegments : -1,
      d ? d->vadKeptMs / 1000 : 0.0, static_cast<long long>(job.audioSetupMs),
      job.didWarmup && d ? d->warmupMs : 0.0, d ? d->resetMs : 0.0, decodeMs, d ? d->passes : 0, rtf,
      static_cast<long long>(job.transcribeMs), static_cast<long long>(injectionMs), static_cast<long long>(e2eMs));
}

// Besides writing the line this stamps lastSessionEndedAt_, so the call cannot be dropped as mere
// logging.
void DictationApp::logLatencyProfile(const DictationJob& job, double audioDurationSec, qint64 injectionMs,
                                     qint64 e2eMs) {
  // Linux reports no thermal state to applications.
  static const Log latency(QStringLiteral("latency"));
  latency.info(latencyProfileLine(job, audioDurationSec, injectionMs, e2eMs, QStringLiteral("unknown")));
  lastSessionEndedAt_ = Clock::shared().now();
}

// Sends the finished record, with the meeting application filled in if usage sharing is on. With
// sharing off the lookup is skipped and the record is sent at once.
void DictationApp::sendSessionWithMeetingContext(const std::shared_ptr<SessionRecord>& record) {
  if (!Telemetry::isUsageDataSharingEnabled()) {
    Telemetry::sendSessionData(*record);
    return;
  }
  // The provider is taken now: the check runs on the paste-context queue
  // and touches nothing of the controller there.
  std::weak_ptr<DictationApp*> weak = alive_;
  PasteContext::queue().async([weak, record, provider = meetingAppProvider_] {
    const std::optional<QString> meetingApp = provider ? provider() : std::nullopt;
    // The lookup task merely carries the record; it is changed and sent back on the main queue. If
    // the controller has gone in the meantime, it is not sent.
    MainQueue::async([weak, record, meetingApp] {
      auto alive = weak.lock();
      if (!alive) return;
      record->inMeeting = meetingApp.has_value();
      record->meetingApp = meetingApp;
      Telemetry::sendSessionData(*record);
    });
  });
}

void DictationApp::pasteLatestTranscriptIntoFocusedApp(QString source,
                                                       std::function<void(PasteLatestTranscriptOutcome)> completion) {
  runPasteLatest(this, std::move(source), std::move(completion));
}

// Takes the last text from memory, or from the history if there is none, and pastes it. completion
// receives one of four outcomes, but is not called if the controller goes away before the text is
// known.
QCoro::Task<> DictationApp::runPasteLatest(QPointer<DictationApp> self, QString source,
                                           std::function<void(PasteLatestTranscriptOutcome)> completion) {
  if (!self) co_return;
  std::optional<QString> text = self->lastTranscriptText_;
  // Right after a start there may be no text in memory yet, and the history then supplies it. With
  // storage off the history is not asked.
  if ((!text || text->isEmpty()) && TranscriptHistorySettings::isStorageEnabled()) {
    const auto latest = co_await TranscriptHistoryDatabase::shared().latestText();
    if (!self) co_return;
    if (latest) {
      text = *latest;
    } else {
      log().error(QStringLiteral("Paste last: failed to read history: %1").arg(transcriptHistoryDBErrorName(latest.error())));
      // A failed read is logged and then treated like an empty history, so the caller is told that
      // there are no transcripts.
      text.reset();
    }
  }
  if (text && !text->isEmpty()) {
    // The second argument is a function and not a value, so that a call to it yields
    // lastTranscriptText_ as it stands then, for instance after another dictation has finished in
    // between.
    self->dictationQueue().pasteLast(
        *text,
        [self]() -> std::optional<QString> { return self ? self->lastTranscriptText_ : std::nullopt; },
        [self, source, completion](const PasteDoor::Result& pasted) {
          QVariantMap properties{{"outcome", "inserted"}, {"source", source}};
          PasteLatestTranscriptOutcome outcome = PasteLatestTranscriptOutcome::inserted;
          // A text that did not go in counts as left on the clipboard only if a reason came with
          // it; otherwise the attempt has failed.
          if (!pasted.wentIn && pasted.leftOnClipboard) {
            // Left on the clipboard: the user is told why and pastes it.
            outcome = PasteLatestTranscriptOutcome::leftOnClipboard;
            properties = {{"outcome", "left_on_clipboard"}, {"reason", *pasted.leftOnClipboard}, {"source", source}};
            if (self) self->indicator_->showError(ErrorMessageCatalog::shared().message(*pasted.leftOnClipboard), 5.0, false);
          } else if (!pasted.wentIn) {
            outcome = PasteLatestTranscriptOutcome::failed;
            properties = {{"outcome", "failed"}, {"source", source}};
          }
          if (self) self->track(EventType::pasteLastTranscriptTriggered, properties);
          // Called even if the controller is gone, unlike the event above, so the caller still
          // gets its answer.
          if (completion) completion(outcome);
        });
    co_return;
  }
  log().debug(QStringLiteral("Paste last: no transcript in history"));
  // self needs no new test here, because the coroutine has not been suspended since the last one.
  self->track(EventType::pasteLastTranscriptTriggered, {{"outcome", "no_transcripts"}, {"source", source}});
  if (completion) completion(PasteLatestTranscriptOutcome::noTranscripts);
}
