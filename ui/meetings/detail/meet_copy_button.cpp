/*
 * Draws an outlined button with a symbol before its label, and builds on it a copy button that
 * follows the page model. The size hint and the painting each work out the content width from the
 * symbol's side, a gap and the text's advance, so the two have to change together. The copy button
 * relabels itself on the model's changed signal and hands its text to the model on a click.
 */
#include "ui/meetings/detail/meet_copy_button.h"

#include "ui/kit/controls.h"
#include "ui/kit/focus_ring.h"
#include "ui/kit/painting.h"
#include "ui/kit/theme.h"
#include "ui/kit/tokens.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPointer>

#include <QtMath>

namespace {

// The symbol is drawn about as tall as the text's capitals.
qreal copyButtonSymbolSide(const QFont& font) { return QFontMetricsF(font).height() * 0.8; }

}  // namespace

MeetOutlineLabelButton::MeetOutlineLabelButton(const QString& label, SymbolName symbol, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol) {
  setText(label);
  setAccessibleName(label);
  setFont(Theme::shared().font(TypeToken::button));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFocusPolicy(Qt::StrongFocus);
  makeClickable(this);
  // Colours are looked up on each paint, so a repaint is enough to follow a new appearance.
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void MeetOutlineLabelButton::setLabel(const QString& label, SymbolName symbol) {
  // The copy button calls this on each model change, mostly with nothing new, and then no relayout
  // or repaint is asked for.
  if (label == text() && symbol == symbol_) return;
  symbol_ = symbol;
  setText(label);
  setAccessibleName(label);
  updateGeometry();
  update();
}

QSize MeetOutlineLabelButton::sizeHint() const {
  const QFontMetricsF metrics(font());
  const qreal width = copyButtonSymbolSide(font()) + Spacing::xxs + metrics.horizontalAdvance(text());
  return {qCeil(width + 2 * Spacing::md), qCeil(metrics.height() + 2 * Spacing::xxs)};
}

void MeetOutlineLabelButton::paintEvent(QPaintEvent*) {
  const Theme& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds = rect();
  Painting::fillSquircle(painter, bounds, Radius::md, theme.color(ColorToken::cardBackground));
  QColor ink = theme.color(ColorToken::textSecondary);
  if (isDown()) ink.setAlphaF(ink.alphaF() * 0.6);
  // Tested after the pressed state, so a disabled button shows the tertiary ink undimmed.
  if (!isEnabled()) ink = theme.color(ColorToken::textTertiary);

  const QFontMetricsF metrics(font());
  const qreal side = copyButtonSymbolSide(font());
  const qreal contentWidth = side + Spacing::xxs + metrics.horizontalAdvance(text());
  // Symbol and text are centred as one run: content 80 wide in a button of 100 starts at x = 10.
  qreal x = (bounds.width() - contentWidth) / 2;
  Symbols::paint(painter, QRectF(x, (bounds.height() - side) / 2, side, side), symbol_, ink);
  x += side + Spacing::xxs;
  painter.setPen(ink);
  painter.setFont(font());
  painter.drawText(QRectF(x, 0, bounds.width() - x, bounds.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
  Painting::strokeInside(painter, bounds, Radius::md, theme.color(ColorToken::border));
  FocusRing::paint(painter, this, bounds, Radius::md);
}

QAbstractButton* makeMeetCopyButton(MeetItemPageModel& model, std::function<QString()> text,
                                    MeetItemPageModel::CopyTarget target, const QString& title, QWidget* parent) {
  auto* button = new MeetOutlineLabelButton(title, "doc.on.doc", parent);
  // The button may outlive the model, so both closures go through a guarded pointer and do nothing
  // once the page is gone.
  QPointer<MeetItemPageModel> page(&model);
  const auto follow = [button, page, target, title] {
    if (!page) return;
    if (page->copied() == target) {
      button->setLabel(QStringLiteral("Copied"), "checkmark");
    } else {
      button->setLabel(title, "doc.on.doc");
    }
  };
  // Run once by hand, as changed reports only what happens after the connection.
  follow();
  QObject::connect(&model, &MeetItemPageModel::changed, button, follow);
  QObject::connect(button, &QAbstractButton::clicked, button, [page, text = std::move(text), target] {
    if (page) page->copy(target, text());
  });
  return button;
}
