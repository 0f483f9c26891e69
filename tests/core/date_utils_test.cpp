#include "core/date_utils.h"

#include "tests/support/scoped_env.h"

#include <QTimeZone>

#include <unicode/locid.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Sets ICU's default locale (the user's locale for the calendar's week
// rules) for one scope.
class ScopedIcuLocale {
 public:
  explicit ScopedIcuLocale(const char* name) : old_(icu::Locale::getDefault()) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(name), status);
  }
  ~ScopedIcuLocale() {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(old_, status);
  }
  ScopedIcuLocale(const ScopedIcuLocale&) = delete;
  ScopedIcuLocale& operator=(const ScopedIcuLocale&) = delete;

 private:
  icu::Locale old_;
};

QDateTime berlin(int year, int month, int day, int hour, int minute, int second = 0, int ms = 0) {
  return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), QTimeZone("Europe/Berlin"));
}

// Berlin has daylight saving (2026: from 29 March 02:00, until 25 October
// 03:00); each test runs there unless it says otherwise.
class DateUtilsTest : public ::testing::Test {
 protected:
  ScopedEnv tz_{"TZ", QByteArray("Europe/Berlin")};
  ScopedIcuLocale locale_{"de_DE"};
};

}  // namespace

TEST_F(DateUtilsTest, WeekKeyFollowsTheLocalesWeekRules) {
  struct Case {
    const char* locale;
    QDateTime date;
    QString expected;
  };
  const Case cases[] = {
      // Monday first, four days in the first week: 1 January 2027 (a Friday)
      // still belongs to the last week of 2026.
      {"de_DE", berlin(2027, 1, 1, 12, 0), QStringLiteral("2026-W53")},
      // Sunday first, one day is enough: the week holding 1 January is week 1.
      {"en_US", berlin(2027, 1, 1, 12, 0), QStringLiteral("2027-W01")},
      // The Sunday before is the end of a week in one and the start in the other.
      {"de_DE", berlin(2026, 12, 27, 12, 0), QStringLiteral("2026-W52")},
      {"en_US", berlin(2026, 12, 27, 12, 0), QStringLiteral("2027-W01")},
      {"de_DE", berlin(2026, 2, 12, 12, 0), QStringLiteral("2026-W07")},
      // Local time decides: 23:30 UTC on 31 December is already 2027 here.
      {"en_US", QDateTime(QDate(2027, 1, 2), QTime(23, 30), Qt::UTC), QStringLiteral("2027-W02")},
      {"de_DE", QDateTime(QDate(2027, 1, 3), QTime(23, 30), Qt::UTC), QStringLiteral("2027-W01")},
  };
  for (const Case& c : cases) {
    ScopedIcuLocale locale(c.locale);
    EXPECT_EQ(DateUtils::weekKey(c.date), c.expected) << c.locale << " " << c.date.toString(Qt::ISODate).toStdString();
  }
}

TEST_F(DateUtilsTest, DayKeyIsTheLocalCalendarDate) {
  EXPECT_EQ(DateUtils::dayKey(berlin(2026, 3, 15, 9, 0)), "2026-03-15");
  // One minute apart around local midnight.
  EXPECT_EQ(DateUtils::dayKey(berlin(2026, 3, 14, 23, 59, 30)), "2026-03-14");
  EXPECT_EQ(DateUtils::dayKey(berlin(2026, 3, 15, 0, 0, 30)), "2026-03-15");
  // The same instant on two different local dates.
  const QDateTime instant(QDate(2026, 3, 15), QTime(3, 0), Qt::UTC);
  EXPECT_EQ(DateUtils::dayKey(instant), "2026-03-15");
  {
    ScopedEnv newYork("TZ", QByteArray("America/New_York"));
    EXPECT_EQ(DateUtils::dayKey(instant), "2026-03-14");
  }
  // Digits stay ASCII and the year Gregorian whatever the locale.
  ScopedIcuLocale arabic("ar_EG");
  EXPECT_EQ(DateUtils::dayKey(berlin(2026, 3, 15, 9, 0)), "2026-03-15");
  ScopedIcuLocale thai("th_TH");
  EXPECT_EQ(DateUtils::dayKey(berlin(2026, 3, 15, 9, 0)), "2026-03-15");
  EXPECT_EQ(DateUtils::dayKey(QDateTime()), QString());
}

