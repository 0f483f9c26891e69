/*
 * Runs voice detection first and passes on only the kept samples; the coroutine takes both
 * collaborators by value, so it owns them even if the transcriber is destroyed meanwhile.
 */
#include "recognition/vad_filtering_transcriber.h"

#include "recognition/whisper_bridge.h"

namespace {
QCoro::Task<BatchTranscriptionResult> runFiltered(std::shared_ptr<WhisperBridge> bridge,
                                                  std::shared_ptr<BatchSampleTranscriber> wrapped,
                                                  std::vector<float> samples) {
  WhisperBridge::VadFilterResult filtered = co_await bridge->vadFilter(std::move(samples));
  if (!filtered.speech) {
    co_return BatchTranscription{TranscribeOutcome{std::nullopt, TranscribeReason::noSpeech, std::nullopt, filtered.diagnostics},
                                 0};
  }
  BatchTranscriptionResult result = co_await wrapped->transcribe(std::move(*filtered.speech));
  // Decode diagnostics from the wrapped transcriber win; the filter's fill in only where it gave
  // none, and an error result stays as it is.
  if (result && !result->outcome.decode) result->outcome.decode = filtered.diagnostics;
  co_return result;
}
}  // namespace

QCoro::Task<BatchTranscriptionResult> VADFilteringTranscriber::transcribe(std::vector<float> samples) {
  return runFiltered(bridge, wrapped, std::move(samples));
}
