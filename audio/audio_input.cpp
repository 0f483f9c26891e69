/*
 * Runs the microphone for one dictation at a time: a start resolves a source through the routing
 * manager, builds a capture unit for it, and that unit pushes sample blocks to the owner's
 * callback. Three threads of work meet here: the main thread starts and stops, the audio thread
 * delivers blocks, and the hardware queue handles device changes. They share one State object, and
 * the installed callbacks hold it weakly, so they do nothing once it is gone. Losing the locked
 * source only notifies the owner; the capture itself is ended by the calls made on the main
 * thread.
 */
#include "audio/audio_input.h"

#include "audio/hal_mic_capture.h"
#include "audio/microphone_routing_manager.h"
#include "audio/voice_processed_mic_capture.h"
#include "core/diagnostics_log.h"
#include "core/event_type.h"
#include "core/notification_names.h"
#include "core/telemetry.h"
#include "platform/base/log.h"
#include "platform/base/main_queue.h"
#include "platform/base/notification_center.h"
#include "platform/base/serial_queue.h"
#include "platform/pulse/audio_devices.h"

#include <qcoro/qcorofuture.h>

#include <mutex>

namespace {

const Log& audioLog() {
  static const Log log(QStringLiteral("audio"));
  return log;
}

void track(EventType event, const QVariantMap& properties) {
  Telemetry::trackEvent(event, properties);
}

// The device-change handler runs on the hardware queue, so the post is moved to the main thread,
// where observers of the routing state then run.
void postRoutingStateChange() {
  MainQueue::async([] { NotificationCenter::defaultCenter().post(NotificationName::microphoneRoutingStateDidChange); });
}

struct MicModeRulesSource {
  std::mutex mutex;
  std::function<MeetMicModeRules()> provider;
};

// One source for the whole process, shared by every AudioInput and created on first use, so a
// provider can be set before an input exists.
MicModeRulesSource& micModeRulesSource() {
  static MicModeRulesSource source;
  return source;
}

// Copies the provider under the lock and calls it after the lock is released. The mutex is not
// recursive, so a provider that replaced itself while running would otherwise deadlock.
MeetMicModeRules currentMicModeRules() {
  std::function<MeetMicModeRules()> provider;
  {
    std::lock_guard lock(micModeRulesSource().mutex);
    provider = micModeRulesSource().provider;
  }
  return provider ? provider() : MeetMicModeRules{};
}

}  // namespace

// What the audio thread and the hardware queue read besides the main thread.
struct AudioInput::State {
  mutable std::mutex mutex;
  // Becomes true before a source is resolved, so for a short time a session is recording with no
  // locked source. The device-change handler treats that moment as idle.
  bool isRecording = false;
  std::optional<QString> sessionLockedUID;
  // The server tells of one unplugging in several events: the session
  // hears of its loss once.
  bool sessionLossReported = false;
  // Copied out under the mutex and run later from the main queue, so the callback is free to call
  // back into AudioInput.
  std::function<void()> onSessionDeviceDisconnected;

  // Taken on the audio thread for each block; never held around stop().
  std::mutex audioMutex;
  // Guarded by audioMutex, not by mutex, so a block being delivered does not hold up queries about
  // the session.
  AudioDataCallback onAudioData;
};

AudioInput::AudioInput()
    : state_(std::make_shared<State>()),
      capture_(std::make_unique<HALMicCapture>()),
      hardwareQueue_(std::make_unique<SerialQueue>(QStringLiteral("zoved.audio.input.hardware"))) {
  setupHardwareListeners();
}

// The order matters: the listener holds a plain pointer to the queue, so it is taken out before
// the queue is destroyed.
AudioInput::~AudioInput() {
  removeHardwareListeners();
  capture_->disposeUnit();
  // Finishes queued device changes before the queue goes.
  hardwareQueue_.reset();
}

