#include "core/date_utils.h"

#include "platform/base/clock.h"

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// A Gregorian calendar with the week rules of the user's locale (first
// weekday, minimal days in the first week) in the zone the process runs in
// now. Made anew for every call: TZ or the locale may have changed. The
// calendar system stays Gregorian and keys use ASCII digits because the keys
// are stored and compared with those of the usage counters.
std::unique_ptr<icu::GregorianCalendar> dateUtilsCalendar(const icu::Locale& locale = icu::Locale::getDefault()) {
  UErrorCode status = U_ZERO_ERROR;
  auto calendar = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::detectHostTimeZone(), locale, status);
  if (U_FAILURE(status)) return nullptr;
  return calendar;
}

bool dateUtilsSetMoment(icu::Calendar& calendar, const QDateTime& moment) {
  if (!moment.isValid()) return false;
  UErrorCode status = U_ZERO_ERROR;
  calendar.setTime(static_cast<UDate>(moment.toMSecsSinceEpoch()), status);
  return U_SUCCESS(status);
}

std::optional<QDateTime> dateUtilsMoment(const icu::Calendar& calendar) {
  UErrorCode status = U_ZERO_ERROR;
  const UDate date = calendar.getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(date));
}

std::optional<int> dateUtilsField(const icu::Calendar& calendar, UCalendarDateFields field) {
  UErrorCode status = U_ZERO_ERROR;
  const int32_t value = calendar.get(field, status);
  if (U_FAILURE(status)) return std::nullopt;
  return value;
}

bool dateUtilsAddDays(icu::Calendar& calendar, int days) {
  UErrorCode status = U_ZERO_ERROR;
  // Adding days keeps the wall-clock time across a daylight-saving change.
  calendar.add(UCAL_DATE, days, status);
  return U_SUCCESS(status);
}

// Keeps the calendar's date and sets the local time to hour:minute:00.000.
bool dateUtilsSetTimeOfDay(icu::Calendar& calendar, int hour, int minute) {
  calendar.set(UCAL_HOUR_OF_DAY, hour);
  calendar.set(UCAL_MINUTE, minute);
  calendar.set(UCAL_SECOND, 0);
  calendar.set(UCAL_MILLISECOND, 0);
  UErrorCode status = U_ZERO_ERROR;
  calendar.getTime(status);
  return U_SUCCESS(status);
}

std::optional<QDateTime> dateUtilsPlusDays(const QDateTime& moment, int days) {
  auto calendar = dateUtilsCalendar();
  if (!calendar || !dateUtilsSetMoment(*calendar, moment) || !dateUtilsAddDays(*calendar, days)) return std::nullopt;
  return dateUtilsMoment(*calendar);
}

QString dateUtilsWeekKey(icu::Calendar& calendar, const QDateTime& date) {
  if (!dateUtilsSetMoment(calendar, date)) return {};
  const std::optional<int> week = dateUtilsField(calendar, UCAL_WEEK_OF_YEAR);
  const std::optional<int> year = dateUtilsField(calendar, UCAL_YEAR_WOY);
  if (!week || !year) return {};
  return QString::asprintf("%04d-W%02d", *year, *week);
}

}  // namespace

