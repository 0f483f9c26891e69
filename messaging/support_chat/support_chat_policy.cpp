/*
 * Looks up a timing setting on each call and returns seconds, through one helper that picks
 * between the clamped remote number and the built-in one.
 */
#include "messaging/support_chat/support_chat_policy.h"

#include "core/remote_config.h"
#include "platform/base/user_defaults.h"

namespace {

double supportChatSetting(const QString& key, double builtIn, const SupportChatPolicy::ClosedRange& range,
                          double secondsPerUnit) {
  const std::optional<double> value = RemoteConfig::shared().settingDouble(key);
  // Clamping comes before the conversion, in the setting's own unit: a check_minutes of 2 becomes
  // 5 and yields 300 seconds. The built-in value skips the clamp, so it has to lie within its
  // range already.
  return (value ? range.clamp(*value) : builtIn) * secondsPerUnit;
}

}  // namespace

namespace SupportChatPolicy {

double liveFor() { return supportChatSetting(Key::liveHours, defaultLiveHours, liveHoursRange, 3600); }
double checkEvery() { return supportChatSetting(Key::checkMinutes, defaultCheckMinutes, checkMinutesRange, 60); }
double checkGiveUp() {
  return supportChatSetting(Key::checkGiveUpSeconds, defaultCheckGiveUpSeconds, checkGiveUpSecondsRange, 1);
}
double wakeCheckDelay() {
  return supportChatSetting(Key::wakeCheckDelaySeconds, defaultWakeCheckDelaySeconds, wakeCheckDelaySecondsRange, 1);
}
double ringOnce() { return supportChatSetting(Key::ringOnceSeconds, defaultRingOnceSeconds, ringOnceSecondsRange, 1); }

bool hasStartedRecord() { return UserDefaults::standard().contains(startedKey); }

}  // namespace SupportChatPolicy
