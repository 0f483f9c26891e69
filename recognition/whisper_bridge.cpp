/*
 * Loads a Whisper model and runs decoding, voice filtering and warm-up on one serial queue,
 * because the native module keeps state that these share. Clips and samples are trimmed on the
 * thread pool and then queued through decodeQueued; chunks are queued untrimmed and leave decode
 * state behind for the next chunk. Queued decodes hold only a weak pointer to the bridge, so they
 * do not keep it alive and still answer their completion when it is gone. The context pointer is
 * atomic, and it is freed on the queue so that no queued decode loses it midway.
 */
#include "recognition/whisper_bridge.h"

#include "core/event_type.h"
#include "core/telemetry.h"
#include "core/app_config.h"
#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/base/main_queue.h"
#include "platform/base/serial_queue.h"
#include "recognition/model_manager.h"
#include "recognition/whisper_native.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QPromise>
#include <QSysInfo>
#include <QThread>
#include <QThreadPool>

#include <qcoro/qcorofuture.h>

#include <atomic>
#include <cmath>
#include <cstdlib>

namespace {

const Log& whisperBridgeLog() {
  static const Log l(QStringLiteral("whisper"));
  return l;
}

// Messages of this object carry a fixed tag naming the layer.
QString tagged(const QString& message) { return QStringLiteral("[WhisperBridge] ") + message; }

// Process-wide, not per bridge: the first configureVAD call sets it and nothing here clears it,
// even when no VAD model was found.
std::atomic<bool> didConfigureVAD{false};

// Telemetry goes out from the main thread.
void track(EventType event, QVariantMap properties) {
  MainQueue::async([event, properties = std::move(properties)]() mutable {
    Telemetry::trackEvent(event, std::move(properties));
  });
}

int activeProcessors() { return std::max(1, QThread::idealThreadCount()); }

struct LoadResult {
  whisper_context* context = nullptr;
  QString error;
};

// The model's path: the model manager's choice, else the bundle's "ModelName".
std::optional<QString> modelPath() {
  whisperBridgeLog().debug(QStringLiteral("Getting model path"));
  if (std::optional<QString> path = ModelManager::resolveModelPath()) {
    whisperBridgeLog().debug(QStringLiteral("Using model from ModelManager: %1").arg(*path));
    return path;
  }
  // Without an info dictionary the name is an invalid QVariant, which the type check below turns
  // into the "not found" path.
  const std::optional<QVariantMap>& info = Bundle::main().infoDictionary();
  const QVariant name = info ? info->value(QStringLiteral("ModelName")) : QVariant();
  if (name.typeId() == QMetaType::QString) {
    const QString file = name.toString();
    const QFileInfo parts(file);
    // Splits at the last dot, so a name like "a.b.bin" is looked up as resource "a.b" with
    // extension "bin".
    if (std::optional<QString> found = Bundle::main().pathForResource(parts.completeBaseName(), parts.suffix())) {
      return found;
    }
    whisperBridgeLog().error(QStringLiteral("Model file '%1' not found in bundle").arg(file));
  } else {
    whisperBridgeLog().error(QStringLiteral("ModelName not found in Info.plist"));
  }
  whisperBridgeLog().error(tagged(QStringLiteral("Model path not found")));
  return std::nullopt;
}

}  // namespace

WhisperBridge::WhisperBridge()
    : transcriptionQueue_(std::make_unique<SerialQueue>(QStringLiteral("com.zoved.whisper.transcription"))) {}

// The bridge must be owned by a shared_ptr: without one, weak_from_this is empty and every queued
// item would answer as if the bridge were gone.
std::shared_ptr<WhisperBridge> WhisperBridge::create() { return std::shared_ptr<WhisperBridge>(new WhisperBridge()); }

WhisperBridge::~WhisperBridge() {
  freeContext();
  // The queue finishes what is queued before it goes; those items find no
  // bridge and answer as such.
}

QCoro::Task<bool> WhisperBridge::initialize() { return runInitialize(weak_from_this()); }

