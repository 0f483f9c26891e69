/*
 * Keeps two booleans in the user defaults, whether the cloud engine is on and whether an engine
 * was chosen. Both setters go through store().
 */
#include "recognition/cloud_whisper_settings.h"

#include "core/notification_names.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"

namespace CloudWhisperSettings {

namespace {
const QString enabledKey = QStringLiteral("zoved.cloudWhisper.enabled");
const QString choiceKey = QStringLiteral("zoved.cloudWhisper.engineChoiceMade");

// Writes before posting, so an observer that reads the setting again finds the new value. It posts
// even when the value is unchanged.
void store(const QString& key, bool value) {
  UserDefaults::standard().setBool(key, value);
  NotificationCenter::defaultCenter().post(NotificationName::appSettingsDidChange);
}
}  // namespace

bool isEnabled() { return UserDefaults::standard().boolValue(enabledKey); }
void setEnabled(bool on) { store(enabledKey, on); }
bool hasChosenEngine() { return UserDefaults::standard().boolValue(choiceKey); }
void setHasChosenEngine(bool chosen) { store(choiceKey, chosen); }
bool isEffectivelyEnabled() { return isEnabled(); }

}  // namespace CloudWhisperSettings
