/*
 * Wraps the whisper.cpp engine in C functions that work on file-wide state. Loading a model yields
 * a context for the caller and a separate decode state kept here; transcription then copies the
 * settings, filters the audio through the voice-activity model, and lets the decode rules run one
 * or more passes over what is left. Results go back as malloc buffers, while timings,
 * probabilities and the last error stay in globals for the getters until a later call overwrites
 * them. Apart from the settings and the warm-up flag, nothing here is locked, so calls that touch
 * the engine must not overlap.
 */
#include "recognition/whisper_native.h"

#include "platform/base/log.h"
#include "recognition/whisper_decode_rules.h"

#include <whisper.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace rules = WhisperDecodeRules;

// Settings: written from any thread, copied once at the start of each call.
std::mutex settingsMutex;
// Empty means decoding without a prompt.
std::string g_initial_prompt;
std::string g_whisper_language = "en";
// Empty turns filtering off, and recordings are then decoded as they are.
std::string g_vad_model_path;

// Engine state: only touched by calls that never overlap (the bridge's
// transcription queue).
std::string last_error;
// Belongs to the context returned at load and must be freed before it. Transcription creates it if
// it is absent, and a reset swaps in a new one.
whisper_state* g_state = nullptr;
// Opened on first use and kept until the bridge is freed, so a different model path set in between
// has no effect on a context that is already open.
whisper_vad_context* g_vad_ctx = nullptr;
// Stays -1 until a pass of the current transcription completes; each completed pass then
// overwrites it.
float g_last_no_speech_prob = -1.0F;
// Sum over all passes of one transcription, retries included.
double g_last_decode_ms = 0;
std::int32_t g_last_decode_passes = 0;
double g_last_reset_ms = 0;
double g_last_warmup_ms = 0;
// -1 when the last transcription ran without filtering, which differs from 0, where the filter ran
// and found no speech.
std::int32_t g_last_vad_segments = -1;
double g_last_vad_kept_ms = 0;
float g_last_vad_peak = -1.0F;
float g_last_vad_rms = -1.0F;
float g_last_vad_max_prob = -1.0F;
// Atomic because the abort request has to reach a warm-up decode that is already running.
std::atomic<bool> g_warmup_abort{false};

const Log& whisperNativeLog() {
  static const Log l(QStringLiteral("whisper.cpp.bridge"));
  return l;
}

void logDebug(const std::string& m) { whisperNativeLog().debug(QStringLiteral("[whisper_bridge] ") + QString::fromStdString(m)); }
void logInfo(const std::string& m) { whisperNativeLog().info(QStringLiteral("[whisper_bridge] ") + QString::fromStdString(m)); }
void logError(const std::string& m) { whisperNativeLog().error(QStringLiteral("[whisper_bridge] ") + QString::fromStdString(m)); }

void recordError(const std::string& m) {
  last_error = m;
  logError(m);
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  // The steady clock does not jump when the system time is changed, so durations cannot turn
  // negative.
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string languageCopy() {
  std::lock_guard lock(settingsMutex);
  // The copy is made while the lock is held. Callers pass its c_str() to the engine, which would
  // be left with a dangling pointer if it pointed into the global and a setter replaced the text.
  return g_whisper_language;
}

std::string promptCopy() {
  std::lock_guard lock(settingsMutex);
  return g_initial_prompt;
}

std::string vadPathCopy() {
  std::lock_guard lock(settingsMutex);
  return g_vad_model_path;
}

int hardwareThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown.
  return n == 0 ? 1 : static_cast<int>(n);
}

int threadsOrHardware(int threads) { return threads < 1 ? hardwareThreads() : threads; }

// The engine's own lines (model loading, backend choice, warnings) at debug
// level: they carry sizes, paths and timings, never audio or text. A line
// may arrive in pieces (GGML_LOG_LEVEL_CONT); it is written once whole.
// Never destroyed: the engine's worker threads may log while the process
// exits.
const Log& engineLog() {
  static const Log& l = *new Log(QStringLiteral("whisper.cpp"));
  return l;
}

