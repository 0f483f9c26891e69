// Continuous capture: the chunk buffer on its own queue, its noise profile,
// the cuts at pauses and at the decode cap, and each chunk's recognition.
#include "dictation/continuous_chunker.h"
#include "dictation/dictation_support.h"

#include "core/app_config.h"
#include "core/diagnostics_log.h"
#include "core/notification_names.h"
#include "dictation/continuous_cloud_circuit_breaker.h"
#include "dictation/continuous_dictation_config.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/main_queue.h"
#include "platform/base/notification_center.h"
#include "platform/base/serial_queue.h"
#include "recognition/cloud_whisper_client.h"
#include "recognition/model_manager.h"
#include "recognition/recognition_settings.h"
#include "recognition/transcription_failure_policy.h"
#include "recognition/whisper_bridge.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <deque>

using DictationSupport::steadySeconds;
using DictationSupport::afterOnMain;

namespace Config = ContinuousDictationConfig;

namespace {

// The capture side of a continuous session, touched only on the
// continuous queue.
struct ContinuousCapture {
  // The dash stands in log lines until the first session begins.
  QString sessionId = QStringLiteral("-");
  std::vector<float> buffer;
  // Chunks cut at the decode cap while another chunk was out; they go to
  // recognition before the buffer, in spoken order.
  std::deque<std::vector<float>> cappedChunks;
  // Zero means no cap: the cutting loop in append then never runs.
  std::size_t decodeCapSamples = 0;
  QDateTime lastSpeechAt;
  // True from the moment a chunk is cut until its answer is handled, which keeps at most one chunk
  // of a session out. Beginning a session and resetting clear it too.
  bool chunkInFlight = false;
  bool chunkHasVoice = false;
  // Steady-clock second of the last skip line; zero means none yet, so the first skip is logged.
  double skipLogThrottle = 0;
  // Counts changes from silence to voice, not voiced buffers: voiced, voiced, silent, voiced gives
  // 2. A pause or forced cut of the buffer sets it back to zero.
  int voiceOnsets = 0;
  bool lastChunkHadVoice = false;
  float dynamicVoiceThreshold = Config::defaultVoiceThreshold;
  bool isProfilingNoise = false;
  float noiseSum = 0;
  float noiseMax = 0;
  int noiseProfilingCount = 0;
};

}  // namespace

// The queue is destroyed first, after finishing the work that reads the
// state.
struct ContinuousChunker::State : ContinuousCapture {
  SerialQueue queue{QStringLiteral("com.zoved.continuous.queue")};
};

