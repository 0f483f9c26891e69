/*
 * Checks the timing values of the support chat against the remote configuration they are read
 * from. A helper puts a settings payload in place and installs a new RemoteConfig, and the tests
 * then call the policy functions, which answer in seconds. The cases cover missing settings,
 * limits, wrong JSON types and a change between two reads. The last test turns to the user
 * defaults, where the mere presence of a record counts.
 */
#include "messaging/support_chat/support_chat_policy.h"

#include "core/core_settings.h"
#include "core/remote_config.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The process's remote configuration as a fetch of `settings` left it.
void useSupportChatSettings(const QByteArray& settings) {
  // `settings` is the inside of a JSON object without its braces, so an empty text gives a valid
  // document with no settings. The payload goes in before the new RemoteConfig is made.
  CoreSettings::shared().setRemoteConfigPayload(R"({"settings":{)" + settings + "}}");
  SharedInstances::install(std::make_unique<RemoteConfig>());
}

// One row: the settings text, the policy function to call and the seconds it must return.
struct PolicyCase {
  const char* name;
  QByteArray settings;
  std::function<double()> read;
  double seconds;
};

TEST(SupportChatPolicyTest, WithoutSettingsEachValueIsItsBuiltInOne) {
  useSupportChatSettings("");
  EXPECT_EQ(SupportChatPolicy::liveFor(), 86400);
  EXPECT_EQ(SupportChatPolicy::checkEvery(), 3600);
  EXPECT_EQ(SupportChatPolicy::checkGiveUp(), 30);
  EXPECT_EQ(SupportChatPolicy::wakeCheckDelay(), 15);
  EXPECT_EQ(SupportChatPolicy::ringOnce(), 1.5);
}

TEST(SupportChatPolicyTest, SettingsAreClampedAndConvertedToSeconds) {
  using namespace SupportChatPolicy;
  // Limits apply in seconds after conversion: 2.5 hours give 2.5 * 3600 = 9000, while 2000 minutes
  // would be 120000 and stop at 86400.
  const PolicyCase cases[] = {
      {"live 0", R"("support_chat.live_hours":0)", liveFor, 0},
      {"live negative", R"("support_chat.live_hours":-4)", liveFor, 0},
      {"live 2.5", R"("support_chat.live_hours":2.5)", liveFor, 9000},
      {"live 1000", R"("support_chat.live_hours":1000)", liveFor, 2592000},
      {"check 1", R"("support_chat.check_minutes":1)", checkEvery, 300},
      {"check 5", R"("support_chat.check_minutes":5)", checkEvery, 300},
      {"check -3", R"("support_chat.check_minutes":-3)", checkEvery, 300},
      {"check 2000", R"("support_chat.check_minutes":2000)", checkEvery, 86400},
      {"give up 2", R"("support_chat.check_give_up_seconds":2)", checkGiveUp, 5},
      {"give up 500", R"("support_chat.check_give_up_seconds":500)", checkGiveUp, 120},
      {"wake -1", R"("support_chat.wake_check_delay_seconds":-1)", wakeCheckDelay, 0},
      {"wake 301", R"("support_chat.wake_check_delay_seconds":301)", wakeCheckDelay, 300},
      {"ring 0", R"("support_chat.ring_once_seconds":0)", ringOnce, 0},
      {"ring 60", R"("support_chat.ring_once_seconds":60)", ringOnce, 10},
      // Only numbers count: a number spelled as text, a Boolean or null is missing.
      {"give up as text", R"("support_chat.check_give_up_seconds":"30")", checkGiveUp, 30},
      {"give up integer", R"("support_chat.check_give_up_seconds":60)", checkGiveUp, 60},
      {"live as text", R"("support_chat.live_hours":"2")", liveFor, 86400},
      {"check Boolean", R"("support_chat.check_minutes":true)", checkEvery, 3600},
      {"wake null", R"("support_chat.wake_check_delay_seconds":null)", wakeCheckDelay, 15},
  };
  for (const PolicyCase& c : cases) {
    useSupportChatSettings(c.settings);
    // The name is added to the message because all rows fail at this same line.
    EXPECT_DOUBLE_EQ(c.read(), c.seconds) << c.name;
  }
}

TEST(SupportChatPolicyTest, ANewConfigurationCountsAtTheNextRead) {
  useSupportChatSettings(R"("support_chat.check_minutes":10)");
  EXPECT_EQ(SupportChatPolicy::checkEvery(), 600);
  // The second read must give 20 * 60 = 1200; a value kept from the first would still be 600.
  useSupportChatSettings(R"("support_chat.check_minutes":20)");
  EXPECT_EQ(SupportChatPolicy::checkEvery(), 1200);
}

TEST(SupportChatPolicyTest, TheStartedRecordCountsWhateverItHolds) {
  // Needs user defaults without this key when the test starts.
  EXPECT_FALSE(SupportChatPolicy::hasStartedRecord());
  UserDefaults::standard().setString(SupportChatPolicy::startedKey, "not a record");
  EXPECT_TRUE(SupportChatPolicy::hasStartedRecord());
}

}  // namespace
