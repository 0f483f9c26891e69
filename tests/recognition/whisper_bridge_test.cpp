// The recognition bridge over the real engine and the test models.
#include "recognition/whisper_bridge.h"

#include "audio/dictation_audio_clip.h"
#include "platform/base/user_defaults.h"
#include "recognition/local_batch_transcriber.h"
#include "recognition/local_whisper_batch_backend.h"
#include "recognition/model_manager.h"
#include "recognition/whisper_native.h"
#include "tests/recognition/recognition_test_support.h"
#include "tests/support/coro.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using namespace RecognitionTestData;

// Puts `model` where the model manager looks for the selected model, and
// the voice-activity model among the resources.
void installModel(const QString& model) {
  const QString dir = ModelManager::modelsDirectory();
  QDir().mkpath(dir);
  const QString target = QDir(dir).filePath(ModelManager::filename(ModelManager::readSelectedModelId()));
  QFile::remove(target);
  ASSERT_TRUE(QFile::link(model, target));
  QFile::copy(vadModel(), TestEnvironment::resourcesDir() + "/ggml-silero-v5.1.2.bin");
}

std::vector<float> slice(const std::vector<float>& all, std::size_t from, std::size_t count) {
  return {all.begin() + static_cast<long>(from), all.begin() + static_cast<long>(from + count)};
}

TEST(WhisperBridge, UnloadedBridgeAnswersInvalidContext) {
  auto bridge = WhisperBridge::create();
  EXPECT_FALSE(bridge->isModelLoaded());
  const BatchTranscription r = runTask(LocalWhisperBatchBackend::awaitSamples(bridge, std::vector<float>(16000, 0.1F)));
  EXPECT_EQ(r.outcome.reason, TranscribeReason::invalidContext);
  bridge->warmUp();  // nothing to do
  bridge->resetDecodeStateAsync();

  // No model file and no "ModelName" in the bundle: loading fails cleanly.
  EXPECT_FALSE(runTask(bridge->initialize()));
  EXPECT_FALSE(bridge->isModelLoaded());
}

// The engine decodes the test model's noise slowly on a busy machine:
// generous waits, and the steps split over three tests.
constexpr auto engineWait = std::chrono::seconds(100);

std::shared_ptr<WhisperBridge> loadedBridge(const QString& model) {
  installModel(model);
  auto bridge = WhisperBridge::create();
  EXPECT_TRUE(runTask(bridge->initialize(), engineWait));
  EXPECT_TRUE(bridge->isModelLoaded());
  // The bridge looks the model up once per process, in the first test's
  // resources; later tests of the same process point at a lasting copy.
  zoved_whisper_set_vad_model_path(vadModel().toUtf8().constData());
  return bridge;
}

// The tests below need the shared test models and recording.
using WhisperBridgeEngine = RecognitionDataTest;

TEST_F(WhisperBridgeEngine, DecodesFromHalfASecondOn) {
  auto bridge = loadedBridge(tinyEnModel());
  const std::vector<float> speech = jfk();

  // 7999 samples are too short and never reach the decoder; 8000 are decoded.
  const BatchTranscription tooShort = runTask(LocalWhisperBatchBackend::awaitSamples(bridge, slice(speech, 16000, 7999)));
  EXPECT_EQ(tooShort.outcome.reason, TranscribeReason::audioTooShort);
  EXPECT_FALSE(tooShort.outcome.text);
  const BatchTranscription decoded =
      runTask(LocalWhisperBatchBackend::awaitSamples(bridge, slice(speech, 16000, 8000)), engineWait);
  EXPECT_NE(decoded.outcome.reason, TranscribeReason::audioTooShort);
  EXPECT_FALSE(TranscribeReasons::isFailure(decoded.outcome.reason)) << TranscribeReasons::code(decoded.outcome.reason).toStdString();
  ASSERT_TRUE(decoded.outcome.decode);
  EXPECT_GE(decoded.outcome.decode->vadSegments, 0) << "the voice-activity filter ran on the decoded audio";
  EXPECT_GT(decoded.inferenceTime, 0.0);

  // A recording through the on-device backend: the first 5 s of jfk.wav
  // hold two of its speech segments.
  auto clip = std::make_shared<DictationAudioClip>(false, 16000 * 300);
  clip->append(slice(speech, 0, 80000));
  LocalWhisperBatchBackend backend(bridge);
  const BatchTranscriptionResult whole = runTask(backend.transcribeBatch(clip), engineWait);
  ASSERT_TRUE(whole);
  EXPECT_FALSE(TranscribeReasons::isFailure(whole->outcome.reason));
  ASSERT_TRUE(whole->outcome.decode);
  EXPECT_EQ(whole->outcome.decode->vadSegments, 2);
  EXPECT_TRUE(whole->outcome.decode->vadLevels);
  EXPECT_EQ(whole->outcome.text.has_value(), whole->outcome.reason == TranscribeReason::success);

  // Empty clip: answered at once without decoding.
  const BatchTranscriptionResult empty =
      runTask(backend.transcribeBatch(std::make_shared<DictationAudioClip>(false, 16000)));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->outcome.reason, TranscribeReason::audioBufferEmpty);
  EXPECT_EQ(empty->inferenceTime, 0.0);

  // The decoder resets its state after it has answered; wait for that
  // behind it on the bridge's queue, so no worker still runs at exit.
  (void)runTask(bridge->vadFilter({}), engineWait);
}