const char* engineLevelName(ggml_log_level level) {
  switch (level) {
    case GGML_LOG_LEVEL_DEBUG: return "debug";
    case GGML_LOG_LEVEL_INFO: return "info";
    case GGML_LOG_LEVEL_WARN: return "warn";
    case GGML_LOG_LEVEL_ERROR: return "error";
    default: return nullptr;
  }
}

void engineLogLine(ggml_log_level level, const char* text, void*) {
  // One buffer per thread keeps pieces of lines from different engine threads apart.
  thread_local std::string pending;
  thread_local const char* pendingLevel = "info";
  if (const char* name = engineLevelName(level)) {
    // A named level starts a new line, so an unfinished one is written first, under its own level.
    // A continuation has no level name and is simply appended.
    if (!pending.empty()) {
      engineLog().debug(QStringLiteral("%1: %2").arg(QLatin1String(pendingLevel), QString::fromUtf8(pending)));
      pending.clear();
    }
    pendingLevel = name;
  }
  if (text != nullptr) pending += text;
  std::size_t end = 0;
  // One piece can hold several lines: "a\nb" writes "a" and leaves "b" waiting for its newline or
  // the next level.
  while ((end = pending.find('\n')) != std::string::npos) {
    const std::string line = pending.substr(0, end);
    pending.erase(0, end + 1);
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    engineLog().debug(QStringLiteral("%1: %2").arg(QLatin1String(pendingLevel), QString::fromUtf8(line)));
  }
}

// whisper_log_set also routes ggml's lines; set once, before the first call
// that may log.
void routeEngineLog() {
  static std::once_flag once;
  std::call_once(once, [] { whisper_log_set(engineLogLine, nullptr); });
}

// One thread: the voice-activity model is small, and the engine's spinning
// workers (4 by default) starve one another on a busy machine, turning a
// few milliseconds into seconds.
whisper_vad_context_params vadContextParams() {
  whisper_vad_context_params p = whisper_vad_default_context_params();
  p.n_threads = 1;
  return p;
}

// The engine is built for x86-64-v3 (scripts/whisper); on a processor
// without those instructions its first vector loop would kill the process.
bool processorRunsEngine() {
#if defined(__x86_64__)
  // Computed once, as the processor's abilities do not change while the process runs.
  static const bool supported = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c") &&
           __builtin_cpu_supports("bmi2");
  }();
  return supported;
#else
  return true;
#endif
}

