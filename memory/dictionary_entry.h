#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// One custom dictionary word or phrase: its identity, the text as the user
// typed it (trimmed) and when it was added.
struct DictionaryEntry {
  QUuid id;
  QString word;
  QDateTime addedDate;

  // A new entry with a new random id.
  explicit DictionaryEntry(QString word, QDateTime addedDate = QDateTime::currentDateTimeUtc());
  DictionaryEntry(QUuid id, QString word, QDateTime addedDate);

  bool operator==(const DictionaryEntry& other) const = default;

  // {"id": upper-case UUID, "word": text, "addedDate": seconds since
  // 2001-01-01 00:00:00 UTC}.
  QJsonObject toJson() const;
  // All three keys with those types, else none; other keys are ignored.
  static std::optional<DictionaryEntry> fromJson(const QJsonObject& object);

  // The whole list as one compact JSON array, and back: a list decodes only
  // when it is an array whose every element decodes.
  static QByteArray encodeList(const QList<DictionaryEntry>& entries);
  static std::optional<QList<DictionaryEntry>> decodeList(const QByteArray& data);
};

// "MMM d, yyyy" in the user's current locale, e.g. "Mar 4, 2025": the date a
// word row shows.
QString dictionaryDateText(const QDateTime& date);
