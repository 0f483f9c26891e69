/*
 * Runs the samples through LocalWhisperBatchBackend::awaitSamples in a free coroutine that holds
 * its own bridge reference, so a pending task can outlive the transcriber.
 */
#include "recognition/local_batch_transcriber.h"

#include "recognition/local_whisper_batch_backend.h"

namespace {
QCoro::Task<BatchTranscriptionResult> runLocal(std::shared_ptr<WhisperBridge> bridge, std::vector<float> samples) {
  co_return co_await LocalWhisperBatchBackend::awaitSamples(bridge, std::move(samples));
}
}  // namespace

QCoro::Task<BatchTranscriptionResult> LocalBatchTranscriber::transcribe(std::vector<float> samples) {
  return runLocal(bridge, std::move(samples));
}
