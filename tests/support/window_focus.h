#pragma once

#include "platform/focused_window.h"
#include "tests/support/test_environment.h"
#include "tests/support/text_receiver.h"

#include <chrono>

#include <optional>

// The test display has no window manager, and a receiver asking for the
// focus again is ignored once another client moved it later (X compares
// their timestamps). The user's click on a window is played here the way
// a window manager does it: the focus goes to the window now, and the wait
// ends when it is the front window.
inline bool focusWindow(const RunningApplication& app) {
  if (!returnFocusTo(app.windowId)) return false;
  return TestEnvironment::waitUntil([&] {
    const std::optional<RunningApplication> front = FocusedWindow::shared().frontmostApplication();
    return front && front->windowId == app.windowId;
  });
}

// The window in front now, once it is the one of that WM_CLASS instance.
inline std::optional<RunningApplication> frontWindowOf(const QString& instance) {
  std::optional<RunningApplication> found;
  TestEnvironment::waitUntil([&] {
    found = FocusedWindow::shared().frontmostApplication();
    return found && found->instanceName == instance;
  });
  if (!found || found->instanceName != instance) return std::nullopt;
  return found;
}

// Starts a receiver window named `instance` that stays where it is when
// another takes the focus; its window once it is in front, or none (the
// receiver's transcript says why).
inline std::optional<RunningApplication> startStayingReceiver(TextReceiver& receiver, const QString& instance) {
  if (!receiver.start(std::chrono::seconds(10), {QStringLiteral("-name"), instance, QStringLiteral("--stay-put")})) {
    return std::nullopt;
  }
  return frontWindowOf(instance);
}
