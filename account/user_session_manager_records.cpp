#include "account/user_session_manager.h"

#include "account/account_settings.h"
#include "audio/audio_input.h"
#include "core/event_type.h"
#include "core/session_record.h"
#include "platform/base/bundle.h"
#include "platform/base/json_values.h"
#include "platform/base/log.h"
#include "platform/base/main_queue.h"
#include "platform/desktop/device_facts.h"
#include "recognition/session_engine.h"

namespace {

const Log& userSessionManagerRecordsLog() { return UserSessionManager::log(); }

const QString audioDeviceKey = QStringLiteral("audio_device");
const QString unknownText = QStringLiteral("Unknown");

// The display name of the microphone dictation would use.
std::optional<QString> dictationMicrophoneName() { return AudioInput::currentInputDeviceName(); }

QVariantMap countsObject(const QMap<QString, qint64>& counts) {
  QVariantMap out;
  for (auto it = counts.begin(); it != counts.end(); ++it) out.insert(it.key(), QVariant(it.value()));
  return out;
}

QVariantMap customData(const SessionRecord& record) {
  qint64 punctuationTotal = 0;
  for (qint64 count : record.spokenPunctuationCounts) punctuationTotal += count;

  QVariantMap data{
      {"physical_memory_gb", QVariant(static_cast<qint64>(DeviceFacts::physicalMemoryBytes() >> 30))},
      {"spoken_punctuation_total", QVariant(punctuationTotal)},
      {"engine", record.engine},
      {"stt_model", record.sttModel},
      {"formatting_on", record.formattingOn},
      {"formatting_engine", record.formattingEngine},
  };
  if (!record.spokenPunctuationCounts.isEmpty()) {
    data.insert("spoken_punctuation_counts", countsObject(record.spokenPunctuationCounts));
  }
  if (record.sttErrorReason) data.insert("stt_error", *record.sttErrorReason);
  if (record.cloudSTTRTTMs) data.insert("cloud_stt_rtt_ms", QVariant(*record.cloudSTTRTTMs));
  if (record.cloudSTTBytes) data.insert("cloud_stt_bytes", QVariant(*record.cloudSTTBytes));
  if (record.vadPeakDbfs) data.insert("vad_peak_dbfs", *record.vadPeakDbfs);
  if (record.vadRmsDbfs) data.insert("vad_rms_dbfs", *record.vadRmsDbfs);
  if (record.vadMaxSpeechProb) data.insert("vad_max_speech_prob", *record.vadMaxSpeechProb);
  if (record.formattingReason) data.insert("formatting_fallback_reason", *record.formattingReason);
  if (record.chunkCount > 0) {
    data.insert("chunk_count", QVariant(record.chunkCount));
    data.insert("chunk_reasons", countsObject(record.chunkReasonCounts));
  }
  return data;
}

void completeLater(const std::function<void(bool)>& completion, bool success) {
  if (completion) MainQueue::async([completion, success] { completion(success); });
}

QCoro::Task<> reportSessionRecord(QCoro::Task<std::expected<void, APIError>> call, QPointer<UserSessionManager> self,
                                  std::function<void(bool)> completion) {
  const auto result = co_await std::move(call);
  if (result) {
    completeLater(completion, true);
    co_return;
  }
  const APIError& error = result.error();
  if (error.kind == APIError::Kind::networkError) {
    userSessionManagerRecordsLog().error(QStringLiteral("Session data sync network error: %1").arg(error.detail));
    if (self) self->trackEvent(EventType::networkErrorSessionSync, {{QStringLiteral("error"), error.detail}});
  } else if (error.kind == APIError::Kind::serverError) {
    userSessionManagerRecordsLog().error(QStringLiteral("Session data sync failed with status code: %1").arg(error.status));
  } else {
    // An unusable service address: nothing was sent.
    co_return;
  }
  completeLater(completion, false);
}

}  // namespace

QString UserSessionManager::deviceID() const { return AccountSettings::deviceID(); }

QString UserSessionManager::currentAppVersion() const { return Bundle::main().shortVersion(); }

QVariantMap UserSessionManager::cachedDeviceInfo() const {
  std::lock_guard lock(deviceInfoMutex_);
  return cachedDeviceInfo_;
}

void UserSessionManager::collectAndCacheDeviceInfo() {
  const QVariantMap facts{
      {"chip_type", DeviceFacts::processorBrandString()},
      {"core_count", DeviceFacts::processorCount()},
      {"os_version", DeviceFacts::osVersion()},
      {"package_name", Bundle::main().bundleIdentifier().value_or(QStringLiteral("unknown"))},
      {audioDeviceKey, unknownText},
      {"audio_sample_rate", 0},
      {"locale", DeviceFacts::localeIdentifier()},
      {"timezone", DeviceFacts::timeZoneIdentifier()},
  };
  {
    std::lock_guard lock(deviceInfoMutex_);
    cachedDeviceInfo_ = facts;
  }
  userSessionManagerRecordsLog().debug(QStringLiteral("Device info collected successfully"));
}

void UserSessionManager::updateAudioDeviceInfo() {
  const std::optional<QString> name = dictationMicrophoneName();
  if (!name) userSessionManagerRecordsLog().error(QStringLiteral("Failed to get audio device name"));
  {
    std::lock_guard lock(deviceInfoMutex_);
    cachedDeviceInfo_.insert(audioDeviceKey, name.value_or(unknownText));
  }
  if (name) userSessionManagerRecordsLog().debug(QStringLiteral("Audio device info updated: %1").arg(*name));
}

void UserSessionManager::sendSessionData(const SessionRecord& record) {
  if (!isAuthenticated_ || userEmail_.isEmpty() || !isUsageDataSharingEnabled()) return;

  if (cachedDeviceInfo().isEmpty()) collectAndCacheDeviceInfo();
  updateAudioDeviceInfo();

  QVariantMap payload{
      {"email", userEmail_},
      {"device", cachedDeviceInfo()},
      {"session", record.toSessionJSON(currentUploadSettings())},
      {"custom_data", customData(record)},
  };
  sendSessionToAPI(std::move(payload), {});
}

void UserSessionManager::sendSessionToAPI(QVariantMap payload, std::function<void(bool)> completion) {
  if (auto problem = JsonValues::unsupportedValue(payload)) {
    userSessionManagerRecordsLog().error(QStringLiteral("Failed to serialize session data payload: %1").arg(*problem));
    completeLater(completion, false);
    return;
  }
  reportSessionRecord(api_->recordSession(std::move(payload)), QPointer<UserSessionManager>(this),
                      std::move(completion));
}
