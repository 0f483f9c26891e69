#pragma once

#include "context/context_config.h"
#include "core/event_type.h"
#include "dictation/app_state.h"
#include "dictation/continuous_chunker.h"
#include "core/dictation_mode.h"
#include "dictation/dictation_overlap_tracker.h"
#include "dictation/dictation_indicator.h"
#include "dictation/dictation_queue.h"
#include "dictation/dictation_session_controller.h"
#include "dictation/dictation_state.h"
#include "dictation/paste_door.h"
#include "core/transcript_entry.h"
#include "dictation/text_pipeline.h"
#include "platform/focused_window.h"
#include "platform/base/log.h"
#include "recognition/batch_transcription_backend.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class AudioInput;
class BatchBackendChooser;
class ContinuousTranscriptionPanel;
class DictationAudioClip;
class Dictation;
class DictationJob;
class KeyListener;
class ObserverToken;
class SessionRecord;
class StatusItem;
class ContextQuerying;
class ContextServer;
class ContextStore;
class WorkspaceContext;
class TextInjector;
class Timer;
class UserSessionManager;
class WhisperBridge;

// The dictation controller and the owner of its parts: the push-to-talk and
// hands-free sessions (DictationSessionController, which it serves as the
// host), continuous capture (ContinuousChunker), the backend choice
// (BatchBackendChooser), the text pipeline (TextPipeline), the dictation
// queue and the facade (Dictation) the rest of the application talks to. It
// records the sessions' jobs and settles them. One per process, created and
// started by the application delegate. Main thread only, except the audio
// callback.
class DictationApp : public QObject, private DictationSessionController::Host {
  Q_OBJECT

 public:
  using EngineState = DictationEngineState;
  using DictationActivity = ::DictationActivity;
  using DictationTriggerSource = ::DictationTriggerSource;
  using PasteLatestTranscriptOutcome = ::PasteLatestTranscriptOutcome;

  // Seams to collaborators the tests replace: the on-device recognizer
  // and what a session asks of the desktop. Unset members take the real
  // ones.
  struct Dependencies {
    std::shared_ptr<WhisperBridge> whisperBridge;
    // The permission service's flags; unset, the microphone counts as
    // granted and accessibility follows the key listener's display check.
    std::function<bool()> isMicrophoneAuthorized;
    std::function<bool()> isAccessibilityAuthorized;
    // The permission service's polling, run from start() to shutdown(),
    // and its accessibility request; unset, nothing.
    std::function<void()> startPermissionPolling;
    std::function<void()> stopPermissionPolling;
    std::function<void()> requestAccessibilityPermission;
    // The workspace context's limits and port; unset, the defaults.
    std::optional<ContextConfig> contextConfig;
  };

  static constexpr float voiceLevelThreshold = 0.015F;

  explicit DictationApp(Dependencies dependencies = {});
  ~DictationApp() override;

  // The one running controller, none before the shell created it.
  static DictationApp* shared();
  // What the rest of the application talks to.
  Dictation& facade() { return *facade_; }

  void start();

  // The workspace context, each part made on its first use (any thread)
  // and kept for the process, all sharing one store.
  const ContextConfig& contextConfig() const { return contextConfig_; }
  std::shared_ptr<ContextStore> contextStore() const;
  std::shared_ptr<ContextServer> contextServer() const;
  std::shared_ptr<ContextQuerying> contextQuery() const;
  // Whether an editor extension last reported a focused editor window.
  bool anyEditorHostFocused() const;
  // Queues the endpoint's start on a background thread and returns; start()
  // calls it.
  void startContextServerAsync();
  void shutdown();
  void initializeAudioIfNeeded();
  void reinitializeModel();
  AppState currentAppState() const;
  void setStatusItem(StatusItem* item);

  // The paste-last action; `completion` may be empty.
  void pasteLatestTranscriptIntoFocusedApp(QString source = QStringLiteral("shortcut"),
                                           std::function<void(PasteLatestTranscriptOutcome)> completion = {});

  static DictationQueueConfig queueConfig();

