#pragma once

#include "recognition/batch_transcription_backend.h"

#include <memory>

class WhisperBridge;

// On-device recognition of a finished clip; the dictionary as stored now
// becomes the prompt. Never fails.
class LocalWhisperBatchBackend : public BatchTranscriptionBackend {
 public:
  explicit LocalWhisperBatchBackend(std::shared_ptr<WhisperBridge> bridge) : bridge(std::move(bridge)) {}
  QCoro::Task<BatchTranscriptionResult> transcribeBatch(std::shared_ptr<DictationAudioClip> clip) override;

  const std::shared_ptr<WhisperBridge> bridge;

  // Awaits one of the bridge's callback entry points.
  static QCoro::Task<BatchTranscription> awaitClip(std::shared_ptr<WhisperBridge> bridge, std::vector<float> samples,
                                                   bool notifyOnEmptyAudio);
  static QCoro::Task<BatchTranscription> awaitSamples(std::shared_ptr<WhisperBridge> bridge, std::vector<float> samples);
};
