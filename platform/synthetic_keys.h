#pragma once

#include <QString>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>

// Keyboard events that we post ourselves (X11: XTest). They come from the
// XTest device, which is how the keyboard taps tell them from typing.
// Made on the main thread; called there, or on the text delivery's thread
// where waitsOnOtherProcesses().
class SyntheticKeys {
 public:
  enum class Error {
    sourceFailed,  // no display or no XTest: nothing can be posted
    eventFailed,   // the layout has no key for the event
    // The user kept holding a modifier (Control, Alt, Super, Shift, AltGr)
    // past `modifierReleaseWait`: our keys would have become shortcuts.
    modifiersHeld,
    // A key other than a modifier stayed down past `modifierReleaseWait`
    // (the last key of the shortcut that asked for the paste, say): while
    // it is down its grab, not the window, would take our keys.
    keysHeld,
  };

  virtual ~SyntheticKeys() = default;

  static SyntheticKeys& shared();
  static std::unique_ptr<SyntheticKeys> makeShared();

  // The front application's paste chord: Control+V, or Control+Shift+V for
  // a terminal emulator. Waits first until the user holds no modifier
  // beyond the chord's own and no other key.
  virtual std::expected<void, Error> postPaste(bool terminal) = 0;
  // How the last postPaste went, once known (none while its keys may still
  // be on their way). Most backends know it when postPaste returns; the
  // portal's keys once it has answered them; wtype's virtual keyboard stays
  // until a moment after endPaste(), which never keeps its keys from going
  // out: when it vanishes the compositor takes the keyboard focus away, and
  // a window that handles the chord only after that finds no clipboard.
  virtual std::optional<std::expected<void, Error>> pasteOutcome() { return std::expected<void, Error>{}; }
  virtual void endPaste() {}

  // Whether events can be posted at all.
  virtual bool canPost() = 0;
  // Types `text` as key presses in the current layout; characters the
  // layout lacks go through a spare key mapped to them for the moment.
  // Before each key it waits until the user holds no modifier, and stops
  // with `modifiersHeld` when one stays down (what went before is typed);
  // before the first also until no other key is down (`keysHeld`).
  virtual std::expected<void, Error> typeText(const QString& text) = 0;
  // How the keys of the typeText calls since the last known outcome was
  // read went, once known (none while some may still be on their way);
  // reading a known one starts the next text afresh. Most backends know
  // it when typeText returns, and say it there.
  virtual std::optional<std::expected<void, Error>> typingOutcome() { return std::expected<void, Error>{}; }

  // Whether its calls wait on other programs (wtype) or on the user's keys
  // (XTest's release wait): they then run off the main thread, one at a
  // time; otherwise on the main thread.
  virtual bool waitsOnOtherProcesses() const { return false; }

  // How long a posting waits for the user to let go of the modifiers.
  std::chrono::milliseconds modifierReleaseWait{2000};
};
