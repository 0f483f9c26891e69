#include "recognition/session_engine.h"

#include "recognition/cloud_whisper_config.h"
#include "recognition/cloud_whisper_settings.h"
#include "recognition/model_manager.h"

SessionRecord::Engine currentSessionEngine() {
  if (CloudWhisperSettings::isEffectivelyEnabled()) return {QStringLiteral("cloud"), CloudWhisperConfig::model};
  return {QStringLiteral("local"), ModelManager::readSelectedModelId()};
}

SessionRecord::UploadSettings currentUploadSettings() {
  return {ModelManager::selectedLanguage(), CloudWhisperSettings::isEffectivelyEnabled()};
}
