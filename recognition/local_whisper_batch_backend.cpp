/*
 * Turns the bridge's callback interface into awaitable tasks. A shared promise links the two
 * sides: the completion given to the bridge fills it, and awaitFuture() waits on its future.
 * transcribeBatch() adds the stored hot words and the empty-audio notice on top of awaitClip().
 */
#include "recognition/local_whisper_batch_backend.h"

#include "audio/dictation_audio_clip.h"
#include "recognition/whisper_bridge.h"

#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>

namespace {

QCoro::Task<BatchTranscription> awaitFuture(QFuture<BatchTranscription> future) {
  // Waiting through a QFuture<void> takes no result, so the count can be tested before result() is
  // called.
  co_await QFuture<void>(future);
  // A recogniser torn down mid-clip drops its completion, which ends the
  // future without a result: that is no text, not a crash.
  if (future.resultCount() == 0) co_return BatchTranscription{};
  co_return future.result();
}

// Only the completion and its copies own the promise; when the last one is destroyed uncalled,
// QPromise cancels and finishes the future.
std::pair<QFuture<BatchTranscription>, WhisperBridge::ClipCompletion> promiseAndCompletion() {
  auto promise = std::make_shared<QPromise<BatchTranscription>>();
  QFuture<BatchTranscription> future = promise->future();
  promise->start();
  WhisperBridge::ClipCompletion completion = [promise](TranscribeOutcome outcome, double seconds) {
    promise->addResult(BatchTranscription{std::move(outcome), seconds});
    promise->finish();
  };
  return {future, completion};
}

}  // namespace

QCoro::Task<BatchTranscription> LocalWhisperBatchBackend::awaitClip(std::shared_ptr<WhisperBridge> bridge,
                                                                    std::vector<float> samples, bool notifyOnEmptyAudio) {
  // This is a plain function, not a coroutine, so the local completion dies on return and does not
  // keep the promise alive during the wait.
  auto [future, completion] = promiseAndCompletion();
  bridge->transcribeClip(std::move(samples), notifyOnEmptyAudio, completion);
  return awaitFuture(future);
}

QCoro::Task<BatchTranscription> LocalWhisperBatchBackend::awaitSamples(std::shared_ptr<WhisperBridge> bridge,
                                                                       std::vector<float> samples) {
  auto [future, completion] = promiseAndCompletion();
  bridge->transcribeSamples(std::move(samples), completion);
  return awaitFuture(future);
}

namespace {
QCoro::Task<BatchTranscriptionResult> runLocalClip(std::shared_ptr<WhisperBridge> bridge,
                                                   std::shared_ptr<DictationAudioClip> clip) {
  WhisperBridge::applyPersistedHotwords();
  // A null clip becomes empty samples and still goes to the bridge, with the notice enabled.
  std::vector<float> samples = clip ? clip->takeSamples() : std::vector<float>{};
  co_return co_await LocalWhisperBatchBackend::awaitClip(bridge, std::move(samples), true);
}
}  // namespace

QCoro::Task<BatchTranscriptionResult> LocalWhisperBatchBackend::transcribeBatch(std::shared_ptr<DictationAudioClip> clip) {
  return runLocalClip(bridge, std::move(clip));
}
