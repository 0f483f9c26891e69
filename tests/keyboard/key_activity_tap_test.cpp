#include "keyboard/key_activity_tap.h"
#include "keyboard/key_classifier.h"
#include "keyboard/key_event_ring.h"
#include "tests/keyboard/key_events.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

KeyModifiers mods(bool command, bool control, bool option, bool shift) { return {command, control, option, shift}; }

TEST(KeyClassifier, TableOfKeys) {
  struct Case {
    std::uint16_t code;
    KeyModifiers modifiers;
    char16_t character;
    KeyKind kind;
    const char* what;
  };
  const KeyModifiers none = KeyModifiers::none();
  const KeyModifiers command = mods(true, false, false, false);
  const KeyModifiers control = mods(false, true, false, false);
  const Case cases[] = {
      {0, none, u'a', KeyKind::typed, "letter"},
      {18, none, u'1', KeyKind::typed, "digit"},
      {49, none, u' ', KeyKind::typed, "space"},
      {0, mods(false, false, false, true), u'A', KeyKind::typed, "shift-letter"},
      {0, mods(false, false, true, false), u'å', KeyKind::typed, "alt-letter"},
      {48, none, u'\t', KeyKind::ignored, "tab"},
      {53, none, 27, KeyKind::ignored, "escape"},
      {96, none, 0, KeyKind::ignored, "F5"},
      // Control is the shortcut modifier: Control+X cuts, Control+Z undoes,
      // as the letter or as the control code the layout gives.
      {7, control, u'x', KeyKind::deleteKey, "control-X"},
      {7, control, 0x18, KeyKind::deleteKey, "control-X as a control code"},
      {6, control, u'z', KeyKind::undo, "control-Z"},
      {6, control, 0x1A, KeyKind::undo, "control-Z as a control code"},
      {6, mods(false, true, true, false), 0x1A, KeyKind::undo, "control-alt-Z"},
      {6, mods(false, true, false, true), 0x1A, KeyKind::ignored, "control-shift-Z (redo)"},
      {8, control, 3, KeyKind::ignored, "control-C"},
      {0, control, 1, KeyKind::ignored, "control-A"},
      {4, control, 8, KeyKind::ignored, "control-H"},
      {2, control, 4, KeyKind::ignored, "control-D"},
      // Super chords are the desktop's, never editing.
      {6, command, u'z', KeyKind::ignored, "super-Z"},
      {7, command, u'x', KeyKind::ignored, "super-X"},
      {6, mods(true, true, false, false), 0x1A, KeyKind::ignored, "control-super-Z"},
      {51, control, 0, KeyKind::deleteKey, "control-backspace"},
      {51, command, 0, KeyKind::deleteKey, "super-backspace"},
      {117, none, 0, KeyKind::deleteKey, "forward delete"},
      {36, control, u'\r', KeyKind::enter, "control-return"},
      {76, command, 3, KeyKind::enter, "super-keypad-enter"},
      {123, control, 0, KeyKind::move, "control-left"},
      {125, mods(false, false, false, true), 0, KeyKind::move, "shift-down"},
      {0, mods(true, true, false, false), 0, KeyKind::ignored, "no character"},
      {114, none, 0, KeyKind::ignored, "help/insert"},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyClassifier::classify(c.code, c.modifiers, c.character), c.kind) << c.what;
}

TEST(KeyEventRing, DropsWhenFullAndDrainsInOrder) {
  KeyEventRing ring;
  for (int i = 0; i < 1025; ++i) ring.push({KeyKind::typed, i, double(i)});
  std::vector<KeyEventRecord> out;
  auto [dropped, reenabled] = ring.drain(out);
  EXPECT_EQ(dropped, 1u);
  EXPECT_EQ(reenabled, 0u);
  ASSERT_EQ(out.size(), 1024u);
  EXPECT_EQ(out.front().pid, 0);
  EXPECT_EQ(out.back().pid, 1023);
  out.clear();
  ring.noteTapReenabled();
  std::tie(dropped, reenabled) = ring.drain(out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(dropped, 0u);
  EXPECT_EQ(reenabled, 1u);

  // Wrapping: drained records leave room for new ones in order.
  KeyEventRing small(3);
  small.push({KeyKind::typed, 1, 0});
  small.push({KeyKind::typed, 2, 0});
  small.drain(out);
  for (int pid = 3; pid <= 5; ++pid) small.push({KeyKind::typed, pid, 0});
  out.clear();
  small.drain(out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].pid, 3);
  EXPECT_EQ(out[2].pid, 5);

  EXPECT_EQ(KeyEventRing(0).capacity(), 1u);
  EXPECT_EQ(KeyEventRing(-5).capacity(), 1u);
}

TEST(KeyActivityTap, KeepsOnlyKeyboardKeysThatCount) {
  auto ring = std::make_shared<KeyEventRing>();
  KeyActivityTap tap(ring);
  KeyEvent letter = TestKeys::down(0);
  letter.character = u'a';
  tap.handle(letter);

  KeyEvent synthetic = letter;
  synthetic.isSynthetic = true;
  tap.handle(synthetic);
  KeyEvent own = letter;
  own.sourcePid = ::getpid();
  tap.handle(own);
  tap.handle(TestKeys::down(48));                   // Tab
  tap.handle(TestKeys::up(0));                      // releases never count
  KeyEvent disabled;
  disabled.type = KeyEvent::tapDisabledByTimeout;
  tap.handle(disabled);

  std::vector<KeyEventRecord> out;
  const auto [dropped, reenabled] = ring->drain(out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind, KeyKind::typed);
  EXPECT_EQ(out[0].pid, 0);
  EXPECT_GT(out[0].time, 0);
  EXPECT_EQ(reenabled, 1u);
  EXPECT_EQ(dropped, 0u);
  EXPECT_EQ(keyKindFromRaw(5), KeyKind::ignored);
  EXPECT_EQ(keyKindFromRaw(6), std::nullopt);
}

}  // namespace
