/*
 * Paints a sidebar row and a small unread dot, reading colours and fonts from the shared theme at
 * paint time, so a change of appearance triggers a repaint. The row is a checkable button whose
 * checked flag mirrors the active state, and that state belongs to the owner. A click reports the
 * action and changes neither; a toggle from outside is put back and turned into a click.
 */
#include "ui/kit/nav_item.h"

#include "ui/kit/focus_ring.h"
#include "ui/kit/painting.h"
#include "ui/kit/theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QSignalBlocker>

#include <cmath>

UnreadDot::UnreadDot(QWidget* parent) : QWidget(parent) {
  setFixedSize(sizeHint());
  setAttribute(Qt::WA_TranslucentBackground);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

QSize UnreadDot::sizeHint() const {
  const int side = static_cast<int>(std::ceil(kDiameter));
  return {side, side};
}

void UnreadDot::paint(QPainter& painter, const QPointF& center) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  Painting::fillDot(painter, center, kDiameter, Theme::shared().color(ColorToken::semanticError));
  painter.restore();
}

void UnreadDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Centred on the floating-point rect: for 8 by 8 that gives (4, 4), whereas the integer rect's
  // centre is (3, 3) and would clip the dot.
  paint(painter, QRectF(rect()).center());
}

ZovedNavItem::ZovedNavItem(QString label, IconPainter icon, QWidget* parent)
    : QAbstractButton(parent), label_(std::move(label)), icon_(std::move(icon)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Tab reaches the row, but a mouse click leaves the keyboard focus where it was.
  setFocusPolicy(Qt::TabFocus);
  // Checked is how assistive technologies hear "selected".
  setCheckable(true);
  // An assistive technology's action toggles a checkable button rather than
  // clicking it; run the click, and the state stays the owner's.
  connect(this, &QAbstractButton::toggled, this, [this](bool checked) {
    // Equal values mean that setActive() made the change.
    if (checked == active_) return;
    {
      const QSignalBlocker blocker(this);
      setChecked(active_);
    }
    // nextCheckState() does nothing here, so the click emits its signals without toggling again.
    click();
  });
  updateAccessibleName();
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void ZovedNavItem::setActive(bool active) {
  if (active_ == active) return;
  // Stored before setChecked(), whose toggled signal runs the constructor's handler at once; with
  // the old value still here, that handler would revert the change and click.
  active_ = active;
  setChecked(active);
  // The active label uses another font, so its width may differ.
  updateGeometry();
  update();
}

void ZovedNavItem::setShowsDot(bool shows) {
  if (showsDot_ == shows) return;
  showsDot_ = shows;
  updateAccessibleName();
  update();
}

QColor ZovedNavItem::foreground(bool active) {
  return Theme::shared().color(active ? ColorToken::textPrimary : ColorToken::textSecondary);
}

void ZovedNavItem::updateAccessibleName() {
  setAccessibleName(showsDot_ ? label_ + QStringLiteral(", new reply") : label_);
}

QFont ZovedNavItem::labelFont() const {
  QFont font = Theme::shared().font(active_ ? TypeToken::bodyMedium : TypeToken::body);
  font.setLetterSpacing(QFont::AbsoluteSpacing, -0.1);
  return font;
}

QSize ZovedNavItem::sizeHint() const {
  const QFontMetricsF metrics(labelFont());
  const qreal content = std::max({kIconSize, metrics.height(), UnreadDot::kDiameter});
  // The dot has no share in this width; when shown, it takes its room from the label.
  const qreal width = Spacing::navItemPaddingH * 2 + kIconSize + Spacing::navGap + metrics.horizontalAdvance(label_);
  return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(content + Spacing::navItemPaddingV * 2))};
}

QSize ZovedNavItem::minimumSizeHint() const { return sizeHint(); }

void ZovedNavItem::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const Theme& theme = Theme::shared();
  const QRectF bounds = rect();
  if (active_) Painting::fillSquircle(painter, bounds, Radius::md, theme.color(ColorToken::activeNavBackground));

  const QColor color = foreground(active_);
  const qreal midY = bounds.center().y();
  qreal x = Spacing::navItemPaddingH;
  // Without an icon painter the space stays reserved, so labels line up across rows.
  if (icon_) icon_(painter, QRectF(x, midY - kIconSize / 2, kIconSize, kIconSize), color);
  x += kIconSize + Spacing::navGap;

  qreal right = bounds.right() - Spacing::navItemPaddingH;
  if (showsDot_) {
    UnreadDot::paint(painter, QPointF(right - UnreadDot::kDiameter / 2, midY));
    // The label ends one gap before the dot, which is 8 + navGap less width.
    right -= UnreadDot::kDiameter + Spacing::navGap;
  }
  const QFont font = labelFont();
  painter.setFont(font);
  painter.setPen(color);
  // In a very narrow row the right edge can fall left of x; the width then stays at zero.
  const QRectF textRect(x, bounds.top(), std::max(0.0, right - x), bounds.height());
  painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(font).elidedText(label_, Qt::ElideRight, textRect.width()));
  FocusRing::paint(painter, this, bounds, Radius::md);
}
