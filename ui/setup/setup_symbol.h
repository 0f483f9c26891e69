#pragma once

#include "ui/kit/symbols.h"
#include "ui/kit/tokens.h"

#include <QWidget>

// A symbol drawn in a colour that may change, resolved at paint time.
class SetupSymbol : public QWidget {
  Q_OBJECT

 public:
  SetupSymbol(SymbolName symbol, ColorSpec color, QWidget* parent = nullptr);

  SymbolName symbol() const { return symbol_; }
  ColorSpec color() const { return color_; }
  void setSymbol(SymbolName symbol, const QString& description);
  void setColor(ColorSpec color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SymbolName symbol_;
  ColorSpec color_;
};
