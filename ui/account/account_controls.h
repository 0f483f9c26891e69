#pragma once

#include "ui/kit/labels.h"

#include <QAbstractButton>
#include <QWidget>

class PasteableTextField;

// A plain single-line field in the kit's form chrome: small insets, the
// form-field fill, a hairline border inside a rounded rectangle.
class AccountTextField : public QWidget {
  Q_OBJECT

 public:
  AccountTextField(const QString& placeholder, TypeToken type, QWidget* parent = nullptr);
  PasteableTextField* field() const { return field_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PasteableTextField* field_;
};

// A text button on a filled rounded rectangle (the destructive buttons);
// drawn at `disabledOpacity` while disabled.
class FilledTextButton : public QAbstractButton {
  Q_OBJECT

 public:
  FilledTextButton(const QString& label, ColorSpec text, ColorSpec fill, qreal disabledOpacity = 1.0,
                   QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ColorSpec text_;
  ColorSpec fill_;
  qreal disabledOpacity_;
};

// "Manage account" with its chevron, or any text button that dims while
// disabled.
class ChevronTextButton : public QAbstractButton {
  Q_OBJECT

 public:
  ChevronTextButton(const QString& label, ColorSpec text, bool chevron, qreal disabledOpacity = 1.0,
                    QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ColorSpec text_;
  bool chevron_;
  qreal disabledOpacity_;
};
