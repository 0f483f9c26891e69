#pragma once

#include "platform/focused_window.h"

#include <QString>

#include <optional>

// The title of the focused window of the application a dictation goes to,
// for the session record.
struct ActiveWindowTracker {
  // None when the application's focused window cannot be read or has no
  // title. Synchronous, on the caller's thread.
  static std::optional<QString> getWindowTitle(const RunningApplication& app);
};
