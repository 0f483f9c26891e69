#pragma once

// Where the recognition engine is: loading until the model and the
// microphone are up.
enum class DictationEngineState { loading, ready, initializationFailed };

// What dictation is doing once the engine is ready.
enum class DictationActivity { idle, recording, processing };

// What started the running session.
enum class DictationTriggerSource { none, holdHotkey, sticky, continuous };

enum class PasteLatestTranscriptOutcome { inserted, noTranscripts };
