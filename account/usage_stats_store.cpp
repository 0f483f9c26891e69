#include "account/usage_stats_store.h"

#include "core/date_utils.h"
#include "platform/base/clock.h"
#include "platform/base/json_values.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"

#include <QRegularExpression>

#include <cmath>

namespace {

// The internet date-time form: to the second, with "Z" or an offset.
std::optional<QDateTime> parseInternetDateTime(const QString& text) {
  static const QRegularExpression form(
      QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)$)"));
  if (!form.match(text).hasMatch()) return std::nullopt;
  QDateTime parsed = QDateTime::fromString(text, Qt::ISODate);
  if (!parsed.isValid()) return std::nullopt;
  return parsed;
}

std::optional<qint64> exactInteger(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
      return value.toLongLong();
    case QMetaType::Double: {
      const double d = value.toDouble();
      if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18) return static_cast<qint64>(d);
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

std::optional<double> number(const QVariant& value) {
  if (!JsonValues::isNumber(value)) return std::nullopt;
  return value.toDouble();
}

}  // namespace

UsageStatsStore& UsageStatsStore::shared() { return SharedInstances::get<UsageStatsStore>(); }

void UsageStatsStore::setInstallDate(const QDateTime& date) {
  UserDefaults::standard().setString(installDateKey, date.toString(Qt::ISODate));
}

QDateTime UsageStatsStore::installDate() {
  UserDefaults& defaults = UserDefaults::standard();
  if (auto text = defaults.string(installDateKey)) {
    if (auto parsed = parseInternetDateTime(*text)) return *parsed;
  }
  const QDateTime now = Clock::shared().now();
  defaults.setString(installDateKey, now.toUTC().toString(Qt::ISODate));
  return now;
}

// Like a typed dictionary cast: one entry of another type spoils the whole.
QMap<QString, qint64> UsageStatsStore::dailyWords() const {
  QMap<QString, qint64> result;
  const auto stored = UserDefaults::standard().dictionary(dailyWordsKey);
  if (!stored) return result;
  for (auto it = stored->constBegin(); it != stored->constEnd(); ++it) {
    auto value = exactInteger(it.value());
    if (!value) return {};
    result.insert(it.key(), *value);
  }
  return result;
}

void UsageStatsStore::setDailyWords(const QMap<QString, qint64>& words) {
  QVariantMap stored;
  for (auto it = words.constBegin(); it != words.constEnd(); ++it) stored.insert(it.key(), it.value());
  UserDefaults::standard().setLater({{dailyWordsKey, stored}});
}

QMap<QString, double> UsageStatsStore::dailySavedMinutes() const {
  QMap<QString, double> result;
  const auto stored = UserDefaults::standard().dictionary(dailySavedMinutesKey);
  if (!stored) return result;
  for (auto it = stored->constBegin(); it != stored->constEnd(); ++it) {
    auto value = number(it.value());
    if (!value) return {};
    result.insert(it.key(), *value);
  }
  return result;
}

void UsageStatsStore::setDailySavedMinutes(const QMap<QString, double>& minutes) {
  QVariantMap stored;
  for (auto it = minutes.constBegin(); it != minutes.constEnd(); ++it) stored.insert(it.key(), it.value());
  UserDefaults::standard().setLater({{dailySavedMinutesKey, stored}});
}

void UsageStatsStore::addToToday(qint64 words, double minutes, const QDateTime& now) {
  const QString key = dayKey(now);
  QMap<QString, qint64> dailyWordsNow = dailyWords();
  QMap<QString, double> dailyMinutesNow = dailySavedMinutes();
  dailyWordsNow[key] = dailyWordsNow.value(key, 0) + words;
  dailyMinutesNow[key] = dailyMinutesNow.value(key, 0.0) + minutes;
  setDailyWords(dailyWordsNow);
  setDailySavedMinutes(dailyMinutesNow);
}

QString UsageStatsStore::dayKey(const QDateTime& moment) { return DateUtils::dayKey(moment); }
