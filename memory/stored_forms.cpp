/*
 * Converts dates to and from plain seconds around one fixed UTC origin, and accepts id text only
 * when it survives a round trip.
 */
#include "memory/stored_forms.h"

#include <cmath>

namespace StoredForms {

namespace {

const QDateTime& referenceDate() {
  static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
  return date;
}

}  // namespace

double secondsSinceReference(const QDateTime& date) {
  return static_cast<double>(referenceDate().msecsTo(date)) / 1000.0;
}

QDateTime dateFromReferenceSeconds(double seconds) {
  return referenceDate().addMSecs(static_cast<qint64>(std::llround(seconds * 1000.0)));
}

std::optional<QUuid> idFromText(const QString& text) {
  if (text.size() != 36) return std::nullopt;
  const QUuid id = QUuid::fromString(text);
  // Text that does not parse gives a null id, whose printed form differs from it.
  if (id.toString(QUuid::WithoutBraces).compare(text, Qt::CaseInsensitive) != 0) return std::nullopt;
  return id;
}

}  // namespace StoredForms
