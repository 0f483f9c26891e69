#include "ui/onboarding/flow_layout.h"

#include <QWidget>

#include <cmath>
#include <limits>

FlowLayout::FlowLayout(qreal spacing, qreal lineSpacing, QWidget* parent)
    : QLayout(parent), spacing_(spacing), lineSpacing_(lineSpacing) {
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }
int FlowLayout::count() const { return int(items_.size()); }
QLayoutItem* FlowLayout::itemAt(int index) const { return index >= 0 && index < items_.size() ? items_[index] : nullptr; }
QLayoutItem* FlowLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}
Qt::Orientations FlowLayout::expandingDirections() const { return {}; }
bool FlowLayout::hasHeightForWidth() const { return true; }

QSizeF FlowLayout::sizeThatFits(std::optional<qreal> width) const {
  const qreal limit = width.value_or(std::numeric_limits<qreal>::infinity());
  qreal x = 0;
  qreal rowHeight = 0;
  qreal y = 0;
  qreal widest = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize ideal = item->sizeHint();
    if (x > 0 && x + ideal.width() > limit) {
      widest = std::max(widest, x - spacing_);
      y += rowHeight + lineSpacing_;
      rowHeight = 0;
      x = 0;
    }
    rowHeight = std::max<qreal>(rowHeight, ideal.height());
    x += ideal.width() + spacing_;
  }
  return {std::min(limit, std::max(widest, x - spacing_)), y + rowHeight};
}

int FlowLayout::heightForWidth(int width) const { return qCeil(sizeThatFits(qreal(width)).height()); }

QSize FlowLayout::sizeHint() const {
  const QSizeF size = sizeThatFits(std::nullopt);
  return {qCeil(std::max<qreal>(size.width(), 0)), qCeil(size.height())};
}

QSize FlowLayout::minimumSize() const {
  // The widest single item, so none is ever cut.
  QSize minimum;
  for (QLayoutItem* item : items_) {
    if (!item->isEmpty()) minimum = minimum.expandedTo(item->sizeHint());
  }
  return minimum;
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const QRectF bounds = rect;
  qreal x = bounds.left();
  qreal y = bounds.top();
  qreal rowHeight = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize ideal = item->sizeHint();
    if (x > bounds.left() && x + ideal.width() > bounds.left() + bounds.width()) {
      x = bounds.left();
      y += rowHeight + lineSpacing_;
      rowHeight = 0;
    }
    item->setGeometry(QRect(QPoint(qRound(x), qRound(y)), ideal));
    x += ideal.width() + spacing_;
    rowHeight = std::max<qreal>(rowHeight, ideal.height());
  }
}
