#include "meetings/record/meet_recording_length.h"

#include "meetings/store/meet_paths.h"

#include <QFileInfo>

namespace MeetRecordingLength {

std::optional<double> longest(const QDateTime& startedAt, const QStringList& files) {
  if (!startedAt.isValid()) return std::nullopt;
  QDateTime lastWrite;
  for (const QString& file : files) {
    const QFileInfo info(file);
    if (!info.exists()) continue;
    const QDateTime modified = info.lastModified();
    if (modified.isValid() && (!lastWrite.isValid() || modified > lastWrite)) lastWrite = modified;
  }
  if (!lastWrite.isValid()) return std::nullopt;
  const qint64 ms = startedAt.msecsTo(lastWrite);
  if (ms < 0) return std::nullopt;
  return double(ms) / 1000.0 + slackSeconds;
}

std::optional<double> longest(const MeetItem& item) {
  const auto [mic, system] = MeetPaths::trackURLs(item.id);
  return longest(item.createdAt, {mic, system, MeetPaths::merged(item.id)});
}

}  // namespace MeetRecordingLength
