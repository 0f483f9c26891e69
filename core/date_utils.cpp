#include "core/date_utils.h"

// Filled in with the engagement notices.
namespace DateUtils {

QString dayKey(const QDateTime& date) { return date.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd")); }
QString weekKey(const QDateTime&) { return {}; }
QDateTime yesterday(const QDateTime& from) { return from.addDays(-1); }
QList<QDateTime> lastNDates(const QDateTime&, int) { return {}; }
QDateTime nextOccurrence(int, int, const QDateTime& from) { return from.addDays(1); }
QDateTime nextMondayAt(int, int, const QDateTime& from) { return from.addDays(7); }
QString formatSavedTime(double) { return {}; }

}  // namespace DateUtils
