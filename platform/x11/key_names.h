#pragma once

#include <QString>

#include <cstdint>
#include <memory>

// What a key produces in the keyboard layout of the session (xkbcommon):
// the key's own text for names and labels, and the character a press with
// modifiers gives for classifying it. Reads the layout of $DISPLAY when it
// is made (the US layout without a display). Not shared between threads:
// each thread that needs names makes its own.
class KeyNames {
 public:
  KeyNames();
  ~KeyNames();
  KeyNames(const KeyNames&) = delete;
  KeyNames& operator=(const KeyNames&) = delete;

  // The main thread's instance.
  static KeyNames& shared();

  // Re-reads the layout (after the user switched layouts).
  void reload();

  // The key's text with no modifier, e.g. "a" or "ü"; empty for keys
  // without text (arrows, function keys) and unknown codes.
  QString charactersIgnoringModifiers(std::int64_t keyCode) const;
  // The first UTF-16 unit a press gives with these event flags held
  // (Control-D gives 4); 0 when it gives none.
  char16_t character(std::int64_t keyCode, std::uint64_t flags) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
