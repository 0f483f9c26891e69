/*
 * Converts dictionary entries to and from JSON, singly and as a list, and formats their dates for
 * display. The list functions build on the single-entry ones, so a change to an entry's keys or
 * types belongs in toJson and fromJson together. Failure is reported as an empty optional.
 */
#include "memory/dictionary_entry.h"
#include "core/uuid_text.h"

#include "memory/stored_forms.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLocale>

#include <cmath>
#include <utility>

DictionaryEntry::DictionaryEntry(QString word, QDateTime addedDate)
    : id(QUuid::createUuid()), word(std::move(word)), addedDate(std::move(addedDate)) {}

// Keeps the given id, which lets a decoded entry retain its identity.
DictionaryEntry::DictionaryEntry(QUuid id, QString word, QDateTime addedDate)
    : id(id), word(std::move(word)), addedDate(std::move(addedDate)) {}

QJsonObject DictionaryEntry::toJson() const {
  return QJsonObject{{QStringLiteral("id"), upperUuidText(id)},
                     {QStringLiteral("word"), word},
                     {QStringLiteral("addedDate"), StoredForms::secondsSinceReference(addedDate)}};
}

std::optional<DictionaryEntry> DictionaryEntry::fromJson(const QJsonObject& object) {
  const QJsonValue id = object.value(QStringLiteral("id"));
  const QJsonValue word = object.value(QStringLiteral("word"));
  const QJsonValue added = object.value(QStringLiteral("addedDate"));
  // A missing key fails here too. Without the check, Qt's conversions would quietly turn a wrong
  // type into empty text or 0.
  if (!id.isString() || !word.isString() || !added.isDouble()) return std::nullopt;
  // Only the canonical 36-character form is an id.
  const std::optional<QUuid> uuid = StoredForms::idFromText(id.toString());
  if (!uuid) return std::nullopt;
  const double seconds = added.toDouble();
  if (!std::isfinite(seconds)) return std::nullopt;
  return DictionaryEntry(*uuid, word.toString(), StoredForms::dateFromReferenceSeconds(seconds));
}

QByteArray DictionaryEntry::encodeList(const QList<DictionaryEntry>& entries) {
  QJsonArray array;
  for (const DictionaryEntry& entry : entries) array.append(entry.toJson());
  return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<DictionaryEntry>> DictionaryEntry::decodeList(const QByteArray& data) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(data, &error);
  // Empty data is a parse error and gives none, while "[]" gives an empty list.
  if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
  QList<DictionaryEntry> entries;
  for (const QJsonValue& element : document.array()) {
    if (!element.isObject()) return std::nullopt;
    std::optional<DictionaryEntry> entry = fromJson(element.toObject());
    // Dropping just the bad element would hand the caller a silently shortened list.
    if (!entry) return std::nullopt;
    entries.append(std::move(*entry));
  }
  return entries;
}

QString dictionaryDateText(const QDateTime& date) {
  // The day is the local one: 23:30 UTC on March 4 shows as March 5 at UTC+1.
  return QLocale().toString(date.toLocalTime(), QStringLiteral("MMM d, yyyy"));
}
