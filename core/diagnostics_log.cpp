/*
 * Writes levelled messages to the system log and offers trace hooks that drop whatever they are
 * given. event() sends each message both ways; the model configuration observers go through emit()
 * to verbose(), which never calls the closure it receives, so a settings change formats no text
 * here.
 */
#include "core/diagnostics_log.h"

#include "core/notification_names.h"
#include "platform/base/log.h"
#include "platform/base/shared_instances.h"

namespace {

const Log& osLog() {
  static const Log log(QStringLiteral("diagnostics"));
  return log;
}

QString configurationState(const QString& trigger) { return QStringLiteral("MODEL_CONFIG trigger=") + trigger; }

struct ModelConfigObservers {
  std::vector<ObserverToken> observers;
};

}  // namespace

namespace DiagnosticsLog {

QString levelRawValue(Level level) {
  switch (level) {
    case Level::info: return QStringLiteral("INFO");
    case Level::warn: return QStringLiteral("WARN");
    case Level::error: return QStringLiteral("ERROR");
  }
  return {};
}

std::optional<Level> levelFromRawValue(const QString& raw) {
  for (Level level : {Level::info, Level::warn, Level::error}) {
    if (levelRawValue(level) == raw) return level;
  }
  return std::nullopt;
}

// Info and warn both reach the system log at its default level, and only error is raised. The
// bracketed level, as in "[WARN] text", goes to session() alone, so the system log line does not
// show it.
void event(const QString& message, Level level) {
  session(QStringLiteral("[") + levelRawValue(level) + QStringLiteral("] ") + message);
  osLog().write(level == Level::error ? Log::Level::Error : Log::Level::Default, message);
}

void session(const QString&) {}

void verbose(const std::function<QString()>&) {}

}  // namespace DiagnosticsLog

namespace GoldenTrace {
void record(const QString&, const QString&, const std::function<QString()>&) {}
void event(const QString&, const QVariantMap&) {}
void log(const QString&) {}
}  // namespace GoldenTrace

namespace ModelConfigDiagnostics {

void startObserving() {
  auto& state = SharedInstances::get<ModelConfigObservers>();
  // A non-empty list means both observers exist: a second pass would add two more tokens, and
  // observerCount() would go from 2 to 4.
  if (!state.observers.empty()) return;
  auto& center = NotificationCenter::defaultCenter();
  for (const QString& name : {NotificationName::appSettingsDidChange, NotificationName::modelConfigUpdated}) {
    auto token = center.addObserver(name, NotificationCenter::Delivery::MainQueue,
                                    [](const Notification&) { emit(QStringLiteral("change")); });
    state.observers.emplace_back(center, token);
  }
}

void emit(const QString& trigger) {
  DiagnosticsLog::verbose([trigger] { return configurationState(trigger); });
}

std::size_t observerCount() { return SharedInstances::get<ModelConfigObservers>().observers.size(); }

}  // namespace ModelConfigDiagnostics