// Works from a weak pointer because the bridge can be destroyed while the load is awaited; it is
// locked again after the wait before any member is touched.
QCoro::Task<bool> WhisperBridge::runInitialize(std::weak_ptr<WhisperBridge> weak) {
  std::optional<QString> path = modelPath();
  if (!path) co_return false;
  std::shared_ptr<WhisperBridge> self = weak.lock();
  if (!self) co_return false;
  whisperBridgeLog().debug(tagged(QStringLiteral("Loading Whisper model: %1").arg(*path)));
  // Loading shares the native module's decode state with decoding, so it
  // runs in line with the queued work.
  QFuture<LoadResult> loading = self->transcriptionQueue_->submit([file = path->toStdString()] {
    LoadResult r;
    r.context = zoved_whisper_init_from_file(file.c_str());
    // The error text is copied in the same queue item as the load, so no other queued work can run
    // in between.
    if (r.context == nullptr) r.error = QString::fromUtf8(zoved_whisper_get_last_error());
    return r;
  });
  // Gives up ownership for the length of the load, so a slow load does not keep an otherwise
  // released bridge alive.
  self.reset();
  const LoadResult loaded = co_await loading;
  self = weak.lock();
  if (!self) {
    // With the bridge gone nobody else owns the new context, so it has to be freed here.
    if (loaded.context != nullptr) zoved_whisper_free_bridge(loaded.context);
    co_return false;
  }
  if (loaded.context == nullptr) {
    whisperBridgeLog().error(tagged(QStringLiteral("Whisper initialization failed: '%1'").arg(loaded.error)));
    self->context_.store(nullptr);
    track(EventType::modelInitFailure, {{QStringLiteral("comments"), QStringLiteral("Model initialization failed (async)")},
                                        {QStringLiteral("error"), loaded.error}});
    co_return false;
  }
  // Overwrites the pointer without freeing an older context; one that is loaded must be released
  // first, as runReinitialize does.
  self->context_.store(loaded.context);
  {
    std::lock_guard lock(self->loadedPathMutex_);
    // Set only after a successful load, so loadedModelPath answers none after a failed
    // reinitialize.
    self->loadedPath_ = *path;
  }
  whisperBridgeLog().notice(tagged(QStringLiteral("Whisper initialized successfully.")));
  const QString selectedLanguage = ModelManager::selectedLanguage();
  const QString language = ModelManager::whisperLanguageCode(selectedLanguage, ModelManager::readSelectedModelId());
  setLanguage(language);
  configureVAD();
  const QString modelSource =
      path->contains(QLatin1String("Application Support")) || path->startsWith(ModelManager::modelsDirectory())
          ? QStringLiteral("downloaded")
          : QStringLiteral("bundled");
  track(EventType::modelInitSuccess, {{QStringLiteral("comments"), QStringLiteral("Model initialized successfully (async)")},
                                      {QStringLiteral("model_path"), *path},
                                      {QStringLiteral("model_filename"), QFileInfo(*path).fileName()},
                                      {QStringLiteral("model_source"), modelSource},
                                      {QStringLiteral("language"), language},
                                      {QStringLiteral("selected_language_code"), selectedLanguage}});
  co_return true;
}

QCoro::Task<bool> WhisperBridge::reinitialize() { return runReinitialize(weak_from_this()); }

// Frees the old model before loading the next, so the two are not held in memory together. Until
// the load ends, transcribe finds no context and answers invalidContext; if the load fails, the
// bridge stays without a model.
QCoro::Task<bool> WhisperBridge::runReinitialize(std::weak_ptr<WhisperBridge> weak) {
  whisperBridgeLog().info(tagged(QStringLiteral("WhisperBridge.reinitialize() called")));
  // Read once, so the attempt and its outcome report the same id even if the selection changes
  // during the load.
  const QString modelId = ModelManager::readSelectedModelId();
  track(EventType::modelReinitAttempt, {{QStringLiteral("model_id"), modelId}});
  {
    std::shared_ptr<WhisperBridge> self = weak.lock();
    if (!self) co_return false;
    self->freeContext();
  }
  whisperBridgeLog().info(tagged(QStringLiteral("context freed")));
  const bool ok = co_await runInitialize(weak);
  track(ok ? EventType::modelReinitSuccess : EventType::modelReinitFailed, {{QStringLiteral("model_id"), modelId}});
  co_return ok;
}

std::optional<QString> WhisperBridge::loadedModelPath() const {
  std::lock_guard lock(loadedPathMutex_);
  return loadedPath_;
}

bool WhisperBridge::hasModelFile() { return modelPath().has_value(); }