TEST_F(DateUtilsTest, YesterdayKeepsTheWallClockAcrossDaylightSaving) {
  struct Case {
    const char* name;
    QDateTime from;
    QDateTime expected;
    qint64 hoursBetween;
  };
  const Case cases[] = {
      {"ordinary day", berlin(2026, 3, 10, 12, 0), berlin(2026, 3, 9, 12, 0), 24},
      {"spring forward", berlin(2026, 3, 29, 12, 0), berlin(2026, 3, 28, 12, 0), 23},
      {"fall back", berlin(2026, 10, 25, 12, 0), berlin(2026, 10, 24, 12, 0), 25},
      {"over a month end", berlin(2026, 3, 1, 0, 30), berlin(2026, 2, 28, 0, 30), 24},
  };
  for (const Case& c : cases) {
    const QDateTime result = DateUtils::yesterday(c.from);
    EXPECT_EQ(result, c.expected) << c.name;
    EXPECT_EQ(result.secsTo(c.from), c.hoursBetween * 3600) << c.name;
  }
}

TEST_F(DateUtilsTest, LastNDatesRunOldestFirstAndEndAtTheEnd) {
  const QDateTime end = berlin(2026, 4, 1, 12, 0);
  EXPECT_TRUE(DateUtils::lastNDates(end, 0).isEmpty());
  EXPECT_TRUE(DateUtils::lastNDates(end, -3).isEmpty());
  EXPECT_EQ(DateUtils::lastNDates(end, 1), QList<QDateTime>{end});

  // Across the spring change every date keeps 12:00.
  const QList<QDateTime> week = DateUtils::lastNDates(end, 7);
  ASSERT_EQ(week.size(), 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(week[i], berlin(2026, 3, 26, 12, 0).addDays(i)) << i;
  EXPECT_EQ(week.first().secsTo(week.last()), 6 * 86400 - 3600);
}

TEST_F(DateUtilsTest, NextOccurrenceIsStrictlyAfterTheReference) {
  struct Case {
    QDateTime from;
    QDateTime expected;
  };
  const Case cases[] = {
      {berlin(2026, 3, 10, 8, 59), berlin(2026, 3, 10, 9, 0)},
      {berlin(2026, 3, 10, 8, 59, 59, 999), berlin(2026, 3, 10, 9, 0)},
      {berlin(2026, 3, 10, 9, 0), berlin(2026, 3, 11, 9, 0)},
      {berlin(2026, 3, 10, 9, 0, 0, 1), berlin(2026, 3, 11, 9, 0)},
      {berlin(2026, 3, 10, 23, 30), berlin(2026, 3, 11, 9, 0)},
      // The night the clocks go forward is an hour short; 09:00 stays 09:00.
      {berlin(2026, 3, 28, 10, 0), berlin(2026, 3, 29, 9, 0)},
      {berlin(2026, 12, 31, 22, 0), berlin(2027, 1, 1, 9, 0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateUtils::nextOccurrence(9, 0, c.from), c.expected) << c.from.toString(Qt::ISODateWithMs).toStdString();
  }
  EXPECT_EQ(DateUtils::nextOccurrence(17, 45, berlin(2026, 3, 10, 17, 44)), berlin(2026, 3, 10, 17, 45));
}

TEST_F(DateUtilsTest, NextMondayAtIsTheSameInEveryLocale) {
  struct Case {
    const char* name;
    QDateTime from;
    QDateTime expected;
  };
  // 2 March 2026 is a Monday.
  const Case cases[] = {
      {"Monday before nine", berlin(2026, 3, 2, 8, 0), berlin(2026, 3, 2, 9, 0)},
      {"Monday at nine", berlin(2026, 3, 2, 9, 0), berlin(2026, 3, 9, 9, 0)},
      {"Monday after nine", berlin(2026, 3, 2, 15, 0), berlin(2026, 3, 9, 9, 0)},
      {"Sunday night", berlin(2026, 3, 1, 23, 0), berlin(2026, 3, 2, 9, 0)},
      {"Tuesday", berlin(2026, 3, 3, 10, 0), berlin(2026, 3, 9, 9, 0)},
      {"Saturday", berlin(2026, 3, 7, 10, 0), berlin(2026, 3, 9, 9, 0)},
      {"over the spring change", berlin(2026, 3, 27, 10, 0), berlin(2026, 3, 30, 9, 0)},
      {"over New Year", berlin(2026, 12, 30, 10, 0), berlin(2027, 1, 4, 9, 0)},
  };
  for (const char* localeName : {"de_DE", "en_US"}) {
    ScopedIcuLocale locale(localeName);
    for (const Case& c : cases) EXPECT_EQ(DateUtils::nextMondayAt(9, 0, c.from), c.expected) << localeName << " " << c.name;
  }
}

TEST_F(DateUtilsTest, WeeklySummaryKeyNamesTheLatestMondayNineInEveryLocale) {
  struct Case {
    const char* name;
    QDateTime at;
    QString expected;
  };
  const Case cases[] = {
      {"Monday at nine", berlin(2026, 3, 2, 9, 0), QStringLiteral("2026-W10")},
      {"Monday just before nine", berlin(2026, 3, 2, 8, 59, 59, 999), QStringLiteral("2026-W09")},
      {"Wednesday", berlin(2026, 3, 4, 12, 0), QStringLiteral("2026-W10")},
      // A new week in en_US, but still the week of Monday the 2nd.
      {"Sunday night", berlin(2026, 3, 8, 23, 0), QStringLiteral("2026-W10")},
      {"next Monday at nine", berlin(2026, 3, 9, 9, 0), QStringLiteral("2026-W11")},
      {"New Year's Day", berlin(2027, 1, 1, 12, 0), QStringLiteral("2026-W53")},
      {"first Monday of 2027", berlin(2027, 1, 4, 9, 0), QStringLiteral("2027-W01")},
  };
  for (const char* localeName : {"de_DE", "en_US"}) {
    ScopedIcuLocale locale(localeName);
    for (const Case& c : cases) EXPECT_EQ(DateUtils::weeklySummaryKey(c.at), c.expected) << localeName << " " << c.name;
  }
}

TEST_F(DateUtilsTest, WholeDaysBetweenCountsCalendarDays) {
  const QDateTime installed = berlin(2026, 3, 10, 12, 0);
  EXPECT_EQ(DateUtils::wholeDaysBetween(installed, berlin(2026, 3, 11, 11, 59)), 0);
  EXPECT_EQ(DateUtils::wholeDaysBetween(installed, berlin(2026, 3, 11, 12, 0)), 1);
  EXPECT_EQ(DateUtils::wholeDaysBetween(installed, berlin(2026, 3, 17, 18, 0)), 7);
  EXPECT_EQ(DateUtils::wholeDaysBetween(installed, berlin(2026, 3, 8, 12, 0)), -2);
  // A day of 23 hours is a whole day.
  EXPECT_EQ(DateUtils::wholeDaysBetween(berlin(2026, 3, 28, 12, 0), berlin(2026, 3, 29, 12, 0)), 1);
}

TEST(DateUtilsSavedTime, FormatsMinutesAndHours) {
  struct Case {
    double minutes;
    const char* expected;
  };
  const Case cases[] = {
      {0, "< 1 min"},    {0.99, "< 1 min"},  {1.4, "1m"},       {2.5, "3m"},
      {45, "45m"},       {59.49, "59m"},     {59.5, "1h"},      {60, "1h"},
      {61, "1h 1m"},     {65, "1h 5m"},      {125, "2h 5m"},    {1440, "24h"},
      {100000, "1666h 40m"},
      // Not produced by the counters, but never a crash or a garbled text.
      {-5, "< 1 min"},   {std::numeric_limits<double>::quiet_NaN(), "< 1 min"},
  };
  for (const Case& c : cases) EXPECT_EQ(DateUtils::formatSavedTime(c.minutes), QString::fromUtf8(c.expected)) << c.minutes;
  EXPECT_FALSE(DateUtils::formatSavedTime(std::numeric_limits<double>::infinity()).isEmpty());
}
