#pragma once

#include <QString>

#include <chrono>
#include <expected>
#include <memory>

// Keyboard events that we post ourselves (X11: XTest). They come from the
// XTest device, which is how the keyboard taps tell them from typing.
// Main thread.
class SyntheticKeys {
 public:
  enum class Error {
    sourceFailed,  // no display or no XTest: nothing can be posted
    eventFailed,   // the layout has no key for the event
    // The user kept holding a modifier (Control, Alt, Super, Shift, AltGr)
    // past `modifierReleaseWait`: our keys would have become shortcuts.
    modifiersHeld,
  };

  virtual ~SyntheticKeys() = default;

  static SyntheticKeys& shared();
  static std::unique_ptr<SyntheticKeys> makeShared();

  // The front application's paste chord: Control+V, or Control+Shift+V for
  // a terminal emulator. Waits first until the user holds no modifier
  // beyond the chord's own.
  virtual std::expected<void, Error> postPaste(bool terminal) = 0;

  // Whether events can be posted at all.
  virtual bool canPost() = 0;
  // Types `text` as key presses in the current layout; characters the
  // layout lacks go through a spare key mapped to them for the moment.
  // Before each key it waits until the user holds no modifier, and stops
  // with `modifiersHeld` when one stays down (what went before is typed).
  virtual std::expected<void, Error> typeText(const QString& text) = 0;

  // How long a posting waits for the user to let go of the modifiers.
  std::chrono::milliseconds modifierReleaseWait{2000};
};
