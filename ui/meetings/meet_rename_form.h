#pragma once

#include "meetings/store/meet_item.h"
#include "ui/kit/labels.h"
#include "ui/kit/tokens.h"

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <functional>

class PasteableTextFieldWrapper;
class QLineEdit;
class SymbolView;

// The rename popover's content: a heading, one field and Save (and Clear
// where the host offers it). It hands the text, untrimmed, to its host at
// most once per showing; trimming, comparing and storing are the host's.
// A host may name texts it refuses: those beep and keep the form open.
class MeetRenameForm : public QWidget {
  Q_OBJECT

 public:
  struct Values {
    QString heading;
    QString placeholder;
    QString initialName;
    bool offersClear = false;
    bool canClear = false;
    qreal fieldWidth = 200;

    bool operator==(const Values&) const = default;
  };

  // The title form of an item: "Name this meeting" / "Name this
  // transcription", a 260 px field holding the title, no Clear.
  static Values titleValues(const MeetItem& item);

  MeetRenameForm(Values values, std::function<void(QString)> onCommit, QWidget* parent = nullptr);
  // The title form of `item`.
  MeetRenameForm(const MeetItem& titleOf, std::function<void(QString)> onCommit, QWidget* parent = nullptr);

  // Asked before a commit; true refuses the text with the error sound.
  std::function<bool(const QString&)> refuses;

  // Hands `text` to the host unless this showing already committed.
  void commit(const QString& text);

  const Values& values() const { return values_; }
  const QString& typed() const { return typed_; }
  bool hasCommitted() const { return committed_; }
  TokenLabel* headingText() const { return heading_; }
  QLineEdit* field() const;
  PasteableTextFieldWrapper* fieldBox() const { return fieldBox_; }
  QAbstractButton* saveButton() const { return save_; }
  // Only when the host offers Clear.
  QAbstractButton* clearButton() const { return clear_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  Values values_;
  std::function<void(QString)> onCommit_;
  QString typed_;
  bool committed_ = false;
  TokenLabel* heading_ = nullptr;
  PasteableTextFieldWrapper* fieldBox_ = nullptr;
  QAbstractButton* save_ = nullptr;
  QAbstractButton* clear_ = nullptr;
};

// A name shown as a plain button with a pencil after it; the pencil shows
// only under the pointer (or with the keyboard focus) and always keeps its
// place, so the name never shifts. A click runs `action`.
class MeetRenameButton : public QAbstractButton {
  Q_OBJECT

 public:
  struct Style {
    TypeToken font = TypeToken::body;
    ColorSpec color = colorSpec(ColorToken::textPrimary);
    qreal tracking = 0;
    TypeToken pencilFont = TypeToken::micro;
    // Qt::AlignVCenter, or Qt::AlignTop for names that line up on their first line.
    Qt::Alignment alignment = Qt::AlignVCenter;
  };

  MeetRenameButton(const QString& name, Style style, const QString& help, std::function<void()> action,
                   QWidget* parent = nullptr);

  TokenLabel* nameText() const { return name_; }
  bool showsPencil() const { return hovering_ || hasFocus(); }
  QWidget* pencil() const { return pencil_; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  TokenLabel* name_;
  QWidget* pencil_;
  bool hovering_ = false;
};
