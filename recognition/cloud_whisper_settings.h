#pragma once

#include "recognition/recognition_settings.h"

// The cloud engine's switches as the dictation paths ask for them; they are
// stored by RecognitionSettings. Setters announce appSettingsDidChange.
namespace CloudWhisperSettings {
inline bool isEnabled() { return RecognitionSettings::cloudWhisperEnabled(); }
inline void setEnabled(bool on) { RecognitionSettings::setCloudWhisperEnabled(on); }
inline bool hasChosenEngine() { return RecognitionSettings::hasChosenEngine(); }
inline void setHasChosenEngine(bool chosen) { RecognitionSettings::setHasChosenEngine(chosen); }
// Whether the next recording goes to the cloud.
inline bool isEffectivelyEnabled() { return isEnabled(); }
}  // namespace CloudWhisperSettings
