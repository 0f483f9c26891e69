/*
 * Draws the rounded cards of the interface and the widgets built on them. A card paints its own
 * background, border and focus ring, while its shadow is a separate widget in the card's parent.
 * Changes of parent, position, size, visibility or stacking all run through placeShadow(), which
 * keeps that widget in step with the card. The stat card and the empty state fill a card with a
 * layout of icon and labels; the section header is a plain widget without a shadow.
 */
#include "ui/kit/card.h"

#include "ui/kit/controls.h"
#include "ui/kit/focus_ring.h"
#include "ui/kit/painting.h"
#include "ui/kit/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The card's shadow, drawn on the card's parent around the card.
class CardShadow : public QWidget {
 public:
  explicit CardShadow(QWidget* parent) : QWidget(parent) {
    // The shadow overlaps whatever lies beside the card, so clicks have to pass through it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
  }

  // How far the widget extends beyond the card on each side. A blur of 12 with an offset of (0, 4)
  // gives 12 + 4 + 1 = 17; the extra pixel leaves room for soft edges.
  static int reach() {
    const Painting::Shadow shadow = Painting::cardShadow();
    return qCeil(shadow.blur + qMax(qAbs(shadow.offset.x()), qAbs(shadow.offset.y()))) + 1;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Undoes the outset that placeShadow() added, which leaves the card's own rectangle. Both must
    // use reach(), or the shadow shifts against the card.
    const int r = reach();
    Painting::paintShadow(painter, QRectF(rect()).adjusted(r, r, -r, -r), Radius::lg, Painting::cardShadow());
  }
};

}  // namespace

ZovedCard::ZovedCard(QWidget* parent) : QWidget(parent) {
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  // Events sent while QWidget is being constructed don't reach this class's event(), so the first
  // placement happens here.
  placeShadow();
}

// The parent owns the shadow, so it would outlive a card deleted alone. If the parent deleted it
// first, the QPointer is null and the delete does nothing.
ZovedCard::~ZovedCard() { delete shadow_.data(); }

bool ZovedCard::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ZOrderChange:
      placeShadow();
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

void ZovedCard::placeShadow() {
  QWidget* parent = parentWidget();
  // A card without a parent, or one that is a window, has no sibling to draw its shadow. Deleting
  // the widget also clears the QPointer.
  if (!parent || isWindow()) {
    delete shadow_.data();
    return;
  }
  // After a move to another parent the old shadow still sits in the former one, so it is replaced.
  if (!shadow_ || shadow_->parentWidget() != parent) {
    delete shadow_.data();
    shadow_ = new CardShadow(parent);
  }
  const int reach = CardShadow::reach();
  shadow_->setGeometry(geometry().adjusted(-reach, -reach, reach, reach));
  // isHidden() is the card's own flag: a card whose parent is hidden still counts as shown, and
  // its shadow reappears along with it.
  shadow_->setVisible(!isHidden());
  // Stacking under a widget sends the card a ZOrderChange: only when needed.
  if (!shadow_->isHidden()) {
    // The child list runs from back to front. For a card at index 5 the shadow belongs at index 4;
    // a new one is appended at the end, above the card.
    const QObjectList& siblings = parent->children();
    const qsizetype card = siblings.indexOf(this);
    if (card <= 0 || siblings.at(card - 1) != shadow_.data()) shadow_->stackUnder(this);
  }
}

void ZovedCard::paintEvent(QPaintEvent*) {
  const Theme& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  Painting::fillSquircle(painter, rect(), Radius::lg, theme.color(ColorToken::cardBackground));
  Painting::strokeInside(painter, rect(), Radius::lg, theme.color(ColorToken::border));
  // A card that takes clicks shows the keyboard's focus too.
  FocusRing::paint(painter, this, rect(), Radius::lg);
}

ZovedStatCard::ZovedStatCard(SymbolName systemImage, ColorSpec iconBackground, ColorSpec iconForeground,
                             const QString& label, const QString& value, QWidget* parent)
    : ZovedCard(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Spacing::cardH, Spacing::cardV, Spacing::cardH, Spacing::cardV);
  // No general spacing, so the two explicit gaps below are the only ones.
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
  // An empty string still counts as a label. The check on onAction comes before it is moved into
  // the connection, so the click handler never calls an empty function.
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
  // This stretch and the equal one at the end share the spare height, which centres the group
  // vertically.
  layout->addStretch(1);
  layout->addWidget(icon, 0, Qt::AlignHCenter);
  layout->addWidget(message_);
  layout->addWidget(hint_);
  layout->addStretch(1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}
