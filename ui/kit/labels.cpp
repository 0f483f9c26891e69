/*
 * Paints the kit's small labels, symbols and bezel-less or outlined buttons in theme colours. The
 * painted widgets keep colour definitions and resolve them in each paintEvent, so an appearance
 * change needs only a repaint; TokenLabel holds its resolved colour in the palette and must apply
 * it again. Fonts are taken from the theme once, at construction. The buttons draw their focus
 * ring last, so nothing covers it.
 */
#include "ui/kit/labels.h"

#include "ui/kit/focus_ring.h"
#include "ui/kit/painting.h"
#include "ui/kit/theme.h"

#include <QPainter>

TokenLabel::TokenLabel(const QString& text, TypeToken type, ColorSpec color, qreal tracking, QWidget* parent)
    : QLabel(parent), color_(color) {
  setTextFormat(Qt::PlainText);
  QFont font = Theme::shared().font(type);
  // Absolute spacing is added between letters whatever the font's size; zero leaves the font's own
  // spacing setting alone.
  if (tracking != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
  setFont(font);
  setText(text);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, &TokenLabel::applyTheme);
  // During construction this runs TokenLabel's own version even for a subclass, which has to apply
  // its override itself; later calls, including those from the signal, reach the override.
  applyTheme();
}

void TokenLabel::setColor(ColorSpec color) {
  color_ = color;
  applyTheme();
}

void TokenLabel::applyTheme() {
  // Starts from the label's current palette, so roles set elsewhere keep their colours.
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, Theme::shared().color(color_));
  setPalette(palette);
}

SymbolView::SymbolView(SymbolName symbol, qreal side, ColorSpec color, QWidget* parent)
    : QWidget(parent), symbol_(symbol), side_(side), color_(color) {
  // Rounded up so a fractional side fits: 15.5 gives a widget of 16, while painting keeps 15.5.
  setFixedSize(qCeil(side), qCeil(side));
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

SymbolView::SymbolView(SymbolName symbol, qreal side, ColorSpec color, Tile tile, QWidget* parent)
    : SymbolView(symbol, side, color, parent) {
  tile_ = tile;
  // Replaces the size the delegated constructor fixed, so with a tile the widget takes the tile's
  // size and the symbol keeps `side`.
  setFixedSize(tile.size.toSize());
}

void SymbolView::setSymbol(SymbolName symbol) {
  if (symbol == symbol_) return;
  symbol_ = symbol;
  update();
}

void SymbolView::paintEvent(QPaintEvent*) {
  const Theme& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds = rect();
  if (tile_) Painting::fillSquircle(painter, bounds, tile_->radius, theme.color(tile_->fill));
  QRectF square(0, 0, side_, side_);
  // Centred on the tile: a side of 16 in a 40 by 40 widget puts the square's corner at 12, 12.
  square.moveCenter(bounds.center());
  Symbols::paint(painter, square, symbol_, theme.color(color_));
}

PlainTextButton::PlainTextButton(const QString& title, TypeToken type, ColorSpec color, QWidget* parent)
    : QAbstractButton(parent), color_(color) {
  setText(title);
  setFont(Theme::shared().font(type));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

QSize PlainTextButton::sizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(text()) + 1, metrics.height()};
}

void PlainTextButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QColor color = Theme::shared().color(color_);
  // Multiplies the colour's own alpha, so a translucent colour fades in proportion while pressed:
  // 0.5 becomes 0.3.
  if (isDown()) color.setAlphaF(color.alphaF() * 0.6);
  painter.setPen(color);
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
  FocusRing::paint(painter, this, rect(), Radius::sm);
}

SymbolButton::SymbolButton(SymbolName symbol, qreal side, ColorSpec color, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), side_(side), color_(color) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

QSize SymbolButton::sizeHint() const { return {qCeil(side_), qCeil(side_)}; }

void SymbolButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor color = Theme::shared().color(color_);
  if (isDown()) color.setAlphaF(color.alphaF() * 0.6);
  QRectF square(0, 0, side_, side_);
  // The widget may be larger than the symbol, whose side stays as given; the extra area still
  // belongs to the button and its focus ring.
  square.moveCenter(QRectF(rect()).center());
  Symbols::paint(painter, square, symbol_, color);
  FocusRing::paint(painter, this, rect(), Radius::sm);
}

OutlinedTextButton::OutlinedTextButton(const QString& label, TypeToken type, QSizeF insets, QWidget* parent)
    : OutlinedTextButton(label, type, insets, Colors{}, parent) {}

OutlinedTextButton::OutlinedTextButton(const QString& label, TypeToken type, QSizeF insets, Colors colors,
                                       QWidget* parent)
    : QAbstractButton(parent), insets_(insets), colors_(colors) {
  setText(label);
  setFont(Theme::shared().font(type));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

// The insets count on both sides: a text 50.2 wide with a horizontal inset of 12 needs 74.2, so 75
// pixels.
QSize OutlinedTextButton::sizeHint() const {
  const QFontMetricsF metrics(font());
  return {qCeil(metrics.horizontalAdvance(text()) + 2 * insets_.width()),
          qCeil(metrics.height() + 2 * insets_.height())};
}

void OutlinedTextButton::paintEvent(QPaintEvent*) {
  const Theme& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The fill goes first and the outline after the text, so the hairline stays whole along the
  // edge.
  Painting::fillSquircle(painter, rect(), Radius::md, theme.color(colors_.background));
  QColor text = theme.color(colors_.text);
  if (isDown()) text.setAlphaF(text.alphaF() * 0.6);
  // Comes after the pressed case, so a disabled button shows the tertiary colour whatever its
  // state.
  if (!isEnabled()) text = theme.color(ColorToken::textTertiary);
  painter.setPen(text);
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignCenter, this->text());
  Painting::strokeInside(painter, rect(), Radius::md, theme.color(colors_.outline));
  FocusRing::paint(painter, this, rect(), Radius::md,
                   colors_.background == ColorToken::brand ? FocusRing::Under::brandFill : FocusRing::Under::surface);
}
