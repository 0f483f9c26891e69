#pragma once

#include "audio/mic_capture_unit.h"
#include "platform/pulse/mic_capture.h"

// The raw capture unit: one PulseAudio source, recorded in its own format
// and converted to 16000 Hz mono float by the platform capture, in blocks of
// about `fragment` (see MicCapture: short for dictation, long for a meeting's
// track).
class HALMicCapture : public MicCaptureUnit {
 public:
  static inline const QString errorDomain = QStringLiteral("HALMicCapture");

  enum ErrorCode {
    noAudioUnit = -1,
    componentNotFound = -2,       // no PulseAudio server to record from
    setCurrentDeviceFailed = -5,  // no such source
    formatFailed = -6,            // a format that cannot be captured (rate or channels 0)
    setStreamFormatFailed = -7,   // no converter for the source's format
    initializeFailed = -9,        // the record stream did not come up
  };

  explicit HALMicCapture(std::chrono::milliseconds fragment = MicCapture::defaultFragment);
  // Stopped and disposed.
  ~HALMicCapture() override;
  HALMicCapture(const HALMicCapture&) = delete;
  HALMicCapture& operator=(const HALMicCapture&) = delete;

  void setOnAudioData(AudioDataCallback callback) override;
  const AudioDataCallback& onAudioData() const override { return onAudioData_; }

  std::expected<void, MicCaptureUnitError> configure(QString deviceID) override;
  // A failed start carries the platform's code as its status.
  std::expected<void, MicCaptureUnitError> start() override;
  void stop() override;
  void disposeUnit() override;

 private:
  MicCapture capture_;
  QString deviceID_;
  bool configured_ = false;
  AudioDataCallback onAudioData_;
};
