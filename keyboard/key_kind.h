#pragma once

#include <cstdint>
#include <optional>

// What a key press does to text, the only thing the typing statistics keep
// of a key.
enum class KeyKind : std::uint8_t { typed = 0, deleteKey = 1, enter = 2, undo = 3, move = 4, ignored = 5 };

inline std::optional<KeyKind> keyKindFromRaw(std::uint8_t raw) {
  if (raw > 5) return std::nullopt;
  return static_cast<KeyKind>(raw);
}

struct KeyModifiers {
  bool command = false;
  bool control = false;
  bool option = false;
  bool shift = false;
  static constexpr KeyModifiers none() { return {}; }
  bool operator==(const KeyModifiers&) const = default;
};

// One key press as the tap hands it to the engine.
struct KeyEventRecord {
  KeyKind kind = KeyKind::ignored;
  std::int32_t pid = 0;  // the receiving process; 0 or less when unknown
  double time = 0;       // KeyActivityClock seconds
  bool operator==(const KeyEventRecord&) const = default;
};
