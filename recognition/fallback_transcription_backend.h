#pragma once

#include "recognition/batch_transcription_backend.h"

#include <functional>

class WhisperBridge;

// Cloud first; by the failure policy it falls back to the device, refreshes
// the token and tries the cloud once more, or retries once without refresh.
// At most two attempts per clip.
class FallbackTranscriptionBackend : public BatchTranscriptionBackend {
 public:
  using IsLocalReady = std::function<bool()>;
  using OnFallback = std::function<void(const CloudWhisperError&, const TranscribeOutcome&)>;
  using OnError = std::function<void(const CloudWhisperError&)>;
  using ReactiveRefresh = std::function<QCoro::Task<>()>;

  FallbackTranscriptionBackend(std::shared_ptr<WhisperBridge> bridge, std::shared_ptr<BatchSampleTranscriber> cloud,
                               std::shared_ptr<BatchSampleTranscriber> local, IsLocalReady isLocalReady,
                               OnFallback onFallback, OnError onAuthError = {}, ReactiveRefresh reactiveRefresh = {},
                               OnError onRetryNoRefresh = {})
      : bridge(std::move(bridge)),
        cloud(std::move(cloud)),
        local(std::move(local)),
        isLocalReady(std::move(isLocalReady)),
        onFallback(std::move(onFallback)),
        onAuthError(std::move(onAuthError)),
        reactiveRefresh(std::move(reactiveRefresh)),
        onRetryNoRefresh(std::move(onRetryNoRefresh)) {}

  QCoro::Task<BatchTranscriptionResult> transcribeBatch(std::shared_ptr<DictationAudioClip> clip) override;

  const std::shared_ptr<WhisperBridge> bridge;
  const std::shared_ptr<BatchSampleTranscriber> cloud;
  const std::shared_ptr<BatchSampleTranscriber> local;
  const IsLocalReady isLocalReady;
  const OnFallback onFallback;
  OnError onAuthError;
  ReactiveRefresh reactiveRefresh;
  OnError onRetryNoRefresh;
};