// PulseAudio reports new, removed and changed sources and a new default
// source through one subscription, so one listener stands for both the
// device list and the default input.
void AudioInput::setupHardwareListeners() {
  if (listenersInstalled_) return;
  std::weak_ptr<State> weak = state_;
  // Captured as a plain pointer, which is valid only as long as hardwareQueue_ lives; the
  // destructor keeps to this by removing the listener first.
  SerialQueue* queue = hardwareQueue_.get();
  // Runs on the main thread; the routing work goes to the queue so that
  // neither PulseAudio's thread nor the main thread waits on it.
  AudioDevices::shared().setOnDevicesChanged([weak, queue] {
    auto state = weak.lock();
    if (!state) return;
    // The queued job holds the state strongly, so a change already queued can finish even while
    // the AudioInput is being destroyed. The handler is static for the same reason: it works on
    // the state and never on `this`.
    queue->async([state] { handleHardwareDevicesChanged(state); });
  });
  listenersInstalled_ = true;
  audioLog().debug(QString::fromUtf8("✅ Hardware device list listener added"));
  audioLog().debug(QString::fromUtf8("✅ Default input device listener added"));
}

void AudioInput::removeHardwareListeners() {
  if (!listenersInstalled_) return;
  AudioDevices::shared().setOnDevicesChanged({});
  listenersInstalled_ = false;
}

// The refresh runs on the hardware queue, in turn with device changes, and the caller's thread is
// free while it does. The result is true on every path, so it tells only that the refresh has
// finished.
QCoro::Task<bool> AudioInput::initialize() {
  audioLog().info(QString::fromUtf8("🎤 [audio.input] initialize() — refreshing mic routing device list"));
  QFuture<void> refreshed =
      hardwareQueue_->submit([] { MicrophoneRoutingManager::shared().refreshDeviceListQuietly(); });
  co_await refreshed;
  // Posted from here, on the main thread; `this` is not touched again.
  NotificationCenter::defaultCenter().post(NotificationName::microphoneRoutingStateDidChange);
  co_return true;
}

void AudioInput::setOnAudioData(AudioDataCallback callback) {
  // Waits for a block that is being delivered, so the former callback does not run again once this
  // returns. A data callback must not call this itself: it already runs under audioMutex and would
  // deadlock.
  std::lock_guard lock(state_->audioMutex);
  state_->onAudioData = std::move(callback);
}

void AudioInput::setOnSessionDeviceDisconnected(std::function<void()> callback) {
  std::lock_guard lock(state_->mutex);
  state_->onSessionDeviceDisconnected = std::move(callback);
}

bool AudioInput::isRecording() const {
  std::lock_guard lock(state_->mutex);
  return state_->isRecording;
}

std::optional<QString> AudioInput::sessionLockedUID() const {
  std::lock_guard lock(state_->mutex);
  return state_->sessionLockedUID;
}

void AudioInput::setMicModeRulesProvider(std::function<MeetMicModeRules()> provider) {
  std::lock_guard lock(micModeRulesSource().mutex);
  micModeRulesSource().provider = std::move(provider);
}

std::optional<QString> AudioInput::currentInputDeviceName() {
  return MicrophoneRoutingManager::shared().resolvedDeviceDisplayName();
}

void AudioInput::startRecording() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->isRecording) return;
    // Claimed before the slow work begins, so a second start returns early. Each failure path in
    // startRecordingInternal() has to set it back to false, or later starts would do nothing.
    state_->isRecording = true;
  }
  startRecordingInternal();
}

