#pragma once

#include "recognition/cloud_whisper_error.h"
#include "recognition/transcribe_outcome.h"

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ContinuousCloudCircuitBreaker;
class Timer;
class WhisperBridge;

// Continuous dictation's audio side: the chunk buffer with its noise profile
// on its own queue, the cuts at pauses and at the decode cap, and each
// chunk's recognition (the cloud, with a breaker to the device for the rest
// of the session). It knows the session only through its listener.
// Created and driven on the main thread; `append` comes from the capture
// thread.
class ContinuousChunker : public std::enable_shared_from_this<ContinuousChunker> {
 public:
  // What the chunker tells the session, on the main thread.
  class Listener {
   public:
    virtual ~Listener() = default;
    // A chunk came back from recognition; `startTime` is when it was sent
    // (absolute seconds), `atPause` whether it was cut at a pause.
    virtual void chunkRecognised(const std::optional<QString>& text, TranscribeReason reason, double startTime,
                                 std::size_t sampleCount, bool atPause) = 0;
    // A cloud failure sent the rest of the session to the device.
    virtual void switchedToDevice(const CloudWhisperError& error) = 0;
    // The router refused the session's token.
    virtual void tokenRejected(const QString& reason) = 0;
  };

  // The listener is not owned; once it is gone, answers are dropped.
  ContinuousChunker(std::shared_ptr<WhisperBridge> bridge, std::weak_ptr<Listener> listener);
  ~ContinuousChunker();
  ContinuousChunker(const ContinuousChunker&) = delete;
  ContinuousChunker& operator=(const ContinuousChunker&) = delete;

  // One captured buffer and its level (capture thread).
  void append(const float* samples, std::size_t count, float rms, const QDateTime& now);

  void resetBreaker();
  bool isBreakerTripped() const;
  // A new session: empty buffer, the noise profile from the start.
  void beginSession(const QString& sessionId, std::size_t decodeCapSamples, const QDateTime& now);
  // The pause check every poll interval of the clock, until stopped.
  void startPolling();
  // Stops the polls; the timer goes after the running tick, if any.
  void stopPolling();
  // Stops them at once (teardown).
  void cancelPolling();
  // Drops what is buffered and stops the polls (a cancelled session).
  void reset();

  // Cuts a chunk when the pause rule (or `force`) says so and sends it to
  // recognition; `completion` runs once its answer was handled, or at once
  // when nothing was cut.
  void processChunkIfPaused(bool force, std::function<void()> completion);
  // Waits (up to `retries` tenths of a second) for the chunk out, then
  // sends every chunk still held, then `completion`.
  void drain(int retries, std::function<void()> completion);

  // Read on the queue.
  std::size_t bufferedSampleCount() const;
  float voiceThreshold() const;

 private:
  struct State;
  struct Chunk {
    std::vector<float> samples;
    bool atPause = false;  // cut at a pause, not forced or at the cap
    QString sessionId;
  };

  void transcribe(Chunk chunk, std::function<void()> completion);
  void handleAnswer(const std::optional<QString>& text, TranscribeReason reason, double startTime,
                    std::size_t sampleCount, bool atPause, const std::function<void()>& completion);
  static QCoro::Task<> runCloudChunk(std::weak_ptr<Listener> listener, std::shared_ptr<WhisperBridge> bridge,
                                     std::shared_ptr<ContinuousCloudCircuitBreaker> breaker,
                                     std::vector<float> samples, std::optional<QString> language,
                                     std::optional<QString> prompt,
                                     std::function<void(std::optional<QString>, TranscribeReason)> deliver);

  std::shared_ptr<WhisperBridge> bridge_;
  std::weak_ptr<Listener> listener_;
  std::shared_ptr<State> state_;
  std::shared_ptr<ContinuousCloudCircuitBreaker> breaker_;
  std::unique_ptr<Timer> pollTimer_;
};
