#include "account/user_session_manager.h"

#include "account/account_settings.h"
#include "core/event_type.h"
#include "core/remote_config.h"
#include "platform/base/bundle.h"
#include "platform/base/clock.h"
#include "platform/base/json_values.h"
#include "platform/base/log.h"
#include "platform/base/main_queue.h"
#include "text/deterministic_smart_formatting_settings.h"

namespace {

const Log& userSessionManagerTelemetryLog() { return UserSessionManager::log(); }

const QString sendInfoFlag = QStringLiteral("events.send_info");
const QString deterministicFormattingFlag = QStringLiteral("smart_formatting.deterministic");

// A string of the Info.plist, "Unknown" when absent or of another type.
QString infoStringOrUnknown(const QString& key) {
  const auto& info = Bundle::main().infoDictionary();
  if (info) {
    auto it = info->constFind(key);
    if (it != info->constEnd() && it->typeId() == QMetaType::QString) return it->toString();
  }
  return QStringLiteral("Unknown");
}

QCoro::Task<> reportEvent(QCoro::Task<std::expected<void, APIError>> call, std::function<void(bool)> completion) {
  const auto result = co_await std::move(call);
  if (!result) {
    const APIError& error = result.error();
    if (error.kind == APIError::Kind::networkError) {
      userSessionManagerTelemetryLog().error(QStringLiteral("Event data sync network error: %1").arg(error.detail));
    } else if (error.kind == APIError::Kind::serverError) {
      userSessionManagerTelemetryLog().error(QStringLiteral("Event data sync failed with status code: %1").arg(error.status));
    }
  }
  if (completion) completion(result.has_value());
}

}  // namespace

bool UserSessionManager::isUsageDataSharingEnabled() {
  return AccountSettings::shareUsageData();
}

void UserSessionManager::trackEvent(EventType event, QVariantMap properties) {
  sendEvent(event, std::move(properties), {});
}

void UserSessionManager::sendEvent(EventType event, QVariantMap properties, std::function<void(bool)> completion) {
  bool passes = isUsageDataSharingEnabled();
  if (passes && eventCategory(event) == EventCategory::info) {
    passes = AccountSettings::sendInfoEvents() || isAlwaysSentInfoEvent(event);
  }
  if (!passes) {
    if (completion) MainQueue::async([completion] { completion(false); });
    return;
  }

  QPointer<UserSessionManager> self(this);
  MainQueue::async([self, event, properties, completion] {
    if (!self) {
      if (completion) completion(false);
      return;
    }
    if (self->cachedDeviceInfo().isEmpty()) self->collectAndCacheDeviceInfo();
    const QVariantMap eventInfo = self->createEventInfo(event, properties);
    self->sendEventToAPI(self->createEventPayload(eventInfo, self->cachedDeviceInfo()), completion);
  });
}

bool UserSessionManager::isAlwaysSentInfoEvent(EventType event) {
  std::lock_guard lock(alwaysSentInfoEventsMutex_);
  if (!alwaysSentInfoEventNames_) {
    alwaysSentInfoEventNames_ = AlwaysSentInfoEvents::names(AccountSettings::alwaysSentInfoEvents());
  }
  return alwaysSentInfoEventNames_->contains(eventTypeRawValue(event));
}

void UserSessionManager::refreshInfoEventsFlag() {
  // Done at once on the main thread, so the first events after creation
  // already pass the current gate.
  if (!MainQueue::isMainThread()) {
    QPointer<UserSessionManager> self(this);
    MainQueue::async([self] {
      if (self) self->refreshInfoEventsFlag();
    });
    return;
  }
  const RemoteConfig& config = RemoteConfig::shared();
  AccountSettings& settings = AccountSettings::shared();
  settings.setSendInfoEvents(config.flag(sendInfoFlag).value_or(false));
  std::set<QString> names = AlwaysSentInfoEvents::names(config.settingString(AlwaysSentInfoEvents::settingKey));
  settings.setAlwaysSentInfoEvents(AlwaysSentInfoEvents::encode(names));
  std::lock_guard lock(alwaysSentInfoEventsMutex_);
  alwaysSentInfoEventNames_ = std::move(names);
}

void UserSessionManager::refreshDeterministicFormattingFlag() {
  if (!MainQueue::isMainThread()) {
    QPointer<UserSessionManager> self(this);
    MainQueue::async([self] {
      if (self) self->refreshDeterministicFormattingFlag();
    });
    return;
  }
  DeterministicSmartFormattingSettings::applyRemoteDefault(RemoteConfig::shared().flag(deterministicFormattingFlag));
}

QVariantMap UserSessionManager::createEventInfo(EventType event, const QVariantMap& properties) const {
  return {
      {QStringLiteral("event_type"), eventTypeRawValue(event)},
      {QStringLiteral("event_category"), eventCategoryRawValue(eventCategory(event))},
      {QStringLiteral("timestamp"), Clock::shared().now().toUTC().toString(Qt::ISODate)},
      {QStringLiteral("app_version"), infoStringOrUnknown(QStringLiteral("CFBundleShortVersionString"))},
      {QStringLiteral("build_number"), infoStringOrUnknown(QStringLiteral("CFBundleVersion"))},
      {QStringLiteral("properties"), properties},
  };
}

QVariantMap UserSessionManager::createEventPayload(const QVariantMap& eventInfo, const QVariantMap& deviceInfo) const {
  QVariantMap payload = eventInfo;
  payload.insert(QStringLiteral("device_id"), deviceID());
  payload.insert(QStringLiteral("device_context"), deviceInfo);
  if (isAuthenticated_ && !userEmail_.isEmpty()) payload.insert(QStringLiteral("email"), userEmail_);
  return payload;
}

void UserSessionManager::sendEventToAPI(QVariantMap payload, std::function<void(bool)> completion) {
  if (auto problem = JsonValues::unsupportedValue(payload)) {
    userSessionManagerTelemetryLog().error(QStringLiteral("Failed to serialize event data payload: %1").arg(*problem));
    if (completion) MainQueue::async([completion] { completion(false); });
    return;
  }
  reportEvent(api_->trackEvent(std::move(payload)), std::move(completion));
}
