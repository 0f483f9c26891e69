/*
 * Paints one symbol across the whole widget and keeps its colour as a spec resolved in
 * paintEvent(), so a change of symbol, colour or appearance needs no more than a repaint.
 */
#include "ui/setup/setup_symbol.h"

#include "ui/kit/theme.h"

#include <QPainter>

SetupSymbol::SetupSymbol(SymbolName symbol, ColorSpec color, QWidget* parent)
    : QWidget(parent), symbol_(symbol), color_(color) {
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void SetupSymbol::setSymbol(SymbolName symbol, const QString& description) {
  symbol_ = symbol;
  setAccessibleName(description);
  update();
}

void SetupSymbol::setColor(ColorSpec color) {
  color_ = color;
  update();
}

void SetupSymbol::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  Symbols::paint(p, QRectF(rect()), symbol_, Theme::shared().color(color_));
}
