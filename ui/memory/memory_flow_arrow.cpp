/*
 * Draws a fixed-width, purely decorative arrow from the theme's colours and repaints it when the
 * appearance changes.
 */
#include "ui/memory/memory_flow_arrow.h"

#include "ui/kit/symbols.h"
#include "ui/kit/theme.h"

#include <QPainter>

MemoryFlowArrow::MemoryFlowArrow(MemoryFlowArrowStyle style, QWidget* parent) : QWidget(parent), style_(style) {
  setFixedWidth(kFrameWidth);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  setFocusPolicy(Qt::NoFocus);
  // Clicks pass through to the widget below, so the arrow leaves no dead spot in a row.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

// Gives 28 × 16: the symbol's 10 plus 6 of height. A caller may still fix another height, since
// painting centres the symbol in whatever rectangle results.
QSize MemoryFlowArrow::sizeHint() const { return {kFrameWidth, static_cast<int>(kSymbolSide) + 6}; }

void MemoryFlowArrow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QRectF symbol(0, 0, kSymbolSide, kSymbolSide);
  symbol.moveCenter(QRectF(rect()).center());
  Symbols::paint(painter, symbol, "arrow.right", Theme::shared().color(ColorToken::textQuaternary));
}
