#pragma once

#include "recognition/cloud_whisper_error.h"
#include "recognition/transcribe_outcome.h"

#include <qcoro/qcorotask.h>

#include <expected>
#include <memory>
#include <vector>

class DictationAudioClip;

// A finished recognition: the outcome and the inference time in seconds.
struct BatchTranscription {
  TranscribeOutcome outcome;
  double inferenceTime = 0;
};
// Only the cloud path fails; on-device endings are reasons in the outcome.
using BatchTranscriptionResult = std::expected<BatchTranscription, CloudWhisperError>;

// Turns a finished dictation clip into text.
class BatchTranscriptionBackend {
 public:
  virtual ~BatchTranscriptionBackend() = default;
  virtual QCoro::Task<BatchTranscriptionResult> transcribeBatch(std::shared_ptr<DictationAudioClip> clip) = 0;
};

// Turns samples (16 kHz mono) into text.
class BatchSampleTranscriber {
 public:
  virtual ~BatchSampleTranscriber() = default;
  virtual QCoro::Task<BatchTranscriptionResult> transcribe(std::vector<float> samples) = 0;
};
