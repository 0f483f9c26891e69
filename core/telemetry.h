#pragma once

#include "core/event_type.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

class SessionRecord;

// What the subsystems need of the account session to report what happened
// and to call the service as the signed-in user. The account session is the
// one implementation; subsystems below it call `Telemetry` and never see it.
class TelemetryBackend {
 public:
  virtual ~TelemetryBackend() = default;

  virtual bool isUsageDataSharingEnabled() const = 0;
  // Fire and forget; callable from any thread.
  virtual void trackEvent(EventType event, QVariantMap properties) = 0;
  virtual void sendEvent(EventType event, QVariantMap properties, std::function<void(bool)> completion) = 0;
  virtual void sendSessionData(const SessionRecord& record) = 0;
  virtual QString deviceID() const = 0;
  // Read at the moment a request is built; none when signed out.
  virtual std::optional<QString> currentAccessToken() const = 0;
};

// Telemetry and the caller's identity, through the backend the program
// installs at start. Without one, events go nowhere and nobody is signed in.
namespace Telemetry {

// `provider` is asked at every call, so a backend that tests replace between
// runs is always the current one.
void setBackendProvider(std::function<TelemetryBackend*()> provider);

bool isUsageDataSharingEnabled();
void trackEvent(EventType event, QVariantMap properties = {});
void sendEvent(EventType event, QVariantMap properties, std::function<void(bool)> completion);
void sendSessionData(const SessionRecord& record);
QString deviceID();
std::optional<QString> currentAccessToken();

}  // namespace Telemetry
