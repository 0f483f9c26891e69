#pragma once

#include <chrono>
#include <optional>

struct _XDisplay;

// A connection of our own to the X display named by DISPLAY, safe to lose:
// protocol errors on it (a window closed while we read it, a refused
// mapping change) are swallowed, and a server that goes away makes calls
// fail instead of ending the process. Other connections keep their
// handlers. Use one connection from one thread at a time.
class X11Display {
 public:
  X11Display();
  ~X11Display();
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;

  // Null without a reachable display.
  _XDisplay* get() const { return display_; }
  explicit operator bool() const { return display_ != nullptr; }

  // A busy server refuses connections for a while (its listen queue full,
  // its client slots taken, still starting). A connection that must come
  // up is tried again after this delay; none once about four seconds of
  // retries have passed and the display counts as unreachable.
  static std::optional<std::chrono::milliseconds> retryDelay(int failedAttempts);

 private:
  _XDisplay* display_ = nullptr;
};