// Filters `samples` through the voice-activity model; false when filtering
// was not applied (no model, model or segmentation failure).
bool applyVad(const float* samples, int count, std::vector<float>& kept) {
  // Cleared before any early return, so a recording that is not filtered does not show the levels
  // of the one before.
  g_last_vad_peak = -1.0F;
  g_last_vad_rms = -1.0F;
  g_last_vad_max_prob = -1.0F;
  const std::string path = vadPathCopy();
  // The processor check has to come before the first engine call, which loading the model below
  // would be.
  if (path.empty() || !processorRunsEngine()) return false;
  if (g_vad_ctx == nullptr) {
    routeEngineLog();
    g_vad_ctx = whisper_vad_init_from_file_with_params(path.c_str(), vadContextParams());
    // The pointer stays null after a failure, so the next call tries to load the model again.
    if (g_vad_ctx == nullptr) {
      logError("VAD init failed; decoding raw audio for this session.");
      return false;
    }
  }
  const whisper_vad_params params = whisper_vad_default_params();
  whisper_vad_segments* segments = whisper_vad_segments_from_samples(g_vad_ctx, params, samples, count);
  if (segments == nullptr) {
    logError("VAD segmentation failed; decoding raw audio.");
    return false;
  }
  const rules::Levels levels = rules::levels(samples, static_cast<std::size_t>(count));
  // A negative peak means no finite sample was found; the levels then keep their -1.
  if (levels.peak >= 0) {
    g_last_vad_peak = levels.peak;
    g_last_vad_rms = levels.rms;
  }
  float maxProb = 0;
  const int nProbs = whisper_vad_n_probs(g_vad_ctx);
  const float* probs = whisper_vad_probs(g_vad_ctx);
  // The maximum starts at 0, so it is 0 when the engine offers no probabilities.
  for (int i = 0; probs != nullptr && i < nProbs; ++i) maxProb = std::max(maxProb, probs[i]);
  g_last_vad_max_prob = maxProb;

  const int n = whisper_vad_segments_n_segments(segments);
  std::vector<rules::SpeechSpan> spans;
  // A negative count would turn into a huge size without the max.
  spans.reserve(static_cast<std::size_t>(std::max(0, n)));
  for (int i = 0; i < n; ++i) {
    spans.push_back({whisper_vad_segments_get_segment_t0(segments, i), whisper_vad_segments_get_segment_t1(segments, i)});
  }
  // The times have been copied into spans by now; the segment list is not usable after this.
  whisper_vad_free_segments(segments);
  // May come out empty. The function still returns true then, and callers rely on that to tell
  // silence from a filter that did not run.
  kept = rules::stitch(samples, static_cast<std::size_t>(count), spans, params.samples_overlap);
  g_last_vad_segments = n;
  // Includes the zeros put between segments: 24000 kept samples give 1500 ms.
  g_last_vad_kept_ms = static_cast<double>(kept.size()) / rules::sampleRate * 1000.0;
  char line[128];
  std::snprintf(line, sizeof line, "VAD: %d speech segment(s), kept %.2fs of %.2fs", n,
                static_cast<double>(kept.size()) / rules::sampleRate, static_cast<double>(count) / rules::sampleRate);
  logInfo(line);
  return true;
}

// The returned parameters point into the language string, so the caller must keep that string
// alive until the decode has finished.
whisper_full_params decodeParams(int threads, const std::string& language) {
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.n_threads = threadsOrHardware(threads);
  p.offset_ms = 0;
  p.duration_ms = 0;
  p.translate = false;
  p.print_special = false;
  p.print_progress = false;
  p.print_realtime = false;
  p.print_timestamps = false;
  p.token_timestamps = false;
  p.thold_pt = 0.01F;
  p.thold_ptsum = 0.01F;
  // Zero means no limit for max_len and max_tokens, and the model's full audio context for
  // audio_ctx.
  p.max_len = 0;
  p.max_tokens = 0;
  p.audio_ctx = 0;
  p.split_on_word = false;
  p.prompt_tokens = nullptr;
  p.prompt_n_tokens = 0;
  p.language = language.c_str();
  p.suppress_blank = true;
  p.suppress_nst = true;
  p.temperature = 0.0F;
  p.max_initial_ts = 1.0F;
  p.length_penalty = -1.0F;
  // Equal to the rules' noSpeechThreshold, which passText applies to each segment afterwards;
  // change the two together.
  p.no_speech_thold = 0.7F;
  // The audio has already been through applyVad, so the engine's own filter stays off.
  p.vad = false;
  // Each pass sets its own prompt on the parameters.
  p.initial_prompt = nullptr;
  return p;
}

// Gives only the size, so that the words spoken stay out of the log.
std::string clipForLog(const std::string& s) { return std::to_string(s.size()) + " bytes"; }

}  // namespace

