// The controller's lifecycle: construction, start, engine initialisation,
// state publication, the hotkey and audio wiring, the tray item, shutdown.
#include "dictation/dictation_app.h"

#include "context/context_server.h"
#include "context/context_store.h"
#include "core/telemetry.h"
#include "account/user_session_manager.h"
#include "core/app_config.h"
#include "core/error_message_catalog.h"
#include "core/notification_names.h"
#include "core/remote_config.h"
#include "audio/audio_input.h"
#include "audio/audio_interruption_manager.h"
#include "audio/dictation_audio_clip.h"
#include "audio/dictation_capture_sink.h"
#include "dictation/batch_backend_chooser.h"
#include "dictation/continuous_chunker.h"
#include "dictation/continuous_dictation_config.h"
#include "dictation/continuous_transcription_panel.h"
#include "dictation/dictation.h"
#include "dictation/dictation_queue_stats.h"
#include "dictation/text_injector.h"
#include "dictation/workspace_context.h"
#include "dictation/dictation_job.h"
#include "keyboard/key_display_name.h"
#include "keyboard/key_listener.h"
#include "keyboard/paste_last_carbon_modifiers.h"
#include "keyboard/hotkey_settings.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/config/meet_mic_mode_rules.h"
#include "platform/base/bundle.h"
#include "platform/base/clock.h"
#include "platform/desktop/user_notifications.h"
#include "platform/base/main_queue.h"
#include "platform/base/notification_center.h"
#include "platform/desktop/status_item.h"
#include "recognition/model_manager.h"
#include "recognition/recognition_settings.h"
#include "recognition/whisper_bridge.h"

#include <QApplication>
#include <QIcon>

#include <cmath>

namespace {

// The first controller constructed. A second one does not replace it, and its destructor leaves
// the pointer alone, because just the controller registered here clears it. Not an owner.
DictationApp* sharedController = nullptr;

}  // namespace

// Built at the first call, which C++ makes thread-safe, so it can be used from any thread and
// before start().
const Log& DictationApp::log() {
  static const Log logger(QStringLiteral("main"));
  return logger;
}

// Later members use earlier ones: the session takes the audio input and the bridge, the chunker
// takes its listener, and the facade takes the controller itself. Members initialise in the order
// the class declares them, not in the order written here, so keep the two in step. The bridge is
// created when none is handed in. The permission callbacks may be empty, and the code that calls
// them checks for that.
DictationApp::DictationApp(Dependencies dependencies)
    : audioInput_(std::make_unique<AudioInput>()),
      keyListener_(std::make_unique<KeyListener>()),
      textInjector_(std::make_unique<TextInjector>()),
      whisperBridge_(dependencies.whisperBridge ? std::move(dependencies.whisperBridge) : WhisperBridge::create()),
      backendChooser_(std::make_unique<BatchBackendChooser>(whisperBridge_)),
      sessionManager_(UserSessionManager::shared()),
      microphoneAuthorized_(std::move(dependencies.isMicrophoneAuthorized)),
      accessibilityAuthorized_(std::move(dependencies.isAccessibilityAuthorized)),
      startPermissionPolling_(std::move(dependencies.startPermissionPolling)),
      stopPermissionPolling_(std::move(dependencies.stopPermissionPolling)),
      requestAccessibilityPermission_(std::move(dependencies.requestAccessibilityPermission)),
      session_(std::make_unique<DictationSessionController>(static_cast<DictationSessionController::Host&>(*this),
                                                            *audioInput_, whisperBridge_)),
      continuousPanel_(std::make_shared<ContinuousTranscriptionPanel>()),
      continuousPauseThreshold_(ContinuousDictationConfig::fastPauseThreshold),
      alive_(std::make_shared<DictationApp*>(this)),
      chunkListener_(makeChunkListener()),
      chunker_(std::make_shared<ContinuousChunker>(whisperBridge_, chunkListener_)),
      // Asked at each dictation, after the members below exist.
      pipeline_(TextPipeline::FileNameSources{[this] { return contextQuery(); },
                                              [this] { return anyEditorHostFocused(); }}),
      contextConfig_(dependencies.contextConfig.value_or(ContextConfig::defaults())),
      workspaceContext_(std::make_shared<WorkspaceContext>(contextConfig_)),
      facade_(std::make_unique<Dictation>(*this)) {
  if (!sharedController) sharedController = this;
  // The dictation microphone follows the meetings' microphone-mode rules,
  // read afresh at every start.
  AudioInput::setMicModeRulesProvider([] { return meetMicModeRules(MeetConfigStore::snapshot().recording); });
  // The listener asks at every event, so a revoke stops the hotkeys at once.
  if (accessibilityAuthorized_) keyListener_->isAccessibilityAuthorized = accessibilityAuthorized_;
}

// Cuts off what could still call in before the members go: the chunk polling, both audio callbacks
// and the job in the capture sink. Work already queued with a weak reference to alive_ finds
// nothing to lock once that member is destroyed, and so does nothing.
DictationApp::~DictationApp() {
  chunker_->cancelPolling();
  audioInput_->setOnAudioData({});
  audioInput_->setOnSessionDeviceDisconnected({});
  session_->captureSink()->setJob(nullptr);
  if (sharedController == this) sharedController = nullptr;
}

