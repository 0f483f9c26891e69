#pragma once

#include <cstdint>
#include <optional>

// The widest set of modifiers held together since they were last all up. A
// capture window offers that set as a modifier-only chord when the last one
// is let go; an ordinary key pressed meanwhile spoils the chord.
class ModifierChordPeak {
 public:
  // `held`: the modifier bits down now. Gives the peak when this change let
  // go of the last modifier of a chord of two or more.
  std::optional<std::uint64_t> update(std::uint64_t held);
  void spoil() {
    spoiled_ = true;
    peak_ = 0;
  }
  void reset() {
    spoiled_ = false;
    peak_ = 0;
  }

 private:
  std::uint64_t peak_ = 0;
  bool spoiled_ = false;
};
