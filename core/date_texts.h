#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace DateTexts {

// The locale's long date without its weekday and with the month's
// abbreviated name, then the short time without seconds, in local time
// ("Jan 5, 2026, 4:42 PM", "5. Jan. 2026, 16:42").
QString mediumDateShortTime(const QDateTime& moment, const QLocale& locale = QLocale());

// The locale's short time without seconds ("4:42 PM", "16:42"): Qt's short
// format keeps them in some locales, the C locale among them.
QString shortTime(const QTime& time, const QLocale& locale = QLocale());

}  // namespace DateTexts