DictationApp* DictationApp::shared() { return sharedController; }

std::shared_ptr<ContextStore> DictationApp::contextStore() const { return workspaceContext_->store(); }

std::shared_ptr<ContextServer> DictationApp::contextServer() const { return workspaceContext_->server(); }

std::shared_ptr<ContextQuerying> DictationApp::contextQuery() const { return workspaceContext_->query(); }

bool DictationApp::anyEditorHostFocused() const { return workspaceContext_->store()->anyFocusedHost(); }

void DictationApp::startContextServerAsync() { WorkspaceContext::startServerAsync(workspaceContext_); }

// With no check supplied, the microphone counts as granted.
bool DictationApp::isMicrophoneAuthorized() const { return !microphoneAuthorized_ || microphoneAuthorized_(); }

// With no check supplied, the key listener's own view of its trust decides.
bool DictationApp::isAccessibilityAuthorized() const {
  return accessibilityAuthorized_ ? accessibilityAuthorized_() : keyListener_->isAccessibilityTrusted();
}

void DictationApp::setStatusItem(StatusItem* item) { statusItem_ = item; }

// Made at the first request and kept from then on, so the returned reference stays good as long as
// the controller does.
PasteDoor& DictationApp::pasteDoor() {
  if (!pasteDoor_) pasteDoor_ = std::make_unique<PasteDoor>(*textInjector_);
  return *pasteDoor_;
}

// Builds the queue at the first call and returns the same one afterwards. Its environment reaches
// the controller through a weak reference to alive_, so those callbacks answer harmlessly once the
// controller is gone.
DictationQueue& DictationApp::dictationQueue() {
  if (dictationQueue_) return *dictationQueue_;
  // Called to create pasteDoor_, which the queue's constructor is given by reference further down.
  pasteDoor();
  DictationQueue::Environment env;
  std::weak_ptr<DictationApp*> weak = alive_;
  env.config = [] { return DictationApp::queueConfig(); };
  // A held trigger counts just for the dictation it belongs to: while pre-roll is being captured,
  // or while a recording started by holding the hotkey runs. With the key down during a hands-free
  // or continuous recording and no pre-roll, the answer is false.
  env.isPushToTalkHeld = [weak] {
    auto alive = weak.lock();
    if (!alive) return false;
    DictationApp* self = *alive;
    const DictationSessionController& session = *self->session_;
    return self->keyListener_->isDictationTriggerHeld() &&
           (session.isPreRollCapturing() ||
            (session.isRecording() && session.triggerSource() == DictationTriggerSource::holdHotkey));
  };
  // Monotonic, so a change of the computer's clock does not disturb the time between two readings.
  // A count of 1500 becomes 1.5.
  env.now = [] { return static_cast<double>(Clock::shared().monotonicNow().count()) / 1000.0; };
  env.track = [weak](EventType event, const QVariantMap& properties) {
    if (auto alive = weak.lock()) Telemetry::trackEvent(event, properties);
  };
  // A job reported as stuck gives up its hold on the user's music here, so that the hold does not
  // last as long as the job does.
  env.onStuck = [](const std::shared_ptr<DictationJob>& job) {
    if (job) AudioInterruptionManager::shared().release(job->musicHold);
  };
  // The queue reaches whichever indicator is installed at the time.
  // The bridge may outlive the controller (tests share one).
  whisperBridge_->showError = [weak = std::weak_ptr<DictationApp*>(alive_)](const QString& message, double seconds) {
    if (auto alive = weak.lock()) (*alive)->indicator_->showError(message, seconds, true);
  };
  DictationQueue::Presenter presenter{[this](bool enabled) { indicator_->setChipEnabled(enabled); },
                                      [this] { return indicator_->heldFailureCount(); }};
  dictationQueue_ = std::make_unique<DictationQueue>(*pasteDoor_, std::move(presenter), std::move(env));
  return *dictationQueue_;
}

// Resolves the settings afresh from the remote configuration at each call, and as a side effect
// mirrors the enabled flag into the queue statistics. Some callers want just that side effect and
// drop the result.
DictationQueueConfig DictationApp::queueConfig() {
  const RemoteConfig& remote = RemoteConfig::shared();
  DictationQueueConfig config = DictationQueueConfig::resolve(
      remote.flag(DictationQueueConfig::flagKey),
      [&remote](const QString& key) { return remote.settingInt(key); },
      [&remote](const QString& key) { return remote.settingString(key); });
  DictationQueueStats::mirrorEnabled(config.enabled);
  return config;
}

