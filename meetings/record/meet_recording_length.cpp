/*
 * Takes the span from a recording's start to its newest file write as a bound in seconds, which
 * the item overload raises to the stored length when that is larger.
 */
#include "meetings/record/meet_recording_length.h"

#include "meetings/store/meet_paths.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace MeetRecordingLength {

std::optional<double> longest(const QDateTime& startedAt, const QStringList& files) {
  if (!startedAt.isValid()) return std::nullopt;
  QDateTime lastWrite;
  for (const QString& file : files) {
    const QFileInfo info(file);
    if (!info.exists()) continue;
    const QDateTime modified = info.lastModified();
    // Until a first valid time is found there is nothing to compare with, so that one is taken as
    // is.
    if (modified.isValid() && (!lastWrite.isValid() || modified > lastWrite)) lastWrite = modified;
  }
  if (!lastWrite.isValid()) return std::nullopt;
  const qint64 ms = startedAt.msecsTo(lastWrite);
  if (ms < 0) return std::nullopt;
  return double(ms) / 1000.0 + slackSeconds;
}

std::optional<double> longest(const MeetItem& item) {
  const auto [mic, system] = MeetPaths::trackURLs(item.id);
  const std::optional<double> byClock = longest(item.createdAt, {mic, system, MeetPaths::merged(item.id)});
  // A length that is not finite, or negative, says nothing.
  if (!item.durationSeconds || !std::isfinite(*item.durationSeconds) || *item.durationSeconds < 0) return byClock;
  const double recorded = *item.durationSeconds + slackSeconds;
  // A clock span of 1800 s gives 1860; a stored 3600 s gives 3660, which wins.
  return byClock ? std::max(*byClock, recorded) : recorded;
}

}  // namespace MeetRecordingLength
