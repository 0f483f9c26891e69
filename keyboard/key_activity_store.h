#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <QVariantMap>

#include <array>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <vector>

// a + b, held at the ends of the range instead of overflowing: counts read
// back from the file can be anything up to the largest integer.
inline qint64 saturatingAdd(qint64 a, qint64 b) {
  qint64 sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

// The 17 counters of one application bucket on one day.
struct DailyAppCounts {
  qint64 typingSessions = 0;
  qint64 shortTypingSessions = 0;
  qint64 typingKeys = 0;
  qint64 typingSeconds = 0;
  qint64 dictations = 0;
  qint64 dictationsCorrected = 0;
  qint64 dictationsUndone = 0;
  qint64 dictationsKeptTyping = 0;
  qint64 dictationsSent = 0;
  qint64 dictationsUntouched = 0;
  qint64 correctionDeleteKeys = 0;
  qint64 afterPasteTypedKeys = 0;
  qint64 undoAfterPaste = 0;
  qint64 afterPasteMoves = 0;
  qint64 imeKeys = 0;
  qint64 secureInputSeconds = 0;
  qint64 tapReenabled = 0;

  struct Field {
    qint64 DailyAppCounts::*member;
    const char* fileKey;
    const char* rowKey;
  };
  static const std::array<Field, 17>& fields();

  void add(const DailyAppCounts& other);
  qint64 keyScore() const { return saturatingAdd(saturatingAdd(typingKeys, correctionDeleteKeys), afterPasteTypedKeys); }
  QVariantMap properties() const;
  bool operator==(const DailyAppCounts&) const = default;
};

struct DayStamp {
  QString date;  // "2025-03-07"
  int tzOffsetMin = 0;

  static DayStamp of(const QDateTime& instant, const QTimeZone& timeZone);
  bool operator==(const DayStamp&) const = default;
};

struct DayRecord {
  DayStamp day;
  std::map<QString, DailyAppCounts> apps;
  bool operator==(const DayRecord&) const = default;
};

// The days of counts, ascending by date; the JSON form is key_activity.json.
struct KeyActivityStore {
  static constexpr int keepDays = 14;
  std::vector<DayRecord> days;

  void update(const DayStamp& day, const QString& app, const std::function<void(DailyAppCounts&)>& mutation);
  void remove(const QString& date);
  void prune();

  QByteArray toJson() const;
  // None when the bytes are not a complete store.
  static std::optional<KeyActivityStore> fromJson(const QByteArray& json);
  bool operator==(const KeyActivityStore&) const = default;
};