// Clears the recorded path, then frees the context on the queue, behind any decode already waiting
// there. Calling it with nothing loaded is harmless and does not wait for the queue.
void WhisperBridge::freeContext() {
  {
    std::lock_guard lock(loadedPathMutex_);
    loadedPath_.reset();
  }
  auto freeNow = [this] {
    // The exchange hands the pointer to one caller only, so two overlapping calls cannot free the
    // same context twice.
    if (whisper_context* ctx = context_.exchange(nullptr)) zoved_whisper_free_bridge(ctx);
  };
  if (!context_.load()) return;
  // A sync from the queue's own thread would wait for itself, for instance when the last reference
  // is dropped inside a queued item, so the work runs in place there.
  if (transcriptionQueue_->isCurrent()) {
    freeNow();
  } else {
    transcriptionQueue_->sync(freeNow);
  }
}

// The object stays usable afterwards: initialize can load a model again.
void WhisperBridge::shutdown() {
  freeContext();
  whisperBridgeLog().notice(QString::fromUtf8("✅ Whisper bridge shutdown"));
}

// The native call takes no context, so the language belongs to the module and not to one loaded
// model.
void WhisperBridge::setLanguage(const QString& code) {
  whisperBridgeLog().info(tagged(QStringLiteral("Setting Whisper language to: %1").arg(code)));
  zoved_whisper_set_language(code.toUtf8().constData());
}

// Later calls return at once, so both runInitialize and vadFilter can call it without caring which
// comes first.
void WhisperBridge::configureVAD() {
  if (didConfigureVAD.exchange(true)) return;
  if (std::optional<QString> path = Bundle::main().pathForResource(vadModelResource, QStringLiteral("bin"))) {
    whisperBridgeLog().info(tagged(QStringLiteral("VAD model found at: %1").arg(*path)));
    zoved_whisper_set_vad_model_path(path->toUtf8().constData());
  } else {
    whisperBridgeLog().info(tagged(QString::fromUtf8("VAD model not found in bundle (%1.bin) — VAD disabled").arg(vadModelResource)));
  }
}

// Checks for a context, then for enough audio, and only then decodes; the first check that fails
// gives the answer without a native decode. It uses the shared native state and a raw context
// pointer, so it belongs on the transcription queue, where the callers here run it.
TranscribeOutcome WhisperBridge::transcribe(const std::vector<float>& audioData, std::optional<int> maxThreads,
                                            bool isContinuousChunk) {
  whisperBridgeLog().debug(tagged(QStringLiteral("WhisperBridge.transcribe() called (isContinuous=%1).")
                         .arg(isContinuousChunk ? QStringLiteral("yes") : QStringLiteral("no"))));
  // Continuous chunks are logged but send no telemetry; a single recording can produce many of
  // them.
  const bool report = !isContinuousChunk;
  const auto count = static_cast<qint64>(audioData.size());
  whisper_context* ctx = context_.load();
  if (ctx == nullptr) {
    whisperBridgeLog().error(tagged(QStringLiteral("Whisper context is NIL during transcribe call. Initialization likely failed.")));
    if (report) {
      track(EventType::transcriptionContextNil,
            {{QStringLiteral("sample_count"), count}, {QStringLiteral("reason"), QStringLiteral("context_not_initialized")}});
    }
    return {std::nullopt, TranscribeReason::invalidContext, std::nullopt, std::nullopt};
  }
  if (count < minAudioLength) {
    whisperBridgeLog().info(QStringLiteral("Audio data too short: %1 samples (%2s), requires %3. Transcription will not be attempted.")
                   .arg(count)
                   .arg(static_cast<double>(count) / 16000.0, 0, 'f', 2)
                   .arg(minAudioLength));
    if (report) {
      track(EventType::transcriptionAudioTooShort, {{QStringLiteral("sample_count"), count},
                                                    {QStringLiteral("duration_seconds"), static_cast<double>(count) / 16000.0},
                                                    {QStringLiteral("min_required_samples"), minAudioLength},
                                                    {QStringLiteral("min_required_seconds"), 0.5}});
    }
    return {std::nullopt, TranscribeReason::audioTooShort, std::nullopt, std::nullopt};
  }
  const auto cap = static_cast<qint64>(AppConfig::maxDictationSessionDuration() * 16000.0);
  // Audio beyond the session limit is cut from the end: a limit of 300 s would allow 4800000
  // samples. A negative limit counts as 0.
  const qint64 decoded = std::min(count, std::max<qint64>(cap, 0));
  whisperBridgeLog().debug(QStringLiteral("Transcribing %1 audio samples...").arg(decoded));
  const int threads = maxThreads.value_or(activeProcessors());
  std::int32_t code = 0;
  char* raw = zoved_whisper_transcribe(ctx, audioData.data(), static_cast<std::uint64_t>(decoded), threads, &code);
  // A code the enum does not know becomes unknown, which isFailure counts as a failure.
  const TranscribeReason reason = TranscribeReasons::fromRawValue(code).value_or(TranscribeReason::unknown);
  std::optional<float> noSpeech;
  // A negative probability means it was not measured and leaves the field empty.
  if (const float p = zoved_whisper_get_last_no_speech_prob(); p >= 0) noSpeech = p;
  // Any returned text is passed on together with its reason, whatever that reason is; only a null
  // pointer leads to the empty or failed reports below.
  if (raw != nullptr) {
    QString text = QString::fromUtf8(raw);
    // The native module hands over a C-allocated buffer; fromUtf8 has copied it, so it is released
    // with free, not delete.
    std::free(raw);
    whisperBridgeLog().debug(QStringLiteral("Transcription result: %1 characters").arg(text.size()));
    return {std::move(text), reason, noSpeech, std::nullopt};
  }
  // Separates breakdowns from normal endings without text: mallocFailed is logged as an error and
  // sent as transcriptionFailed, noSpeech is logged as info and sent as transcriptionEmpty.
  const bool failure = TranscribeReasons::isFailure(reason);
  const QString message =
      QStringLiteral("Transcription produced no output (reason=%1).").arg(TranscribeReasons::code(reason));
  if (failure) {
    whisperBridgeLog().error(message);
  } else {
    whisperBridgeLog().info(message);
  }
  if (report) {
    QVariantMap props{{QStringLiteral("reason"), TranscribeReasons::code(reason)},
                      {QStringLiteral("sample_count"), decoded},
                      {QStringLiteral("duration_seconds"), static_cast<double>(decoded) / 16000.0},
                      {QStringLiteral("threads_used"), threads},
                      {QStringLiteral("trigger_mode"), QStringLiteral("single_shot")}};
    if (noSpeech) props.insert(QStringLiteral("no_speech_prob"), static_cast<double>(*noSpeech));
    if (failure) {
      props.insert(QStringLiteral("error"), QString::fromUtf8(zoved_whisper_get_last_error()));
      track(EventType::transcriptionFailed, std::move(props));
    } else {
      track(EventType::transcriptionEmpty, std::move(props));
    }
  }
  return {std::nullopt, reason, noSpeech, std::nullopt};
}

