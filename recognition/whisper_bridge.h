#pragma once

#include "recognition/decode_diagnostics.h"
#include "recognition/transcribe_outcome.h"

#include <QFuture>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class SerialQueue;
struct whisper_context;

// On-device speech recognition for the rest of the application: loads the
// selected model into the native module, queues every decode on one serial
// queue ("com.zoved.whisper.transcription") and answers with a
// TranscribeOutcome. Made with create(); work items hold it weakly.
class WhisperBridge : public std::enable_shared_from_this<WhisperBridge> {
 public:
  using ClipCompletion = std::function<void(TranscribeOutcome, double seconds)>;
  using ChunkCompletion = std::function<void(std::optional<QString> text, TranscribeReason reason)>;

  // Shows an error on the status indicator, with the error sound (the
  // empty-audio notice); the dictation controller sets it. Main thread.
  std::function<void(const QString& message, double seconds)> showError;

  struct VadFilterResult {
    std::optional<std::vector<float>> speech;  // none: no speech found
    DecodeDiagnostics diagnostics;
  };

  static constexpr int minAudioLength = 8000;  // 0.5 s
  static inline const QString vadModelResource = QStringLiteral("ggml-silero-v5.1.2");

  static std::shared_ptr<WhisperBridge> create();
  virtual ~WhisperBridge();

  WhisperBridge(const WhisperBridge&) = delete;
  WhisperBridge& operator=(const WhisperBridge&) = delete;

  // Loads the model the model manager selected (or the bundle's
  // "ModelName"), sets the decode language and the voice-activity model.
  virtual QCoro::Task<bool> initialize();
  // Frees the loaded model and loads the selected one again.
  virtual QCoro::Task<bool> reinitialize();
  // Frees the model after the queued work; waits for it.
  virtual void shutdown();
  virtual bool isModelLoaded() const { return context_.load() != nullptr; }
  // The file of the loaded model; none while no model is loaded.
  std::optional<QString> loadedModelPath() const;
  // Whether initialize() finds a model file to load (none ships on Linux:
  // a model is there once downloaded).
  static bool hasModelFile();

  // Synchronous decode; transcription queue only.
  virtual TranscribeOutcome transcribe(const std::vector<float>& audioData, std::optional<int> maxThreads,
                                       bool isContinuousChunk);

  // A finished recording: silence trimmed, decoded on the queue, the
  // decode state reset around it. The completion runs on the queue (or at
  // once for empty audio).
  virtual void transcribeClip(std::vector<float> samples, bool notifyOnEmptyAudio, ClipCompletion completion);
  // As transcribeClip without the empty-audio notice.
  virtual void transcribeSamples(std::vector<float> samples, ClipCompletion completion);
  // One continuous-dictation chunk: no trimming, decode state kept.
  virtual void transcribeChunk(std::vector<float> samples, ChunkCompletion completion);
  // Voice activity only.
  virtual QCoro::Task<VadFilterResult> vadFilter(std::vector<float> samples);

  virtual void warmUp();
  virtual void requestWarmupAbort();
  virtual void resetDecodeStateAsync();

  static void setLanguage(const QString& code);
  // Once per process: finds the voice-activity model among the resources.
  static void configureVAD();

  // Hot-word prompts from the dictionary words (RecognitionSettings::hotwords()).
  static QStringList persistedHotwords();
  static std::optional<QString> buildHotwordsPrompt(const QStringList& words, int budget = 400, int passes = 3);
  static void applyPersistedHotwords();
  // The prompt the local engine uses now.
  static QString appliedHotwordsPrompt();
  static std::optional<QString> cloudHotwordsPrompt();

  static std::vector<float> trimTrailingSilence(const std::vector<float>& samples, int sampleRate = 16000,
                                                float silenceThreshold = 0.015F, int maxTrimMs = 500);

  // Threads for a recording: half the processors, at most 4.
  static int recordingThreads();

 protected:
  WhisperBridge();

 private:
  static QCoro::Task<bool> runInitialize(std::weak_ptr<WhisperBridge> weak);
  static QCoro::Task<bool> runReinitialize(std::weak_ptr<WhisperBridge> weak);
  static QCoro::Task<VadFilterResult> awaitVad(QFuture<VadFilterResult> future);
  void freeContext();
  void decodeQueued(std::vector<float> samples, bool isClip, ClipCompletion completion);

  std::atomic<whisper_context*> context_{nullptr};
  mutable std::mutex loadedPathMutex_;
  std::optional<QString> loadedPath_;
  bool decodeStateDirty_ = false;  // transcription queue only
  std::unique_ptr<SerialQueue> transcriptionQueue_;
};
