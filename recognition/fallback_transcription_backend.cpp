/*
 * Runs a clip through the cloud and decides what follows a failure. transcribeBatch() takes the
 * samples and passes them with copies of the members to runFallback(), which picks at most one
 * second attempt.
 */
#include "recognition/fallback_transcription_backend.h"

#include "audio/dictation_audio_clip.h"
#include "recognition/transcription_failure_policy.h"

namespace {

struct Attempt {
  std::shared_ptr<BatchSampleTranscriber> cloud;
  std::shared_ptr<BatchSampleTranscriber> local;
  FallbackTranscriptionBackend::IsLocalReady isLocalReady;
  FallbackTranscriptionBackend::OnFallback onFallback;
  FallbackTranscriptionBackend::OnError onAuthError;
  FallbackTranscriptionBackend::ReactiveRefresh reactiveRefresh;
  FallbackTranscriptionBackend::OnError onRetryNoRefresh;
};

QCoro::Task<BatchTranscriptionResult> runFallback(Attempt a, std::vector<float> samples) {
  namespace policy = TranscriptionFailurePolicy;
  // A null clip ends here too, without a cloud call.
  if (samples.empty()) {
    co_return BatchTranscription{TranscribeOutcome{std::nullopt, TranscribeReason::audioBufferEmpty, std::nullopt, std::nullopt},
                                 0};
  }
  // Passes a copy, since a second attempt needs the same samples.
  BatchTranscriptionResult first = co_await a.cloud->transcribe(samples);
  if (first) co_return first;
  const CloudWhisperError error = first.error();

  const bool refresh = policy::shouldRefreshTokenFor(error);
  // Readiness is asked only if the policy allows the device; an unset callback counts as not
  // ready.
  const bool fallback = policy::shouldFallBackToLocal(error) && a.isLocalReady && a.isLocalReady();
  if (fallback) {
    if (refresh && a.onAuthError) a.onAuthError(error);
    BatchTranscriptionResult local = co_await a.local->transcribe(samples);
    // Reported only when the device attempt returned an outcome, not an error.
    if (local && a.onFallback) a.onFallback(error, local->outcome);
    co_return local;
  }
  if (refresh && a.reactiveRefresh) {
    // The refresh must finish first, because the client reads the token anew on each call.
    co_await a.reactiveRefresh();
    co_return co_await a.cloud->transcribe(samples);
  }
  if (!policy::shouldRetryWithoutRefresh(error)) co_return first;
  if (a.onRetryNoRefresh) a.onRetryNoRefresh(error);
  co_return co_await a.cloud->transcribe(samples);
}

}  // namespace

QCoro::Task<BatchTranscriptionResult> FallbackTranscriptionBackend::transcribeBatch(std::shared_ptr<DictationAudioClip> clip) {
  std::vector<float> samples = clip ? clip->takeSamples() : std::vector<float>{};
  return runFallback(Attempt{cloud, local, isLocalReady, onFallback, onAuthError, reactiveRefresh, onRetryNoRefresh},
                     std::move(samples));
}
