#pragma once

#include "platform/x11/key_event.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

// A key that the active tap keeps from the focused application: with
// exactly these modifiers (Shift, Control, Option, Command of `modifiers`;
// Caps Lock and Num Lock never matter), or with any modifiers.
struct SwallowedKey {
  std::int64_t keyCode = 0;
  std::uint64_t modifiers = 0;
  bool anyModifiers = false;
  bool operator==(const SwallowedKey&) const = default;
};

// The session's keyboard events, watched globally (X11: XInput 2 raw
// events on the root window, so every press, release and modifier change
// is seen whichever window has the focus). An active tap also takes the
// swallowed keys away from the focused application (X11 key grabs: the
// window system, not the callback, decides per event, so the tap keeps the
// grabs in step with what the callback would swallow). A listen-only tap
// changes nothing and sees key downs only.
class EventTap {
 public:
  enum class Kind { active, listenOnly };
  // Returns true to pass the event on. Listen-only taps ignore the answer.
  using Callback = std::function<bool(const KeyEvent&)>;

  virtual ~EventTap() = default;

  // Active: events arrive on the calling thread's event loop (the main
  // thread). Listen-only: on a thread of the tap's own, named as given.
  // start() makes the first connection attempt and returns; when the
  // display is busy the tap keeps trying with back-off
  // (X11Display::retryDelay) without blocking the caller, and it runs
  // meanwhile. False when the session offers no keyboard to watch (no
  // DISPLAY, no XInput 2.2). Starting a running tap changes nothing and
  // returns true.
  virtual bool start(Callback callback) = 0;
  // Called once when the display stayed unreachable through every retry,
  // on the thread that delivers events; the tap has stopped by then. Set
  // before start().
  std::function<void()> onDisplayUnreachable;
  // Removes the tap (and its grabs); idempotent, callable from any thread.
  virtual void stop() = 0;
  virtual bool isRunning() const = 0;
  // Running with the display connected: keys are seen from here on (a
  // tap that is still retrying the display runs but sees nothing yet).
  virtual bool isConnected() const = 0;
  // Active taps only: replaces the set of swallowed keys.
  virtual void setSwallowedKeys(std::vector<SwallowedKey> keys) = 0;
  // Turns a tap that the system disabled back on (X11 never disables one).
  virtual void reenable() {}

  static std::unique_ptr<EventTap> make(Kind kind, QString threadName = {});

  enum class Availability {
    available,    // the display answers and has XInput 2.2
    unreachable,  // DISPLAY names a display that did not answer (yet)
    unsupported,  // no DISPLAY, or a server without XInput 2.2
  };
  // One connection attempt, no retry.
  static Availability availability();
  // Whether the session lets us watch the keyboard at all: an X display
  // with XInput 2.2. This is what the accessibility permission stands for.
  static bool isAvailable() { return availability() == Availability::available; }
};
