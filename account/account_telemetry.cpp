/*
 * Connects the telemetry layer to the account session through an adapter without state of its own.
 * Once the provider is installed, calls that reach the backend are passed on to the session
 * manager, with property maps and completions moved along rather than copied.
 */
#include "account/account_telemetry.h"

#include "account/user_session_manager.h"
#include "core/telemetry.h"

namespace {

// Forwards to whichever session is the shared one at the time of the call.
class AccountTelemetryBackend final : public TelemetryBackend {
 public:
  // Asked of the class, so reading the consent does not go through shared() as the other calls do.
  bool isUsageDataSharingEnabled() const override { return UserSessionManager::isUsageDataSharingEnabled(); }
  void trackEvent(EventType event, QVariantMap properties) override {
    UserSessionManager::shared().trackEvent(event, std::move(properties));
  }
  void sendEvent(EventType event, QVariantMap properties, std::function<void(bool)> completion) override {
    UserSessionManager::shared().sendEvent(event, std::move(properties), std::move(completion));
  }
  void sendSessionData(const SessionRecord& record) override { UserSessionManager::shared().sendSessionData(record); }
  QString deviceID() const override { return UserSessionManager::shared().deviceID(); }
  std::optional<QString> currentAccessToken() const override {
    return UserSessionManager::shared().currentAccessToken();
  }
};

}  // namespace

void installAccountTelemetry() {
  // A function-local static outlives this call, so the pointer the provider hands out later stays
  // valid, and the lambda can name it without a capture.
  static AccountTelemetryBackend backend;
  Telemetry::setBackendProvider([] { return static_cast<TelemetryBackend*>(&backend); });
}
