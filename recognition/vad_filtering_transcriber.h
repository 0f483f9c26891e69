#pragma once

#include "recognition/batch_transcription_backend.h"

class WhisperBridge;

// Hands only the speech to the wrapped transcriber; no speech answers
// noSpeech without calling it.
class VADFilteringTranscriber : public BatchSampleTranscriber {
 public:
  VADFilteringTranscriber(std::shared_ptr<WhisperBridge> bridge, std::shared_ptr<BatchSampleTranscriber> wrapped)
      : bridge(std::move(bridge)), wrapped(std::move(wrapped)) {}
  QCoro::Task<BatchTranscriptionResult> transcribe(std::vector<float> samples) override;

  const std::shared_ptr<WhisperBridge> bridge;
  const std::shared_ptr<BatchSampleTranscriber> wrapped;
};