extern "C" {

// The caller owns the returned context and hands it back to zoved_whisper_free_bridge. An earlier
// model has to be freed first, because the decode state pointer is overwritten here. On failure
// the result is null and last_error holds the reason.
whisper_context* zoved_whisper_init_from_file(const char* path) {
  logDebug("whisper_init_from_file: enter");
  try {
    last_error.clear();
    routeEngineLog();
    const std::string p = path != nullptr ? path : "";
    logInfo("Attempting to initialize model from: " + p);
    // Opening the file first separates a missing or unreadable file from one that the engine
    // rejects.
    FILE* f = p.empty() ? nullptr : std::fopen(p.c_str(), "rb");
    if (f == nullptr) {
      recordError("Model file does not exist or is not readable at: " + p);
      return nullptr;
    }
    std::fclose(f);
    if (!processorRunsEngine()) {
      recordError("This processor lacks the instructions the speech engine needs (AVX2, FMA, F16C, BMI2).");
      return nullptr;
    }
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = true;  // a CPU-only engine build ignores it
    logInfo("Attempting to initialize with the GPU backend when the engine has one.");
    // Loaded without a state, so that the decode state can be replaced later without reading the
    // model again.
    whisper_context* ctx = whisper_init_from_file_with_params_no_state(p.c_str(), params);
    if (ctx == nullptr) {
      recordError("Failed to initialize whisper context. The model file may be invalid, corrupt, or incompatible.");
      return nullptr;
    }
    g_state = whisper_init_state(ctx);
    if (g_state == nullptr) {
      recordError("Failed to allocate whisper decode state.");
      // The caller gets only null and could not free the context itself.
      whisper_free(ctx);
      return nullptr;
    }
    logInfo("whisper model + decode state initialized. Context created.");
    return ctx;
  } catch (const std::exception& e) {
    // Exceptions are caught here because they must not leave a C function.
    recordError(std::string("Exception in whisper_init_from_file: ") + e.what());
    return nullptr;
  }
}

// Frees the decode state ahead of the context it was made from, and the voice-activity context as
// well, which the next filtering loads again. A null context changes nothing.
void zoved_whisper_free_bridge(whisper_context* ctx) {
  if (ctx == nullptr) {
    logDebug("whisper_free_bridge: exit (null context)");
    return;
  }
  if (g_state != nullptr) {
    whisper_free_state(g_state);
    g_state = nullptr;
  }
  if (g_vad_ctx != nullptr) {
    whisper_vad_free(g_vad_ctx);
    g_vad_ctx = nullptr;
  }
  whisper_free(ctx);
  logDebug("whisper_free_bridge: exit (freed)");
}

void zoved_whisper_set_language(const char* language) {
  logDebug("Setting whisper language");
  // Null and empty both select "en".
  const std::string code = language != nullptr && *language != '\0' ? language : "en";
  {
    std::lock_guard lock(settingsMutex);
    g_whisper_language = code;
  }
  logInfo("Whisper language set to: " + code);
}

// The caller releases the copy with free(). Without a prompt it is an empty string; null means
// that the allocation failed.
char* zoved_whisper_copy_initial_prompt(void) {
  const std::string prompt = promptCopy();
  char* out = static_cast<char*>(std::malloc(prompt.size() + 1));
  if (out != nullptr) std::memcpy(out, prompt.c_str(), prompt.size() + 1);
  return out;
}

void zoved_whisper_set_initial_prompt(const char* prompt) {
  std::lock_guard lock(settingsMutex);
  if (prompt != nullptr && *prompt != '\0') {
    g_initial_prompt = prompt;
    // The prompt holds the user's dictionary: its length only.
    logInfo("Initial prompt updated (" + std::to_string(g_initial_prompt.size()) + " bytes).");
  } else {
    g_initial_prompt.clear();
    logInfo("Initial prompt cleared; falling back to default.");
  }
}

void zoved_whisper_set_vad_model_path(const char* path) {
  std::lock_guard lock(settingsMutex);
  // Takes effect at the next filtering. Clearing the path disables the filter but leaves an open
  // voice-activity context allocated until the bridge is freed.
  if (path != nullptr && *path != '\0') {
    g_vad_model_path = path;
    logInfo("VAD model path set.");
  } else {
    g_vad_model_path.clear();
    logInfo("VAD model path cleared (VAD disabled).");
  }
}

// Returns text that the caller frees, or null with the reason in outcome: 1 text, 2 no speech or
// nothing left, 3 prompt echo, 10 lone dash, 4 first pass failed, 5 exception, 6 null or too many
// samples, 7 no samples, 8 out of memory for the result, 9 null context. It stays 0 when no decode
// state can be had.
char* zoved_whisper_transcribe(whisper_context* ctx, const float* samples, std::uint64_t count, std::int32_t threads,
                               std::int32_t* outcome) {
  std::int32_t ignored = 0;
  // The reference lets the code below store an outcome without testing the pointer each time.
  std::int32_t& code = outcome != nullptr ? *outcome : ignored;
  logDebug("whisper_transcribe: enter");
  try {
    last_error.clear();
    g_last_no_speech_prob = -1.0F;
    code = 0;
    if (ctx == nullptr) {
      recordError("Invalid context for transcription");
      code = 9;
      logDebug("whisper_transcribe: exit (null context)");
      return nullptr;
    }
    if (samples == nullptr) {
      recordError("Invalid audio_data for transcription (null)");
      code = 6;
      logDebug("whisper_transcribe: exit (null samples)");
      return nullptr;
    }
    if (count == 0) {
      recordError("Invalid n_samples for transcription (0)");
      code = 7;
      logDebug("whisper_transcribe: exit (0 n_samples)");
      return nullptr;
    }
    // The engine counts samples in an int: a larger count is refused rather
    // than silently decoding a wrapped-around length.
    if (count > static_cast<std::uint64_t>(INT_MAX)) {
      recordError("Invalid n_samples for transcription (" + std::to_string(count) + " exceeds the engine's limit)");
      code = 6;
      logDebug("whisper_transcribe: exit (too many samples)");
      return nullptr;
    }
    if (g_state == nullptr) g_state = whisper_init_state(ctx);
    if (g_state == nullptr) {
      recordError("Decode state unavailable for transcription");
      return nullptr;
    }
    // The passes add to the time and the count, so both have to start from zero.
    g_last_decode_ms = 0;
    g_last_decode_passes = 0;
    g_last_vad_segments = -1;
    g_last_vad_kept_ms = 0;
    logDebug("Preparing to call whisper_full. n_samples: " + std::to_string(count));

    // These copies live through all passes, which hold pointers into them. A setting changed
    // during the decode applies from the next call.
    const std::string language = languageCopy();
    const std::string prompt = promptCopy();
    logInfo("Using language: " + language);

    std::vector<float> kept;
    const bool filtered = applyVad(samples, static_cast<int>(count), kept);
    // Both conditions are needed: kept is also empty when filtering was not applied, and the raw
    // audio must then be decoded.
    if (filtered && kept.empty()) {
      logInfo("VAD found no speech; returning no-speech (skip decode).");
      code = 2;
      logDebug("whisper_transcribe: exit (no speech)");
      return nullptr;
    }
    const float* input = filtered ? kept.data() : samples;
    const int inputCount = filtered ? static_cast<int>(kept.size()) : static_cast<int>(count);

    // Run by runPasses up to three times over the same audio and state; only the prompt differs
    // between runs.
    auto pass = [&](const std::optional<std::string>& passPrompt) {
      whisper_full_params params = decodeParams(threads, language);
      params.initial_prompt = passPrompt ? passPrompt->c_str() : nullptr;
      logDebug("Calling whisper_full internal whisper.cpp function.");
      const auto start = std::chrono::steady_clock::now();
      const int rc = whisper_full_with_state(ctx, g_state, params, input, inputCount);
      g_last_decode_ms += millisecondsSince(start);
      ++g_last_decode_passes;
      rules::PassResult result;
      if (rc != 0) {
        result.failed = true;
        return result;
      }
      logDebug("whisper_full call completed.");
      std::vector<rules::Segment> segments;
      const int n = whisper_full_n_segments_from_state(g_state);
      for (int i = 0; i < n; ++i) {
        const char* text = whisper_full_get_segment_text_from_state(g_state, i);
        // The text belongs to the state and is overwritten by the next pass, hence the copy into a
        // std::string.
        segments.push_back({text != nullptr ? text : "", whisper_full_get_segment_no_speech_prob_from_state(g_state, i)});
      }
      const rules::PassText built = rules::passText(segments);
      g_last_no_speech_prob = built.maxNoSpeechProb;
      if (built.dropped > 0) {
        char line[128];
        std::snprintf(line, sizeof line, "Dropped %d/%d no-speech segment(s); max no_speech_prob %.2f", built.dropped,
                      built.total, static_cast<double>(built.maxNoSpeechProb));
        logInfo(line);
      }
      result.text = built.text;
      return result;
    };

    const rules::PassesOutcome passes = rules::runPasses(prompt, pass, logInfo);
    // Only a failed first pass gives 4. When a retry fails, the outcome is the discard code of the
    // first pass, 3 or 10.
    if (passes.outcome == 4) {
      recordError("Failed to process audio in whisper_full");
      code = 4;
      return nullptr;
    }
    if (passes.text.empty()) {
      logInfo("Transcription result is empty after processing segments.");
      code = passes.outcome;
      logDebug("whisper_transcribe: exit (no text)");
      return nullptr;
    }
    char* result = static_cast<char*>(std::malloc(passes.text.size() + 1));
    if (result == nullptr) {
      recordError("Failed to malloc for c_result.");
      code = 8;
      return nullptr;
    }
    // The extra byte carries the terminating zero.
    std::memcpy(result, passes.text.c_str(), passes.text.size() + 1);
    logInfo("Transcription successful. Result: " + clipForLog(passes.text));
    code = 1;
    logDebug("whisper_transcribe: exit (success)");
    return result;
  } catch (const std::exception& e) {
    recordError(std::string("Exception in whisper_transcribe: ") + e.what());
    code = 5;
    return nullptr;
  }
}

// Returns 1 with a buffer of speech samples that the caller frees, 0 when no speech was found, and
// -1 when filtering was not applied.
std::int32_t zoved_whisper_vad_filter(const float* samples, std::int32_t count, float** out, std::int32_t* outCount) {
  // The outputs are set before any return, so they are defined whatever the result.
  if (out != nullptr) *out = nullptr;
  if (outCount != nullptr) *outCount = 0;
  if (samples == nullptr || count < 1) return -1;
  try {
    std::vector<float> kept;
    if (!applyVad(samples, count, kept)) return -1;
    if (kept.empty()) return 0;
    auto* buffer = static_cast<float*>(std::malloc(kept.size() * sizeof(float)));
    if (buffer == nullptr) return -1;
    std::memcpy(buffer, kept.data(), kept.size() * sizeof(float));
    // Without a place to hand the buffer over, it is freed at once; the return value still reports
    // speech.
    if (out != nullptr) *out = buffer; else std::free(buffer);
    if (outCount != nullptr) *outCount = static_cast<std::int32_t>(kept.size());
    return 1;
  } catch (const std::exception& e) {
    logError(std::string("Exception in whisper_vad_filter: ") + e.what());
    return -1;
  }
}

// Internal linkage: only the prefixed functions are exported.
static bool warmupAbortCallback(void*) { return g_warmup_abort.load(); }
// The two callbacks have opposite senses: the engine stops when the abort callback returns true,
// and when this one returns false.
static bool warmupEncoderBeginCallback(whisper_context*, whisper_state*, void*) { return !g_warmup_abort.load(); }

void zoved_whisper_warmup(whisper_context* ctx, std::int32_t threads) {
  if (ctx == nullptr) {
    logDebug("whisper_warmup called with null context; skipping.");
    return;
  }
  try {
    // Warming up on a temporary state leaves the real decode state and its context text untouched.
    whisper_state* temp = whisper_init_state(ctx);
    if (temp == nullptr) {
      logError("whisper_warmup: failed to allocate temporary state.");
      return;
    }
    const std::string language = languageCopy();
    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.translate = false;
    p.print_special = false;
    p.print_progress = false;
    p.print_realtime = false;
    p.print_timestamps = false;
    p.language = language.c_str();
    p.n_threads = threadsOrHardware(threads);
    p.vad = false;
    p.initial_prompt = nullptr;
    p.suppress_blank = true;
    p.abort_callback = warmupAbortCallback;
    p.abort_callback_user_data = nullptr;
    p.encoder_begin_callback = warmupEncoderBeginCallback;
    p.encoder_begin_callback_user_data = nullptr;
    // One second of silence at 16 kHz is enough to run the model once.
    const std::vector<float> silence(16000, 0.0F);
    const auto start = std::chrono::steady_clock::now();
    (void)whisper_full_with_state(ctx, temp, p, silence.data(), static_cast<int>(silence.size()));
    // An aborted warm-up is timed as well, so the figure can be shorter than a full decode.
    g_last_warmup_ms = millisecondsSince(start);
    char line[80];
    std::snprintf(line, sizeof line, "Model warmup decode in %.1f ms on %d threads", g_last_warmup_ms, p.n_threads);
    logInfo(line);
    whisper_free_state(temp);
  } catch (const std::exception& e) {
    logError(std::string("Exception in whisper_warmup: ") + e.what());
  }
}

// Must be called before a warm-up, which does not clear the flag itself. An abort requested after
// arming therefore still counts if the warm-up has yet to start.
void zoved_whisper_arm_warmup(void) { g_warmup_abort.store(false); }

// The request stays set until the next arming. Transcriptions ignore it, since decodeParams
// installs no abort callback.
void zoved_whisper_request_warmup_abort(void) { g_warmup_abort.store(true); }

void zoved_whisper_reset_state(whisper_context* ctx) {
  if (ctx == nullptr) {
    logDebug("whisper_reset_state called with null context; skipping.");
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  // The new state is allocated before the old one is freed, so a failure leaves a usable state
  // behind. Both exist in memory for a moment.
  whisper_state* fresh = whisper_init_state(ctx);
  if (fresh == nullptr) {
    recordError("whisper_reset_state: failed to allocate new decode state; keeping existing state");
    return;
  }
  whisper_state* old = g_state;
  g_state = fresh;
  if (old != nullptr) whisper_free_state(old);
  g_last_reset_ms = millisecondsSince(start);
  char line[64];
  std::snprintf(line, sizeof line, "Decode state reset in %.1f ms", g_last_reset_ms);
  logInfo(line);
}

// Reads the same parameters that applyVad opens the model with, so the two cannot differ.
std::int32_t zoved_whisper_vad_threads(void) { return vadContextParams().n_threads; }

const char* zoved_whisper_get_last_error(void) {
  // The pointer refers to last_error and holds only until the next call that changes it; the
  // caller must not free it.
  return last_error.empty() ? "No error reported by bridge" : last_error.c_str();
}

float zoved_whisper_get_last_no_speech_prob(void) { return g_last_no_speech_prob; }
double zoved_whisper_get_last_decode_ms(void) { return g_last_decode_ms; }
std::int32_t zoved_whisper_get_last_decode_passes(void) { return g_last_decode_passes; }
double zoved_whisper_get_last_reset_ms(void) { return g_last_reset_ms; }
double zoved_whisper_get_last_warmup_ms(void) { return g_last_warmup_ms; }
std::int32_t zoved_whisper_get_last_vad_segments(void) { return g_last_vad_segments; }
double zoved_whisper_get_last_vad_kept_ms(void) { return g_last_vad_kept_ms; }

// Reading also resets the levels to -1, so a second call without new filtering reports no
// measurement. Null pointers are skipped, but their values are reset too.
void zoved_whisper_take_vad_levels(float* peak, float* rms, float* maxProb) {
  if (peak != nullptr) *peak = g_last_vad_peak;
  if (rms != nullptr) *rms = g_last_vad_rms;
  if (maxProb != nullptr) *maxProb = g_last_vad_max_prob;
  g_last_vad_peak = -1.0F;
  g_last_vad_rms = -1.0F;
  g_last_vad_max_prob = -1.0F;
}

}  // extern "C"
