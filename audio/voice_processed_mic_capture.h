#pragma once

#include "audio/mic_capture_unit.h"

#include <memory>
#include <optional>

class MicCapture;

// The voice-processed capture unit: one PulseAudio source run through
// WebRTC audio processing in this process (noise suppression, and echo
// cancellation against what the default output plays, recorded from that
// sink's monitor), delivered as 16000 Hz mono float in 10 ms frames.
//
// configure(), start(), stop() and disposeUnit() come from one thread; the
// callback runs on the microphone's PulseAudio thread.
class VoiceProcessedMicCapture : public MicCaptureUnit {
 public:
  static inline const QString errorDomain = QStringLiteral("VoiceProcessedMicCapture");

  // The set-up steps, in order; a failed start carries the platform's code.
  enum ErrorCode {
    noProcessingEngine = -1,  // the processing engine could not be made
    bindInputFailed = -2,     // the source cannot be recorded
    pairOutputFailed = -3,    // the default sink's monitor cannot be recorded
    noUsableFormat = -4,      // the source's format has no rate or no channels
    converterFailed = -5,     // no 16 kHz mono conversion
    notConfigured = -6,
  };

  VoiceProcessedMicCapture();
  // Stopped and disposed.
  ~VoiceProcessedMicCapture() override;
  VoiceProcessedMicCapture(const VoiceProcessedMicCapture&) = delete;
  VoiceProcessedMicCapture& operator=(const VoiceProcessedMicCapture&) = delete;

  // May be replaced or cleared at any time; a block being delivered finishes
  // with the callback it started with.
  void setOnAudioData(AudioDataCallback callback) override;
  const AudioDataCallback& onAudioData() const override { return onAudioData_; }

  std::expected<void, MicCaptureUnitError> configure(QString deviceID) override;
  std::expected<void, MicCaptureUnitError> start() override;
  void stop() override;
  // Closes both recordings and drops the engine; configure() may follow.
  void disposeUnit() override;

  // The monitor source used as the echo reference; none while unconfigured
  // or when capture runs on the input alone (no default sink).
  std::optional<QString> echoReferenceSource() const { return echoReference_; }

  // Every instance's configure() and start() fail with `code` (one of
  // ErrorCode) until it is reset with none, so that callers' fall-back to
  // raw capture can be exercised on machines where processing works.
  static void setForcedFailureForTesting(std::optional<int> code);

 private:
  static MicCaptureUnitError error(int code, const QString& device = {}, const QString& output = {});
  struct Processing;
  void installCallbacks();

  std::shared_ptr<Processing> processing_;
  std::unique_ptr<MicCapture> input_;
  std::unique_ptr<MicCapture> reference_;
  std::optional<QString> echoReference_;
  QString deviceID_;
  bool configured_ = false;
  AudioDataCallback onAudioData_;
};
