#pragma once

#include "account/keychain_manager.h"
#include "account/account_settings.h"
#include "account/user_session_manager.h"
#include "core/core_settings.h"
#include "core/remote_config.h"
#include "platform/base/user_defaults.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <gtest/gtest.h>

#include <chrono>

// What the controller's tests share: the test clock and service, consent
// and info events on, and a signed-in user on request.
class DictationFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = &installManualClock();
    TestEnvironment::useTestService(service);
    AccountSettings::shared().setShareUsageData(true);
    CoreSettings::shared().setRemoteConfigPayload(R"({"flags":{"events.send_info":true}})");
  }

  void signIn() {
    ASSERT_TRUE(TestEnvironment::privateKeyringAvailable()) << "needs the test session's keyring";
    ASSERT_TRUE(KeychainManager::shared().save("access-7", "com.zoved.radodar", "access_token"));
    ASSERT_TRUE(KeychainManager::shared().save("refresh-7", "com.zoved.radodar", "refresh_token"));
    UserDefaults::standard().setString("user_email", "user@example.com");
    UserSessionManager::shared().loadUserSession();
    ASSERT_TRUE(UserSessionManager::shared().isAuthenticated());
  }

  void advance(std::chrono::milliseconds by) {
    clock->advance(by);
    TestEnvironment::processEvents();
  }

  TestService service;
  ManualClock* clock = nullptr;
};