  // The hotkey entry points; the session controller runs them.
  void handlePushToTalkPressed();
  void handlePushToTalkReleased();
  void toggleHandsFreeDictation();
  void toggleContinuousDictation();
  void handleEscapePressed();

  // The meeting hotkey's action (the meeting side sets it); unset, the
  // hotkey does nothing. Kept across the key listener's restarts.
  void setMeetingToggle(std::function<void()> toggle);
  // Names the call application that holds the microphone now, for the
  // session record; asked on a background queue after each delivered
  // dictation, so it must be safe there. Unset, no call is found.
  void setMeetingAppProvider(std::function<std::optional<QString>()> provider);

  // The input device of the running dictation went away.
  void abortDictationDueToMicDisconnect();
  static inline const QString micDisconnectedMessage =
      QStringLiteral("Your mic disconnected. Start a new voice session with another mic.");

  // The continuous-dictation panel; until one is set, the controller's own
  // keeps the session's text.
  void setContinuousPanel(std::shared_ptr<ContinuousTranscriptionPanel> panel);
  ContinuousTranscriptionPanel& continuousPanel() { return *continuousPanel_; }

  // A source application went away; stops a dictation started over it.
  void handleApplicationTerminated(const QString& bundleIdentifier);

  // Returns when no dictation is in speech-to-text.
  QCoro::Task<> waitForSpeechToTextIdle();

  // Read by tests and the tray.
  EngineState engineState() const override { return engineState_; }
  DictationActivity dictationActivity() const override { return dictationActivity_; }
  DictationTriggerSource currentTriggerSource() const { return session_->triggerSource(); }
  bool isRecording() const { return session_->isRecording(); }
  bool isPreRollCapturing() const { return session_->isPreRollCapturing(); }
  std::shared_ptr<DictationJob> currentJob() const { return session_->currentJob(); }
  std::optional<QString> lastTranscriptText() const { return lastTranscriptText_; }
  std::optional<QDateTime> lastSessionEndedAt() const override { return lastSessionEndedAt_; }
  double currentPressHoldThreshold() const { return session_->holdThreshold(); }
  std::size_t jobsInSpeechToTextCount() const { return jobsInSpeechToText_.size(); }
  bool isLiveFinalizing() const override { return liveFinalizing_; }
  // Continuous capture state, read on its queue.
  std::size_t continuousBufferedSampleCount() const;
  float continuousVoiceThreshold() const;
  bool isContinuousBreakerTripped() const;
  KeyListener& keyListener() { return *keyListener_; }
  AudioInput& audioInput() { return *audioInput_; }
  DictationQueue& dictationQueue() override;

  // Feeds one captured buffer as the microphone would (capture thread).
  void handleAudioBuffer(const float* samples, std::size_t count);

  static AppState deriveAppState(EngineState engine, DictationActivity activity);

  // The on-device model and the microphone as the engine needs them.
  enum class ModelStatus { loading, loaded, missing, failed };
  enum class AudioStatus { waiting, loading, ready, failed };
  // Ready once audio is up and, unless cloud recognition is chosen, the
  // model is loaded: cloud recognition needs only the voice-activity model,
  // which ships. A model file that is not there yet keeps the engine
  // loading (a download may bring one); a file that does not load fails it.
  static EngineState deriveEngineState(ModelStatus model, AudioStatus audio, bool needsLocalModel);
  ModelStatus modelStatus() const { return modelStatus_; }
  AudioStatus audioStatus() const { return audioStatus_; }

  // The latency line of one pasted dictation ("LATENCY session ...").
  static QString latencyProfileLine(const DictationJob& job, double audioDurationSec, qint64 injectionMs,
                                    qint64 e2eMs, const QString& thermal);

  // The recognition backend for one stopped job (BatchBackendChooser);
  // notes the engine and model in the job's record.
  std::shared_ptr<BatchTranscriptionBackend> makeBatchBackend(const std::shared_ptr<DictationJob>& job);

  // The text pipeline's stages.
  void registerPipelineStage(TextPipeline::Slot slot, std::shared_ptr<TextPipelineStage> stage);