namespace {

QString yesNo(bool value) { return value ? QStringLiteral("yes") : QStringLiteral("no"); }

const Log& continuousLog() {
  static const Log logger(QStringLiteral("continuousdictation"));
  return logger;
}

// Wall-clock seconds from the replaceable clock, used for a chunk's start time; the log throttle
// uses the steady clock instead.
double absoluteNow() { return static_cast<double>(Clock::shared().now().toMSecsSinceEpoch()) / 1000.0; }

void postContinuousState(const QString& state) {
  NotificationCenter::defaultCenter().post(NotificationName::continuousStateChanged, nullptr, {{"state", state}});
}

void logSkipThrottled(ContinuousCapture& s, const QString& reason, const QString& detail) {
  const double now = steadySeconds();
  // One timestamp serves all reasons, so a skip for a different reason is muted as well. After a
  // line at 10.0 s, a skip at 11.0 s is dropped and one at 11.5 s is logged.
  if (s.skipLogThrottle > 0 && now < s.skipLogThrottle + 1.2) return;
  s.skipLogThrottle = now;
  continuousLog().debug(QStringLiteral("[ZOVED_CONTINUOUS] session=%1 skip: %2 — %3").arg(s.sessionId, reason, detail));
}

// The pause rule; continuous queue only.
std::optional<std::pair<std::vector<float>, bool>> dequeueContinuousChunkIfNeeded(ContinuousCapture& s, bool force,
                                                                                   const QDateTime& now) {
  // This test comes first and holds even for a forced call, so a caller that forces a cut must
  // wait for the pending answer beforehand, as drain does.
  if (s.chunkInFlight) {
    logSkipThrottled(s, QStringLiteral("chunk_in_flight"), QStringLiteral("previous Whisper job still running"));
    return std::nullopt;
  }
  // Capped chunks bypass the pause, length and voice tests. The false in the result marks a cut
  // that did not happen at a pause.
  if (!s.cappedChunks.empty()) {
    std::vector<float> chunk = std::move(s.cappedChunks.front());
    s.cappedChunks.pop_front();
    s.chunkInFlight = true;
    continuousLog().debug(QStringLiteral("[ZOVED_CONTINUOUS] session=%1 chunk_dequeued samples=%2 at_cap=yes")
                              .arg(s.sessionId)
                              .arg(chunk.size()));
    return std::make_pair(std::move(chunk), false);
  }
  // Speech rhythm decides how long a pause must be: 6 onsets in 12 seconds give a rate of 0.5,
  // which is compared with the slow-rate threshold. A buffer too short to classify counts as fast.
  const double bufferSeconds = static_cast<double>(s.buffer.size()) / Config::sampleRate;
  double burstRate = 0;
  bool fast = true;
  if (bufferSeconds > Config::minBufferForBurstRateClassification) {
    burstRate = static_cast<double>(s.voiceOnsets) / bufferSeconds;
    fast = burstRate > Config::slowBurstRateThreshold;
  }
  const double needed = fast ? Config::fastPauseThreshold : Config::slowPauseThreshold;
  if (!force) {
    const double silence = static_cast<double>(s.lastSpeechAt.msecsTo(now)) / 1000.0;
    // Silence equal to the needed pause is enough. With 0.80 s needed and 0.50 s of silence, the
    // call skips and logs 0.30 s left.
    if (needed > silence) {
      logSkipThrottled(s, QStringLiteral("pause_not_long_enough"),
                       QString::asprintf("need %.2fs silence (rate=%.2f, fast=%s); %.2fs left", needed, burstRate,
                                         fast ? "YES" : "NO", needed - silence));
      return std::nullopt;
    }
  }
  // A short buffer is kept, not dropped, so later audio can add to it. The minimum applies to
  // forced calls as well.
  if (s.buffer.size() < static_cast<std::size_t>(Config::minChunkSamples)) {
    logSkipThrottled(s, QStringLiteral("buffer_short"),
                     QString::asprintf("%d samples (need ≥%d ≈%.1fs)", static_cast<int>(s.buffer.size()),
                                       Config::minChunkSamples, Config::minChunkSamples / Config::sampleRate));
    return std::nullopt;
  }
  // Force also skips the voice test, so a forced cut can go out although no level rose above the
  // threshold.
  if (force || s.chunkHasVoice) {
    s.chunkInFlight = true;
    // The samples are copied rather than moved out so that the buffer keeps its allocation for the
    // audio still arriving.
    std::vector<float> chunk(s.buffer.begin(), s.buffer.end());
    s.buffer.clear();  // keeps the capacity
    s.chunkHasVoice = false;
    s.voiceOnsets = 0;
    s.lastChunkHadVoice = false;
    continuousLog().debug(QString::asprintf("[ZOVED_CONTINUOUS] session=%s chunk_dequeued samples=%d burst_rate=%.2f",
                                            qPrintable(s.sessionId), static_cast<int>(chunk.size()), burstRate));
    return std::make_pair(std::move(chunk), true);
  }
  // Silence alone is never sent: recognition would make words up.
  logSkipThrottled(s, QStringLiteral("no_voice"),
                   QString::asprintf("dropping %d silent samples to prevent hallucination",
                                     static_cast<int>(s.buffer.size())));
  // Reached only by an unforced call after a long enough pause without voice; dropping the samples
  // keeps silence from piling up in front of the next words.
  s.buffer.clear();
  return std::nullopt;
}

}  // namespace

