/*
 * Paints three small themed controls: a text field with its own background and border, a filled
 * button and a plain text button with an optional chevron. Colours are looked up from the theme at
 * each paint, so a change of appearance needs only a repaint, which each constructor connects.
 * Fonts are set once in the constructors, and the buttons measure and draw with that same font.
 */
#include "ui/account/account_controls.h"

#include "ui/kit/controls.h"
#include "ui/kit/focus_ring.h"
#include "ui/kit/painting.h"
#include "ui/kit/paste_safe_text_field.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPalette>
#include <QtMath>

namespace {

constexpr qreal kChevronSide = 9;

}  // namespace

AccountTextField::AccountTextField(const QString& placeholder, TypeToken type, QWidget* parent)
    : QWidget(parent), field_(new PasteableTextField) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(Spacing::sm, Spacing::xxs, Spacing::sm, Spacing::xxs);
  field_->setPlaceholderText(placeholder);
  field_->setFrame(false);
  field_->setFont(Theme::shared().font(type));
  // The chrome is painted behind: the field draws no base. Only that role
  // is set, so the text keeps following the application palette.
  QPalette palette = field_->palette();
  palette.setColor(QPalette::Base, Qt::transparent);
  field_->setPalette(palette);
  // The field was created without a parent; adding it to this widget's layout makes the widget its
  // parent and owner.
  layout->addWidget(field_);
  // Focus given to the outer widget goes on to the inner field, so callers need not know about it.
  setFocusProxy(field_);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void AccountTextField::paintEvent(QPaintEvent*) {
  const Theme& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  Painting::fillSquircle(painter, rect(), Radius::sm, theme.color(ColorToken::formFieldBackground));
  Painting::strokeInside(painter, rect(), Radius::sm, theme.color(ColorToken::border));
}

FilledTextButton::FilledTextButton(const QString& label, ColorSpec text, ColorSpec fill, qreal disabledOpacity,
                                   QWidget* parent)
    : QAbstractButton(parent), text_(text), fill_(fill), disabledOpacity_(disabledOpacity) {
  setText(label);
  setFont(Theme::shared().font(TypeToken::button));
  // With a fixed policy, layouts keep the button at its sizeHint and neither stretch nor squeeze
  // it.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  makeClickable(this);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

QSize FilledTextButton::sizeHint() const {
  const QFontMetricsF metrics(font());
  // Rounding up keeps a fractional text width from being cut off: 40.2 in total gives 41.
  return {qCeil(metrics.horizontalAdvance(text()) + 2 * Spacing::md), qCeil(metrics.height() + 2 * Spacing::xxs)};
}

void FilledTextButton::paintEvent(QPaintEvent*) {
  const Theme& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(isEnabled() ? 1.0 : disabledOpacity_);
  Painting::fillSquircle(painter, rect(), Radius::md, theme.color(fill_));
  QColor text = theme.color(text_);
  // The press effect scales the colour's own alpha, so a text colour at 0.5 is drawn at 0.3 while
  // held down.
  if (isDown()) text.setAlphaF(text.alphaF() * 0.6);
  painter.setPen(text);
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignCenter, this->text());
  // The ring is told what it lies on, since a brand-coloured fill and an ordinary surface are
  // handled as separate cases.
  FocusRing::paint(painter, this, rect(), Radius::md,
                   fill_ == colorSpec(ColorToken::brand) ? FocusRing::Under::brandFill : FocusRing::Under::surface);
}

ChevronTextButton::ChevronTextButton(const QString& label, ColorSpec text, bool chevron, qreal disabledOpacity,
                                     QWidget* parent)
    : QAbstractButton(parent), text_(text), chevron_(chevron), disabledOpacity_(disabledOpacity) {
  setText(label);
  setFont(Theme::shared().font(TypeToken::bodyMedium));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  makeClickable(this);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

QSize ChevronTextButton::sizeHint() const {
  const QFontMetricsF metrics(font());
  // Has to reserve the same gap and side length that paintEvent uses to place the chevron, or the
  // symbol would run past the widget's edge.
  const qreal chevron = chevron_ ? Spacing::xxs + kChevronSide : 0;
  return {qCeil(metrics.horizontalAdvance(text()) + chevron), qCeil(metrics.height())};
}

void ChevronTextButton::paintEvent(QPaintEvent*) {
  const Theme& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(isEnabled() ? 1.0 : disabledOpacity_);
  QColor text = theme.color(text_);
  if (isDown()) text.setAlphaF(text.alphaF() * 0.6);
  painter.setPen(text);
  painter.setFont(font());
  const qreal textWidth = QFontMetricsF(font()).horizontalAdvance(this->text());
  // The extra unit of width leaves room for rounding in the text measurement. The chevron is
  // placed from textWidth itself, so it does not shift.
  painter.drawText(QRectF(0, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, this->text());
  if (chevron_) {
    // Centred vertically: at a height of 17, the 9-unit box starts at 4.
    const QRectF box(textWidth + Spacing::xxs, (height() - kChevronSide) / 2.0, kChevronSide, kChevronSide);
    Symbols::paint(painter, box, SymbolName("chevron.right"), theme.color(ColorToken::textTertiary));
  }
  FocusRing::paint(painter, this, rect(), Radius::sm);
}