namespace DateUtils {

namespace {

QString localDayKey(const QDateTime& date) {
  auto calendar = dateUtilsCalendar();
  if (!calendar || !dateUtilsSetMoment(*calendar, date)) return {};
  const std::optional<int> year = dateUtilsField(*calendar, UCAL_EXTENDED_YEAR);
  const std::optional<int> month = dateUtilsField(*calendar, UCAL_MONTH);
  const std::optional<int> day = dateUtilsField(*calendar, UCAL_DATE);
  if (!year || !month || !day) return {};
  return QString::asprintf("%04d-%02d-%02d", *year, *month + 1, *day);
}

}  // namespace

QString dayKey(const QDateTime& date) { return localDayKey(date); }

QString weekKey(const QDateTime& date) {
  auto calendar = dateUtilsCalendar();
  return calendar ? dateUtilsWeekKey(*calendar, date) : QString();
}

QDateTime yesterday(const QDateTime& from) {
  if (auto result = dateUtilsPlusDays(from, -1)) return *result;
  return Clock::shared().now().addSecs(-86400);
}

QList<QDateTime> lastNDates(const QDateTime& end, int days) {
  QList<QDateTime> dates;
  for (int i = 0; i < days; ++i) {
    if (auto date = dateUtilsPlusDays(end, -i)) dates.append(*date);
  }
  std::reverse(dates.begin(), dates.end());
  return dates;
}

QDateTime nextOccurrence(int hour, int minute, const QDateTime& from) {
  auto calendar = dateUtilsCalendar();
  if (!calendar || !dateUtilsSetMoment(*calendar, from)) return from;
  QDateTime candidate = from;
  if (dateUtilsSetTimeOfDay(*calendar, hour, minute)) candidate = dateUtilsMoment(*calendar).value_or(from);
  if (candidate > from) return candidate;
  if (!dateUtilsAddDays(*calendar, 1)) return candidate;
  return dateUtilsMoment(*calendar).value_or(candidate);
}

QDateTime nextMondayAt(int hour, int minute, const QDateTime& from) {
  auto calendar = dateUtilsCalendar();
  if (!calendar || !dateUtilsSetMoment(*calendar, from)) return from;
  calendar->setFirstDayOfWeek(UCAL_MONDAY);
  const int weekday = dateUtilsField(*calendar, UCAL_DAY_OF_WEEK).value_or(UCAL_MONDAY);
  const int daysUntilMonday = (9 - weekday) % 7;
  if (!dateUtilsAddDays(*calendar, daysUntilMonday)) dateUtilsSetMoment(*calendar, from);
  QDateTime candidate = from;
  if (dateUtilsSetTimeOfDay(*calendar, hour, minute)) candidate = dateUtilsMoment(*calendar).value_or(from);
  if (from < candidate) return candidate;
  if (!dateUtilsAddDays(*calendar, 7)) return candidate;
  return dateUtilsMoment(*calendar).value_or(candidate);
}

int wholeDaysBetween(const QDateTime& from, const QDateTime& to) {
  auto calendar = dateUtilsCalendar();
  if (!calendar || !dateUtilsSetMoment(*calendar, from) || !to.isValid()) return 0;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t days = calendar->fieldDifference(static_cast<UDate>(to.toMSecsSinceEpoch()), UCAL_DATE, status);
  return U_SUCCESS(status) ? days : 0;
}

QString weeklySummaryKey(const QDateTime& at) {
  auto calendar = dateUtilsCalendar();
  if (!calendar || !dateUtilsSetMoment(*calendar, at)) return {};
  const int weekday = dateUtilsField(*calendar, UCAL_DAY_OF_WEEK).value_or(UCAL_MONDAY);
  // Days back to this week's Monday, Monday-first: Monday 0 ... Sunday 6.
  const int daysSinceMonday = (weekday + 5) % 7;
  if (!dateUtilsAddDays(*calendar, -daysSinceMonday) || !dateUtilsSetTimeOfDay(*calendar, 9, 0)) return {};
  std::optional<QDateTime> monday = dateUtilsMoment(*calendar);
  if (!monday) return {};
  if (*monday > at) {
    if (!dateUtilsAddDays(*calendar, -7)) return {};
    monday = dateUtilsMoment(*calendar);
    if (!monday) return {};
  }
  // ISO weeks (Monday first, four days in the first week) name that Monday
  // the same way in every locale.
  auto iso = dateUtilsCalendar(icu::Locale("en", "GB"));
  if (!iso) return {};
  iso->setFirstDayOfWeek(UCAL_MONDAY);
  iso->setMinimalDaysInFirstWeek(4);
  return dateUtilsWeekKey(*iso, *monday);
}

QString formatSavedTime(double minutes) {
  // Not-a-number and negative values read as nothing saved.
  if (!(minutes >= 1)) return QStringLiteral("< 1 min");
  // Far beyond any usage, but keeps the rounding inside the integer range.
  const auto m = static_cast<qint64>(std::round(std::min(minutes, 1e15)));
  if (m < 60) return QString::number(m) + QLatin1Char('m');
  const qint64 hours = m / 60;
  const qint64 rest = m % 60;
  if (rest == 0) return QString::number(hours) + QLatin1Char('h');
  return QString::number(hours) + QStringLiteral("h ") + QString::number(rest) + QLatin1Char('m');
}

}  // namespace DateUtils