// The state and the breaker are shared pointers because queued work and a running cloud request
// can outlast the chunker.
ContinuousChunker::ContinuousChunker(std::shared_ptr<WhisperBridge> bridge, std::weak_ptr<Listener> listener)
    : bridge_(std::move(bridge)),
      listener_(std::move(listener)),
      state_(std::make_shared<State>()),
      breaker_(std::make_shared<ContinuousCloudCircuitBreaker>()) {}

// Defined here because destroying the timer's unique_ptr needs the complete Timer type, which the
// header only declares.
ContinuousChunker::~ContinuousChunker() = default;

// Copies the samples before returning, so the caller may reuse its memory. The time comes from the
// caller, so a delay on the queue does not shift the moment of last speech.
void ContinuousChunker::append(const float* samples, std::size_t count, float rms, const QDateTime& now) {
  std::shared_ptr<State> continuous = state_;
  std::vector<float> copy(samples, samples + count);
  continuous->queue.async([shared = continuous, copy = std::move(copy), rms, now] {
    ContinuousCapture& s = *shared;
    s.buffer.insert(s.buffer.end(), copy.begin(), copy.end());
    // Cut at the decode cap: a decode reads no further, so what lay past it
    // would be lost.
    while (s.decodeCapSamples > 0 && s.buffer.size() >= s.decodeCapSamples) {
      // With a cap of 1000 and 2300 samples buffered, the loop cuts two chunks of 1000 and leaves
      // 300 in the buffer.
      const auto cut = s.buffer.begin() + static_cast<std::ptrdiff_t>(s.decodeCapSamples);
      s.cappedChunks.emplace_back(s.buffer.begin(), cut);
      s.buffer.erase(s.buffer.begin(), cut);
      continuousLog().info(QStringLiteral("[ZOVED_CONTINUOUS] session=%1 chunk_cut_at_cap samples=%2")
                               .arg(s.sessionId)
                               .arg(s.decodeCapSamples));
    }
    // Profiling runs before the voice test, so a threshold settled by this buffer already applies
    // to it. Until then the default threshold is in force.
    if (s.isProfilingNoise) {
      s.dynamicVoiceThreshold = Config::defaultVoiceThreshold;
      s.noiseMax = std::max(s.noiseMax, rms);
      // A level this loud is taken as speech, not room noise; it ends profiling and its level
      // stays out of the average.
      if (rms > Config::earlySpeechRMSTrigger) {
        s.isProfilingNoise = false;
        s.dynamicVoiceThreshold = Config::earlySpeechFallbackThreshold;
        continuousLog().info(QString::asprintf("[NOISE_PROFILE] User spoke early — using high-noise fallback (%.3f)",
                                               static_cast<double>(s.dynamicVoiceThreshold)));
      } else {
        s.noiseSum += rms;
        s.noiseProfilingCount += 1;
        if (s.noiseProfilingCount >= Config::noiseProfileChunkCount) {
          const float avg = s.noiseSum / static_cast<float>(Config::noiseProfileChunkCount);
          // The largest of three candidates wins: a fixed floor, the scaled average and the scaled
          // peak. If the profile took 4 buffers at 0.01, 0.01, 0.02 and 0.04, the average would be
          // 0.02 and the peak 0.04 before scaling.
          s.dynamicVoiceThreshold = std::max({Config::postProfileMinThreshold, avg * Config::postProfileAvgMultiplier,
                                              s.noiseMax * Config::postProfilePeakMultiplier});
          s.isProfilingNoise = false;
          continuousLog().info(QString::asprintf("[NOISE_PROFILE] Detected avg: %.4f, max: %.4f | Final threshold: %.4f",
                                                 static_cast<double>(avg), static_cast<double>(s.noiseMax),
                                                 static_cast<double>(s.dynamicVoiceThreshold)));
        }
      }
    }
    // The comparison is strict, so a level exactly at the threshold is silence.
    const bool voiced = rms > s.dynamicVoiceThreshold;
    if (voiced) {
      s.lastSpeechAt = now;
      s.chunkHasVoice = true;
      if (!s.lastChunkHadVoice) s.voiceOnsets += 1;
    }
    s.lastChunkHadVoice = voiced;
  });
}

