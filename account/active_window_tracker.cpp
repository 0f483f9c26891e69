/*
 * Passes the title query straight to the shared focused-window reader.
 */
#include "account/active_window_tracker.h"

std::optional<QString> ActiveWindowTracker::getWindowTitle(const RunningApplication& app) {
  return FocusedWindow::shared().windowTitle(app);
}
