#include "platform/desktop/secret_store.h"
#include "platform/portal/global_shortcuts_portal.h"
#include "platform/portal/remote_desktop_keys.h"
#include "tests/support/fake_input_portal.h"
#include "tests/support/test_environment.h"

#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using State = RemoteDesktopSession::State;

bool startSession(RemoteDesktopSession& session, State until) {
  session.start();
  return TestEnvironment::waitUntil([&] { return session.state() == until; });
}

QByteArray keptToken() {
  return SecretStore::shared().lookup(RemoteDesktopSession::tokenService, RemoteDesktopSession::tokenAccount).secret;
}

TEST(RemoteDesktop, TheDesktopAsksOnceAndTheKeptTokenIsOfferedAtTheNextStart) {
  if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the keyring of scripts/test";
  FakeInputPortal fake({});
  ASSERT_TRUE(fake.isRegistered());
  {
    RemoteDesktopSession first;
    ASSERT_TRUE(startSession(first, State::started));
    ASSERT_EQ(fake.selectDevicesOptions().size(), 1);
    const QVariantMap asked = fake.selectDevicesOptions().front();
    EXPECT_EQ(asked.value("types").toUInt(), 1U) << "the keyboard only";
    EXPECT_EQ(asked.value("persist_mode").toUInt(), 2U);
    EXPECT_FALSE(asked.contains("restore_token")) << "the first start asks the user";
    EXPECT_EQ(keptToken(), "restore-1");
  }
  // The next start of Zoved offers the token, and keeps the new one.
  RemoteDesktopSession next;
  ASSERT_TRUE(startSession(next, State::started));
  ASSERT_EQ(fake.selectDevicesOptions().size(), 2);
  EXPECT_EQ(fake.selectDevicesOptions().back().value("restore_token").toString(), "restore-1");
  EXPECT_EQ(keptToken(), "restore-2");
  EXPECT_TRUE(next.refusalReason().isEmpty());
}

// A kept token the desktop no longer takes (revoked, or from another
// desktop) is forgotten and said in words of its own: a desktop that asks
// the user itself, who declines, leaves the session refused; one that fails
// the session on the token is asked again at once, without it.
TEST(RemoteDesktop, ARefusedKeptTokenIsForgottenSaidAndTheConsentAskedAgain) {
  if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the keyring of scripts/test";
  const auto keepStaleToken = [] {
    ASSERT_TRUE(SecretStore::shared()
                    .store(RemoteDesktopSession::tokenService, RemoteDesktopSession::tokenAccount, "revoked-7")
                    .ok());
  };
  {
    keepStaleToken();
    FakeInputPortal fake({.version = 2, .bindResponse = 0, .triggers = {}, .startResponse = 0,
                          .refusedTokenResponse = 1});
    ASSERT_TRUE(fake.isRegistered());
    RemoteDesktopSession session;
    ASSERT_TRUE(startSession(session, State::refused));
    EXPECT_EQ(fake.selectDevicesOptions().front().value("restore_token").toString(), "revoked-7");
    EXPECT_EQ(session.refusalReason(), "remote_desktop_token_refused");
    EXPECT_EQ(fake.consentAsks(), 1);
    EXPECT_TRUE(keptToken().isEmpty()) << "a refused token is not offered again";
  }
  keepStaleToken();
  FakeInputPortal fake({.version = 2, .bindResponse = 0, .triggers = {}, .startResponse = 0,
                        .refusedTokenResponse = 2});
  ASSERT_TRUE(fake.isRegistered());
  RemoteDesktopSession session;
  QStringList said;
  QObject::connect(&session, &RemoteDesktopSession::stateChanged, [&] { said << session.refusalReason(); });
  ASSERT_TRUE(startSession(session, State::started));
  ASSERT_EQ(fake.selectDevicesOptions().size(), 2);
  EXPECT_FALSE(fake.selectDevicesOptions().back().contains("restore_token")) << "asked again without it";
  EXPECT_EQ(fake.consentAsks(), 2);
  EXPECT_TRUE(said.contains("remote_desktop_asking_again")) << said.join(", ").toStdString();
  EXPECT_TRUE(session.refusalReason().isEmpty()) << "allowed: nothing left to say";
  EXPECT_EQ(keptToken(), "restore-2");
}

