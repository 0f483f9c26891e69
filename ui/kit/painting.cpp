#include "ui/kit/painting.h"

#include <array>

#include <QCache>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// How far the continuous corner reaches along each edge, as a multiple of
// the radius, and where its control points sit (fractions of that reach,
// from the edge's end of the curve towards the corner). A circular corner
// would reach 1.0 with its controls at 0.552; the longer, flatter reach is
// what makes the curvature ease in.
constexpr qreal kReach = 1.28;
constexpr qreal kControl = 0.67;

// One box blur pass along rows (horizontal) or columns of an alpha mask.
void boxBlur(std::vector<float>& alpha, int width, int height, int radius, bool horizontal) {
  if (radius <= 0) return;
  std::vector<float> out(alpha.size());
  const int lines = horizontal ? height : width;
  const int length = horizontal ? width : height;
  const float scale = 1.0F / static_cast<float>(2 * radius + 1);
  for (int line = 0; line < lines; ++line) {
    auto at = [&](int i) -> float& {
      const int clamped = std::clamp(i, 0, length - 1);
      return horizontal ? alpha[static_cast<std::size_t>(line * width + clamped)]
                        : alpha[static_cast<std::size_t>(clamped * width + line)];
    };
    float sum = 0;
    for (int i = -radius; i <= radius; ++i) sum += (i < 0 || i >= length) ? 0.0F : at(i);
    for (int i = 0; i < length; ++i) {
      const std::size_t index = horizontal ? static_cast<std::size_t>(line * width + i)
                                           : static_cast<std::size_t>(i * width + line);
      out[index] = sum * scale;
      const int leaving = i - radius;
      const int entering = i + radius + 1;
      if (leaving >= 0) sum -= at(leaving);
      if (entering < length) sum += at(entering);
    }
  }
  alpha.swap(out);
}

}  // namespace

namespace Painting {

QPainterPath squircle(const QRectF& rect, qreal radius) {
  QPainterPath path;
  if (rect.isEmpty()) return path;
  const qreal half = std::min(rect.width(), rect.height()) / 2;
  radius = std::clamp(radius, 0.0, half);
  if (radius <= 0) {
    path.addRect(rect);
    return path;
  }
  const qreal reach = std::min(radius * kReach, half);
  const qreal control = reach * kControl;
  const qreal l = rect.left();
  const qreal t = rect.top();
  const qreal r = rect.right();
  const qreal b = rect.bottom();
  path.moveTo(l + reach, t);
  path.lineTo(r - reach, t);
  path.cubicTo(r - reach + control, t, r, t + reach - control, r, t + reach);
  path.lineTo(r, b - reach);
  path.cubicTo(r, b - reach + control, r - reach + control, b, r - reach, b);
  path.lineTo(l + reach, b);
  path.cubicTo(l + reach - control, b, l, b - reach + control, l, b - reach);
  path.lineTo(l, t + reach);
  path.cubicTo(l, t + reach - control, l + reach - control, t, l + reach, t);
  path.closeSubpath();
  return path;
}

void fillSquircle(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawPath(squircle(rect, radius));
  painter.restore();
}

void strokeInside(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color, qreal width) {
  const qreal inset = width / 2;
  const QRectF inner = rect.adjusted(inset, inset, -inset, -inset);
  if (inner.isEmpty()) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(color, width);
  pen.setJoinStyle(Qt::MiterJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(squircle(inner, std::max<qreal>(0, radius - inset)));
  painter.restore();
}

Shadow cardShadow() { return {QColor(0, 0, 0, qRound(0.05 * 255)), 4, QPointF(0, 1)}; }

namespace {

int shadowImagesMadeSoFar = 0;

// The blurred image of a shape of `size`, its edge `margin` from the
// image's edges.
QImage makeShadowImage(QSizeF size, qreal radius, const Shadow& shadow, qreal ratio, qreal margin) {
  ++shadowImagesMadeSoFar;
  const int width = std::max(1, qCeil((size.width() + 2 * margin) * ratio));
  const int height = std::max(1, qCeil((size.height() + 2 * margin) * ratio));

  // The shape's coverage, blurred three times with a box of a third of
  // the radius each: close to a Gaussian of that radius.
  QImage mask(width, height, QImage::Format_Alpha8);
  mask.fill(0);
  {
    QPainter maskPainter(&mask);
    maskPainter.setRenderHint(QPainter::Antialiasing);
    maskPainter.scale(ratio, ratio);
    maskPainter.fillPath(squircle(QRectF(QPointF(margin, margin), size), radius), Qt::black);
  }
  std::vector<float> alpha(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    const uchar* line = mask.constScanLine(y);
    for (int x = 0; x < width; ++x) alpha[static_cast<std::size_t>(y * width + x)] = line[x] / 255.0F;
  }
  const int box = std::max(1, qRound(shadow.blur * ratio / 3));
  for (int pass = 0; pass < 3; ++pass) {
    boxBlur(alpha, width, height, box, true);
    boxBlur(alpha, width, height, box, false);
  }

  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  const QColor color = shadow.color;
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const float a = alpha[static_cast<std::size_t>(y * width + x)] * static_cast<float>(color.alphaF());
      line[x] = qPremultiply(qRgba(color.red(), color.green(), color.blue(), qRound(a * 255)));
    }
  }
  image.setDevicePixelRatio(ratio);
  return image;
}

// Blurred shadows by shape size, radius, blur, colour (the theme's) and
// pixel ratio: a repaint, a scroll or a hover draws the kept image instead
// of blurring again. Bounded, so windows of many sizes cannot grow it.
QCache<QString, QImage>& shadowCache() {
  static QCache<QString, QImage> cache(8 * 1024 * 1024);
  return cache;
}

}  // namespace

