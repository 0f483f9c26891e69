#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

// Date keys and moments in the user's current calendar (ICU, the user's
// locale: first weekday, minimal days in the first week) and time zone, read
// anew on every call. The day and week keys are stored by others, so their
// formats are fixed.
namespace DateUtils {

// "yyyy-MM-dd" of the local date.
QString dayKey(const QDateTime& date);
// "%04d-W%02d": the week-based year and the week of year.
QString weekKey(const QDateTime& date);
// The same wall-clock time one calendar day earlier.
QDateTime yesterday(const QDateTime& from);
// `days` dates ending at `end`, oldest first; empty below 1.
QList<QDateTime> lastNDates(const QDateTime& end, int days);
// The next local hour:minute strictly after `from`.
QDateTime nextOccurrence(int hour, int minute, const QDateTime& from);
// The next Monday at hour:minute strictly after `from`.
QDateTime nextMondayAt(int hour, int minute, const QDateTime& from);
// Whole calendar days from `from` to `to` (negative when `to` is earlier).
int wholeDaysBetween(const QDateTime& from, const QDateTime& to);
// The mark of the weekly summary due for `at`: the ISO week key
// ("%04d-W%02d") of the latest Monday 09:00 at or before it. Monday-first
// in every locale, so one summary's week never splits at a Sunday.
QString weeklySummaryKey(const QDateTime& at);
// "< 1 min", "1m", "1h", "1h 1m", "24h".
QString formatSavedTime(double minutes);

}  // namespace DateUtils
