#pragma once

#include "platform/base/notification_center.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

// Levelled event lines in the system log (category "diagnostics"). The
// message is written readable as it is: callers never put a token, key,
// password or dictated or meeting text into it.
namespace DiagnosticsLog {

enum class Level { info, warn, error };

QString levelRawValue(Level level);                       // "INFO", "WARN", "ERROR"
std::optional<Level> levelFromRawValue(const QString& raw);  // exact, case-sensitive

void event(const QString& message, Level level = Level::info);

// Trace hooks: they take a line and do nothing with it. The verbose line is
// computed only on demand, which is never, so trace points cost nothing.
void session(const QString& line);
void verbose(const std::function<QString()>& message);

}  // namespace DiagnosticsLog

namespace GoldenTrace {
void record(const QString& a, const QString& b, const std::function<QString()>& detail = {});
void event(const QString& name, const QVariantMap& fields);
void log(const QString& line);
}  // namespace GoldenTrace

// Trace point for the speech-model configuration.
namespace ModelConfigDiagnostics {

// Registers, once, observers of settings and model-catalogue changes.
void startObserving();
void emit(const QString& trigger);
// Observers registered so far (kept until exit).
std::size_t observerCount();

}  // namespace ModelConfigDiagnostics