// Tries the source with the mode the policy picks, then once more raw if voice processing failed.
// There is no return value: after a failure isRecording() is false again and no source is locked,
// which is how a caller can tell.
void AudioInput::startRecordingInternal() {
  MicrophoneRoutingManager& routing = MicrophoneRoutingManager::shared();
  // Refreshed on the calling thread rather than on the queue, because the next line needs the new
  // list at once.
  routing.refreshDeviceListQuietly();
  const std::optional<QString> deviceID = routing.resolvedInputDeviceID();
  if (!deviceID) {
    track(EventType::audioNoInputChannels,
          {{"device_name", routing.resolvedDeviceDisplayName().value_or(QStringLiteral("unknown"))},
           {"context", "start_recording_hal"}});
    std::lock_guard lock(state_->mutex);
    state_->isRecording = false;
    return;
  }

  // A source's name is both its device id and its unique id.
  {
    // Locked before the unit is opened, so a device change that arrives while it opens is already
    // compared with this source. Clearing the loss flag lets the new session report a loss of its
    // own.
    std::lock_guard lock(state_->mutex);
    state_->sessionLockedUID = deviceID;
    state_->sessionLossReported = false;
  }
  const QString saved = routing.savedSelection().analyticsDescription();
  audioLog().info(QString::fromUtf8("🎤 [audio.input] startRecording — locking HAL to "
                                    "deviceID=%1 uid=%1, savedSelection=%2")
                      .arg(Log::field(*deviceID), saved));
  track(EventType::micRoutingCaptureStarted,
        {{"session_device_id", *deviceID},
         {"session_device_uid", *deviceID},
         {"saved_selection", saved},
         {"resolved_display_name", routing.resolvedDeviceDisplayName().value_or(QString())}});

  const int channels = MicrophoneRoutingManager::inputChannelCount(*deviceID);
  const std::optional<MicrophoneDeviceInfo> builtIn = routing.builtInDevice();
  const bool isBuiltIn = builtIn && builtIn->uid == *deviceID;
  // The rules are read afresh at each start, so a changed configuration applies from the next
  // dictation and not to the running one.
  const MeetMicMode mode = MeetMicModePolicy::mode(channels, isBuiltIn, currentMicModeRules());
  DiagnosticsLog::event(QStringLiteral("DICT_MIC_MODE mode=") + meetMicModeName(mode) + QStringLiteral(" channels=") +
                        QString::number(channels) + QStringLiteral(" builtin=") +
                        (isBuiltIn ? QStringLiteral("1") : QStringLiteral("0")));

  makeCapture(mode);
  auto started = capture_->configure(*deviceID);
  // Start is tried only on a configured unit; if configure fails, its error is the one carried on
  // to the checks below.
  if (started) started = capture_->start();
  // Only a voice-processed attempt has something to fall back to. A raw failure skips this block
  // and goes to the error path, so at most two units are tried for one start.
  if (!started && mode == MeetMicMode::voiceProcessed) {
    audioLog().notice(QStringLiteral("Voice-processed capture failed (%1 %2: %3), capturing raw")
                          .arg(started.error().domain)
                          .arg(started.error().code)
                          .arg(started.error().description));
    DiagnosticsLog::event(QStringLiteral("DICT_MIC_MODE mode=raw reason=vp_failed"), DiagnosticsLog::Level::warn);
    capture_->disposeUnit();
    makeCapture(MeetMicMode::raw);
    started = capture_->configure(*deviceID);
    if (started) started = capture_->start();
  }
  if (started) {
    audioLog().notice(QString::fromUtf8("🎤 Recording — device ID %1 (%1)").arg(*deviceID));
    return;
  }

  const QString description = started.error().description;
  audioLog().error(QString::fromUtf8("❌ HAL start failed: %1").arg(description));
  track(EventType::audioRecordingStartFailed,
        {{"error", description},
         {"device_name", routing.resolvedDeviceDisplayName().value_or(QStringLiteral("unknown"))}});
  // Disposed before the mutex is taken, so that tearing down the hardware does not block the
  // device-change handler.
  capture_->disposeUnit();
  std::lock_guard lock(state_->mutex);
  state_->sessionLockedUID.reset();
  state_->isRecording = false;
}

// The unit for one dictation; it hands each block to the owner's callback
// while the input exists.
void AudioInput::makeCapture(MeetMicMode mode) {
  if (mode == MeetMicMode::voiceProcessed) {
    capture_ = std::make_unique<VoiceProcessedMicCapture>();
  } else {
    capture_ = std::make_unique<HALMicCapture>();
  }
  std::weak_ptr<State> weak = state_;
  capture_->setOnAudioData([weak](std::span<const float> block, std::chrono::steady_clock::time_point) {
    auto state = weak.lock();
    if (!state) return;
    // Held through the call, which is what lets setOnAudioData() wait out a running block. Blocks
    // that arrive while no callback is set are dropped.
    std::lock_guard lock(state->audioMutex);
    if (state->onAudioData) state->onAudioData(block);
  });
}

