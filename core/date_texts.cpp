#include "core/date_texts.h"

#include <QRegularExpression>

namespace DateTexts {

QString mediumDateShortTime(const QDateTime& moment, const QLocale& locale) {
  QString dateFormat = locale.dateFormat(QLocale::LongFormat);
  static const QRegularExpression weekday(QStringLiteral("d{4}[^dMy]*"));
  dateFormat.remove(weekday);
  dateFormat.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
  QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
  static const QRegularExpression seconds(QStringLiteral("[^hHmaApP]?s+"));
  timeFormat.remove(seconds);
  const QDateTime local = moment.toLocalTime();
  return QStringLiteral("%1, %2").arg(locale.toString(local.date(), dateFormat.trimmed()),
                                      locale.toString(local.time(), timeFormat.trimmed()));
}

}  // namespace DateTexts
