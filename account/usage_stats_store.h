#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>

// The install date and the words and minutes saved per local day, in the
// standard user defaults. No lock: main thread only.
class UsageStatsStore {
 public:
  static inline const QString installDateKey = QStringLiteral("zoved.stats.install_date");
  static inline const QString dailyWordsKey = QStringLiteral("zoved.stats.daily_words");
  static inline const QString dailySavedMinutesKey = QStringLiteral("zoved.stats.daily_saved_minutes");

  static UsageStatsStore& shared();

  // The stored date; the first read without a usable one stores now.
  QDateTime installDate();
  // Moves the install date, as written (the tray's debug items).
  void setInstallDate(const QDateTime& date);

  // A stored value of another type reads as empty.
  QMap<QString, qint64> dailyWords() const;
  void setDailyWords(const QMap<QString, qint64>& words);
  QMap<QString, double> dailySavedMinutes() const;
  void setDailySavedMinutes(const QMap<QString, double>& minutes);

  void addToToday(qint64 words, double minutes, const QDateTime& now);

  // "yyyy-MM-dd" of the moment's local calendar date (the date keys'
  // shared form).
  static QString dayKey(const QDateTime& moment);
};