// The breaker is separate from the queue state, and beginSession does not touch it; a caller that
// wants the cloud tried again must call this as well.
void ContinuousChunker::resetBreaker() { breaker_->reset(); }

bool ContinuousChunker::isBreakerTripped() const { return breaker_->isTripped(); }

void ContinuousChunker::beginSession(const QString& sessionId, std::size_t decodeCapSamples, const QDateTime& now) {
  std::shared_ptr<State> shared = state_;
  const std::size_t cap = decodeCapSamples;
  // Runs behind the appends queued earlier, so their audio is wiped, while audio appended after
  // this call belongs to the new session.
  shared->queue.async([shared, sessionId, cap, now] {
    shared->sessionId = sessionId;
    shared->decodeCapSamples = cap;
    shared->buffer.clear();
    shared->cappedChunks.clear();
    // Starting from now makes the first pause count from the session's beginning rather than from
    // speech in an earlier one.
    shared->lastSpeechAt = now;
    shared->chunkInFlight = false;
    shared->chunkHasVoice = false;
    shared->skipLogThrottle = 0;
    shared->voiceOnsets = 0;
    shared->lastChunkHadVoice = false;
    shared->dynamicVoiceThreshold = Config::defaultVoiceThreshold;
    shared->isProfilingNoise = true;
    shared->noiseSum = 0;
    shared->noiseMax = 0;
    shared->noiseProfilingCount = 0;
  });
}

// The poll runs on the clock so that tests can drive it; the pause rule
// itself still runs on the continuous queue.
void ContinuousChunker::startPolling() {
  // Restarting replaces the old timer, so two polls never run side by side.
  stopPolling();
  pollTimer_ = Clock::shared().makeTimer();
  std::weak_ptr<ContinuousChunker> weak = weak_from_this();
  // A weak reference, because the chunker owns the timer and a strong one would keep the chunker
  // alive through its own member.
  pollTimer_->onTimeout = [weak] {
    if (auto self = weak.lock()) self->processChunkIfPaused(false, {});
  };
  // The interval is held in seconds and truncated to whole milliseconds, so 0.25 would become 250.
  pollTimer_->start(std::chrono::milliseconds(static_cast<int>(Config::chunkPollInterval * 1000)), true);
}

void ContinuousChunker::stopPolling() {
  // Moving the timer into an empty task puts off its destruction, since a running tick may itself
  // lead here and must not destroy the timer it runs in. The member is null afterwards, so a
  // second call does nothing.
  if (pollTimer_) MainQueue::async([old = std::shared_ptr<Timer>(std::move(pollTimer_))] {});
}

void ContinuousChunker::cancelPolling() { pollTimer_.reset(); }

void ContinuousChunker::reset() {
  stopPolling();
  std::shared_ptr<State> shared = state_;
  // Leaves the threshold, the noise profile and the breaker as they are; beginSession starts the
  // first two afresh.
  shared->queue.async([shared] {
    shared->buffer.clear();
    shared->cappedChunks.clear();
    shared->chunkInFlight = false;
    shared->chunkHasVoice = false;
  });
}

std::size_t ContinuousChunker::bufferedSampleCount() const {
  std::size_t count = 0;
  // Blocks until earlier queued appends are done, so they are counted. Chunks already cut at the
  // cap are not included.
  state_->queue.sync([&] { count = state_->buffer.size(); });
  return count;
}

float ContinuousChunker::voiceThreshold() const {
  float threshold = 0;
  state_->queue.sync([&] { threshold = state_->dynamicVoiceThreshold; });
  return threshold;
}

