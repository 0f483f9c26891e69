/*
 * Turns a symbol of the registry into a one-colour picture. paint() and pixmap() both go through
 * render(), which takes a parsed SVG from rendererFor(), draws it into a transparent image and
 * then recolours what was drawn. Parsed files stay in one hash shared by all calls and held
 * without a lock, so everything that draws or releases symbols belongs on the same thread.
 */
#include "ui/kit/symbols.h"

#include "platform/base/bundle.h"

#include <QHash>
#include <QImage>
#include <QLoggingCategory>
#include <QPainter>
#include <QPaintDevice>
#include <QSvgRenderer>

#include <memory>

namespace {

Q_LOGGING_CATEGORY(lcSymbols, "zoved.symbols")

QString fromView(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Parsed once per symbol, for every later paint.
QHash<std::size_t, std::shared_ptr<QSvgRenderer>>& keptSymbolRenderers() {
  static QHash<std::size_t, std::shared_ptr<QSvgRenderer>> kept;
  return kept;
}

// The hash keeps ownership, so the pointer is good only until releaseRenderers() clears it; use it
// at once and don't store it. Null means the file could not be parsed.
QSvgRenderer* rendererFor(SymbolName symbol) {
  QHash<std::size_t, std::shared_ptr<QSvgRenderer>>& renderers = keptSymbolRenderers();
  auto found = renderers.find(symbol.index());
  if (found != renderers.end()) return found->get();
  auto renderer = std::make_shared<QSvgRenderer>(Symbols::filePath(symbol));
  if (!renderer->isValid()) {
    // Not kept: the next paint looks again.
    qCWarning(lcSymbols) << "cannot read the symbol" << fromView(symbol.name());
    return nullptr;
  }
  return renderers.insert(symbol.index(), renderer)->get();
}

// Renders at whole device pixels, then colours what the picture covers.
QImage render(SymbolName symbol, qreal side, const QColor& color, qreal devicePixelRatio) {
  QSvgRenderer* renderer = rendererFor(symbol);
  // At least one pixel, so a tiny side still gives an image that can be painted on. A side of 15
  // at ratio 1.5 is 22.5 and becomes 23 pixels.
  const int pixels = qMax(1, qRound(side * devicePixelRatio));
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  if (!renderer) return image;
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // Keep the picture's proportions inside the square.
  const QSizeF natural = renderer->viewBoxF().size().isEmpty() ? QSizeF(1, 1) : renderer->viewBoxF().size();
  // A 20 by 10 view box in a 30 pixel square becomes 30 by 15, and the target below then starts at
  // y 7.5 to centre it.
  QSizeF fitted = natural.scaled(QSizeF(pixels, pixels), Qt::KeepAspectRatio);
  const QRectF target((pixels - fitted.width()) / 2, (pixels - fitted.height()) / 2, fitted.width(), fitted.height());
  renderer->render(&painter, target);
  // SourceIn keeps the alpha already in the image and replaces its colour, so the fill over the
  // whole square shows only where the picture was drawn.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), color);
  painter.end();
  // Set after painting: a painter opened on an image with a ratio would scale its coordinates,
  // while the target above counts raw pixels.
  image.setDevicePixelRatio(devicePixelRatio);
  return image;
}

}  // namespace

SymbolName SymbolName::fromRuntime(const QString& name) {
  const QByteArray utf8 = name.toUtf8();
  const std::string_view wanted(utf8.constData(), static_cast<std::size_t>(utf8.size()));
  for (std::size_t i = 0; i < std::size(kSymbolEntries); ++i) {
    // The extra 0 selects the private constructor that takes an index; the public one accepts only
    // names known while compiling.
    if (kSymbolEntries[i].name == wanted) return SymbolName(i, 0);
  }
  qCWarning(lcSymbols) << "unknown symbol" << name << "shown as info.circle";
  return SymbolName("info.circle");
}

namespace Symbols {

std::span<const SymbolEntry> all() { return kSymbolEntries; }

void releaseRenderers() { keptSymbolRenderers().clear(); }

QString filePath(SymbolName symbol) {
  return Bundle::main().resourcesDir() + QStringLiteral("/symbols/") + fromView(symbol.file()) +
         QStringLiteral(".svg");
}

void paint(QPainter& painter, const QRectF& rect, SymbolName symbol, const QColor& color) {
  const qreal side = qMin(rect.width(), rect.height());
  if (side <= 0) return;
  const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const QImage image = render(symbol, side, color, ratio);
  const QRectF target(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
  painter.drawImage(target, image);
}

QPixmap pixmap(SymbolName symbol, qreal side, const QColor& color, qreal devicePixelRatio) {
  return QPixmap::fromImage(render(symbol, side, color, devicePixelRatio));
}

}  // namespace Symbols
