/*
 * Builds a fixed column of instruction cards between a heading and a footer note. The constructor
 * does all the work once: it keeps the steps, turns each into a card through the local helpers,
 * and hands every widget a parent that will delete it. Cards and key chips share one painted
 * surface, which differs only in its corner radius.
 */
#include "ui/onboarding/onboarding_steps_panel.h"

#include "ui/kit/labels.h"
#include "ui/kit/painting.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// A rounded surface on the card colour with a hairline border.
class CardSurface : public QWidget {
 public:
  // Without Q_OBJECT this class reports itself as a plain QWidget, so the object names set by the
  // helpers below are what tells a chip from a card. The theme connection ends when either side is
  // destroyed.
  CardSurface(qreal radius, QWidget* parent) : QWidget(parent), radius_(radius) {
    connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Colours are read on each paint rather than stored, so the repaint after an appearance change
    // is enough to show the new ones.
    const Theme& theme = Theme::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Painting::fillSquircle(painter, rect(), radius_, theme.color(ColorToken::cardBackground));
    // Drawn after the fill, which would otherwise cover the border.
    Painting::strokeInside(painter, rect(), radius_, theme.color(ColorToken::border));
  }

 private:
  qreal radius_;
};

QWidget* keyChip(const QString& text, QWidget* parent) {
  auto* chip = new CardSurface(Radius::sm, parent);
  chip->setObjectName(QStringLiteral("stepKeyChip"));
  auto* layout = new QHBoxLayout(chip);
  layout->setContentsMargins(int(Spacing::sm), int(Spacing::xxs), int(Spacing::sm), int(Spacing::xxs));
  layout->addWidget(new TokenLabel(text, TypeToken::keyChipMono, colorSpec(ColorToken::textPrimary), 0, chip));
  // Holds the chip at the size its text and margins ask for, so that a layout with room to spare
  // does not stretch it.
  chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return chip;
}

// Lays out the icon tile on the left and a column of title, body and optional key chip on the
// right.
QWidget* stepCard(const OnboardingStep& step, QWidget* parent) {
  auto* card = new CardSurface(Radius::lg, parent);
  card->setObjectName(QStringLiteral("stepCard"));
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(int(Spacing::lg), int(Spacing::lg), int(Spacing::lg), int(Spacing::lg));
  row->setSpacing(int(Spacing::md));
  row->addWidget(new SymbolView(step.icon, 18, colorSpec(ColorToken::brand), {{40, 40}, Radius::md, colorSpec(ColorToken::brandTint)}, card),
                 0, Qt::AlignVCenter);

  auto* text = new QVBoxLayout;
  text->setSpacing(2);
  text->addWidget(new TokenLabel(step.title, TypeToken::bodyMedium, colorSpec(ColorToken::textPrimary), 0, card));
  auto* body = new TokenLabel(step.body, TypeToken::micro, colorSpec(ColorToken::textTertiary), 0, card);
  // Long text grows the card downwards instead of forcing the panel wider.
  body->setWordWrap(true);
  text->addWidget(body);
  // Under the text rather than beside it: a key name such as "Right
  // Control" leaves the narrow column no room beside the card's texts.
  if (step.keyChip) {
    text->addSpacing(int(Spacing::xxs));
    text->addWidget(keyChip(*step.keyChip, card), 0, Qt::AlignLeft);
  }
  // The stretch gives the text all the width the icon leaves.
  row->addLayout(text, 1);
  return card;
}

}  // namespace

OnboardingStepsPanel::OnboardingStepsPanel(const QString& title, const QString& subtitle,
                                           std::vector<OnboardingStep> steps, const QString& footer,
                                           QWidget* parent)
    : OnboardingBackgroundImage(parent), steps_(std::move(steps)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(int(Spacing::xxl), int(Spacing::contentTop), int(Spacing::xxl), int(Spacing::xxl));
  column->setSpacing(0);

  auto* header = new QVBoxLayout;
  header->setSpacing(int(Spacing::xxs));
  auto* heading = new TokenLabel(title, TypeToken::title, colorSpec(ColorToken::textPrimary), -0.5, this);
  heading->setWordWrap(true);
  header->addWidget(heading);
  auto* sub = new TokenLabel(subtitle, TypeToken::caption, colorSpec(ColorToken::textSecondary), 0, this);
  sub->setWordWrap(true);
  header->addWidget(sub);
  column->addLayout(header);
  column->addSpacing(int(Spacing::xxl));

  auto* list = new QVBoxLayout;
  list->setSpacing(int(Spacing::md));
  // Must read the member: the parameter of nearly the same name was moved from in the initialiser
  // list and is empty by now, so looping over it would add no cards.
  for (const OnboardingStep& step : steps_) list->addWidget(stepCard(step, this));
  column->addLayout(list);

  // Takes up the spare height, which keeps the footer at the bottom however few cards there are.
  column->addStretch(1);

  auto* foot = new QHBoxLayout;
  foot->setSpacing(int(Spacing::sm));
  foot->addWidget(new SymbolView("lock.fill", 11, colorSpec(ColorToken::textTertiary), this), 0, Qt::AlignVCenter);
  auto* note = new TokenLabel(footer, TypeToken::micro, colorSpec(ColorToken::textTertiary), 0, this);
  note->setObjectName(QStringLiteral("stepsFooter"));
  note->setWordWrap(true);
  foot->addWidget(note, 1);
  column->addLayout(foot);
}
