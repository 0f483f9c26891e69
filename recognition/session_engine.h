#pragma once

#include "core/session_record.h"

// The engine a dictation starting now is recognised with: the cloud router
// and its model while cloud recognition is effectively on, else the device
// engine with the selected model.
SessionRecord::Engine currentSessionEngine();

// The language and engine a session record reports when it is uploaded.
SessionRecord::UploadSettings currentUploadSettings();
