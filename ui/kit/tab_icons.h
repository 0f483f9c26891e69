#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

// The line-art icons of the sidebar's Home, Dictionary, Settings and Account
// entries, stroked in the one colour the navigation row hands in so they
// follow its active or inactive foreground like text. Drawn on a 15-unit
// grid scaled to the width of the square centred in `rect`, so every
// coordinate and line width grows with the icon.
namespace TabIcons {

inline constexpr qreal kDefaultSize = 15;

// Active adds a tint of the colour (20 % of its own opacity) inside the
// outline; the door stays empty.
void paintHome(QPainter& painter, const QRectF& rect, const QColor& color, bool active);
void paintDictionary(QPainter& painter, const QRectF& rect, const QColor& color);
void paintSettings(QPainter& painter, const QRectF& rect, const QColor& color);
void paintAccount(QPainter& painter, const QRectF& rect, const QColor& color);

}  // namespace TabIcons
