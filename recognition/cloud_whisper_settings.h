#pragma once

// The user's two switches of the cloud engine, in user defaults. Setters
// announce appSettingsDidChange.
namespace CloudWhisperSettings {
bool isEnabled();  // "zoved.cloudWhisper.enabled"
void setEnabled(bool on);
bool hasChosenEngine();  // "zoved.cloudWhisper.engineChoiceMade"
void setHasChosenEngine(bool chosen);
// Whether the next recording goes to the cloud.
bool isEffectivelyEnabled();
}  // namespace CloudWhisperSettings