TEST(RemoteDesktop, ThePasteChordAndTextGoAsKeysymsInOrder) {
  FakeInputPortal fake({});
  ASSERT_TRUE(fake.isRegistered());
  RemoteDesktopSession session;
  ASSERT_TRUE(startSession(session, State::started));
  RemoteDesktopKeys keys(session, GlobalShortcutsPortal::shared());
  ASSERT_TRUE(keys.canPost());
  // They arrive in the order sent; each outcome is known once the portal
  // took them all.
  const auto pasted = [&] {
    std::optional<std::expected<void, SyntheticKeys::Error>> outcome;
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return (outcome = keys.pasteOutcome()).has_value(); }));
    return outcome && *outcome;
  };
  ASSERT_TRUE(keys.postPaste(false).has_value());
  EXPECT_FALSE(keys.pasteOutcome().has_value()) << "the portal has not answered yet";
  using Keys = QList<QPair<int, uint>>;
  ASSERT_TRUE(pasted());
  EXPECT_EQ(fake.keysyms(), (Keys{{0xffe3, 1}, {0x76, 1}, {0x76, 0}, {0xffe3, 0}}));
  ASSERT_TRUE(keys.postPaste(true).has_value());
  ASSERT_TRUE(pasted());
  EXPECT_EQ(fake.keysyms().mid(4),
            (Keys{{0xffe3, 1}, {0xffe1, 1}, {0x76, 1}, {0x76, 0}, {0xffe1, 0}, {0xffe3, 0}}));
  ASSERT_TRUE(keys.typeText(QString::fromUtf8("aé")).has_value());
  ASSERT_TRUE(keys.typeText(QString::fromUtf8("€😀")).has_value());
  EXPECT_FALSE(keys.typingOutcome().has_value());
  std::optional<std::expected<void, SyntheticKeys::Error>> typed;
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return (typed = keys.typingOutcome()).has_value(); }));
  EXPECT_TRUE(*typed);
  ASSERT_EQ(fake.keysyms().size(), 18);
  // Latin-1 keysyms are the code points, the euro sign has a keysym of its
  // own, others are 0x01000000 + the code point (surrogate pairs whole).
  EXPECT_EQ(fake.keysyms().mid(10), (Keys{{0x61, 1}, {0x61, 0}, {0xe9, 1}, {0xe9, 0}, {0x20ac, 1}, {0x20ac, 0},
                                          {0x101f600, 1}, {0x101f600, 0}}));
}

TEST(RemoteDesktop, ARefusedSessionPostsNothingAndNamesItsReason) {
  FakeInputPortal fake({.version = 2, .bindResponse = 0, .triggers = {}, .startResponse = 1});
  ASSERT_TRUE(fake.isRegistered());
  RemoteDesktopSession session;
  ASSERT_TRUE(startSession(session, State::refused));
  EXPECT_EQ(session.refusalReason(), "remote_desktop_refused");
  RemoteDesktopKeys keys(session, GlobalShortcutsPortal::shared());
  EXPECT_FALSE(keys.canPost());
  const auto result = keys.postPaste(false);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), SyntheticKeys::Error::sourceFailed);
  EXPECT_TRUE(fake.keysyms().isEmpty());
}

TEST(RemoteDesktop, WithoutAPortalTheFallbackPosts) {
  RemoteDesktopSession session;
  ASSERT_TRUE(startSession(session, State::unavailable));
  // A stand-in for XTest into XWayland's windows.
  struct Counting : SyntheticKeys {
    std::expected<void, Error> postPaste(bool) override { ++pastes; return {}; }
    bool canPost() override { return true; }
    std::expected<void, Error> typeText(const QString&) override { return {}; }
    int pastes = 0;
  };
  auto counting = std::make_unique<Counting>();
  Counting* fallback = counting.get();
  RemoteDesktopKeys keys(session, GlobalShortcutsPortal::shared(), std::move(counting));
  EXPECT_TRUE(keys.canPost());
  EXPECT_TRUE(keys.postPaste(false).has_value());
  EXPECT_EQ(fallback->pastes, 1);
}

}  // namespace

namespace {

using Keys = QList<QPair<int, uint>>;
const Keys typedOk{{0x6f, 1}, {0x6f, 0}, {0x6b, 1}, {0x6b, 0}};

// A session whose keys the desktop no longer takes, or one it closes, is
// replaced at once, with the kept token (the desktop does not ask again),
// and the next dictation types; Home has its words meanwhile.
TEST(RemoteDesktop, AFailedKeyOrAClosedSessionGetsANewSessionAndTheNextDictationTypes) {
  if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the keyring of scripts/test";
  struct Case {
    const char* loss;
    std::function<void(FakeInputPortal&, RemoteDesktopKeys&)> lose;
    QString said;  // while the next session starts
  };
  const Case cases[] = {
      {"failed keys",
       [](FakeInputPortal& fake, RemoteDesktopKeys& keys) {
         fake.failKeysOfLastSession();
         ASSERT_TRUE(keys.postPaste(false).has_value());
         // Not pasted: the portal's error replies say so.
         std::optional<std::expected<void, SyntheticKeys::Error>> outcome;
         ASSERT_TRUE(TestEnvironment::waitUntil([&] { return (outcome = keys.pasteOutcome()).has_value(); }));
         ASSERT_FALSE(outcome->has_value());
         EXPECT_EQ(outcome->error(), SyntheticKeys::Error::eventFailed);
       },
       "remote_desktop_keys_lost"},
      {"a closed session", [](FakeInputPortal& fake, RemoteDesktopKeys&) { fake.closeSession("RemoteDesktop"); },
       "remote_desktop_closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loss);
    SecretStore::shared().clear(RemoteDesktopSession::tokenService, RemoteDesktopSession::tokenAccount);
    FakeInputPortal fake({});
    ASSERT_TRUE(fake.isRegistered());
    RemoteDesktopSession session;
    ASSERT_TRUE(startSession(session, State::started));
    RemoteDesktopKeys keys(session, GlobalShortcutsPortal::shared());
    QStringList said;
    QObject::connect(&session, &RemoteDesktopSession::stateChanged, [&] { said << session.refusalReason(); });
    c.lose(fake, keys);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return fake.starts() == 2 && session.state() == State::started; }));
    EXPECT_TRUE(said.contains(c.said)) << said.join(", ").toStdString();
    EXPECT_EQ(fake.selectDevicesOptions().back().value("restore_token").toString(), "restore-1");
    EXPECT_EQ(fake.consentAsks(), 1) << "the kept token brought the keyboard back";
    EXPECT_EQ(keptToken(), "restore-2");

