#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

class QPainter;

// The kit's painted shapes. Every rounded shape of the windows has
// continuous corners (the curve eases into the straight edge instead of
// meeting it at a tangent kink), borders are hairlines inside the shape's
// edge, and cards cast a soft shadow. Sizes are logical pixels (points).
namespace Painting {

// A rounded rectangle with continuous corners of `radius`; a radius larger
// than half the shorter side gives a capsule.
QPainterPath squircle(const QRectF& rect, qreal radius);

void fillSquircle(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color);

// A stroke of `width` that lies inside the shape's edge, as a border drawn
// over the content (0.5 pt hairlines, the 1 pt chip outline).
void strokeInside(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color, qreal width = 0.5);

struct Shadow {
  QColor color;
  qreal blur = 0;        // radius of the blur, in points
  QPointF offset;        // where the shadow falls, in points
};

// The card shadow: black at 5 %, blur 4 pt, 1 pt down.
Shadow cardShadow();

// Paints the blurred shadow of the shape `rect`/`radius` (not the shape
// itself); the blur reaches `shadow.blur` beyond the shape's edge. The
// blurred image is kept per size, shape, colour and pixel ratio. Main thread.
void paintShadow(QPainter& painter, const QRectF& rect, qreal radius, const Shadow& shadow);
// How many shadow images were blurred so far (tests).
int shadowImagesMade();
// Drops the kept shadow images (their window went); the next paint of each
// blurs again. Main thread.
void releaseShadowImages();

// A filled circle of `diameter` centred on `center` (dots, status lights).
void fillDot(QPainter& painter, const QPointF& center, qreal diameter, const QColor& color);

}  // namespace Painting
