#pragma once

#include <QString>

#include <optional>

// Why the dictation queue refuses a new dictation; the raw values go into
// telemetry.
enum class QueueStartRefusal { queueFull, audioFull, liveBlocked, busy };

QString queueStartRefusalRawValue(QueueStartRefusal refusal);
std::optional<QueueStartRefusal> queueStartRefusalFromRawValue(const QString& raw);
