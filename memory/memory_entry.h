#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

// One memory: a short cue the user says and the text that replaces it.
// Dates are in UTC.
struct MemoryEntry {
  QUuid id;
  QString cue;
  QString expansion;
  QDateTime addedDate;
  QDateTime updatedAt;

  MemoryEntry() = default;
  // A new memory: a new random id, updated at the instant it was added.
  MemoryEntry(QString cue, QString expansion, QDateTime addedDate = QDateTime::currentDateTimeUtc());
  MemoryEntry(QUuid id, QString cue, QString expansion, QDateTime addedDate, QDateTime updatedAt);

  bool operator==(const MemoryEntry&) const = default;

  // The line shown under a memory in the tab and the editor.
  QString displayTimestampLine() const;
};

namespace MemoryEntryFormatting {

// "Added <date>", followed by " · Edited <date>" when the memory was saved
// again more than a second after it was added; the user's locale, medium
// date and short time.
QString timestampLine(const MemoryEntry& entry);

}  // namespace MemoryEntryFormatting
