#pragma once

#include "recognition/batch_transcription_backend.h"

class WhisperBridge;

// On-device recognition of samples; no hot-word refresh, no empty-audio
// notice. Never fails.
class LocalBatchTranscriber : public BatchSampleTranscriber {
 public:
  explicit LocalBatchTranscriber(std::shared_ptr<WhisperBridge> bridge) : bridge(std::move(bridge)) {}
  QCoro::Task<BatchTranscriptionResult> transcribe(std::vector<float> samples) override;

  const std::shared_ptr<WhisperBridge> bridge;
};
