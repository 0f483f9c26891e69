#pragma once

#include "platform/key_event.h"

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
  // thread). Listen-only: on a thread of the tap's own, named as given;
  // start() blocks until that thread has installed the tap or failed.
  // False when the session offers no keyboard to watch. Starting a running
  // tap changes nothing and returns true.
  virtual bool start(Callback callback) = 0;
  // Removes the tap (and its grabs); idempotent, callable from any thread.
  virtual void stop() = 0;
  virtual bool isRunning() const = 0;
  // Active taps only: replaces the set of swallowed keys.
  virtual void setSwallowedKeys(std::vector<SwallowedKey> keys) = 0;
  // Turns a tap that the system disabled back on (X11 never disables one).
  virtual void reenable() {}

  static std::unique_ptr<EventTap> make(Kind kind, QString threadName = {});

  // Whether the session lets us watch the keyboard at all: an X display
  // with XInput 2.2. This is what the accessibility permission stands for.
  static bool isAvailable();
};
