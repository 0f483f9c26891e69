/*
 * Shared fixtures for tests of the on-device formatting backend: a telemetry backend that records
 * events in memory, a scope that switches the local backend on, a writer for the model
 * configuration and a filter for log messages. The telemetry and backend objects change
 * process-wide state on construction, so a test keeps them alive for as long as it needs the
 * effect.
 */
#pragma once

#include "account/account_telemetry.h"
#include "core/telemetry.h"
#include "formatting/smart_formatting_settings.h"
#include "platform/base/log.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_environment.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QVariantMap>

#include <mutex>
#include <optional>
#include <vector>

// The events sent while it lives, in order; nothing reaches the account.
class SlmTelemetry : public TelemetryBackend {
 public:
  struct Event {
    QString name;
    QVariantMap properties;
  };

  // The provider holds a pointer to this object, so the destructor has to replace it before the
  // object is gone.
  SlmTelemetry() {
    Telemetry::setBackendProvider([this] { return this; });
  }
  ~SlmTelemetry() override { installAccountTelemetry(); }

  // Sharing is reported as on, so that code asking first still sends its events here.
  bool isUsageDataSharingEnabled() const override { return true; }
  void trackEvent(EventType event, QVariantMap properties) override {
    std::lock_guard guard(mutex_);
    events_.push_back({eventTypeRawValue(event), std::move(properties)});
  }
  // The completion runs synchronously and always reports success. The lock taken in trackEvent is
  // released by then, so a completion may call named() or names() without a deadlock.
  void sendEvent(EventType event, QVariantMap properties, std::function<void(bool)> completion) override {
    trackEvent(event, std::move(properties));
    if (completion) completion(true);
  }
  void sendSessionData(const SessionRecord&) override {}
  QString deviceID() const override { return QStringLiteral("test-device"); }
  std::optional<QString> currentAccessToken() const override { return std::nullopt; }

  std::vector<QVariantMap> named(const QString& name) const {
    std::lock_guard guard(mutex_);
    std::vector<QVariantMap> out;
    for (const Event& e : events_) {
      if (e.name == name) out.push_back(e.properties);
    }
    return out;
  }
  QStringList names() const {
    std::lock_guard guard(mutex_);
    QStringList out;
    for (const Event& e : events_) out << e.name;
    return out;
  }

 private:
  // Guards events_, which may be written on one thread while a test reads it on another. Readers
  // return copies, so nothing refers to the vector once the lock is released.
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// The on-device backend switched on for one test (the build switch is off).
class LocalBackendOn {
 public:
  LocalBackendOn() {
    SmartFormattingSettings::overrideLocalSLMEnabledForTesting(true);
    SmartFormattingSettings::setEnabled(true);
  }
  // Lifts only the override; the value stored by setEnabled stays.
  ~LocalBackendOn() { SmartFormattingSettings::overrideLocalSLMEnabledForTesting(std::nullopt); }
};

// Writes the test bundle's model configuration (before its first read).
inline void writeSmartFormattingConfig(const QJsonObject& overrides = {}) {
  QJsonObject config{{"version", "test"},
                     {"bundledModelFilename", "tiny-model.gguf"},
                     {"bundledModelSubdirectory", "SmartFormatting"},
                     {"displayName", "Tiny"},
                     {"downloadSizeMB", 3}};
  // A null override removes the key, which lets a test write a configuration that lacks a required
  // entry. Other values replace a default or add a new key.
  for (auto it = overrides.begin(); it != overrides.end(); ++it) {
    if (it.value().isNull()) config.remove(it.key());
    else config.insert(it.key(), it.value());
  }
  QFile file(QDir(TestEnvironment::resourcesDir()).filePath("SmartFormattingConfig.json"));
  file.open(QIODevice::WriteOnly | QIODevice::Truncate);
  file.write(QJsonDocument(config).toJson());
}

// The messages of these log categories, in order.
inline QStringList messagesOf(const std::vector<Log::Record>& records, const QStringList& categories) {
  QStringList out;
  for (const Log::Record& r : records) {
    if (categories.contains(r.category)) out << r.message;
  }
  return out;
}
