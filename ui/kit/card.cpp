#include "ui/kit/card.h"

#include "ui/kit/controls.h"
#include "ui/kit/painting.h"
#include "ui/kit/theme.h"

#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// Paints the card shadow around the widget before the widget itself, so
// the shadow may fall outside the card's rectangle onto its parent.
class CardShadowEffect : public QGraphicsEffect {
 public:
  using QGraphicsEffect::QGraphicsEffect;

  QRectF boundingRectFor(const QRectF& rect) const override {
    const Painting::Shadow shadow = Painting::cardShadow();
    const qreal reach = shadow.blur + qMax(qAbs(shadow.offset.x()), qAbs(shadow.offset.y())) + 1;
    return rect.adjusted(-reach, -reach, reach, reach);
  }

 protected:
  void draw(QPainter* painter) override {
    const QRectF card = sourceBoundingRect(Qt::LogicalCoordinates);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    Painting::paintShadow(*painter, card, Radius::lg, Painting::cardShadow());
    painter->restore();
    drawSource(painter);
  }
};

}  // namespace

ZovedCard::ZovedCard(QWidget* parent) : QWidget(parent) {
  setGraphicsEffect(new CardShadowEffect(this));
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void ZovedCard::paintEvent(QPaintEvent*) {
  const Theme& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  Painting::fillSquircle(painter, rect(), Radius::lg, theme.color(ColorToken::cardBackground));
  Painting::strokeInside(painter, rect(), Radius::lg, theme.color(ColorToken::border));
}

ZovedStatCard::ZovedStatCard(SymbolName systemImage, ColorSpec iconBackground, ColorSpec iconForeground,
                             const QString& label, const QString& value, QWidget* parent)
    : ZovedCard(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Spacing::cardH, Spacing::cardV, Spacing::cardH, Spacing::cardV);
  layout->setSpacing(0);
  icon_ = new SymbolView(systemImage, 14, iconForeground, {{30, 30}, Radius::md, iconBackground}, this);
  label_ = new TokenLabel(label.toUpper(), TypeToken::statLabel, colorSpec(ColorToken::textTertiary), 0.6, this);
  value_ = new TokenLabel(value, TypeToken::statValue, colorSpec(ColorToken::textPrimary), -0.8, this);
  layout->addWidget(icon_, 0, Qt::AlignLeft);
  layout->addSpacing(Spacing::statCardIconToLabel);
  layout->addWidget(label_);
  layout->addSpacing(Spacing::statCardLabelToValue);
  layout->addWidget(value_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

ZovedSectionHeader::ZovedSectionHeader(const QString& title, std::optional<QString> actionLabel,
                                       std::function<void()> onAction, QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(Spacing::sm);
  title_ = new TokenLabel(title, TypeToken::sectionHeading, colorSpec(ColorToken::textPrimary), -0.2, this);
  layout->addWidget(title_, 0, Qt::AlignVCenter);
  layout->addStretch(1);
  if (actionLabel && onAction) {
    action_ = new PlainTextButton(*actionLabel, TypeToken::caption, colorSpec(ColorToken::brand), this);
    connect(action_, &QAbstractButton::clicked, this, [action = std::move(onAction)] { action(); });
    layout->addWidget(action_, 0, Qt::AlignVCenter);
  }
}

ZovedEmptyState::ZovedEmptyState(SymbolName systemImage, const QString& message, const QString& hint,
                                 QWidget* parent)
    : ZovedCard(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Spacing::contentV, Spacing::contentV, Spacing::contentV, Spacing::contentV);
  layout->setSpacing(Spacing::sm);
  auto* icon = new SymbolView(systemImage, 16, colorSpec(ColorToken::brand),
                              {{38, 38}, Radius::icon, colorSpec(ColorToken::brandTint)}, this);
  message_ = new TokenLabel(message, TypeToken::body, colorSpec(ColorToken::textTertiary), 0.1, this);
  hint_ = new TokenLabel(hint, TypeToken::micro, colorSpec(ColorToken::textQuaternary), 0, this);
  for (TokenLabel* text : {message_, hint_}) {
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  }
  layout->addStretch(1);
  layout->addWidget(icon, 0, Qt::AlignHCenter);
  layout->addWidget(message_);
  layout->addWidget(hint_);
  layout->addStretch(1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}
