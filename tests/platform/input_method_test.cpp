#include "platform/input_method.h"

#include "tests/support/fake_input_method.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* current;
  bool inputMethod;
};

TEST(InputMethod, Fcitx5TellsLayoutsFromInputMethods) {
  FakeInputMethod fcitx(FakeInputMethod::Framework::fcitx5, "keyboard-us");
  ASSERT_TRUE(fcitx.isRegistered());
  const Case cases[] = {
      {"keyboard-us", false}, {"keyboard-de-nodeadkeys", false}, {"pinyin", true}, {"mozc", true}, {"hangul", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current);
    fcitx.setCurrent(c.current);
    EXPECT_EQ(InputMethod::fcitx5Answer(), c.inputMethod);
    EXPECT_EQ(InputMethod::isInputMethodSelected(), c.inputMethod);
  }
}

TEST(InputMethod, IBusGlobalEngineTellsLayoutsFromInputMethods) {
  FakeInputMethod ibus(FakeInputMethod::Framework::ibus, "xkb:us::eng");
  ASSERT_TRUE(ibus.isRegistered());
  const Case cases[] = {
      {"xkb:us::eng", false}, {"xkb:de:nodeadkeys:ger", false}, {"libpinyin", true}, {"anthy", true}, {"m17n:hi:inscript", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current);
    ibus.setCurrent(c.current);
    EXPECT_EQ(InputMethod::ibusAnswer(), c.inputMethod);
    EXPECT_EQ(InputMethod::isInputMethodSelected(), c.inputMethod);
  }
}

TEST(InputMethod, WithoutAFrameworkTheKeyboardIsAPlainLayout) {
  EXPECT_EQ(InputMethod::fcitx5Answer(), std::nullopt);
  EXPECT_EQ(InputMethod::ibusAnswer(), std::nullopt);
  EXPECT_FALSE(InputMethod::isInputMethodSelected());
  // A framework without a current input method says nothing either.
  FakeInputMethod fcitx(FakeInputMethod::Framework::fcitx5, "");
  ASSERT_TRUE(fcitx.isRegistered());
  EXPECT_EQ(InputMethod::fcitx5Answer(), std::nullopt);
  EXPECT_FALSE(InputMethod::isInputMethodSelected());
}

}  // namespace
