#include "keyboard/daily_summary.h"

#include <QCryptographicHash>

#include <algorithm>
#include <utility>

namespace DailySummary {

QString summaryID(const QString& deviceID, const QString& date, const QString& app) {
  const QByteArray digest =
      QCryptographicHash::hash((deviceID + QLatin1Char('|') + date + QLatin1Char('|') + app).toUtf8(),
                               QCryptographicHash::Sha256);
  return QString::fromLatin1(digest.left(16).toHex());
}

std::vector<QVariantMap> rows(const DayRecord& record, const QString& deviceID, qint64 maxApps) {
  const QString excludedName = QStringLiteral("excluded");
  std::optional<DailyAppCounts> excluded;
  std::vector<std::pair<QString, DailyAppCounts>> buckets;
  for (const auto& [name, counts] : record.apps) {
    if (name == excludedName) {
      excluded = counts;
    } else {
      buckets.emplace_back(name, counts);
    }
  }
  std::sort(buckets.begin(), buckets.end(), [](const auto& a, const auto& b) {
    if (a.second.keyScore() != b.second.keyScore()) return a.second.keyScore() > b.second.keyScore();
    if (a.second.dictations != b.second.dictations) return a.second.dictations > b.second.dictations;
    return a.first < b.first;
  });
  const std::size_t named = maxApps > 0 ? std::min<std::size_t>(buckets.size(), std::size_t(maxApps)) : 0;
  std::vector<std::pair<QString, DailyAppCounts>> ordered(buckets.begin(), buckets.begin() + std::ptrdiff_t(named));
  if (named < buckets.size()) {
    DailyAppCounts other;
    for (std::size_t i = named; i < buckets.size(); ++i) other.add(buckets[i].second);
    ordered.emplace_back(QStringLiteral("other"), other);
  }
  if (excluded) ordered.emplace_back(excludedName, *excluded);

  std::vector<QVariantMap> out;
  for (const auto& [name, counts] : ordered) {
    QVariantMap row = counts.properties();
    row.insert(QStringLiteral("summary_id"), summaryID(deviceID, record.day.date, name));
    row.insert(QStringLiteral("date"), record.day.date);
    row.insert(QStringLiteral("tz_offset_min"), record.day.tzOffsetMin);
    row.insert(QStringLiteral("app"), name);
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace DailySummary
