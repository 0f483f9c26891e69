#pragma once

#include "platform/x11/event_tap.h"

#include <memory>
#include <mutex>

class KeyEventRing;

// The listen-only tap of the typing statistics, on its own thread
// "zoved.keyactivity.tap": reduces each key press typed on a keyboard to a
// KeyEventRecord in the ring at once. Keys that programs post (this
// application's own paste and typed text included) never count.
class KeyActivityTap {
 public:
  explicit KeyActivityTap(std::shared_ptr<KeyEventRing> ring);
  ~KeyActivityTap();

  // Blocks until the tap thread has reported; false when the session
  // offers no keyboard to watch. True at once when already running.
  bool start();
  // Idempotent; any thread.
  void stop();

  // One event from the tap (public for the tap's own tests).
  void handle(const KeyEvent& event);

 private:
  std::shared_ptr<KeyEventRing> ring_;
  std::int32_t ownPID_;
  std::mutex tapLock_;
  std::unique_ptr<EventTap> tap_;
};
