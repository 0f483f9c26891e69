/*
 * Stands in as the telemetry backend for as long as the object lives, noting the name and
 * properties of each tracked or sent event before handing the call on to the shared user session.
 * Session data, the device id, the token and the sharing setting go straight through and leave no
 * entry. The query helpers read the one event list, which keeps repeats and grows until a test
 * clears it.
 */
#pragma once

#include "account/account_telemetry.h"
#include "account/user_session_manager.h"
#include "core/telemetry.h"

#include <QStringList>
#include <QVariantMap>

#include <vector>

// Every event as the application sends it, in order, passed on to the
// account session as well (which also keeps answering for the token).
class RecordedTelemetry : public TelemetryBackend {
 public:
  struct Event {
    QString name;
    QVariantMap properties;
  };

  RecordedTelemetry() {
    Telemetry::setBackendProvider([this] { return this; });
  }
  // The provider set in the constructor holds a bare pointer to this object, so the account
  // backend has to be back in place before the object is gone.
  ~RecordedTelemetry() override { installAccountTelemetry(); }

  bool isUsageDataSharingEnabled() const override { return UserSessionManager::isUsageDataSharingEnabled(); }
  void trackEvent(EventType event, QVariantMap properties) override {
    // The list takes a copy of the properties because the next line moves them away; with the
    // order swapped the entry would be empty.
    events.push_back({eventTypeRawValue(event), properties});
    UserSessionManager::shared().trackEvent(event, std::move(properties));
  }
  void sendEvent(EventType event, QVariantMap properties, std::function<void(bool)> completion) override {
    events.push_back({eventTypeRawValue(event), properties});
    UserSessionManager::shared().sendEvent(event, std::move(properties), std::move(completion));
  }
  void sendSessionData(const SessionRecord& record) override { UserSessionManager::shared().sendSessionData(record); }
  QString deviceID() const override { return UserSessionManager::shared().deviceID(); }
  std::optional<QString> currentAccessToken() const override {
    return UserSessionManager::shared().currentAccessToken();
  }

  std::vector<QVariantMap> named(const QString& name) const {
    std::vector<QVariantMap> out;
    for (const Event& e : events) {
      if (e.name == name) out.push_back(e.properties);
    }
    return out;
  }
  // The given events in the order they were sent (others left out).
  QStringList order(const QStringList& names) const {
    QStringList out;
    for (const Event& e : events) {
      if (names.contains(e.name)) out << e.name;
    }
    return out;
  }
  QStringList names() const {
    QStringList out;
    for (const Event& e : events) out << e.name;
    return out;
  }

  std::vector<Event> events;
};