void AudioInput::stopRecording() {
  std::optional<QString> former;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->isRecording) return;
    // The session is closed in the state before the unit stops. A device change that comes during
    // the teardown then finds nothing recording and reports no loss, and a second stop returns at
    // the check above.
    state_->isRecording = false;
    former = std::exchange(state_->sessionLockedUID, std::nullopt);
  }
  // Runs after the mutex is released, since stopping may have to wait for the audio thread, whose
  // callback may want the same mutex through isRecording().
  capture_->stop();
  capture_->disposeUnit();
  const QString shown = former.value_or(QStringLiteral("nil"));
  audioLog().info(QString::fromUtf8("🎤 [audio.input] stopRecording — released "
                                    "HAL (was deviceID=%1 uid=%1)")
                      .arg(Log::field(shown)));
  track(EventType::micRoutingCaptureStopped, {{"session_device_id", former ? QVariant(*former) : QVariant()},
                                              {"session_device_uid", former.value_or(QString())}});
}

void AudioInput::shutdown() {
  // A running session is stopped first so that its end is tracked. The unit is then disposed a
  // second time below, so disposeUnit() has to accept repeated calls. The listener is not
  // installed again, as only the constructor does that.
  if (isRecording()) stopRecording();
  removeHardwareListeners();
  capture_->disposeUnit();
  audioLog().notice(QString::fromUtf8("✅ Audio input shutdown"));
}

// Runs on the hardware queue. It takes a snapshot of the session, refreshes the routing without
// the mutex, then checks whether the locked source is still listed. The capture unit is not
// touched here, because it belongs to the main thread.
void AudioInput::handleHardwareDevicesChanged(const std::shared_ptr<State>& state) {
  bool recording;
  std::optional<QString> locked;
  std::function<void()> onDisconnected;
  {
    std::lock_guard lock(state->mutex);
    recording = state->isRecording;
    locked = state->sessionLockedUID;
    onDisconnected = state->onSessionDeviceDisconnected;
  }
  audioLog().info(QString::fromUtf8("🎤 [audio.input] kAudioHardwarePropertyDevices fired — "
                                    "refreshing routing, recording=%1")
                      .arg(recording ? "true" : "false"));

  MicrophoneRoutingManager& routing = MicrophoneRoutingManager::shared();
  routing.refreshDeviceListQuietly();
  track(EventType::audioDeviceListChanged, {{"device_count", qint64(routing.menuOptionRows().size())}});
  postRoutingStateChange();

  if (!recording || !locked) {
    audioLog().debug(
        QString::fromUtf8("🎤 [audio.input] Idle — UI/menu refreshed; next "
                          "session will use current routing prefs"));
    return;
  }
  // Every listed device is a source that still exists; the locked one was
  // listed when it was locked.
  bool alive = false;
  for (const auto& device : routing.currentDevices()) alive = alive || device.uid == *locked;
  if (alive) {
    audioLog().info(QString::fromUtf8("🎤 [audio.input] Active session mic unchanged "
                                      "(deviceID=%1 uid=%1) — ignoring "
                                      "other plug/unplug")
                        .arg(Log::field(*locked)));
    track(EventType::micRoutingHardwareNotifyWhileRecording,
          {{"session_device_id", *locked}, {"session_device_uid", *locked}, {"still_alive", true}});
    return;
  }
  {
    std::lock_guard lock(state->mutex);
    // The session may have moved on since the snapshot. If "A" was locked then and the user has
    // since stopped, the field is empty; if a new dictation locked "B", it differs. Both return
    // here, so a newer session is not told to abort for the older one's source.
    if (state->sessionLossReported || state->sessionLockedUID != locked) return;
    state->sessionLossReported = true;
  }
  audioLog().error(QString::fromUtf8("🎤 [audio.input] Active session device lost "
                                     "(deviceID=%1) — notifying dictation to abort")
                       .arg(*locked));
  if (onDisconnected) MainQueue::async(std::move(onDisconnected));
}
