#pragma once

#include "memory/dictionary_entry.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

// The Dictionary tab's model: the user's custom words, which steer speech
// recognition, and the text of the tab's add field. Every change is stored
// at once, both as the hot-word text recognition reads and as the
// dictionary's own JSON list, and the on-device prompt is re-installed.
// Main thread only.
class DictionaryViewModel : public QObject {
  Q_OBJECT

 public:
  // Loads the stored words; the first load ever also puts the product name
  // into the list and stores it.
  explicit DictionaryViewModel(QObject* parent = nullptr);
  // A model over these words that reads and writes nothing until changed
  // (the snapshot scenes' fixtures).
  explicit DictionaryViewModel(QList<DictionaryEntry> entries, QObject* parent = nullptr);

  const QList<DictionaryEntry>& entries() const { return entries_; }
  const QString& newWord() const { return newWord_; }
  void setNewWord(const QString& word);

  // Whether addNewWord() would add newWord: not blank once trimmed, and no
  // listed word equal to it ignoring case.
  bool canAdd() const;
  // The words joined by ", " in list order: the bulk editor's starting text.
  QString bulkCSV() const;

  // Appends the trimmed newWord and clears the field; a blank or listed word
  // changes nothing, not even the field.
  void addNewWord();
  // Removes the entry with that id (saving also when there is none).
  void deleteEntry(const DictionaryEntry& entry);
  // The comma-separated words of `text`, trimmed, blank ones dropped; order
  // and repeats kept. A line break does not separate words.
  static QStringList splitWords(const QString& text);

  // Replaces the list from comma-separated text: one word per lowercased
  // form, the first occurrence winning; listed words keep their entries.
  void applyBulkEdit(const QString& csv);

 Q_SIGNALS:
  void entriesChanged();
  void newWordChanged();

 private:
  void load();
  void seed();
  void save();

  QList<DictionaryEntry> entries_;
  QString newWord_;
};
