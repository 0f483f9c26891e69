#pragma once

#include <QString>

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
  };

  virtual ~SyntheticKeys() = default;

  static SyntheticKeys& shared();
  static std::unique_ptr<SyntheticKeys> makeShared();

  // The front application's paste chord: Control+V, or Control+Shift+V for
  // a terminal emulator.
  virtual std::expected<void, Error> postPaste(bool terminal) = 0;

  // Whether events can be posted at all.
  virtual bool canPost() = 0;
  // Types `text` as key presses in the current layout; characters the
  // layout lacks go through a spare key mapped to them for the moment.
  virtual std::expected<void, Error> typeText(const QString& text) = 0;
};
