/*
 * Converts refusals to raw strings and back by searching one shared table, so the two directions
 * cannot disagree.
 */
#include "dictation/queue_start_refusal.h"

#include <array>
#include <utility>

namespace {

// A new refusal needs a row here: without one it converts to a null string, and its text parses to
// none.
const std::array<std::pair<QueueStartRefusal, const char*>, 4> rawValues{{
    {QueueStartRefusal::queueFull, "queue_full"},
    {QueueStartRefusal::audioFull, "audio_full"},
    {QueueStartRefusal::liveBlocked, "live_blocked"},
    {QueueStartRefusal::busy, "busy"},
}};

}  // namespace

QString queueStartRefusalRawValue(QueueStartRefusal refusal) {
  for (const auto& [value, raw] : rawValues) {
    if (value == refusal) return QString::fromLatin1(raw);
  }
  return {};
}

std::optional<QueueStartRefusal> queueStartRefusalFromRawValue(const QString& raw) {
  for (const auto& [value, text] : rawValues) {
    if (raw == QLatin1String(text)) return value;
  }
  return std::nullopt;
}
