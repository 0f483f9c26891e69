#include "platform/portal/global_shortcuts_portal.h"
#include "platform/portal/remote_desktop_keys.h"
#include "tests/support/fake_input_portal.h"
#include "tests/support/test_environment.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// A portal that takes seconds over its calls: the main thread's event loop
// runs meanwhile (a call waited for would let no timer tick until it was
// answered), and both sessions come up once the answers arrive.
TEST(SlowPortal, TheEventLoopRunsWhileThePortalTakesItsTimeAndTheSessionsComeUpWhenItAnswers) {
  FakeInputPortal fake({.triggers = {{"push-to-talk", "Ctrl+Alt+D"}},
                        .answerDelays = {{"Get", 1000ms}, {"CreateSession", 2500ms}}});
  ASSERT_TRUE(fake.isRegistered());
  GlobalShortcutsPortal shortcuts;
  RemoteDesktopSession keyboard;
  int ticksBeforeVersion = 0;
  int ticksBeforeSessions = 0;
  QTimer ticker;
  ticker.setInterval(100ms);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const QStringList answered = fake.answered();
    if (!answered.contains("Get")) ++ticksBeforeVersion;
    if (answered.count("CreateSession") < 2) ++ticksBeforeSessions;
  });
  ticker.start();
  shortcuts.start({{"push-to-talk", "Dictate while held", ""}});
  keyboard.start();
  EXPECT_EQ(shortcuts.state(), GlobalShortcutsPortal::State::idle) << "the version is still being read";
  EXPECT_EQ(keyboard.state(), RemoteDesktopSession::State::starting);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] {
    return shortcuts.state() == GlobalShortcutsPortal::State::bound &&
           keyboard.state() == RemoteDesktopSession::State::started;
  }));
  EXPECT_GE(ticksBeforeVersion, 3);
  EXPECT_GE(ticksBeforeSessions, 10);
  EXPECT_EQ(shortcuts.triggerDescription("push-to-talk"), "Ctrl+Alt+D");
  QStringList pressed;
  QObject::connect(&shortcuts, &GlobalShortcutsPortal::pressed, [&](const QString& id) { pressed << id; });
  fake.press("push-to-talk");
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !pressed.isEmpty(); }));
  // Each request ended with its answer: nothing is left listening.
  TestEnvironment::processEvents();
  EXPECT_TRUE(shortcuts.children().isEmpty());
  EXPECT_TRUE(keyboard.children().isEmpty());
}

// Portals before 0.9 answer on a request path of their own, which the
// call's reply names: each request moves there and both sessions come up.
TEST(SlowPortal, ARequestFollowsItsAnswerToThePathThePortalNames) {
  FakeInputPortal fake({.triggers = {{"push-to-talk", "Ctrl+Alt+D"}}, .unpredictableRequestPaths = true});
  ASSERT_TRUE(fake.isRegistered());
  GlobalShortcutsPortal shortcuts;
  RemoteDesktopSession keyboard;
  shortcuts.start({{"push-to-talk", "Dictate while held", ""}});
  keyboard.start();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] {
    return shortcuts.state() == GlobalShortcutsPortal::State::bound &&
           keyboard.state() == RemoteDesktopSession::State::started;
  }));
  EXPECT_EQ(shortcuts.triggerDescription("push-to-talk"), "Ctrl+Alt+D");
}

// Keys the portal leaves unanswered for 2 s are not taken: the outcome
// says so only then, the main thread's event loop running meanwhile, and
// they end the session (once, for all of them): a new one starts, and the
// next insertion goes to it.
TEST(SlowPortal, KeysThePortalLeavesUnansweredHoldNothingAndANewSessionTakesTheNextInsertion) {
  FakeInputPortal fake({.answerDelays = {{"NotifyKeyboardKeysym", FakeInputPortal::never}}});
  ASSERT_TRUE(fake.isRegistered());
  RemoteDesktopSession session;
  session.start();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return session.state() == RemoteDesktopSession::State::started; }));
  RemoteDesktopKeys keys(session, GlobalShortcutsPortal::shared());
  ASSERT_TRUE(keys.canPost());
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(100ms);
  ASSERT_TRUE(keys.postPaste(false).has_value());
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return fake.calls().count("NotifyKeyboardKeysym") == 4; }));
  EXPECT_FALSE(keys.pasteOutcome().has_value()) << "not known before the portal's answers or their time-out";
  std::optional<std::expected<void, SyntheticKeys::Error>> outcome;
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return (outcome = keys.pasteOutcome()).has_value(); }));
  ASSERT_FALSE(outcome->has_value()) << "unanswered keys are no paste";
  EXPECT_EQ(outcome->error(), SyntheticKeys::Error::eventFailed);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] {
    return fake.starts() == 2 && session.state() == RemoteDesktopSession::State::started;
  }));
  EXPECT_GE(ticks, 10) << "the keys' two seconds passed on a running event loop";
  EXPECT_EQ(session.refusalReason(), "remote_desktop_keys_lost");
  TestEnvironment::processEvents();
  EXPECT_EQ(fake.starts(), 2) << "one new session for the keys of one insertion";
  ASSERT_TRUE(keys.postPaste(false).has_value());
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return fake.calls().count("NotifyKeyboardKeysym") == 8; }));
}

}  // namespace