namespace {

// The kept blurred image of a shape of `size`, made on first use.
const QImage* keptShadow(QSizeF size, qreal radius, const Shadow& shadow, qreal ratio, qreal margin) {
  const QString key = QStringLiteral("%1x%2 r%3 b%4 c%5 @%6")
                          .arg(size.width())
                          .arg(size.height())
                          .arg(radius)
                          .arg(shadow.blur)
                          .arg(shadow.color.rgba())
                          .arg(ratio);
  if (const QImage* image = shadowCache().object(key)) return image;
  auto* image = new QImage(makeShadowImage(size, radius, shadow, ratio, margin));
  const auto bytes = static_cast<qsizetype>(image->sizeInBytes());
  return shadowCache().insert(key, image, bytes) ? shadowCache().object(key) : nullptr;
}

}  // namespace

void paintShadow(QPainter& painter, const QRectF& rect, qreal radius, const Shadow& shadow) {
  if (rect.isEmpty() || shadow.color.alpha() == 0) return;
  const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const qreal margin = shadow.blur * 2 + 1;
  const QPointF origin = rect.topLeft() + shadow.offset - QPointF(margin, margin);
  // Along a straight edge the blurred shadow does not change, so a long
  // shape (a list of many rows) is blurred at a size that just keeps its
  // corners and their fall-off, and its middle is stretched: the same
  // pixels, without blurring an image the size of the whole list.
  const qreal half = std::min(rect.width(), rect.height()) / 2;
  const qreal keep = std::ceil(std::min(std::max<qreal>(radius, 0) * kReach, half) + 2 * margin);
  const QSizeF blurred(std::min(rect.width(), 2 * keep + 2), std::min(rect.height(), 2 * keep + 2));
  const QImage* image = keptShadow(blurred, radius, shadow, ratio, margin);
  if (!image) return;
  if (blurred == rect.size()) {
    painter.drawImage(origin, *image);
    return;
  }
  // Nine slices: the corners as blurred, the edges and middle stretched
  // from the blurred image's central pixels.
  QImage pixels = *image;
  pixels.setDevicePixelRatio(1);
  const auto cuts = [ratio](int pixelsLong, qreal blurredLength, qreal targetLength) {
    const qreal whole = pixelsLong / ratio;  // the blurred image's own length
    const qreal total = whole + (targetLength - blurredLength);
    const bool stretched = targetLength > blurredLength;
    const int end = stretched ? pixelsLong / 2 - 1 : pixelsLong;
    const qreal endLogical = end / ratio;
    return std::array<std::pair<qreal, qreal>, 4>{
        std::pair<qreal, qreal>{0, 0},
        {qreal(end), endLogical},
        {qreal(stretched ? pixelsLong - end : pixelsLong), stretched ? total - endLogical : whole},
        {qreal(pixelsLong), stretched ? total : whole}};
  };
  const auto xs = cuts(pixels.width(), blurred.width() + 2 * margin, rect.width() + 2 * margin);
  const auto ys = cuts(pixels.height(), blurred.height() + 2 * margin, rect.height() + 2 * margin);
  for (std::size_t row = 0; row < 3; ++row) {
    for (std::size_t column = 0; column < 3; ++column) {
      const QRectF source(QPointF(xs[column].first, ys[row].first), QPointF(xs[column + 1].first, ys[row + 1].first));
      const QRectF target(origin + QPointF(xs[column].second, ys[row].second),
                          origin + QPointF(xs[column + 1].second, ys[row + 1].second));
      if (source.isEmpty() || target.isEmpty()) continue;
      painter.drawImage(target, pixels, source);
    }
  }
}

int shadowImagesMade() { return shadowImagesMadeSoFar; }

void releaseShadowImages() { shadowCache().clear(); }

void fillDot(QPainter& painter, const QPointF& center, qreal diameter, const QColor& color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawEllipse(center, diameter / 2, diameter / 2);
  painter.restore();
}

}  // namespace Painting
