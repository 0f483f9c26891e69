#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

// The stored forms the memory list and the dictionary share: dates as
// seconds since 2001-01-01 00:00:00 UTC, ids read in either case (written by
// upperUuidText).
namespace StoredForms {

double secondsSinceReference(const QDateTime& date);
QDateTime dateFromReferenceSeconds(double seconds);

// Only the 36-character hyphenated form, in either case.
std::optional<QUuid> idFromText(const QString& text);

}  // namespace StoredForms