  // The on-screen indicator told of every job event; until one is set,
  // nothing is shown.
  void setIndicator(std::shared_ptr<DictationIndicator> indicator);
  DictationIndicator& indicator() override { return *indicator_; }

 Q_SIGNALS:
  // No dictation is in speech-to-text any more.
  void speechToTextIdle();
  // Queued from where the state changed, in order.
  void appStateChanged(AppState state);
  // The input level of the running capture (the voice bars).
  void audioLevelChanged(float rms);
  // The message the status capsule shows for a job, for `seconds`.
  void errorShown(const QString& sessionId, const QString& message, double seconds);
  // A job is done: "pasted", "empty", "failed", "dropped" or "cancelled".
  void jobSettled(const QString& sessionId, const QString& outcome);
  // A press or toggle did not start a dictation: the catalogue's reason code
  // and the text the user was shown.
  void startRefused(const QString& reason, const QString& message);

 public:

  struct StatusPresentation {
    bool image = false;  // the "statusbar" image, else the title
    QString title;
    QString toolTip;
  };
  // `pushToTalkKey` names the bound key ("Right Control").
  static StatusPresentation statusPresentation(EngineState engine, DictationActivity activity, bool microphone,
                                               bool accessibility, const QString& pushToTalkKey);
  static qint64 wordCount(const QString& text);
  static const Log& log();

 private:
  using CaptureState = DictationSessionController::CaptureState;
  using FrontApplication = DictationSessionController::FrontApplication;
  struct PipelineValues;
  class ChunkListener;
  // What a continuous session carries from its stop to its delivery.
  struct ContinuousStop {
    std::shared_ptr<DictationJob> job;
    double audioSeconds = 0;
    QDateTime stopDate;
    bool share = false;
    double stopTime = 0;
    std::optional<QString> lossMessage;
  };
  struct PreparedValues {
    bool shareData = false;
    double duration = 0;
    QDateTime sessionEnd;
  };

  static const Log& continuousLog();
  static void handleCapturedBuffer(const CaptureState& capture, const DictationCaptureSink& sink,
                                   ContinuousChunker& chunker,
                                   const std::weak_ptr<DictationApp*>& weak, const float* samples, std::size_t count);
  static void postAudioLevel(const std::weak_ptr<DictationApp*>& weak, float rms);
  static double absoluteNow();

  // Lifecycle.
  PasteDoor& pasteDoor();
  void setupKeyListenerCallbacks();
  void registerPasteLastShortcut();
  void setupAudioCallback();
  void publishAppStateIfChanged();
  void refreshActivity() override;
  void updateStatusBar();
  bool isMicrophoneAuthorized() const override;
  bool isAccessibilityAuthorized() const override;
  static QCoro::Task<> initializeModelAndAudio(QPointer<DictationApp> self);
  static QCoro::Task<> initializeModelOnly(QPointer<DictationApp> self);
  static QCoro::Task<> initializeAudio(QPointer<DictationApp> self);
  static QCoro::Task<> runReinitializeModel(QPointer<DictationApp> self);
  static QCoro::Task<bool> loadModel(QPointer<DictationApp> self, bool reload);
  // The engine state from the model, the audio and the engine choice.
  void updateEngineState();
  bool needsLocalModel() const;
  // A model file that arrived, or an engine change, loads the model now.
  void handleModelDownloaded(const QString& modelId);
  void handleEngineChoiceChanged();
  bool selectedModelDiffersFromLoaded() const;

  // What the session controller asks of the rest.
  bool isSpeechToTextIdle() const override { return jobsInSpeechToText_.empty(); }
  void reloadQueueConfig() override { queueConfig(); }
  void prepareContinuousSession() override;
  void cancelContinuousSession(const std::shared_ptr<DictationJob>& job) override;
  void transcribeStoppedJob(const std::shared_ptr<DictationJob>& job, double stopTimestamp) override;
  QString engineNotReadyReason() const override;
  void refuseStart(const QString& reason, const std::optional<QString>& shownNote) override;