// Wires the controller up and begins loading the engine. It returns before the load is finished;
// the outcome shows later through the app state. Without the microphone permission just the model
// is loaded, and the audio follows from handlePermissionChange() after the grant.
void DictationApp::start() {
  log().notice(QStringLiteral("🎤 Voice Dictation App Starting..."));
  KeyListener::migrateKeyDescriptions();
  // Remembered so that handlePermissionChange() can tell a revoked permission from one that was
  // not there to begin with.
  wasAccessibilityAuthorized_ = isAccessibilityAuthorized();
  followMissingPermissions();
  NotificationCenter& center = NotificationCenter::defaultCenter();
  {
    // The QPointer turns null with the controller, so a notification delivered late does nothing.
    // The tokens in observers_ are dropped in shutdown().
    QPointer<DictationApp> self(this);
    observers_.push_back(std::make_unique<ObserverToken>(
        center, center.addObserver(NotificationName::permissionStateChanged, NotificationCenter::Delivery::MainQueue,
                                   [self](const Notification&) {
                                     if (self) self->handlePermissionChange();
                                   })));
  }
  setupKeyListenerCallbacks();
  setupAudioCallback();
  // Comes after both setup calls, so the first key event finds its callbacks, and the recording it
  // may start finds the audio callback, already in place.
  keyListener_->ensureRunning();
  WhisperBridge::applyPersistedHotwords();
  DictationQueueStats::reportLostOnQuitIfAny(
      [weak = std::weak_ptr<DictationApp*>(alive_)](EventType event, const QVariantMap& properties) {
        if (auto alive = weak.lock()) Telemetry::trackEvent(event, properties);
      });
  // Called for its mirroring of the enabled flag; the observer added below repeats it whenever the
  // remote configuration changes.
  queueConfig();
  startContextServerAsync();
  // Workspaces that editors report from now on are indexed for file names
  // right away, not inside the first dictation after them.
  if (auto fileNames = std::dynamic_pointer_cast<FileNameCorrectionStage>(
          pipeline_.stage(TextPipeline::Slot::fileNameCorrection))) {
    fileNames->prepare();
  }
  TextPipeline::warmUpRuleEngines();
  observers_.push_back(std::make_unique<ObserverToken>(
      center, center.addObserver(NotificationName::remoteConfigUpdated, NotificationCenter::Delivery::MainQueue,
                                 [](const Notification&) { DictationApp::queueConfig(); })));
  {
    QPointer<DictationApp> self(this);
    connect(&ModelManager::shared(), &ModelManager::modelDownloaded, this,
            [self](const QString& modelId) {
              if (self) self->handleModelDownloaded(modelId);
            });
    connect(&RecognitionSettings::shared(), &RecognitionSettings::cloudWhisperEnabledChanged, this,
            [self] {
              if (self) self->handleEngineChoiceChanged();
            });
  }
  log().notice(QStringLiteral("🚀 Dictation app setup complete. Waiting for initialization..."));

  QPointer<DictationApp> self(this);
  if (isMicrophoneAuthorized()) {
    log().notice(QStringLiteral("🔄 Initializing AI model and audio system..."));
    initializeModelAndAudio(self);
  } else {
    log().notice(QStringLiteral("🔄 Initializing AI model only (mic permission not yet granted)..."));
    initializeModelOnly(self);
  }
}

