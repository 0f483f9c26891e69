#include "meetings/service/meet_result_writer.h"

namespace MeetResultWriter {

bool apply(const MeetJobResult& result, MeetItem& item, const QDateTime& now) {
  const bool empty = result.transcriptText.isEmpty() && result.summary.isEmpty();
  item.transcript = result.transcriptText.isEmpty() ? std::nullopt : std::optional<QString>(result.transcriptText);
  item.transcriptJSON = encodeTranscript(result.transcript);
  item.summary = result.summary.isEmpty() ? std::nullopt : std::optional<QString>(result.summary);
  item.status = MeetItemStatus::ready;
  item.failureReason.reset();
  item.lastError.reset();
  item.finishedAt = now;
  if (result.title) item.title = *result.title;
  // The recorder's own measurement stays unless the service knows better.
  if (result.durationSeconds && *result.durationSeconds > 0) item.durationSeconds = result.durationSeconds;
  return empty;
}

std::optional<QString> encodeTranscript(const std::optional<MeetTranscript>& transcript) {
  if (!transcript) return std::nullopt;
  auto bytes = transcript->encode();
  if (!bytes) return std::nullopt;
  return QString::fromUtf8(*bytes);
}

}  // namespace MeetResultWriter
