#pragma once

#include "memory/dictionary_entry.h"
#include "ui/kit/symbols.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class DictionaryBulkEditSheet;
class DictionaryViewModel;
class PasteableTextField;
class QVBoxLayout;
class TokenLabel;
class ZovedEmptyState;

// A button of the add bar: a symbol and a label on a rounded 38 pt tile.
// `accent` fills it amber while enabled and grey while disabled; otherwise
// it is outlined on the card colour.
class DictionaryBarButton : public QAbstractButton {
  Q_OBJECT

 public:
  DictionaryBarButton(SymbolName symbol, const QString& label, bool accent, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SymbolName symbol_;
  bool accent_;
};

// The add field's rounded box around a frameless paste-safe field.
class DictionaryAddField : public QWidget {
  Q_OBJECT

 public:
  explicit DictionaryAddField(QWidget* parent = nullptr);
  PasteableTextField* field() const { return field_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PasteableTextField* field_;
};

// One word of the list: the word, the date it was added and a delete button
// that shows while the pointer is over the row.
class WordRow : public QWidget {
  Q_OBJECT

 public:
  WordRow(DictionaryEntry entry, std::function<void()> onDelete, QWidget* parent = nullptr);

  const DictionaryEntry& entry() const { return entry_; }
  bool isHovered() const { return isHovered_; }
  void setHovered(bool hovered);
  QAbstractButton* deleteButton() const { return deleteButton_; }
  TokenLabel* wordText() const { return word_; }
  TokenLabel* dateText() const { return date_; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  DictionaryEntry entry_;
  std::function<void()> onDelete_;
  TokenLabel* word_;
  TokenLabel* date_;
  QAbstractButton* deleteButton_;
  bool isHovered_ = false;
};

// The Dictionary tab: the user's custom words, an add bar, the bulk editor.
// Made anew on every visit; its view model loads the stored words.
class DictionaryTabView : public QWidget {
  Q_OBJECT

 public:
  explicit DictionaryTabView(QWidget* parent = nullptr);
  // Over a given model, which the view takes (the snapshot scenes' fixtures).
  explicit DictionaryTabView(DictionaryViewModel* viewModel, QWidget* parent = nullptr);
  ~DictionaryTabView() override;

  DictionaryViewModel& viewModel() const { return *vm_; }
  PasteableTextField* addField() const;
  QAbstractButton* addButton() const { return addButton_; }
  QAbstractButton* bulkEditButton() const { return bulkEditButton_; }
  // The empty state while there are no words, else none.
  ZovedEmptyState* emptyState() const { return emptyState_; }
  // The card holding the list while there are words, else none.
  QWidget* wordList() const { return wordList_; }
  QList<WordRow*> wordRows() const { return rows_; }
  // The dividers between rows, in order.
  int dividerCount() const { return dividers_; }
  TokenLabel* footer() const { return footer_; }
  // The bulk editor from its creation until its sheet ends.
  DictionaryBulkEditSheet* bulkEditSheet() const;

  // Adds the field's word when the model accepts it (Return and Add).
  void addWord();
  // Opens the bulk editor over the dashboard window, else the active window;
  // with neither nothing is shown.
  void presentBulkEdit();

  // "N word(s) in your dictionary".
  static QString footerText(qsizetype count);

 private:
  void build();
  void rebuildWords();
  void followNewWord();
  void followCanAdd();

  DictionaryViewModel* vm_;
  DictionaryAddField* field_ = nullptr;
  DictionaryBarButton* addButton_ = nullptr;
  DictionaryBarButton* bulkEditButton_ = nullptr;
  QVBoxLayout* wordArea_ = nullptr;
  ZovedEmptyState* emptyState_ = nullptr;
  QWidget* wordList_ = nullptr;
  QList<WordRow*> rows_;
  int dividers_ = 0;
  TokenLabel* footer_ = nullptr;
  // Owned here until presented, then a child of its parent window; released
  // with deleteLater() either way, since its completion runs in its own calls.
  QPointer<DictionaryBulkEditSheet> bulkEditSheetRef_;
};