// Half the processors, at most 4: 6 processors give 3, 16 give 4.
int WhisperBridge::recordingThreads() { return std::min(activeProcessors() / 2, 4); }

// Queues one complete decode for transcribeClip and transcribeSamples, with a state reset around
// it so that recordings do not influence each other. The completion runs once, on the queue, so
// long work in it delays the next decode.
void WhisperBridge::decodeQueued(std::vector<float> samples, bool isClip, ClipCompletion completion) {
  const int threads = recordingThreads();
  std::weak_ptr<WhisperBridge> weak = weak_from_this();
  transcriptionQueue_->async([weak, samples = std::move(samples), threads, isClip, completion = std::move(completion)] {
    std::shared_ptr<WhisperBridge> self = weak.lock();
    if (!self) {
      // The reason tells the two callers apart, matching what each answers when the bridge is
      // already gone on the pool thread.
      completion({std::nullopt, isClip ? TranscribeReason::audioBufferEmpty : TranscribeReason::unknown, std::nullopt,
                  std::nullopt},
                 0);
      return;
    }
    // Chunks leave the flag set because they keep their state for the next chunk; it is cleared
    // here before an unrelated recording decodes. The flag is touched only in queue items and so
    // needs no lock.
    if (self->decodeStateDirty_ && self->context_.load() != nullptr) {
      zoved_whisper_reset_state(self->context_.load());
      self->decodeStateDirty_ = false;
    }
    // Started after the reset, so the reported seconds cover the decode and not the wait in the
    // queue.
    QElapsedTimer timer;
    timer.start();
    TranscribeOutcome outcome = self->transcribe(samples, threads, false);
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    // Captured before the reset below and before another queued item can run, so that it describes
    // this decode.
    outcome.decode = DecodeDiagnostics::captureNow();
    if (isClip) {
      whisperBridgeLog().debug(QStringLiteral("Whisper session ended, cpu: %1, maxThreads: %2, transcriptionTime: %3s")
                      .arg(QSysInfo::currentCpuArchitecture())
                      .arg(threads)
                      .arg(seconds, 0, 'f', 3));
    }
    completion(std::move(outcome), seconds);
    // The reset comes after the completion so the caller does not wait for it. The context is
    // loaded again because the completion may have freed it.
    if (self->context_.load() != nullptr) {
      zoved_whisper_reset_state(self->context_.load());
      self->decodeStateDirty_ = false;
    }
  });
}

