/*
 * Holds the word list in memory and writes it back after an edit in two forms, comma-joined text
 * and JSON. The constructor without entries reads the JSON list, falls back to the hot-word text
 * when that yields no list, and then seeds the product name once. Edits keep one order: change
 * entries_, emit entriesChanged, call save(), then send telemetry with the new count.
 */
#include "memory/dictionary_view_model.h"

#include "core/event_type.h"
#include "core/notification_names.h"
#include "core/telemetry.h"
#include "memory/dictionary_settings.h"
#include "platform/base/notification_center.h"
#include "recognition/recognition_settings.h"
#include "recognition/whisper_bridge.h"

#include <QHash>
#include <QSet>

#include <algorithm>

#include <utility>

namespace {

const QString kProductName = QStringLiteral("Zoved");
const QString kSeparator = QStringLiteral(", ");

bool sameWord(const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) == 0; }

}  // namespace

DictionaryViewModel::DictionaryViewModel(QObject* parent) : QObject(parent) { load(); }

DictionaryViewModel::DictionaryViewModel(QList<DictionaryEntry> entries, QObject* parent)
    : QObject(parent), entries_(std::move(entries)) {}

QStringList DictionaryViewModel::splitWords(const QString& text) {
  QStringList words;
  // For "a, ,b," the split drops the empty tail, and the check after trimming drops the piece that
  // was only a space, leaving "a" and "b".
  for (const QString& piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    const QString word = piece.trimmed();
    if (!word.isEmpty()) words.append(word);
  }
  return words;
}

void DictionaryViewModel::setNewWord(const QString& word) {
  if (newWord_ == word) return;
  newWord_ = word;
  Q_EMIT newWordChanged();
}

bool DictionaryViewModel::canAdd() const {
  const QString word = newWord_.trimmed();
  if (word.isEmpty()) return false;
  return std::none_of(entries_.cbegin(), entries_.cend(),
                      [&](const DictionaryEntry& entry) { return sameWord(entry.word, word); });
}

QString DictionaryViewModel::bulkCSV() const {
  QStringList words;
  words.reserve(entries_.size());
  for (const DictionaryEntry& entry : entries_) words.append(entry.word);
  return words.join(kSeparator);
}

void DictionaryViewModel::addNewWord() {
  if (!canAdd()) return;
  // The word is taken from newWord_ before the next line clears the field; the other way round a
  // blank entry would be added.
  entries_.append(DictionaryEntry(newWord_.trimmed()));
  setNewWord(QString());
  Q_EMIT entriesChanged();
  save();
  Telemetry::trackEvent(EventType::dictionaryWordAdded, {{QStringLiteral("word_count"), static_cast<int>(entries_.size())}});
}

void DictionaryViewModel::deleteEntry(const DictionaryEntry& entry) {
  // The id is copied first because `entry` may refer into entries_, whose elements removeIf moves
  // while it is still comparing.
  const QUuid id = entry.id;
  if (entries_.removeIf([&](const DictionaryEntry& listed) { return listed.id == id; }) > 0) Q_EMIT entriesChanged();
  save();
  Telemetry::trackEvent(EventType::dictionaryWordDeleted, {{QStringLiteral("word_count"), static_cast<int>(entries_.size())}});
}

void DictionaryViewModel::applyBulkEdit(const QString& csv) {
  // A later entry with the same lowercased word is the one kept for it.
  QHash<QString, DictionaryEntry> current;
  for (const DictionaryEntry& entry : std::as_const(entries_)) current.insert(entry.word.toLower(), entry);

  QList<DictionaryEntry> edited;
  QSet<QString> taken;
  for (const QString& word : splitWords(csv)) {
    const QString key = word.toLower();
    if (taken.contains(key)) continue;
    taken.insert(key);
    const auto found = current.constFind(key);
    // A listed word keeps its entry and its spelling: with "Foo" listed, "foo" in the text yields
    // the "Foo" entry.
    edited.append(found != current.cend() ? *found : DictionaryEntry(word));
  }
  // Counted before entries_ is replaced below. With A and B listed, the text "b, C, c" gives
  // edited B and C, so kept is 1 and added is 2 - 1 = 1.
  qsizetype kept = 0;
  for (const DictionaryEntry& entry : std::as_const(entries_)) {
    if (taken.contains(entry.word.toLower())) ++kept;
  }
  const qsizetype added = edited.size() - kept;

  entries_ = std::move(edited);
  Q_EMIT entriesChanged();
  save();
  Telemetry::trackEvent(EventType::dictionaryBulkEdit,
                        {{QStringLiteral("word_count"), static_cast<int>(entries_.size())}, {QStringLiteral("added"), static_cast<int>(added)}});
}

void DictionaryViewModel::load() {
  // Once the list exists it is the record; the hot-word text only seeds it.
  std::optional<QList<DictionaryEntry>> stored;
  if (const std::optional<QByteArray> meta = DictionarySettings::meta()) stored = DictionaryEntry::decodeList(*meta);
  // Tests for presence, not size: a decoded list without words is taken as it is, and the hot-word
  // text is not read.
  if (stored) {
    entries_ = std::move(*stored);
  } else {
    entries_.clear();
    for (const QString& word : splitWords(RecognitionSettings::hotwords().value_or(QString()))) {
      entries_.append(DictionaryEntry(word));
    }
  }
  seed();
}

void DictionaryViewModel::seed() {
  if (DictionarySettings::defaultsSeeded()) return;
  // The flag is set whether or not the name is listed, so a product name the user deletes later is
  // not put back at the next load.
  DictionarySettings::setDefaultsSeeded(true);
  const bool listed = std::any_of(entries_.cbegin(), entries_.cend(),
                                  [](const DictionaryEntry& entry) { return sameWord(entry.word, kProductName); });
  if (!listed) entries_.prepend(DictionaryEntry(kProductName));
  // Saved even when the name was already listed, which also gives a list read from the hot-word
  // text its stored JSON form.
  save();
}

void DictionaryViewModel::save() {
  // Both forms are written before the bridge call and the notification, so a listener that reads
  // the settings in response finds the new words.
  RecognitionSettings::setHotwords(bulkCSV());
  DictionarySettings::setMeta(DictionaryEntry::encodeList(entries_));
  WhisperBridge::applyPersistedHotwords();
  NotificationCenter::defaultCenter().post(NotificationName::appSettingsDidChange);
}
