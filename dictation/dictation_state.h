#pragma once

// Where the recognition engine is: loading until the model and the
// microphone are up.
enum class DictationEngineState { loading, ready, initializationFailed };

// What dictation is doing once the engine is ready.
enum class DictationActivity { idle, recording, processing };

// What started the running session.
enum class DictationTriggerSource { none, holdHotkey, sticky, continuous };

// Paste-last's outcome: the text went in; there was none; it stayed on the
// clipboard for the user to paste (the capsule says why); it failed.
enum class PasteLatestTranscriptOutcome { inserted, noTranscripts, leftOnClipboard, failed };