  // Transcription.
  PreparedValues prepareForTranscription(const std::shared_ptr<DictationJob>& job);
  void transcribeAndHandle(std::shared_ptr<DictationJob> job, PreparedValues values, double stopTimestamp);
  static QCoro::Task<> refreshTokenIfAlive(std::weak_ptr<DictationApp*> weak, QString reason);
  static QCoro::Task<> runRecognition(QPointer<DictationApp> self, std::shared_ptr<DictationJob> job,
                                      std::shared_ptr<BatchTranscriptionBackend> backend,
                                      std::shared_ptr<DictationAudioClip> clip, PreparedValues values,
                                      double stopTimestamp, double startTime);
  void handleOutcome(const std::shared_ptr<DictationJob>& job, const BatchTranscription& result,
                     const std::shared_ptr<DictationAudioClip>& clip, const PreparedValues& values,
                     double stopTimestamp);
  void settleDropped(const std::shared_ptr<DictationJob>& job, const std::optional<QString>& text);
  void settleWithoutResult(const std::shared_ptr<DictationJob>& job, TranscribeReason reason,
                           const std::optional<QByteArray>& uploadData, bool shareDataNow, double stopTimestamp);
  void handleCloudFailure(const std::shared_ptr<DictationJob>& job, const CloudWhisperError& error, qint64 elapsedMs,
                          const std::optional<QByteArray>& audioInputData, double stopTimestamp);
  void noteSpeechToTextFinished(const std::shared_ptr<DictationJob>& job);
  void showMessage(const std::shared_ptr<DictationJob>& job, const QString& message);

  // Continuous dictation: capture, chunks, finish and delivery.
  std::shared_ptr<ContinuousChunker::Listener> makeChunkListener();
  void startContinuousUIAndTimers(const std::shared_ptr<DictationJob>& job) override;
  void handleContinuousChunkResult(const std::optional<QString>& text, TranscribeReason reason, double startTime,
                                   std::size_t sampleCount, bool atPause);
  void reportLiveTrip(const CloudWhisperError& error);
  void stopContinuousDictation(const std::shared_ptr<DictationJob>& job, std::optional<QString> lossMessage) override;
  void finishContinuousSession(const ContinuousStop& stop);
  void deliverContinuousText(const ContinuousStop& stop, const QString& text);
  void emitContinuousSessionOutcome(const SessionRecord& record, bool sessionHadText);
  void activateContinuousInjectionTargetForPaste(const std::shared_ptr<DictationJob>& job,
                                                 std::function<void()> then);
  QString continuousSessionText() const;

  // Microphone loss.
  void finalizeMicDisconnectTranscription(const std::shared_ptr<DictationJob>& job, bool isPrerollOnly,
                                          double stopTimestamp) override;
  void handleMicDisconnectResult(const std::shared_ptr<DictationJob>& job, const TranscribeOutcome& outcome,
                                 double seconds, const std::shared_ptr<DictationAudioClip>& clip, bool share,
                                 double audioSeconds, const QDateTime& stopDate, double stopTimestamp);

  // Pipeline and delivery.
  void handleSuccessfulTranscription(std::shared_ptr<DictationJob> job, QString finalText,
                                     std::optional<QByteArray> audioInputData, bool shareData,
                                     double stopTimestamp, std::shared_ptr<SessionRecord> record,
                                     std::optional<QString> micDisconnectToast = std::nullopt,
                                     bool continuousSessionFinalize = false);
  static QCoro::Task<> runPipeline(QPointer<DictationApp> self, std::shared_ptr<PipelineValues> values);
  // Stores the finished text in the transcript history (when the switch is
  // on) and tells the history it changed; never delays the delivery.
  static QCoro::Task<> recordInHistory(TranscriptEntry entry);
  // The history entry of a finished text; the record may be missing.
  static TranscriptEntry historyEntry(const QString& text, const SessionRecord* record);
  static QCoro::Task<> runPasteLatest(QPointer<DictationApp> self, QString source,
                                      std::function<void(PasteLatestTranscriptOutcome)> completion);
  // `pasted`: the text went in; otherwise its record keeps the application
  // the dictation started in.
  void afterPaste(const std::shared_ptr<PipelineValues>& values, qint64 injectionMs, qint64 waitedMs, bool pasted,
                  const std::optional<QString>& leftOnClipboard);
  // Writes the finished text's history entry, once, naming what its record
  // names at that moment.
  void keepInHistory(const std::shared_ptr<PipelineValues>& values);

