/*
 * Turns the list of memories into a compact JSON array and back. Loading returns the elements that
 * decode and logs what it left out. Saving encodes the new list, decodes the stored value again to
 * see whether part of it is unreadable, sets it aside if so, and then overwrites it. Both
 * directions use decode(), so they agree on what counts as unreadable.
 */
#include "memory/memory_storage.h"
#include "core/uuid_text.h"

#include "memory/memory_logging.h"
#include "memory/memory_settings.h"
#include "memory/stored_forms.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <optional>

namespace {

std::optional<MemoryEntry> decodeEntry(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject object = value.toObject();
  const QJsonValue id = object.value(QLatin1StringView("id"));
  const QJsonValue cue = object.value(QLatin1StringView("cue"));
  const QJsonValue expansion = object.value(QLatin1StringView("expansion"));
  const QJsonValue added = object.value(QLatin1StringView("addedDate"));
  const QJsonValue updated = object.value(QLatin1StringView("updatedAt"));
  if (!id.isString() || !cue.isString() || !expansion.isString() || !added.isDouble()) return std::nullopt;
  // A missing or null updatedAt is accepted and takes the value of addedDate below; any other
  // non-number rejects the element.
  if (!updated.isUndefined() && !updated.isNull() && !updated.isDouble()) return std::nullopt;
  const std::optional<QUuid> uuid = StoredForms::idFromText(id.toString());
  if (!uuid) return std::nullopt;
  const QDateTime addedDate = StoredForms::dateFromReferenceSeconds(added.toDouble());
  const QDateTime updatedAt = updated.isDouble() ? StoredForms::dateFromReferenceSeconds(updated.toDouble()) : addedDate;
  return MemoryEntry(*uuid, cue.toString(), expansion.toString(), addedDate, updatedAt);
}

// The two fields tell the failures apart: a value that is no JSON array leaves skipped at 0 with
// clean false, while a bad element raises skipped and clears clean as well.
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
  // Empty data ends here too, since it does not parse as JSON; saveEntries() tests for it
  // separately, as it holds nothing to keep.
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
    // Keys and value types must match what decodeEntry() accepts, or the next load would skip
    // these elements.
    array.append(QJsonObject{
        {QStringLiteral("id"), upperUuidText(entry.id)},
        {QStringLiteral("cue"), entry.cue},
        {QStringLiteral("expansion"), entry.expansion},
        {QStringLiteral("addedDate"), StoredForms::secondsSinceReference(entry.addedDate)},
        {QStringLiteral("updatedAt"), StoredForms::secondsSinceReference(entry.updatedAt)},
    });
  }
  const QByteArray encoded = QJsonDocument(array).toJson(QJsonDocument::Compact);
  // What the user had and could not be read is kept aside before it is
  // replaced, so a damaged list can still be recovered by hand.
  if (const std::optional<QByteArray> stored = MemorySettings::entriesData();
      stored && !stored->isEmpty() && !decode(*stored).clean) {
    // This has to come before setEntriesData(), which overwrites the value. If one of three stored
    // elements is bad, the complete original bytes are kept, not just that element.
    MemorySettings::setUnreadableEntriesData(*stored);
    memoryEngineLogger().notice(QStringLiteral("Stored memories kept aside before they are replaced"));
  }
  MemorySettings::setEntriesData(encoded);
}