void ContinuousChunker::processChunkIfPaused(bool force, std::function<void()> completion) {
  const QDateTime now = Clock::shared().now();
  std::shared_ptr<State> shared = state_;
  std::optional<std::pair<std::vector<float>, bool>> cut;
  QString sessionId;
  // The cut and the session id are taken in one turn of the queue, so they belong together.
  // Capturing locals by reference works because the call below waits for the end of the work.
  auto run = [&] {
    cut = dequeueContinuousChunkIfNeeded(*shared, force, now);
    sessionId = shared->sessionId;
  };
  // On the queue itself the cut runs directly, since blocking on a serial queue from its own work
  // would wait forever.
  if (shared->queue.isCurrent()) {
    run();
  } else {
    shared->queue.sync(run);
  }
  if (!cut) {
    continuousLog().debug(
        QStringLiteral("[ZOVED_CONTINUOUS] session=%1 processContinuousChunkIfPaused: dequeue returned nil (force=%2)")
            .arg(sessionId, yesNo(force)));
    // Here the completion runs on the caller's thread before this method returns; after a cut it
    // runs later, on the main thread.
    if (completion) completion();
    return;
  }
  MainQueue::async([] { postContinuousState(QStringLiteral("transcribing")); });
  const std::size_t count = cut->first.size();
  continuousLog().info(QString::asprintf("[ZOVED_CONTINUOUS] whisper_chunk_start samples=%d (~%.2fs audio) — text "
                                         "appears in overlay after inference",
                                         static_cast<int>(count), static_cast<double>(count) / Config::sampleRate));
  // Only an unforced cut from the buffer counts as made at a pause; forced and capped chunks both
  // carry false.
  transcribe(Chunk{std::move(cut->first), cut->second && !force, sessionId}, std::move(completion));
}

void ContinuousChunker::transcribe(Chunk chunk, std::function<void()> completion) {
  std::weak_ptr<ContinuousChunker> weak = weak_from_this();
  const double startTime = absoluteNow();
  const std::size_t count = chunk.samples.size();
  const bool atPause = chunk.atPause;
  // Called on whatever thread the backend answers on.
  auto deliver = [weak, startTime, count, atPause, completion](std::optional<QString> text, TranscribeReason reason) {
    MainQueue::async([weak, text, reason, startTime, count, atPause, completion] {
      if (auto self = weak.lock()) self->handleAnswer(text, reason, startTime, count, atPause, completion);
    });
  };
  // Decided anew for each chunk, so a breaker tripped by one chunk sends the next straight to the
  // device.
  if (!RecognitionSettings::cloudWhisperEnabled() || breaker_->isTripped()) {
    bridge_->transcribeChunk(std::move(chunk.samples), deliver);
    return;
  }
  const std::optional<QString> language =
      ModelManager::whisperLanguageCode(ModelManager::selectedLanguage(), ModelManager::readSelectedModelId());
  runCloudChunk(listener_, bridge_, breaker_, std::move(chunk.samples), language, WhisperBridge::cloudHotwordsPrompt(),
                deliver);
}

// Static and fed by value: the coroutine's frame owns what it needs, so the request can finish
// after the chunker is gone.
QCoro::Task<> ContinuousChunker::runCloudChunk(std::weak_ptr<Listener> listener, std::shared_ptr<WhisperBridge> bridge,
                                               std::shared_ptr<ContinuousCloudCircuitBreaker> breaker,
                                               std::vector<float> samples, std::optional<QString> language,
                                               std::optional<QString> prompt,
                                               std::function<void(std::optional<QString>, TranscribeReason)> deliver) {
  // The client consumes this copy; the original stays here for a second try on the device.
  std::vector<float> sent = samples;
  const CloudWhisperClient::Result result =
      co_await CloudWhisperClient::transcribe(std::move(sent), std::move(language), std::move(prompt));
  if (result) {
    // A blank answer is still delivered, with noSpeech as the reason, so that the chunk in flight
    // gets closed.
    const bool blank = result->trimmed().isEmpty();
    deliver(*result, blank ? TranscribeReason::noSpeech : TranscribeReason::success);
    co_return;
  }
  const CloudWhisperError error = result.error();
  // The refresh serves later chunks; this one is not sent to the cloud again.
  if (TranscriptionFailurePolicy::shouldRefreshTokenFor(error)) {
    if (auto alive = listener.lock()) alive->tokenRejected(QStringLiteral("live_stt_401"));
  }
  // The model is tested first, so without a loaded device model the breaker is not asked to trip
  // and later chunks keep trying the cloud.
  if (bridge->isModelLoaded() && breaker->tripIfEligible(error)) {
    if (auto alive = listener.lock()) alive->switchedToDevice(error);
    // The chunk that tripped the breaker is not lost.
    bridge->transcribeChunk(std::move(samples), deliver);
    co_return;
  }
  continuousLog().error(QStringLiteral("[ZOVED_CONTINUOUS] cloud chunk FAILED: %1").arg(error.localizedDescription()));
  // A failure must be delivered too, because handling the answer is what frees the way for the
  // next chunk and runs the completion.
  deliver(std::nullopt, TranscribeReason::exception);
}

