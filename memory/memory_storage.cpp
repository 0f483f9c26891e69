#include "memory/memory_storage.h"

#include "memory/memory_logging.h"
#include "memory/memory_settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <optional>

namespace {

// Dates are stored as seconds since 2001-01-01 00:00:00 UTC.
constexpr qint64 referenceEpochMSecs = 978307200000LL;

double storedSeconds(const QDateTime& date) {
  return static_cast<double>(date.toMSecsSinceEpoch() - referenceEpochMSecs) / 1000.0;
}

QDateTime dateFromStoredSeconds(double seconds) {
  return QDateTime::fromMSecsSinceEpoch(qRound64(seconds * 1000.0) + referenceEpochMSecs, Qt::UTC);
}

std::optional<QUuid> uuidFromText(const QString& text) {
  // Only the 36-character hyphenated form, in either case.
  if (text.size() != 36) return std::nullopt;
  const QUuid id = QUuid::fromString(text);
  if (id.isNull() && text != QLatin1StringView("00000000-0000-0000-0000-000000000000")) return std::nullopt;
  return id;
}

std::optional<MemoryEntry> decodeEntry(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject object = value.toObject();
  const QJsonValue id = object.value(QLatin1StringView("id"));
  const QJsonValue cue = object.value(QLatin1StringView("cue"));
  const QJsonValue expansion = object.value(QLatin1StringView("expansion"));
  const QJsonValue added = object.value(QLatin1StringView("addedDate"));
  const QJsonValue updated = object.value(QLatin1StringView("updatedAt"));
  if (!id.isString() || !cue.isString() || !expansion.isString() || !added.isDouble()) return std::nullopt;
  if (!updated.isUndefined() && !updated.isNull() && !updated.isDouble()) return std::nullopt;
  const std::optional<QUuid> uuid = uuidFromText(id.toString());
  if (!uuid) return std::nullopt;
  const QDateTime addedDate = dateFromStoredSeconds(added.toDouble());
  const QDateTime updatedAt = updated.isDouble() ? dateFromStoredSeconds(updated.toDouble()) : addedDate;
  return MemoryEntry(*uuid, cue.toString(), expansion.toString(), addedDate, updatedAt);
}

struct Decoded {
  QList<MemoryEntry> entries;
  // Not JSON, not an array, or an element that did not decode.
  bool clean = true;
  int skipped = 0;
};

Decoded decode(const QByteArray& data) {
  Decoded decoded;
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(data, &error);
  if (error.error != QJsonParseError::NoError || !document.isArray()) {
    decoded.clean = false;
    return decoded;
  }
  // Element by element: one bad memory must not take the others with it.
  for (const QJsonValue& value : document.array()) {
    if (std::optional<MemoryEntry> entry = decodeEntry(value)) {
      decoded.entries.append(std::move(*entry));
    } else {
      ++decoded.skipped;
      decoded.clean = false;
    }
  }
  return decoded;
}

}  // namespace

QList<MemoryEntry> ZovedMemoryStorage::loadEntries() {
  const std::optional<QByteArray> data = MemorySettings::entriesData();
  if (!data) return {};
  Decoded decoded = decode(*data);
  if (decoded.skipped > 0) {
    memoryEngineLogger().notice(QStringLiteral("Stored memories: skipped %1 unreadable entries").arg(decoded.skipped));
  } else if (!decoded.clean) {
    memoryEngineLogger().notice(QStringLiteral("Stored memories unreadable; reading none"));
  }
  return std::move(decoded.entries);
}

void ZovedMemoryStorage::saveEntries(const QList<MemoryEntry>& entries) {
  QJsonArray array;
  for (const MemoryEntry& entry : entries) {
    array.append(QJsonObject{
        {QStringLiteral("id"), entry.id.toString(QUuid::WithoutBraces).toUpper()},
        {QStringLiteral("cue"), entry.cue},
        {QStringLiteral("expansion"), entry.expansion},
        {QStringLiteral("addedDate"), storedSeconds(entry.addedDate)},
        {QStringLiteral("updatedAt"), storedSeconds(entry.updatedAt)},
    });
  }
  const QByteArray encoded = QJsonDocument(array).toJson(QJsonDocument::Compact);
  // What the user had and could not be read is kept aside before it is
  // replaced, so a damaged list can still be recovered by hand.
  if (const std::optional<QByteArray> stored = MemorySettings::entriesData();
      stored && !stored->isEmpty() && !decode(*stored).clean) {
    MemorySettings::setUnreadableEntriesData(*stored);
    memoryEngineLogger().notice(QStringLiteral("Stored memories kept aside before they are replaced"));
  }
  MemorySettings::setEntriesData(encoded);
}