  // Bookkeeping.
  void noteDictationStarted(const SessionRecord& record) override;
  void noteDictationStopped(const DictationJob& job, double audioSeconds) override;
  void noteDictationPasted(const SessionRecord& record, qint64 e2eMs);
  void noteDictationSettled(const SessionRecord& record, const QString& outcome,
                            const std::optional<QString>& reason) override;
  void logLatencyProfile(const DictationJob& job, double audioDurationSec, qint64 injectionMs, qint64 e2eMs);
  void sendSessionWithMeetingContext(const std::shared_ptr<SessionRecord>& record);

  void track(EventType event, QVariantMap properties = {});
  // A permission came or went: the key listener and the audio follow.
  void handlePermissionChange();
  void followMissingPermissions();

  std::unique_ptr<AudioInput> audioInput_;
  std::unique_ptr<KeyListener> keyListener_;
  std::unique_ptr<TextInjector> textInjector_;
  std::shared_ptr<WhisperBridge> whisperBridge_;
  std::unique_ptr<BatchBackendChooser> backendChooser_;
  UserSessionManager& sessionManager_;
  std::function<bool()> microphoneAuthorized_;
  std::function<bool()> accessibilityAuthorized_;
  std::function<void()> startPermissionPolling_;
  std::function<void()> stopPermissionPolling_;
  std::function<void()> requestAccessibilityPermission_;
  std::function<void()> meetingToggle_;
  std::function<std::optional<QString>()> meetingAppProvider_;
  std::unique_ptr<DictationSessionController> session_;

  bool wasAccessibilityAuthorized_ = false;
  std::optional<QDateTime> lastSessionEndedAt_;
  std::unique_ptr<PasteDoor> pasteDoor_;
  std::unique_ptr<DictationQueue> dictationQueue_;
  std::set<QUuid> jobsInSpeechToText_;
  DictationOverlapTracker overlapTracker_;
  std::optional<QString> lastTranscriptText_;
  // Finished texts not yet in the history: on their way to the paste.
  std::vector<std::shared_ptr<PipelineValues>> awaitingPaste_;
  EngineState engineState_ = EngineState::loading;
  ModelStatus modelStatus_ = ModelStatus::loading;
  AudioStatus audioStatus_ = AudioStatus::waiting;
  // One model load at a time; a request meanwhile runs after it when the
  // selected model is still not the loaded one.
  bool modelLoadInFlight_ = false;
  bool modelLoadAgain_ = false;
  DictationActivity dictationActivity_ = DictationActivity::idle;
  bool liveFinalizing_ = false;
  std::shared_ptr<ContinuousTranscriptionPanel> continuousPanel_;
  double continuousPauseThreshold_;
  int continuousSubsessionSuccessCount_ = 0;
  AppState publishedAppState_ = AppState::loading;
  QPointer<StatusItem> statusItem_;
  std::vector<std::unique_ptr<ObserverToken>> observers_;
  // Alive while the controller is; blocks queued from other threads check
  // it before touching the controller.
  std::shared_ptr<DictationApp*> alive_;
  bool shutDown_ = false;
  // Continuous capture, on its own queue; shared with the capture thread.
  std::shared_ptr<ContinuousChunker::Listener> chunkListener_;
  std::shared_ptr<ContinuousChunker> chunker_;
  TextPipeline pipeline_;
  const ContextConfig contextConfig_;
  std::shared_ptr<WorkspaceContext> workspaceContext_;
  std::shared_ptr<DictationIndicator> indicator_ = std::make_shared<DictationIndicator>();
  // Last: it forwards the signals above and goes first.
  std::unique_ptr<Dictation> facade_;
};