// Checks and trims on a pool thread so the decode queue is not held up. The completion runs once:
// on the pool thread when the audio is empty or the bridge is gone, otherwise on the queue, so it
// must not expect the main thread.
void WhisperBridge::transcribeClip(std::vector<float> samples, bool notifyOnEmptyAudio, ClipCompletion completion) {
  std::weak_ptr<WhisperBridge> weak = weak_from_this();
  QThreadPool::globalInstance()->start(
      [weak, samples = std::move(samples), notifyOnEmptyAudio, completion = std::move(completion)]() mutable {
        std::shared_ptr<WhisperBridge> self = weak.lock();
        if (!self) {
          completion({std::nullopt, TranscribeReason::audioBufferEmpty, std::nullopt, std::nullopt}, 0);
          return;
        }
        whisperBridgeLog().debug(QString::fromUtf8("📊 Audio buffer size: %1 samples").arg(samples.size()));
        if (samples.empty()) {
          whisperBridgeLog().info(QString::fromUtf8("⚠️ No audio data accumulated during session"));
          if (notifyOnEmptyAudio) {
            MainQueue::async([weak] {
              Telemetry::trackEvent(EventType::audioBufferEmpty,
                                                      {{QStringLiteral("reason"), QStringLiteral("no_audio_accumulated")},
                                                       {QStringLiteral("session_active"), true}});
              // Locked only on the main thread: the event is sent even if the bridge has gone by
              // then, but the message needs the bridge and a showError that is set.
              std::shared_ptr<WhisperBridge> bridge = weak.lock();
              if (bridge && bridge->showError) bridge->showError(QStringLiteral("No audio captured. Please try again."), 2.0);
            });
          }
          completion({std::nullopt, TranscribeReason::audioBufferEmpty, std::nullopt, std::nullopt}, 0);
          return;
        }
        whisperBridgeLog().debug(QString::fromUtf8("🔄 Attempting transcription of accumulated audio..."));
        std::vector<float> trimmed = trimTrailingSilence(samples);
        if (trimmed.size() < samples.size()) {
          whisperBridgeLog().debug(QStringLiteral("Trimmed %1 trailing silence samples").arg(samples.size() - trimmed.size()));
        }
        self->decodeQueued(std::move(trimmed), true, std::move(completion));
      });
}

// Like transcribeClip but without its check for empty audio; input that is too short is answered
// by transcribe.
void WhisperBridge::transcribeSamples(std::vector<float> samples, ClipCompletion completion) {
  std::weak_ptr<WhisperBridge> weak = weak_from_this();
  QThreadPool::globalInstance()->start([weak, samples = std::move(samples), completion = std::move(completion)]() mutable {
    std::shared_ptr<WhisperBridge> self = weak.lock();
    if (!self) {
      completion({std::nullopt, TranscribeReason::unknown, std::nullopt, std::nullopt}, 0);
      return;
    }
    self->decodeQueued(trimTrailingSilence(samples), false, std::move(completion));
  });
}

// Hands a piece of a running recording to the queue as it is. Nothing is trimmed or reset, since
// the next chunk builds on the state this one leaves.
void WhisperBridge::transcribeChunk(std::vector<float> samples, ChunkCompletion completion) {
  std::weak_ptr<WhisperBridge> weak = weak_from_this();
  QThreadPool::globalInstance()->start([weak, samples = std::move(samples), completion = std::move(completion)]() mutable {
    std::shared_ptr<WhisperBridge> self = weak.lock();
    if (!self) {
      completion(std::nullopt, TranscribeReason::unknown);
      return;
    }
    const int threads = recordingThreads();
    self->transcriptionQueue_->async([weak, samples = std::move(samples), threads, completion = std::move(completion)] {
      std::shared_ptr<WhisperBridge> self = weak.lock();
      if (!self) {
        completion(std::nullopt, TranscribeReason::unknown);
        return;
      }
      TranscribeOutcome outcome = self->transcribe(samples, threads, true);
      // Set whatever the outcome, so that the next full decode or resetDecodeStateAsync clears the
      // state.
      self->decodeStateDirty_ = true;
      completion(std::move(outcome.text), outcome.reason);
    });
  });
}

