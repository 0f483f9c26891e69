#pragma once

#include "audio/mic_capture_unit.h"
#include "audio/meet_mic_mode_policy.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>

class SerialQueue;

// The dictation microphone. Each dictation locks the source that the
// microphone routing resolves at its start and forwards that source's
// 16 kHz mono blocks to `onAudioData`. Device changes refresh the routing
// and, while recording, tell the owner when the locked source is gone.
//
// The owner calls everything from the main thread.
class AudioInput {
 public:
  // Dictation takes the samples as they come, without their capture time.
  using AudioDataCallback = std::function<void(std::span<const float>)>;

  AudioInput();
  // Removes the device listener and disposes the unit, without stopping.
  ~AudioInput();
  AudioInput(const AudioInput&) = delete;
  AudioInput& operator=(const AudioInput&) = delete;

  // Refreshes the routing, then posts microphoneRoutingStateDidChange.
  QCoro::Task<bool> initialize();
  void startRecording();
  void stopRecording();
  void shutdown();

  // Called on the capture's audio thread, synchronously; must not block.
  void setOnAudioData(AudioDataCallback callback);
  // Called on the main thread when the locked source goes while recording.
  void setOnSessionDeviceDisconnected(std::function<void()> callback);

  bool isRecording() const;
  // The source locked for the running dictation (its name).
  std::optional<QString> sessionLockedUID() const;

  static std::optional<QString> currentInputDeviceName();

  // Where each start reads the microphone-mode rules (the meeting
  // configuration, which sits above this layer). Without a provider voice
  // processing is off and every dictation captures raw.
  static void setMicModeRulesProvider(std::function<MeetMicModeRules()> provider);

 private:
  struct State;
  void setupHardwareListeners();
  void removeHardwareListeners();
  void startRecordingInternal();
  void makeCapture(MeetMicMode mode);
  static void handleHardwareDevicesChanged(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  std::unique_ptr<MicCaptureUnit> capture_;
  std::unique_ptr<SerialQueue> hardwareQueue_;
  bool listenersInstalled_ = false;
};