void ContinuousChunker::handleAnswer(const std::optional<QString>& text, TranscribeReason reason, double startTime,
                                     std::size_t sampleCount, bool atPause, const std::function<void()>& completion) {
  // With the listener gone the session is over: the text is dropped and the completion does not
  // run.
  std::shared_ptr<Listener> listener = listener_.lock();
  if (!listener) return;
  listener->chunkRecognised(text, reason, startTime, sampleCount, atPause);
  std::shared_ptr<State> shared = state_;
  // Queued before the completion runs, so a completion that calls drain or asks for another cut
  // finds the flag cleared when its own queue work runs.
  shared->queue.async([shared] { shared->chunkInFlight = false; });
  postContinuousState(QStringLiteral("listening"));
  if (completion) completion();
}

void ContinuousChunker::drain(int retries, std::function<void()> completion) {
  std::shared_ptr<State> shared = state_;
  bool inFlight = false;
  bool capped = false;
  std::size_t buffered = 0;
  QString sessionId;
  // One blocking read gives a consistent picture of the flag, the capped chunks and the buffer.
  shared->queue.sync([&] {
    inFlight = shared->chunkInFlight;
    capped = !shared->cappedChunks.empty();
    buffered = shared->buffer.size();
    sessionId = shared->sessionId;
  });
  continuousLog().debug(
      QStringLiteral("[ZOVED_CONTINUOUS] session=%1 drain_check in_flight=%2 buffer=%3 retries=%4")
          .arg(sessionId, yesNo(inFlight))
          .arg(buffered)
          .arg(retries));
  std::weak_ptr<ContinuousChunker> weak = weak_from_this();
  if (inFlight && retries > 0) {
    // Each wait takes a tenth of a second and uses up one retry, so 50 retries allow about 5
    // seconds. The wait is a delayed call, so the main thread is not blocked.
    afterOnMain(std::chrono::milliseconds(100), [weak, retries, completion] {
      if (auto self = weak.lock()) self->drain(retries - 1, completion);
    });
    return;
  }
  if (inFlight) {
    // After giving up, the final call below finds the chunk still out, unless it was answered
    // meanwhile, and runs the completion without sending the rest.
    continuousLog().error(QStringLiteral("[ZOVED_CONTINUOUS] session=%1 drain_timeout — gave up waiting for in-flight "
                                         "chunk (audio may be lost)")
                              .arg(sessionId));
  } else if (capped) {
    // Chunks cut at the cap go first, each in its turn, then the rest.
    processChunkIfPaused(true, [weak, retries, completion] {
      // The retries are passed on undiminished, since this step waited for an answer and not for
      // time. With two capped chunks, drain sends the first, then the second, and the third pass
      // takes the buffer.
      if (auto self = weak.lock()) self->drain(retries, completion);
    });
    return;
  }
  // The last forced cut takes the remaining buffer; if that is too short to send, the completion
  // runs at once.
  processChunkIfPaused(true, std::move(completion));
}