// Submits the filter at once and returns a task for its result. The queued work captures only the
// samples, so it does not depend on the bridge living on.
QCoro::Task<WhisperBridge::VadFilterResult> WhisperBridge::vadFilter(std::vector<float> samples) {
  QFuture<VadFilterResult> future = transcriptionQueue_->submit([samples = std::move(samples)] {
    configureVAD();
    VadFilterResult result;
    if (samples.empty()) {
      // Empty input is passed on as empty speech, not as "no speech", so the next transcriber
      // gives the answer.
      result.speech = samples;
    } else {
      // Clips are capped far below the engine's int range.
      Q_ASSERT(samples.size() <= static_cast<std::size_t>(INT32_MAX));
      float* kept = nullptr;
      std::int32_t keptCount = 0;
      const std::int32_t rc =
          zoved_whisper_vad_filter(samples.data(), static_cast<std::int32_t>(samples.size()), &kept, &keptCount);
      // 1 means the module kept some speech in a buffer that is freed here after copying; -1 falls
      // back to the whole input. Any other result leaves speech unset, which
      // VADFilteringTranscriber reads as noSpeech.
      if (rc == 1) {
        // The lower bound of 0 turns a negative count into an empty range instead of an end before
        // its start.
        result.speech = std::vector<float>(kept, kept + std::max(keptCount, 0));
        std::free(kept);
      } else if (rc == -1) {
        result.speech = samples;
      }
    }
    result.diagnostics = DecodeDiagnostics::captureVADOnly();
    return result;
  });
  return awaitVad(std::move(future));
}

// Takes only the future, so the suspended coroutine holds no pointer to the bridge.
QCoro::Task<WhisperBridge::VadFilterResult> WhisperBridge::awaitVad(QFuture<VadFilterResult> future) {
  co_return co_await future;
}

void WhisperBridge::warmUp() {
  if (!context_.load()) return;
  // Armed on the calling thread before queueing, so the arming cannot come after an abort
  // requested while the item still waits.
  zoved_whisper_arm_warmup();
  std::weak_ptr<WhisperBridge> weak = weak_from_this();
  // The recordings' thread count: more threads than that spin against
  // each other and against a recording that starts meanwhile.
  const int threads = recordingThreads();
  transcriptionQueue_->async([weak, threads] {
    if (std::shared_ptr<WhisperBridge> self = weak.lock()) zoved_whisper_warmup(self->context_.load(), threads);
  });
}

// Goes straight to the module: as a queued item it would run only after the warm-up it is meant to
// stop.
void WhisperBridge::requestWarmupAbort() { zoved_whisper_request_warmup_abort(); }

// Queued rather than run in place, so the state is not reset in the middle of a decode.
void WhisperBridge::resetDecodeStateAsync() {
  if (!context_.load()) return;
  std::weak_ptr<WhisperBridge> weak = weak_from_this();
  transcriptionQueue_->async([weak] {
    std::shared_ptr<WhisperBridge> self = weak.lock();
    if (!self) return;
    zoved_whisper_reset_state(self->context_.load());
    self->decodeStateDirty_ = false;
  });
}

// Steps back from the end in windows of 0.1 s. Each pass measures the window before the last one
// and drops the last if that is quiet, so a quiet window stays after the speech. At 16000 Hz with
// speech up to sample 16000 of 32000 and a large enough limit, nine passes drop 14400 samples and
// keep 17600.
std::vector<float> WhisperBridge::trimTrailingSilence(const std::vector<float>& samples, int sampleRate,
                                                      float silenceThreshold, int maxTrimMs) {
  const auto n = static_cast<long long>(samples.size());
  const long long window = sampleRate / 10;  // 0.1 s
  // Checked after each drop, so the limit is rounded up to whole windows: 250 ms is 4000 samples,
  // and trimming stops at 4800.
  const long long maxTrim = static_cast<long long>(sampleRate) * maxTrimMs / 1000;
  if (n <= window) return samples;
  long long end = n;
  long long trimmed = 0;
  while (true) {
    const long long from = std::max(0LL, end - 2 * window);
    const long long to = end - window;
    double sum = 0;
    for (long long i = from; i < to; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    const double rms = to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
    if (rms > silenceThreshold) break;
    trimmed += window;
    if (end <= 2 * window || trimmed >= maxTrim) break;
    end -= window;
  }
  // Trimming must not push a recording below the minimum length, or transcribe would refuse it;
  // the untrimmed audio is returned instead.
  if (trimmed == 0 || n - trimmed < minAudioLength) return samples;
  return std::vector<float>(samples.begin(), samples.begin() + (n - trimmed));
}
