#pragma once

#include "core/dictation_mode.h"
#include "recognition/batch_transcription_backend.h"
#include "recognition/cloud_call_diagnostics.h"

#include <QString>

#include <optional>

// Cloud recognition of samples; the client's errors pass through unchanged.
// `diagnostics` is the job's own record of the call, when it has one.
class CloudBatchTranscriber : public BatchSampleTranscriber {
 public:
  CloudBatchTranscriber(DictationMode mode, std::optional<QString> language, std::optional<QString> prompt,
                        std::shared_ptr<CloudCallDiagnostics> diagnostics = {})
      : mode(mode), language(std::move(language)), prompt(std::move(prompt)), diagnostics(std::move(diagnostics)) {}
  QCoro::Task<BatchTranscriptionResult> transcribe(std::vector<float> samples) override;

  const DictationMode mode;
  const std::optional<QString> language;
  const std::optional<QString> prompt;
  const std::shared_ptr<CloudCallDiagnostics> diagnostics;
};
