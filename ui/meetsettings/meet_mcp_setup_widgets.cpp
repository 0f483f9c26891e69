/*
 * Draws the small building blocks of the connection card: filled boxes, notices, numbered circles
 * and the main button. The painted ones keep colour tokens or plain text and ask Theme for the
 * actual colours at each paint. A theme change therefore needs just a repaint, which their
 * constructors connect to appearanceChanged. The notice is a filled box with a symbol and a label
 * laid out inside.
 */
#include "ui/meetsettings/meet_mcp_setup_widgets.h"

#include "ui/kit/controls.h"
#include "ui/kit/painting.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QtMath>

MeetMCPFilledBox::MeetMCPFilledBox(ColorToken fill, qreal radius, QWidget* parent)
    : QWidget(parent), fill_(fill), radius_(radius) {
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void MeetMCPFilledBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  Painting::fillSquircle(painter, rect(), radius_, Theme::shared().color(fill_));
}

MeetMCPCallout::MeetMCPCallout(SymbolName symbol, const QString& text, ColorSpec color, const QString& name,
                               QWidget* parent)
    : MeetMCPFilledBox(ColorToken::surfaceRaised, Radius::lg, parent) {
  setObjectName(name);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(Spacing::lg, Spacing::md, Spacing::lg, Spacing::md);
  row->setSpacing(Spacing::md);
  auto* picture = new SymbolView(symbol, 14, color);
  auto* frame = new QWidget;
  // The fixed column is wider than the 14-point symbol, so the text starts at the same x in every
  // notice whatever the symbol's own width.
  frame->setFixedWidth(18);
  auto* frameLayout = new QVBoxLayout(frame);
  frameLayout->setContentsMargins(0, 1, 0, 0);
  frameLayout->addWidget(picture, 0, Qt::AlignHCenter | Qt::AlignTop);
  row->addWidget(frame, 0, Qt::AlignTop);
  label_ = new TokenLabel(text, TypeToken::caption, color);
  label_->setWordWrap(true);
  // The label shares its object name with the box around it, so a lookup by name alone can match
  // either; search by type as well.
  label_->setObjectName(name);
  row->addWidget(label_, 1);
}

MeetMCPStepNumber::MeetMCPStepNumber(int number, QWidget* parent) : QWidget(parent), text_(QString::number(number)) {
  setFixedSize(24, 24);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void MeetMCPStepNumber::paintEvent(QPaintEvent*) {
  const Theme& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // No pen, so the circle has no outline. A pen has to be set again before the number is drawn,
  // because text is painted with the pen.
  painter.setPen(Qt::NoPen);
  painter.setBrush(theme.color(ColorToken::brandTint));
  painter.drawEllipse(QRectF(rect()));
  QFont font = theme.font(TypeToken::micro);
  font.setWeight(QFont::DemiBold);
  painter.setFont(font);
  painter.setPen(theme.color(ColorToken::brandText));
  painter.drawText(rect(), Qt::AlignCenter, text_);
}

MeetMCPActionButton::MeetMCPActionButton(const QString& title, QWidget* parent)
    : FilledTextButton(title, colorSpec(ColorToken::badgePremiumText), colorSpec(ColorToken::brand), 1.0, parent) {
  // Lets the button take the focus by Tab as well as by click.
  setFocusPolicy(Qt::StrongFocus);
}

// Worked out from the current text, so "Copied" and the normal title can ask for different widths.
// The sum is rounded up, since cutting a width of 80.3 to 80 could clip the last letter.
QSize MeetMCPActionButton::sizeHint() const {
  const QFontMetricsF metrics(font());
  return {qCeil(metrics.horizontalAdvance(text()) + 2 * Spacing::lg), 36};
}
