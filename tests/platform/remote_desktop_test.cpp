#include "platform/remote_desktop_keys.h"
#include "platform/secret_store.h"
#include "tests/support/fake_input_portal.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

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
  RemoteDesktopKeys keys(session);
  ASSERT_TRUE(keys.canPost());
  // The keys are not waited for: they arrive in the order sent.
  const auto keysArrived = [&](qsizetype count) {
    return TestEnvironment::waitUntil([&] { return fake.keysyms().size() >= count; });
  };
  ASSERT_TRUE(keys.postPaste(false).has_value());
  using Keys = QList<QPair<int, uint>>;
  ASSERT_TRUE(keysArrived(4));
  EXPECT_EQ(fake.keysyms(), (Keys{{0xffe3, 1}, {0x76, 1}, {0x76, 0}, {0xffe3, 0}}));
  ASSERT_TRUE(keys.postPaste(true).has_value());
  ASSERT_TRUE(keysArrived(10));
  EXPECT_EQ(fake.keysyms().mid(4),
            (Keys{{0xffe3, 1}, {0xffe1, 1}, {0x76, 1}, {0x76, 0}, {0xffe1, 0}, {0xffe3, 0}}));
  ASSERT_TRUE(keys.typeText(QString::fromUtf8("aé€😀")).has_value());
  ASSERT_TRUE(keysArrived(18));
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
  RemoteDesktopKeys keys(session);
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
  RemoteDesktopKeys keys(session, std::move(counting));
  EXPECT_TRUE(keys.canPost());
  EXPECT_TRUE(keys.postPaste(false).has_value());
  EXPECT_EQ(fallback->pastes, 1);
}

}  // namespace
