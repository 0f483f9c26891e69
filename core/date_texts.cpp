/*
 * Formats moments by taking the locale's own Qt patterns and cutting out the unwanted fields
 * first, which keeps each locale's field order and separators.
 */
#include "core/date_texts.h"

#include <QRegularExpression>

namespace DateTexts {

QString mediumDateShortTime(const QDateTime& moment, const QLocale& locale) {
  QString dateFormat = locale.dateFormat(QLocale::LongFormat);
  // Takes the weekday together with the separators after it: "dddd, MMMM d, yyyy" becomes "MMMM d,
  // yyyy".
  static const QRegularExpression weekday(QStringLiteral("d{4}[^dMy]*"));
  dateFormat.remove(weekday);
  dateFormat.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
  const QDateTime local = moment.toLocalTime();
  return QStringLiteral("%1, %2").arg(locale.toString(local.date(), dateFormat.trimmed()),
                                      shortTime(local.time(), locale));
}

QString shortTime(const QTime& time, const QLocale& locale) {
  QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
  // Takes the separator before the seconds too, but never an hour, minute or AM/PM letter:
  // "h:mm:ss AP" becomes "h:mm AP".
  static const QRegularExpression seconds(QStringLiteral("[^hHmaApP]?s+"));
  timeFormat.remove(seconds);
  return locale.toString(time, timeFormat.trimmed());
}

}  // namespace DateTexts
