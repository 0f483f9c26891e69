#pragma once

#include <QString>

#include <chrono>
#include <expected>
#include <functional>
#include <span>

// A failed set-up of a capture unit: the domain names the unit's class.
struct MicCaptureUnitError {
  QString domain;
  int code = 0;  // small and negative, or a start status
  QString description;
};

// A microphone capture unit: blocks of 16000 Hz mono 32-bit float samples
// from one input device, which on this platform is a PulseAudio source named
// by its source name.
class MicCaptureUnit {
 public:
  using AudioDataCallback =
      std::function<void(std::span<const float> samples, std::chrono::steady_clock::time_point capturedAt)>;

  virtual ~MicCaptureUnit() = default;

  // Called with each block on the unit's audio thread, synchronously, with
  // when its first sample was captured (from the server's timing).
  virtual void setOnAudioData(AudioDataCallback callback) = 0;
  virtual const AudioDataCallback& onAudioData() const = 0;

  virtual std::expected<void, MicCaptureUnitError> configure(QString deviceID) = 0;
  virtual std::expected<void, MicCaptureUnitError> start() = 0;
  // The unit stays configured.
  virtual void stop() = 0;
  // Releases what configure() built; configure() may follow.
  virtual void disposeUnit() = 0;
};
