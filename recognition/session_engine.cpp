/*
 * Reads the cloud switch, the selected model and the language afresh at each call, so two calls
 * can differ after a settings change.
 */
#include "recognition/session_engine.h"

#include "recognition/cloud_whisper_config.h"
#include "recognition/model_manager.h"
#include "recognition/recognition_settings.h"

SessionRecord::Engine currentSessionEngine() {
  if (RecognitionSettings::cloudWhisperEnabled()) return {QStringLiteral("cloud"), CloudWhisperConfig::model};
  return {QStringLiteral("local"), ModelManager::readSelectedModelId()};
}

SessionRecord::UploadSettings currentUploadSettings() {
  return {ModelManager::selectedLanguage(), RecognitionSettings::cloudWhisperEnabled()};
}
