#pragma once

#include <QString>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>

class PulseContext;

struct MicCaptureError {
  static constexpr const char* domain = "MicCapture";
  int code = 0;  // small and negative
  QString description;
};

// Records one PulseAudio source, and only that one: the stream is never moved
// to another source, and the loss of the source is reported instead. The
// source's audio, in its own rate and channels, arrives converted to 16000 Hz
// mono 32-bit float (the first channel only when there are three or more).
//
// A capture of fragments longer than the default (a meeting's) runs on a
// paced loop (PulseLoop) that reads once a fragment, whatever latency the
// source runs at for other clients; stop() reads what waits first.
//
// configure(), start(), stop() and dispose() come from one thread at a time,
// never from a callback of this capture, and never while holding a lock that
// the audio callback takes (they wait for a running callback to return).
class MicCapture {
 public:
  enum ErrorCode {
    notConfigured = -1,
    connectionFailed = -2,
    sourceNotFound = -3,
    unsupportedFormat = -4,
    converterFailed = -5,
    streamFailed = -6,
    sourceLost = -7,
    startFailed = -8,
  };

  static constexpr int targetSampleRate = 16000;
  static constexpr std::chrono::milliseconds defaultFragment{20};

  explicit MicCapture(std::chrono::milliseconds fragment = defaultFragment);
  // Stops and disposes.
  ~MicCapture();
  MicCapture(const MicCapture&) = delete;
  MicCapture& operator=(const MicCapture&) = delete;

  // Each converted block, on PulseAudio's thread, with when its first sample
  // was captured, from the server's timing (the source's latency left out);
  // never after stop() returns. stop() hands on a block that was being
  // joined, on its caller's thread.
  using AudioData = std::function<void(const float*, size_t, std::chrono::steady_clock::time_point capturedAt)>;
  void setOnAudioData(AudioData callback);
  // Once per configuration, on the main thread, when the source goes away.
  void setOnDeviceLost(std::function<void()> callback);

  // Disposes what there was, then opens a paused record stream on the
  // source named `sourceUid`.
  std::expected<void, MicCaptureError> configure(QString sourceUid);
  std::expected<void, MicCaptureError> start();
  void stop();
  // Closes the stream and the connection; configure() may follow.
  void dispose();

 private:
  struct Stream;
  // The body of configure(); on failure the caller disposes.
  std::expected<void, MicCaptureError> openLocked(const QString& sourceUid);
  const std::chrono::milliseconds fragment_;
  std::unique_ptr<PulseContext> context_;
  std::shared_ptr<Stream> stream_;
  std::function<void()> onDeviceLost_;  // main thread
  AudioData onAudioData_;
};
