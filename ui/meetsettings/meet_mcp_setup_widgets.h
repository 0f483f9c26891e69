#pragma once

#include "ui/account/account_controls.h"
#include "ui/kit/labels.h"
#include "ui/kit/tokens.h"

#include <QAbstractButton>
#include <QString>
#include <QWidget>

// The painted pieces of the AI-app connection card and its panels.

// A rounded box filled with a colour token; holds what its layout holds.
class MeetMCPFilledBox : public QWidget {
 public:
  MeetMCPFilledBox(ColorToken fill, qreal radius, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ColorToken fill_;
  qreal radius_;
};

// A notice: a symbol and a wrapping text in one colour on a raised box.
class MeetMCPCallout : public MeetMCPFilledBox {
 public:
  MeetMCPCallout(SymbolName symbol, const QString& text, ColorSpec color, const QString& name,
                 QWidget* parent = nullptr);
  QString text() const { return label_->text(); }

 private:
  TokenLabel* label_;
};

// A step's number in a tinted circle.
class MeetMCPStepNumber : public QWidget {
 public:
  explicit MeetMCPStepNumber(int number, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

// The panel's main button: its title on the brand colour, 36 high, with a
// focus ring.
class MeetMCPActionButton : public FilledTextButton {
 public:
  explicit MeetMCPActionButton(const QString& title, QWidget* parent = nullptr);
  QSize sizeHint() const override;
};
