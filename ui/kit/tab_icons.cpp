/*
 * Draws the sidebar icons as vector paths given in units of a 15 by 15 grid. Each paint function
 * opens a Scope to guard the painter's state, gets a Grid for its rectangle, and passes every
 * point through at() and every width through len(), so shape and line weight scale together. Pens
 * are set just before the strokes they apply to, because strokeSegments() and the draw calls use
 * whatever pen is current.
 */
#include "ui/kit/tab_icons.h"

#include "ui/kit/painting.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace {

constexpr qreal kGrid = 15;

// Maps grid units into the icon's square.
struct Grid {
  QPointF origin;
  qreal s;
  QPointF at(qreal x, qreal y) const { return origin + QPointF(x * s, y * s); }
  qreal len(qreal units) const { return units * s; }
};

// Uses the largest centred square. A 30 by 20 rectangle at the origin gives a side of 20, an
// origin of (5, 0) and a scale of 20 / 15, about 1.33 per unit.
Grid gridFor(const QRectF& rect) {
  const qreal side = std::min(rect.width(), rect.height());
  const QPointF origin(rect.center().x() - side / 2, rect.center().y() - side / 2);
  return {origin, side / kGrid};
}

QPen pen(const QColor& color, qreal width, Qt::PenCapStyle cap, Qt::PenJoinStyle join) {
  QPen p(color, width, Qt::SolidLine, cap, join);
  // Qt's default limit is 2, which cuts sharper mitred corners short; pens with a round join are
  // not affected.
  p.setMiterLimit(10);
  return p;
}

// Every icon draws with antialiasing and leaves the painter as it found it.
class Scope {
 public:
  explicit Scope(QPainter& painter) : painter_(painter) {
    painter_.save();
    painter_.setRenderHint(QPainter::Antialiasing);
    // Without this, a brush left by the caller would fill the paths and ellipses that are meant to
    // be outlines.
    painter_.setBrush(Qt::NoBrush);
  }
  ~Scope() { painter_.restore(); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  QPainter& painter_;
};

// Each moveTo starts a separate subpath, so the segments are not joined to one another, yet all
// are stroked in a single call with the current pen.
void strokeSegments(QPainter& painter, const Grid& g, std::initializer_list<std::pair<QPointF, QPointF>> segments) {
  QPainterPath path;
  for (const auto& [from, to] : segments) {
    path.moveTo(g.at(from.x(), from.y()));
    path.lineTo(g.at(to.x(), to.y()));
  }
  painter.drawPath(path);
}

}  // namespace

namespace TabIcons {

void paintHome(QPainter& painter, const QRectF& rect, const QColor& color, bool active) {
  const Scope scope(painter);
  const Grid g = gridFor(rect);
  QPainterPath outline;
  outline.setFillRule(Qt::WindingFill);
  outline.moveTo(g.at(2, 7));
  // Clockwise from the left eave over the roof. The run from (9.5, 13) up to 9.5, across to 5.5
  // and back down cuts the door out as a notch, which keeps it outside the fill.
  for (const QPointF& p : {QPointF(7.5, 2), QPointF(13, 7), QPointF(13, 13), QPointF(9.5, 13), QPointF(9.5, 9.5),
                           QPointF(5.5, 9.5), QPointF(5.5, 13), QPointF(2, 13)}) {
    outline.lineTo(g.at(p.x(), p.y()));
  }
  outline.closeSubpath();
  // The tint goes under the outline, so the line keeps its full colour. A colour at alpha 0.5
  // gives a tint at 0.1.
  if (active) {
    QColor tint = color;
    tint.setAlphaF(color.alphaF() * 0.2F);
    painter.fillPath(outline, tint);
  }
  painter.setPen(pen(color, g.len(1.1), Qt::FlatCap, Qt::RoundJoin));
  painter.drawPath(outline);
}

void paintDictionary(QPainter& painter, const QRectF& rect, const QColor& color) {
  const Scope scope(painter);
  const Grid g = gridFor(rect);
  painter.setPen(pen(color, g.len(1.1), Qt::FlatCap, Qt::MiterJoin));
  painter.drawPath(Painting::squircle(QRectF(g.at(2.5, 1.5), QSizeF(g.len(10), g.len(12))), g.len(1.5)));
  // Round caps add half the line width at each end, so a text line from 5 to 10 covers 4.5 to
  // 10.5.
  painter.setPen(pen(color, g.len(1.0), Qt::RoundCap, Qt::MiterJoin));
  strokeSegments(painter, g, {{{5, 5.5}, {10, 5.5}}, {{5, 7.5}, {10, 7.5}}, {{5, 9.5}, {8, 9.5}}});
}

void paintSettings(QPainter& painter, const QRectF& rect, const QColor& color) {
  const Scope scope(painter);
  const Grid g = gridFor(rect);
  painter.setPen(pen(color, g.len(1.1), Qt::FlatCap, Qt::MiterJoin));
  // The ring runs from 5.3 to 9.7, which puts its centre at (7.5, 7.5), the point the eight spokes
  // below are mirrored around (3.6 on one side is 11.4 on the other).
  painter.drawEllipse(QRectF(g.at(5.3, 5.3), QSizeF(g.len(4.4), g.len(4.4))));
  painter.setPen(pen(color, g.len(1.1), Qt::RoundCap, Qt::MiterJoin));
  strokeSegments(painter, g,
                 {{{7.5, 1.5}, {7.5, 3}},
                  {{7.5, 12}, {7.5, 13.5}},
                  {{13.5, 7.5}, {12, 7.5}},
                  {{3, 7.5}, {1.5, 7.5}},
                  {{11.4, 3.6}, {10.3, 4.7}},
                  {{4.7, 10.3}, {3.6, 11.4}},
                  {{11.4, 11.4}, {10.3, 10.3}},
                  {{4.7, 4.7}, {3.6, 3.6}}});
}

void paintAccount(QPainter& painter, const QRectF& rect, const QColor& color) {
  const Scope scope(painter);
  const Grid g = gridFor(rect);
  painter.setPen(pen(color, g.len(1.1), Qt::FlatCap, Qt::MiterJoin));
  painter.drawEllipse(QRectF(g.at(5, 3), QSizeF(g.len(5), g.len(5))));
  QPainterPath shoulders;
  shoulders.moveTo(g.at(2, 13));
  // The two curves mirror each other about x = 7.5. Their inner control points share y = 9 with
  // the meeting point, so the top has no kink.
  shoulders.cubicTo(g.at(2, 10.8), g.at(4.5, 9), g.at(7.5, 9));
  shoulders.cubicTo(g.at(10.5, 9), g.at(13, 10.8), g.at(13, 13));
  painter.setPen(pen(color, g.len(1.1), Qt::RoundCap, Qt::MiterJoin));
  painter.drawPath(shoulders);
}

}  // namespace TabIcons
