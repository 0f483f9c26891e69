#include "platform/desktop/input_method.h"

#include "platform/base/main_queue.h"
#include "tests/support/fake_input_method.h"
#include "tests/support/test_environment.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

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
    EXPECT_EQ(InputMethod::askInputMethodSelected(), c.inputMethod);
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
    EXPECT_EQ(InputMethod::askInputMethodSelected(), c.inputMethod);
  }
}

TEST(InputMethod, WithoutAFrameworkTheKeyboardIsAPlainLayout) {
  EXPECT_EQ(InputMethod::fcitx5Answer(), std::nullopt);
  EXPECT_EQ(InputMethod::ibusAnswer(), std::nullopt);
  EXPECT_FALSE(InputMethod::askInputMethodSelected());
  // A framework without a current input method says nothing either.
  FakeInputMethod fcitx(FakeInputMethod::Framework::fcitx5, "");
  ASSERT_TRUE(fcitx.isRegistered());
  EXPECT_EQ(InputMethod::fcitx5Answer(), std::nullopt);
  EXPECT_FALSE(InputMethod::askInputMethodSelected());
}

// A framework that takes the question and never answers: the main thread
// goes on handling its events the whole time, and the watch settles on a
// plain layout once the question times out.
TEST(InputMethodWatch, AFrameworkThatNeverAnswersDoesNotHoldTheMainThread) {
  FakeInputMethod fcitx(FakeInputMethod::Framework::fcitx5, "pinyin");
  ASSERT_TRUE(fcitx.isRegistered());
  fcitx.setAnswering(false);
  InputMethodWatch watch(2s);
  QSignalSpy answers(&watch, &InputMethodWatch::answered);
  watch.start();
  watch.refresh();  // while the first question hangs: asked once more after it

  int turns = 0;
  std::function<void()> turn = [&] {
    if (++turns < 50) MainQueue::async(turn);
  };
  MainQueue::async(turn);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return turns >= 50; }, 1s));
  EXPECT_EQ(answers.count(), 0) << "the question did not wait for the framework";

  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return answers.count() >= 2; }, 20s));
  EXPECT_FALSE(watch.isInputMethodSelected());

  fcitx.setAnswering(true);
  watch.refresh();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return watch.isInputMethodSelected(); }, 10s));
}

// Switches arrive as the frameworks announce them, with nothing asked on a
// timer: IBus's engine changes, Fcitx 5 coming and going on the bus.
TEST(InputMethodWatch, FollowsTheFrameworksNotices) {
  InputMethodWatch watch;
  QSignalSpy changes(&watch, &InputMethodWatch::changed);
  QSignalSpy answers(&watch, &InputMethodWatch::answered);
  {
    FakeInputMethod ibus(FakeInputMethod::Framework::ibus, "xkb:us::eng");
    ASSERT_TRUE(ibus.isRegistered());
    watch.start();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return answers.count() >= 1; }));
    EXPECT_FALSE(watch.isInputMethodSelected());
    // One more question over IBus's connection: the bus has taken the
    // subscription made after the first before the fake announces anything.
    watch.refresh();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return answers.count() >= 2; }));

    ibus.setCurrent("libpinyin");
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return watch.isInputMethodSelected(); }));
    ibus.setCurrent("xkb:de:nodeadkeys:ger");
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !watch.isInputMethodSelected(); }));
  }
  {
    FakeInputMethod fcitx(FakeInputMethod::Framework::fcitx5, "mozc");
    ASSERT_TRUE(fcitx.isRegistered());
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return watch.isInputMethodSelected(); }));
  }
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !watch.isInputMethodSelected(); }));
  EXPECT_EQ(changes.count(), 4);
}

}  // namespace
