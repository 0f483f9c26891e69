#include "platform/x11/key_code_map.h"

#include "platform/x11/key_event.h"

#include <array>
#include <utility>

namespace KeyCodeMap {

namespace {

// evdev code → virtual key code.
constexpr std::array<std::pair<unsigned, std::int64_t>, 120> table{{
    {1, 53},    {2, 18},    {3, 19},    {4, 20},    {5, 21},    {6, 23},    {7, 22},    {8, 26},    {9, 28},
    {10, 25},   {11, 29},   {12, 27},   {13, 24},   {14, 51},   {15, 48},   {16, 12},   {17, 13},   {18, 14},
    {19, 15},   {20, 17},   {21, 16},   {22, 32},   {23, 34},   {24, 31},   {25, 35},   {26, 33},   {27, 30},
    {28, 36},   {29, 59},   {30, 0},    {31, 1},    {32, 2},    {33, 3},    {34, 5},    {35, 4},    {36, 38},
    {37, 40},   {38, 37},   {39, 41},   {40, 39},   {41, 50},   {42, 56},   {43, 42},   {44, 6},    {45, 7},
    {46, 8},    {47, 9},    {48, 11},   {49, 45},   {50, 46},   {51, 43},   {52, 47},   {53, 44},   {54, 60},
    {55, 67},   {56, 58},   {57, 49},   {58, 57},   {59, 122},  {60, 120},  {61, 99},   {62, 118},  {63, 96},
    {64, 97},   {65, 98},   {66, 100},  {67, 101},  {68, 109},  {69, 71},   {71, 89},   {72, 91},   {73, 92},
    {74, 78},   {75, 86},   {76, 87},   {77, 88},   {78, 69},   {79, 83},   {80, 84},   {81, 85},   {82, 82},
    {83, 65},   {86, 10},   {87, 103},  {88, 111},  {89, 94},   {92, 104},  {94, 102},  {95, 95},   {96, 76},
    {97, 62},   {98, 75},   {100, 61},  {102, 115}, {103, 126}, {104, 116}, {105, 123}, {106, 124}, {107, 119},
    {108, 125}, {109, 121}, {110, 114}, {111, 117}, {113, 74},  {114, 73},  {115, 72},  {117, 81},  {124, 93},
    {125, 55},  {126, 54},  {127, 110}, {183, 105}, {184, 107}, {185, 113}, {186, 106}, {187, 64},  {188, 79},
    {189, 80},  {190, 90},  {138, 114},
}};

constexpr unsigned x11Offset = 8;

}  // namespace

std::optional<std::int64_t> fromX11(unsigned xKeycode) {
  if (xKeycode < x11Offset) return std::nullopt;
  const unsigned evdev = xKeycode - x11Offset;
  for (const auto& [code, keyCode] : table) {
    if (code == evdev) return keyCode;
  }
  return std::nullopt;
}

std::optional<unsigned> toX11(std::int64_t keyCode) {
  // The first row wins: Help is the Insert key.
  for (const auto& [code, mapped] : table) {
    if (mapped == keyCode) return code + x11Offset;
  }
  return std::nullopt;
}

std::optional<ModifierKey> modifierKey(std::int64_t keyCode) {
  using namespace KeyEventFlags;
  switch (keyCode) {
    case 54: return ModifierKey{command, rightCommand};
    case 55: return ModifierKey{command, leftCommand};
    case 56: return ModifierKey{shift, leftShift};
    case 58: return ModifierKey{option, leftOption};
    case 59: return ModifierKey{control, leftControl};
    case 60: return ModifierKey{shift, rightShift};
    case 61: return ModifierKey{option, rightOption};
    case 62: return ModifierKey{control, rightControl};
    case 63: return ModifierKey{fn, fn};
    default: return std::nullopt;
  }
}

std::uint64_t flagsForHeldModifiers(const std::set<std::int64_t>& held, bool capsLock) {
  std::uint64_t flags = capsLock ? KeyEventFlags::capsLock : 0;
  for (std::int64_t code : held) {
    if (auto key = modifierKey(code)) flags |= key->flag | key->deviceBit;
  }
  return flags;
}

}  // namespace KeyCodeMap