    const qsizetype before = fake.keysyms().size();
    ASSERT_TRUE(keys.canPost());
    ASSERT_TRUE(keys.typeText("ok").has_value());
    std::optional<std::expected<void, SyntheticKeys::Error>> typed;
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return (typed = keys.typingOutcome()).has_value(); }));
    EXPECT_TRUE(*typed);
    EXPECT_EQ(fake.keysyms().mid(before), typedOk);
    // Once the next session's keys are taken, there is nothing left to say.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return session.refusalReason().isEmpty(); }));
  }
}

// Paste-last fires on the shortcut's press, while the user still holds its
// chord: the keys wait for the desktop's Deactivated, as on X11 for the
// modifiers, and one held past the wait sends nothing. The wait holds no
// thread: the main thread's timers keep firing while the shortcut is held.
TEST(RemoteDesktop, KeysWaitUntilTheDesktopShortcutThatAskedForThemIsReleased) {
  FakeInputPortal fake({.triggers = {{"paste-last", "Ctrl+Alt+V"}}});
  ASSERT_TRUE(fake.isRegistered());
  GlobalShortcutsPortal shortcuts;
  shortcuts.start({{"paste-last", "Paste the last transcript", ""}});
  RemoteDesktopSession session;
  session.start();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] {
    return shortcuts.state() == GlobalShortcutsPortal::State::bound && session.state() == State::started;
  }));
  RemoteDesktopKeys keys(session, shortcuts);
  // Long enough for any machine: the release decides, not the bound.
  keys.modifierReleaseWait = std::chrono::seconds(10);
  QStringList pressed;
  QObject::connect(&shortcuts, &GlobalShortcutsPortal::pressed, [&](const QString& id) { pressed << id; });
  using Outcome = std::optional<std::expected<void, SyntheticKeys::Error>>;

  fake.press("paste-last");
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return pressed.size() == 1; }));
  // The user lets go after twenty ticks of a 10 ms timer: a wait that held
  // the thread would let none tick, and time out before the release.
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (++ticks == 20) fake.release("paste-last");
  });
  ticker.start(std::chrono::milliseconds(10));
  ASSERT_TRUE(keys.postPaste(false).has_value());
  EXPECT_FALSE(keys.pasteOutcome().has_value()) << "held: nothing sent yet";
  Outcome pasted;
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return (pasted = keys.pasteOutcome()).has_value(); }, 20s));
  EXPECT_TRUE(*pasted);
  EXPECT_GE(ticks, 20);
  ticker.stop();
  EXPECT_EQ(fake.keysyms().size(), 4);
  const QStringList timeline = fake.calls();
  EXPECT_LT(timeline.indexOf("Deactivated"), timeline.indexOf("NotifyKeyboardKeysym")) << timeline.join(", ").toStdString();

  // Held past the wait: nothing is sent.
  fake.press("paste-last");
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return pressed.size() == 2; }));
  keys.modifierReleaseWait = std::chrono::milliseconds(200);
  ASSERT_TRUE(keys.postPaste(false).has_value());
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return (pasted = keys.pasteOutcome()).has_value(); }));
  ASSERT_FALSE(pasted->has_value());
  EXPECT_EQ(pasted->error(), SyntheticKeys::Error::modifiersHeld);
  ASSERT_TRUE(keys.typeText("ok").has_value());
  Outcome typed;
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return (typed = keys.typingOutcome()).has_value(); }));
  ASSERT_FALSE(typed->has_value());
  EXPECT_EQ(typed->error(), SyntheticKeys::Error::modifiersHeld);
  fake.release("paste-last");
  keys.modifierReleaseWait = std::chrono::seconds(10);
  ASSERT_TRUE(keys.typeText("ok").has_value());
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return (typed = keys.typingOutcome()).has_value(); }));
  EXPECT_TRUE(*typed);
  EXPECT_EQ(fake.keysyms().mid(4), typedOk) << "nothing of the held attempts went";
}

}  // namespace
