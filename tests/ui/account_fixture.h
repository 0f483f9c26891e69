#pragma once

#include "account/user_session_manager.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

// A session signed in against the test service as `email`, with the
// service's first answers for that user.
class SignedInAccountTest : public ::testing::Test {
 protected:
  void SetUp() override { TestEnvironment::useTestService(testService); }

  UserSessionManager& session() { return UserSessionManager::shared(); }

  void signIn(const QByteArray& user) {
    testService.script("POST", "/zoved/verify-otp",
                       ScriptedAnswer::json(200, R"({"user":)" + user + R"(,"token":"access-1","refresh_token":"refresh-1"})"));
    auto done = std::make_shared<std::optional<bool>>();
    const QString email = QJsonDocument::fromJson(user).object().value("email").toString();
    session().verifyOTP(email, "123456", [done](std::expected<void, APIError> r) { *done = r.has_value(); });
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return done->has_value(); }));
    ASSERT_TRUE(done->value());
    // Later profile checks answer with the same user.
    testService.script("GET", "/zoved/me", ScriptedAnswer::json(200, R"({"user":)" + user + "}"));
    TestEnvironment::processEvents();
    testService.clearRequests();
  }

  // Signed in through the real keyring of scripts/test; skips without it.
  void signInAsAda() {
    if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the test keyring of scripts/test";
    signIn(R"({"email":"ada@example.com","id":"u1"})");
  }

  static QJsonObject jsonOf(const RecordedRequest& request) { return QJsonDocument::fromJson(request.body).object(); }

  TestService testService;
};