namespace {

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

// Loads the model, or loads it again with `reload`, and records the outcome in modelStatus_. The
// controller may be destroyed during a wait, so everything goes through `self`, which is checked
// again after the wait. The result tells whether a model is loaded, and is returned even when the
// controller has gone.
QCoro::Task<bool> DictationApp::loadModel(QPointer<DictationApp> self, bool reload) {
  if (!self) co_return false;
  self->modelLoadInFlight_ = true;
  self->modelStatus_ = ModelStatus::loading;
  self->updateEngineState();
  // An own reference keeps the bridge alive through the wait, even if the controller is destroyed
  // meanwhile.
  std::shared_ptr<WhisperBridge> bridge = self->whisperBridge_;
  bool loaded = false;
  if (reload) {
    loaded = co_await bridge->reinitialize();
  } else {
    loaded = co_await bridge->initialize();
  }
  if (!self) co_return loaded;
  // A missing file is no failure: none ships, and a download brings one.
  self->modelStatus_ = loaded                       ? ModelStatus::loaded
                       : WhisperBridge::hasModelFile() ? ModelStatus::failed
                                                       : ModelStatus::missing;
  if (self->modelStatus_ == ModelStatus::missing) {
    log().notice(QStringLiteral("No on-device speech model on this computer yet (cloud engine chosen: %1)")
                     .arg(boolText(!self->needsLocalModel())));
  }
  // Cleared before the check for a repeated request below: with the flag still set,
  // reinitializeModel() would only note the request again instead of starting the load.
  self->modelLoadInFlight_ = false;
  self->updateEngineState();
  if (self->modelLoadAgain_) {
    self->modelLoadAgain_ = false;
    // A request that came in during this load is repeated just when the selected file is not the
    // one now loaded. If the load already picked up the new file, there is nothing left to do.
    if (self->selectedModelDiffersFromLoaded()) self->reinitializeModel();
  }
  co_return loaded;
}

// Used at start when the microphone is already permitted. The model and the audio report their
// states separately, and the engine state is derived from both.
QCoro::Task<> DictationApp::initializeModelAndAudio(QPointer<DictationApp> self) {
  if (!self) co_return;
  self->audioStatus_ = AudioStatus::loading;
  // Both start at once; the model load runs on its own queue meanwhile.
  QCoro::Task<bool> model = loadModel(self, false);
  const bool audioReady = co_await self->audioInput_->initialize();
  // `self` is not touched between the two waits, since the controller may have gone during the
  // first one. The check below covers both.
  const bool modelReady = co_await std::move(model);
  if (!self) co_return;
  Telemetry::trackEvent(EventType::modelInitAttempt,
                                   {{"model_ready", modelReady}, {"audio_ready", audioReady}});
  self->audioStatus_ = audioReady ? AudioStatus::ready : AudioStatus::failed;
  self->updateEngineState();
  if (modelReady && audioReady) {
    log().notice(QStringLiteral("✅ Both model and audio initialized successfully"));
  } else if (self->engineState_ == EngineState::ready) {
    // Reached with the model missing or failed while the cloud engine is chosen, because
    // deriveEngineState() then looks at the audio alone.
    log().notice(QStringLiteral("✅ Audio initialized; cloud recognition runs without an on-device model"));
  } else {
    log().error(QStringLiteral("❌ Initialization failed (model: %1, audio: %2)")
                    .arg(boolText(modelReady), boolText(audioReady)));
  }
}

// Leaves audioStatus_ as it is, so a loaded model does not pass for a working microphone.
// initializeAudio() supplies the other half once the permission is there.
QCoro::Task<> DictationApp::initializeModelOnly(QPointer<DictationApp> self) {
  if (!self) co_return;
  const bool modelReady = co_await loadModel(self, false);
  if (!self) co_return;
  Telemetry::trackEvent(
      EventType::modelInitAttempt,
      {{"model_ready", modelReady}, {"audio_ready", false}, {"reason", QStringLiteral("mic_permission_pending")}});
  if (modelReady) {
    log().notice(QStringLiteral("✅ Model initialized (waiting for mic permission for audio)"));
  } else {
    log().error(QStringLiteral("❌ Model initialization failed"));
  }
}

// May be called repeatedly: it returns while the audio is loading or when the app is ready. After
// a failed attempt the audio status is failed and the app state initializationFailed, so neither
// test stops it and the audio is tried again.
void DictationApp::initializeAudioIfNeeded() {
  if (!isMicrophoneAuthorized()) {
    log().debug(QStringLiteral("⏳ initializeAudioIfNeeded called but mic not authorized"));
    return;
  }
  if (currentAppState() == AppState::ready || audioStatus_ == AudioStatus::loading) {
    log().debug(QStringLiteral("✅ Audio already initialized"));
    return;
  }
  log().notice(QStringLiteral("🔄 Initializing audio after mic permission granted..."));
  initializeAudio(QPointer<DictationApp>(this));
}

QCoro::Task<> DictationApp::initializeAudio(QPointer<DictationApp> self) {
  if (!self) co_return;
  // Set before the wait, so a second initializeAudioIfNeeded() during it sees a load in progress
  // and returns.
  self->audioStatus_ = AudioStatus::loading;
  const bool ready = co_await self->audioInput_->initialize();
  if (!self) co_return;
  if (ready) {
    log().notice(QStringLiteral("✅ Audio initialized successfully"));
  } else {
    log().error(QStringLiteral("❌ Audio initialization failed"));
  }
  // The model keeps its own state: audio alone never makes the engine ready.
  self->audioStatus_ = ready ? AudioStatus::ready : AudioStatus::failed;
  self->updateEngineState();
}

// Allows one load at a time. A request made during a load is only noted in modelLoadAgain_, and
// loadModel() looks at it when it finishes. Three requests during one load thus lead to one
// further load at most, not three.
void DictationApp::reinitializeModel() {
  log().notice(QStringLiteral("🔄 Reinitializing model after download..."));
  if (modelLoadInFlight_) {
    modelLoadAgain_ = true;
    return;
  }
  runReinitializeModel(QPointer<DictationApp>(this));
}

// Marks the load as in flight before waiting for speech-to-text to finish, so requests arriving
// during that wait are noted and do not start a second load. With on-device recognition chosen,
// the engine also reads as loading from here on.
QCoro::Task<> DictationApp::runReinitializeModel(QPointer<DictationApp> self) {
  if (!self) co_return;
  self->modelLoadInFlight_ = true;
  self->modelStatus_ = ModelStatus::loading;
  self->updateEngineState();
  // The bridge is shared with the dictations, so the model is not exchanged while one of them is
  // still in speech-to-text.
  co_await self->waitForSpeechToTextIdle();
  if (!self) co_return;
  const bool ok = co_await loadModel(self, true);
  if (!self) co_return;
  if (ok) {
    log().notice(QStringLiteral("✅ Model reinitialized successfully"));
  } else {
    log().error(QStringLiteral("❌ Model reinitialization failed"));
  }
}

// Read from the settings at each call and not cached, so a change of engine counts at the next
// updateEngineState().
bool DictationApp::needsLocalModel() const { return !RecognitionSettings::cloudWhisperEnabled(); }

// Failures are tested before loading, so a failed microphone shows at once even while the model is
// still being read. A missing model counts as loading, not as a failure. With the audio ready and
// the model missing, the cloud engine gives ready and the on-device engine gives loading.
DictationApp::EngineState DictationApp::deriveEngineState(ModelStatus model, AudioStatus audio, bool needsLocalModel) {
  if (audio == AudioStatus::failed) return EngineState::initializationFailed;
  if (needsLocalModel && model == ModelStatus::failed) return EngineState::initializationFailed;
  if (audio != AudioStatus::ready) return EngineState::loading;
  if (needsLocalModel && model != ModelStatus::loaded) return EngineState::loading;
  return EngineState::ready;
}

// Has to follow a change of the model status, the audio status or the engine choice, because
// engineState_ is a stored result that the other methods read without deriving it again.
void DictationApp::updateEngineState() {
  engineState_ = deriveEngineState(modelStatus_, audioStatus_, needsLocalModel());
  publishAppStateIfChanged();
}

// When no model path can be resolved the answer is false, so there is no reload without a file to
// load.
bool DictationApp::selectedModelDiffersFromLoaded() const {
  const std::optional<QString> selected = ModelManager::resolveModelPath();
  return selected && selected != whisperBridge_->loadedModelPath();
}

// A download of a model other than the selected one is ignored. The selected one is loaded unless
// that very file is already in use; after a missing or failed model it is loaded whatever the
// paths say.
void DictationApp::handleModelDownloaded(const QString& modelId) {
  if (shutDown_ || modelId != ModelManager::readSelectedModelId()) return;
  if (modelStatus_ == ModelStatus::loaded && !selectedModelDiffersFromLoaded()) return;
  log().notice(QStringLiteral("Speech model %1 arrived; loading it").arg(modelId));
  reinitializeModel();
}

void DictationApp::handleEngineChoiceChanged() {
  if (shutDown_) return;
  // This alone can make the engine ready: after a switch to the cloud engine, a missing model no
  // longer counts and working audio is enough.
  updateEngineState();
  // On-device chosen with a model on disk that is not loaded (it arrived
  // while the cloud engine was chosen, or failed before): load it now.
  if (needsLocalModel() && modelStatus_ != ModelStatus::loaded && !modelLoadInFlight_ &&
      WhisperBridge::hasModelFile()) {
    reinitializeModel();
  }
}

// Gives the reason code for an engine that is not ready; it does not test for readiness itself.
// Failed audio is named first, and the model's state matters just when on-device recognition is
// chosen. What remains, audio that is still loading included, is reported as model_loading.
QString DictationApp::engineNotReadyReason() const {
  if (audioStatus_ == AudioStatus::failed) return QStringLiteral("no_microphone");
  if (needsLocalModel()) {
    switch (modelStatus_) {
      case ModelStatus::failed: return QStringLiteral("engine_failed");
      case ModelStatus::missing: return QStringLiteral("model_not_ready");
      case ModelStatus::loading:
      case ModelStatus::loaded: break;
    }
  }
  return QStringLiteral("model_loading");
}

// A given `shownNote` means the user has already been told, so nothing more is shown and the note
// becomes the message of the signal. Otherwise the catalogue's text for the reason is shown. The
// signal goes out either way, even if no display worked.
void DictationApp::refuseStart(const QString& reason, const std::optional<QString>& shownNote) {
  const QString message = shownNote.value_or(ErrorMessageCatalog::shared().message(reason));
  // Where the user is looking: the capsule, else the desktop's notification.
  if (!shownNote && !indicator_->showRefusal(message)) {
    if (!UserNotifications::show(QStringLiteral("Dictation did not start"), message)) {
      log().error(QStringLiteral("A refused dictation (%1) could not be shown").arg(reason));
    }
  }
  Q_EMIT startRefused(reason, message);
}

// The engine outranks the activity: a recording that is still running while the engine reads as
// loading is published as loading. The activity decides just when the engine is ready.
AppState DictationApp::deriveAppState(EngineState engine, DictationActivity activity) {
  switch (engine) {
    case EngineState::loading: return AppState::loading;
    case EngineState::initializationFailed: return AppState::initializationFailed;
    case EngineState::ready: break;
  }
  switch (activity) {
    case DictationActivity::idle: return AppState::ready;
    case DictationActivity::recording: return AppState::recording;
    case DictationActivity::processing: return AppState::processing;
  }
  // For a value outside the cases above.
  return AppState::ready;
}

AppState DictationApp::currentAppState() const { return deriveAppState(engineState_, dictationActivity_); }

// Compares with the state last published, so callers may call it after any change and repeated
// calls stay silent. The notification and the signal go out later on the main queue, after the
// caller has finished its own changes. They carry the state of this moment, and currentAppState()
// may already have moved on when they arrive.
void DictationApp::publishAppStateIfChanged() {
  const AppState state = currentAppState();
  if (state == publishedAppState_) return;
  publishedAppState_ = state;
  updateStatusBar();
  QPointer<DictationApp> self(this);
  MainQueue::async([self, state] {
    NotificationCenter::defaultCenter().post(NotificationName::dictationAppStateChanged);
    if (self) Q_EMIT self->appStateChanged(state);
  });
}

// Recording comes before processing: when a new dictation starts while an earlier one is still in
// speech-to-text, the activity is recording, and it falls back to processing when the new
// recording ends. Call it after changing what it reads, because dictationActivity_ is a stored
// result.
void DictationApp::refreshActivity() {
  if (session_->isRecording()) {
    dictationActivity_ = DictationActivity::recording;
  } else if (!jobsInSpeechToText_.empty() || liveFinalizing_) {
    dictationActivity_ = DictationActivity::processing;
  } else {
    dictationActivity_ = DictationActivity::idle;
  }
  publishAppStateIfChanged();
}

// Works from its arguments alone. The engine state is looked at first, then the activity, and
// missing permissions are mentioned just when the app is ready and idle. The first value of the
// result chooses the icon; when it is false, the title is shown instead. With both permissions
// missing the tooltip names "Microphone and Accessibility".
DictationApp::StatusPresentation DictationApp::statusPresentation(EngineState engine, DictationActivity activity,
                                                                  bool microphone, bool accessibility,
                                                                  const QString& pushToTalkKey) {
  switch (engine) {
    case EngineState::loading:
      return {false, QStringLiteral("🔄"), QStringLiteral("Loading AI model and audio system... Please wait")};
    case EngineState::initializationFailed:
      return {false, QStringLiteral("❌"), QStringLiteral("Zoved - Initialization failed. Please restart the app.")};
    case EngineState::ready: break;
  }
  switch (activity) {
    case DictationActivity::recording:
      return {true, {}, QStringLiteral("Listening... Release %1 when done").arg(pushToTalkKey)};
    case DictationActivity::processing: return {true, {}, QStringLiteral("Processing speech...")};
    case DictationActivity::idle: break;
  }
  if (microphone && accessibility) {
    return {true, {}, QStringLiteral("Zoved - Ready to dictate! Hold %1 key").arg(pushToTalkKey)};
  }
  QStringList missing;
  if (!microphone) missing << QStringLiteral("Microphone");
  if (!accessibility) missing << QStringLiteral("Accessibility");
  return {true, {}, QStringLiteral("Zoved - Please enable ") + missing.join(QStringLiteral(" and ")) +
                        QStringLiteral(" permissions to dictate")};
}

// The texts are worked out now and applied on the main queue. The tray item is not owned here, so
// a QPointer guards against its being destroyed in between.
void DictationApp::updateStatusBar() {
  const StatusPresentation shown =
      statusPresentation(engineState_, dictationActivity_, isMicrophoneAuthorized(), isAccessibilityAuthorized(),
                         KeyDisplayName::pushToTalkKeyName());
  QPointer<StatusItem> item = statusItem_;
  MainQueue::async([item, shown] {
    if (!item) return;
    if (shown.image) {
      const std::optional<QString> path = Bundle::main().pathForResource(QStringLiteral("statusbar"), QStringLiteral("png"));
      if (path) {
        item->setImage(QIcon(*path));
        // Removes the emoji that an earlier loading or failed state may have left beside the icon.
        item->setTitle({});
      } else {
        // Without the icon file a title stands in, so that the tray item is not left blank.
        item->setImage({});
        item->setTitle(QStringLiteral("🎤"));
      }
    } else {
      item->setImage({});
      item->setTitle(shown.title);
    }
    item->setToolTip(shown.toolTip);
  });
}

void DictationApp::setupKeyListenerCallbacks() {
  // The hotkeys are one more user of the facade.
  QPointer<Dictation> dictation(facade_.get());
  // The callbacks hold a QPointer, so a key event that arrives after the facade is gone does
  // nothing.
  keyListener_->onFnKeyPressed = [dictation] {
    if (dictation) dictation->pressPushToTalk();
  };
  keyListener_->onFnKeyReleased = [dictation] {
    if (dictation) dictation->releasePushToTalk();
  };
  keyListener_->onStickyTriggered = [dictation] {
    if (dictation) dictation->toggleHandsFree();
  };
  keyListener_->onContinuousTriggered = [dictation] {
    if (dictation) dictation->toggleContinuous();
  };
  keyListener_->onEscapePressed = [dictation] {
    if (dictation) dictation->cancel();
  };
  // Read at each press, so a toggle set after start counts.
  QPointer<DictationApp> controller(this);
  keyListener_->onMeetingToggle = [controller] {
    if (controller && controller->meetingToggle_) controller->meetingToggle_();
  };
  keyListener_->onPasteLastTranscriptTriggered = [dictation] {
    if (!dictation) return;
    dictation->pasteLatestTranscript(QStringLiteral("shortcut"), [](PasteLatestTranscriptOutcome outcome) {
      // Beeps when there is nothing to paste; the other outcomes make no sound here.
      if (outcome == PasteLatestTranscriptOutcome::noTranscripts) QApplication::beep();
    });
  };
  QPointer<DictationApp> self(this);
  registerPasteLastShortcut();
  NotificationCenter& center = NotificationCenter::defaultCenter();
  observers_.push_back(std::make_unique<ObserverToken>(
      center, center.addObserver(NotificationName::pasteLastTranscriptShortcutDidChange,
                                 NotificationCenter::Delivery::MainQueue, [self](const Notification&) {
                                   if (self) self->registerPasteLastShortcut();
                                 })));
}

void DictationApp::setMeetingToggle(std::function<void()> toggle) { meetingToggle_ = std::move(toggle); }

void DictationApp::setMeetingAppProvider(std::function<std::optional<QString>()> provider) {
  meetingAppProvider_ = std::move(provider);
}

// Runs at setup and again whenever the shortcut's setting changes. A shortcut that is switched off
// is cleared from the listener, so the old combination does not go on working.
void DictationApp::registerPasteLastShortcut() {
  const PasteLastShortcut shortcut = HotkeySettings::pasteLastShortcut();
  if (!shortcut.enabled) {
    keyListener_->clearPasteLastShortcut();
    return;
  }
  const std::uint32_t carbon = shortcut.carbonModifiers;
  std::uint64_t flags = 0;
  // Translates each stored modifier bit into the listener's bit for the same key. The bits are
  // independent and simply add up: shift with control gives 0x20000 | 0x40000 = 0x60000.
  if (carbon & PasteLastCarbonModifiers::shift) flags |= 0x20000;
  if (carbon & PasteLastCarbonModifiers::command) flags |= 0x100000;
  if (carbon & PasteLastCarbonModifiers::option) flags |= 0x80000;
  if (carbon & PasteLastCarbonModifiers::control) flags |= 0x40000;
  keyListener_->updatePasteLastShortcut(shortcut.keyCode, flags);
}

// The audio callback shares ownership of the capture state, the sink and the chunker, and holds
// the controller weakly. A buffer that arrives while the controller is being destroyed therefore
// still finds the objects it writes to.
void DictationApp::setupAudioCallback() {
  std::shared_ptr<CaptureState> capture = session_->captureState();
  std::shared_ptr<DictationCaptureSink> sink = session_->captureSink();
  std::shared_ptr<ContinuousChunker> chunker = chunker_;
  std::weak_ptr<DictationApp*> weak = alive_;
  audioInput_->setOnAudioData([capture, sink, chunker, weak](std::span<const float> samples) {
    handleCapturedBuffer(*capture, *sink, *chunker, weak, samples.data(), samples.size());
  });
  QPointer<DictationApp> self(this);
  audioInput_->setOnSessionDeviceDisconnected([self] {
    if (self) self->abortDictationDueToMicDisconnect();
  });
}

// Feeds samples through the same path as the audio callback.
void DictationApp::handleAudioBuffer(const float* samples, std::size_t count) {
  handleCapturedBuffer(*session_->captureState(), *session_->captureSink(), *chunker_, alive_, samples, count);
}

// Works on the objects handed to it and reaches the controller solely through the main queue, so
// it can run on the thread that delivers the audio. It measures the level, stores the samples in
// the chunk buffer or the job's clip, and passes the level on.
void DictationApp::handleCapturedBuffer(const CaptureState& capture, const DictationCaptureSink& sink,
                                        ContinuousChunker& chunker,
                                        const std::weak_ptr<DictationApp*>& weak, const float* samples,
                                        std::size_t count) {
  // A buffer that arrives outside a recording and its pre-roll is dropped before any work is done
  // on it.
  if (!capture.isRecording.load() && !capture.isPreRollCapturing.load()) return;
  double sumOfSquares = 0;
  for (std::size_t i = 0; i < count; ++i) sumOfSquares += static_cast<double>(samples[i]) * samples[i];
  // The root mean square of the buffer: samples of 0.3 and -0.3 give a sum of 0.18, a mean of 0.09
  // and a level of 0.3. An empty buffer has the level 0, which avoids dividing by zero.
  const float rms = count == 0 ? 0.0F : static_cast<float>(std::sqrt(sumOfSquares / static_cast<double>(count)));
  if (capture.isRecording.load() && capture.triggerSource.load() == DictationTriggerSource::continuous) {
    // Continuous audio goes to the chunk buffer, not the job's clip.
    chunker.append(samples, count, rms, Clock::shared().now());
    postAudioLevel(weak, rms);
    return;
  }
  // This reference keeps the job alive to the end of the call, even if the sink is given another
  // job or none meanwhile.
  std::shared_ptr<DictationJob> job = sink.job();
  if (job && job->audio) job->audio->append(samples, count);
  if (rms > voiceLevelThreshold) {
    // The samples are turned into seconds of voice: at a rate of 16000, a buffer of 1600 samples
    // adds 0.1. The whole buffer counts once its level is above the threshold.
    if (job) job->addVoice(static_cast<double>(count) / DictationAudioClip::sampleRate);
    MainQueue::async([weak] {
      // The session is touched on the main queue only, so the time noted is that of the queue's
      // turn and slightly later than the sound.
      if (auto alive = weak.lock()) (*alive)->session_->noteVoice(Clock::shared().now());
    });
  }
  postAudioLevel(weak, rms);
}

// The notification goes out even when the controller has gone in the meantime; the signal needs it
// alive.
void DictationApp::postAudioLevel(const std::weak_ptr<DictationApp*>& weak, float rms) {
  MainQueue::async([weak, rms] {
    NotificationCenter::defaultCenter().post(NotificationName::audioLevelUpdated, nullptr, {{"rms", rms}});
    if (auto alive = weak.lock()) Q_EMIT (*alive)->audioLevelChanged(rms);
  });
}

void DictationApp::handlePushToTalkPressed() { session_->pressPushToTalk(); }

void DictationApp::handlePushToTalkReleased() { session_->releasePushToTalk(); }

void DictationApp::toggleHandsFreeDictation() { session_->toggleHandsFree(); }

void DictationApp::toggleContinuousDictation() { session_->toggleContinuous(); }

void DictationApp::handleEscapePressed() { session_->pressEscape(); }

// Reads both permissions again, whichever of them changed. Without accessibility the hotkeys are
// stopped; with it the listener is started, or found already running.
void DictationApp::handlePermissionChange() {
  if (shutDown_) return;
  const bool accessibility = isAccessibilityAuthorized();
  if (accessibility) {
    keyListener_->ensureRunning();
  } else {
    keyListener_->stopListening();
    // With the listener stopped, the key release that would have ended this recording no longer
    // arrives, so it is ended here.
    if (isRecording()) session_->stop();
    // The user is asked again just at the moment of the revoke. Further notifications while the
    // permission is still missing find the remembered value false and do not ask.
    if (wasAccessibilityAuthorized_) {
      log().error(QStringLiteral("Accessibility permission revoked while app was running"));
      if (requestAccessibilityPermission_) requestAccessibilityPermission_();
    }
  }
  // Has to come after the comparison above, which needs the previous value.
  wasAccessibilityAuthorized_ = accessibility;
  if (isMicrophoneAuthorized()) initializeAudioIfNeeded();
  followMissingPermissions();
}

// The permissions are re-read on a timer only while one is missing, to
// notice the grant; with both there, an idle program wakes for nothing. A
// display or sound server lost later shows itself to the key tap and the
// capture, which report it.
void DictationApp::followMissingPermissions() {
  if (shutDown_) return;
  const bool missing = !isMicrophoneAuthorized() || !isAccessibilityAuthorized();
  // Runs again at each permission change while something is missing, so the callback has to accept
  // being called when polling is already on. The same holds for stopping.
  if (missing && startPermissionPolling_) startPermissionPolling_();
  if (!missing && stopPermissionPolling_) stopPermissionPolling_();
}

// A null argument installs a plain DictationIndicator, so indicator_ can be used everywhere
// without a null check.
void DictationApp::setIndicator(std::shared_ptr<DictationIndicator> indicator) {
  indicator_ = indicator ? std::move(indicator) : std::make_shared<DictationIndicator>();
}

void DictationApp::handleApplicationTerminated(const QString& bundleIdentifier) {
  session_->handleApplicationTerminated(bundleIdentifier);
}

// Takes effect once; later calls return at the top. The order matters: the session ends first,
// then its unfinished work is kept, and after that the listener, the audio and the bridge are
// closed.
void DictationApp::shutdown() {
  if (shutDown_) return;
  // Set before the rest, so the handlers for permissions, downloads and the engine choice return
  // at once if they run from here on.
  shutDown_ = true;
  log().notice(QStringLiteral("🔄 Shutting down dictation app..."));
  // Before the stop below, whose transcription would give its hold back
  // only after we are gone.
  AudioInterruptionManager::shared().releaseAll();
  session_->shutdown();
  // Comes after the session's own shutdown, so that work which the session leaves unsettled in the
  // queue is kept too.
  dictationQueue().persistUnsettledForNextLaunch();
  // Texts still on their way to a paste are kept, under the application
  // their dictation started in.
  for (const auto& values : std::vector(awaitingPaste_)) keepInHistory(values);
  // The loop above goes over a copy of awaitingPaste_, so it stays valid even if keepInHistory()
  // changes the list. From here on the sources of new work are closed.
  keyListener_->shutdown();
  audioInput_->shutdown();
  whisperBridge_->shutdown();
  if (stopPermissionPolling_) stopPermissionPolling_();
  session_->detachCapture();
  // Removes the notification observers, so no later notification reaches a controller that has
  // shut down.
  observers_.clear();
  indicator_->shutdown();
  Telemetry::trackEvent(EventType::appShutdown);
  log().notice(QStringLiteral("✅ Dictation app shutdown complete"));
}

void DictationApp::track(EventType event, QVariantMap properties) {
  Telemetry::trackEvent(event, std::move(properties));
}

// Wall-clock time in seconds with its fraction, so 1500 milliseconds become 1.5. Unlike the
// queue's monotonic time it can jump when the computer's clock is set, so it suits time stamps
// better than durations.
double DictationApp::absoluteNow() { return static_cast<double>(Clock::shared().now().toMSecsSinceEpoch()) / 1000.0; }