TEST_F(WhisperBridgeEngine, VoiceActivityChunksWarmUpAndReset) {
  auto bridge = loadedBridge(tinyEnModel());
  const std::vector<float> speech = jfk();

  // Voice activity alone: the four segments of the recording.
  const WhisperBridge::VadFilterResult vad = runTask(bridge->vadFilter(speech), engineWait);
  ASSERT_TRUE(vad.speech);
  EXPECT_LT(vad.speech->size(), speech.size());
  EXPECT_EQ(vad.diagnostics.vadSegments, 4);
  EXPECT_EQ(vad.diagnostics.passes, 0);
  EXPECT_TRUE(vad.diagnostics.vadLevels);
  const WhisperBridge::VadFilterResult silent = runTask(bridge->vadFilter(std::vector<float>(32000, 0.0F)), engineWait);
  EXPECT_FALSE(silent.speech);

  // A warm-up decodes with the recordings' thread count: with every
  // hardware thread its spinning workers collapse under contention.
  {
    LogCapture logs;
    bridge->warmUp();
    (void)runTask(bridge->vadFilter(std::vector<float>(16000, 0.0F)), engineWait);  // queued behind it
    EXPECT_TRUE(logs.contains(QStringLiteral("Model warmup decode in")));
    EXPECT_TRUE(logs.contains(QStringLiteral(" ms on %1 threads").arg(WhisperBridge::recordingThreads())))
        << logs.allText().toStdString();
  }

  // A chunk, a warm-up (aborted at once) and a reset queue behind one another.
  bool chunkDone = false;
  bridge->transcribeChunk(slice(speech, 0, 16000), [&chunkDone](std::optional<QString>, TranscribeReason reason) {
    EXPECT_FALSE(TranscribeReasons::isFailure(reason));
    chunkDone = true;
  });
  bridge->warmUp();
  bridge->requestWarmupAbort();
  bridge->resetDecodeStateAsync();
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return chunkDone; }, engineWait));
  bridge->shutdown();
  EXPECT_FALSE(bridge->isModelLoaded());
}

TEST_F(WhisperBridgeEngine, ReloadsWithAnotherModelAndShutsDown) {
  auto bridge = loadedBridge(tinyEnModel());
  UserDefaults::standard().setString(QStringLiteral("zoved.selectedModel"), QStringLiteral("multi-small-q8"));
  installModel(tinyModel());
  ASSERT_TRUE(runTask(bridge->reinitialize(), engineWait));
  LocalBatchTranscriber local(bridge);
  const BatchTranscriptionResult again = runTask(local.transcribe(slice(jfk(), 0, 16000)), engineWait);
  ASSERT_TRUE(again);
  EXPECT_FALSE(TranscribeReasons::isFailure(again->outcome.reason));

  bridge->shutdown();
  EXPECT_FALSE(bridge->isModelLoaded());
  const BatchTranscriptionResult after = runTask(local.transcribe(slice(jfk(), 0, 16000)));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->outcome.reason, TranscribeReason::invalidContext);
}

}  // namespace
