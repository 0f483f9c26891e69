#pragma once

#include "ui/kit/sheet.h"

#include <QString>
#include <QWidget>

#include <functional>

class PasteableMultilineTextEditor;
class QAbstractButton;
class TokenLabel;

// The bulk editor's page: the whole dictionary as one comma-separated text,
// a live word count, Cancel and Save (also Control+S). Return in the editor
// starts a new line.
class DictionaryBulkEditContent : public QWidget {
  Q_OBJECT

 public:
  DictionaryBulkEditContent(QString csv, std::function<void(const QString&)> onSave, std::function<void()> onCancel,
                            QWidget* parent = nullptr);

  const QString& csv() const { return csv_; }
  PasteableMultilineTextEditor* editor() const { return editor_; }
  TokenLabel* wordCountHint() const { return wordCount_; }
  QAbstractButton* cancelButton() const { return cancel_; }
  QAbstractButton* saveButton() const { return save_; }

  void save();
  void cancel();

  // "N word(s)": the non-blank comma-separated pieces, repeats counted.
  static QString wordCountText(const QString& csv);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void setCsv(const QString& csv);

  QString csv_;
  std::function<void(const QString&)> onSave_;
  std::function<void()> onCancel_;
  PasteableMultilineTextEditor* editor_;
  TokenLabel* wordCount_;
  QAbstractButton* cancel_;
  QAbstractButton* save_;
};

// The bulk editor as a sheet over the dashboard window. Save hands the
// edited text to `onSave` before the sheet ends; Cancel and a press outside
// the sheet end it without saving.
class DictionaryBulkEditSheet : public ZovedSheet {
  Q_OBJECT

 public:
  DictionaryBulkEditSheet(const QString& csv, std::function<void(const QString&)> onSave, QWidget* parent = nullptr);

  DictionaryBulkEditContent* content() const { return content_; }

 private:
  DictionaryBulkEditContent* content_;
};
