#pragma once

#include "recognition/decode_diagnostics.h"
#include "recognition/transcribe_reason.h"

#include <QString>

#include <optional>

// The result of every recognition call, on the device or in the cloud.
struct TranscribeOutcome {
  std::optional<QString> text;
  TranscribeReason reason = TranscribeReason::unknown;
  std::optional<float> noSpeechProb;  // none when not measured
  std::optional<DecodeDiagnostics> decode;  // on-device decodes only
};
