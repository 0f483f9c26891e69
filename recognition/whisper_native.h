#pragma once

// The flat on-device recognition interface over whisper.cpp: plain C
// functions with plain arguments, so the object layer (WhisperBridge) never
// sees an engine type. State is process-wide: one model context handle
// (owned by the caller), one decode state, one voice-activity context.
// Every export carries the "zoved_whisper_" prefix so none collides with
// the engine's own whisper_* symbols.
//
// Outcome codes of zoved_whisper_transcribe: 0 not set, 1 success, 2 no
// speech, 3 prompt echo discarded, 4 decode failed, 5 exception, 6 invalid
// audio, 7 zero samples, 8 allocation failed, 9 invalid context, 10 lone
// dash discarded.

#include <cstdint>

struct whisper_context;

#if defined(__GNUC__)
#define ZOVED_WHISPER_EXPORT __attribute__((visibility("default")))
#else
#define ZOVED_WHISPER_EXPORT
#endif

extern "C" {

ZOVED_WHISPER_EXPORT whisper_context* zoved_whisper_init_from_file(const char* path);
ZOVED_WHISPER_EXPORT void zoved_whisper_free_bridge(whisper_context* ctx);

ZOVED_WHISPER_EXPORT void zoved_whisper_set_language(const char* language);
ZOVED_WHISPER_EXPORT void zoved_whisper_set_initial_prompt(const char* prompt);
// The prompt in use, allocated with malloc (release with free); empty when none.
ZOVED_WHISPER_EXPORT char* zoved_whisper_copy_initial_prompt(void);
ZOVED_WHISPER_EXPORT void zoved_whisper_set_vad_model_path(const char* path);

// Returns text allocated with malloc (release with free), or null; the
// outcome code goes through `outcome` when it is not null.
ZOVED_WHISPER_EXPORT char* zoved_whisper_transcribe(whisper_context* ctx, const float* samples, std::uint64_t count,
                                                    std::int32_t threads, std::int32_t* outcome);

// 1: speech kept in *out (malloc'd, *outCount samples; release with free);
// 0: no speech; -1: filtering not available.
ZOVED_WHISPER_EXPORT std::int32_t zoved_whisper_vad_filter(const float* samples, std::int32_t count, float** out,
                                                           std::int32_t* outCount);

// Decodes a second of silence on a temporary state; `threads` as for a
// recording, so the warm-up meets the same contention as real decodes.
ZOVED_WHISPER_EXPORT void zoved_whisper_warmup(whisper_context* ctx, std::int32_t threads);
ZOVED_WHISPER_EXPORT void zoved_whisper_arm_warmup(void);
ZOVED_WHISPER_EXPORT void zoved_whisper_request_warmup_abort(void);
ZOVED_WHISPER_EXPORT void zoved_whisper_reset_state(whisper_context* ctx);

// Threads the voice-activity context is created with.
ZOVED_WHISPER_EXPORT std::int32_t zoved_whisper_vad_threads(void);

ZOVED_WHISPER_EXPORT const char* zoved_whisper_get_last_error(void);
ZOVED_WHISPER_EXPORT float zoved_whisper_get_last_no_speech_prob(void);
ZOVED_WHISPER_EXPORT double zoved_whisper_get_last_decode_ms(void);
ZOVED_WHISPER_EXPORT std::int32_t zoved_whisper_get_last_decode_passes(void);
ZOVED_WHISPER_EXPORT double zoved_whisper_get_last_reset_ms(void);
ZOVED_WHISPER_EXPORT double zoved_whisper_get_last_warmup_ms(void);
ZOVED_WHISPER_EXPORT std::int32_t zoved_whisper_get_last_vad_segments(void);
ZOVED_WHISPER_EXPORT double zoved_whisper_get_last_vad_kept_ms(void);
// Hands out the levels of the last voice-activity run (-1 = not measured)
// and forgets them.
ZOVED_WHISPER_EXPORT void zoved_whisper_take_vad_levels(float* peak, float* rms, float* maxProb);

}  // extern "C"
