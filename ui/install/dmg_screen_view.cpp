#include "ui/install/dmg_screen_view.h"

#include "platform/base/bundle.h"
#include "ui/kit/focus_ring.h"
#include "ui/kit/labels.h"
#include "ui/kit/painting.h"
#include "ui/kit/symbols.h"
#include "ui/kit/theme.h"
#include "ui/onboarding/onboarding_layout.h"

#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

constexpr qreal dmgPrimaryMaxWidth = 260;

const QString& dmgOtherRunning() {
  static const QString reason = QStringLiteral("other_running");
  return reason;
}

// The application's picture: its logo mark, else an icon among the resources.
std::optional<QPixmap> dmgBundleIcon() {
  if (std::optional<QImage> mark = OnboardingLayout::loadLogoMark()) return QPixmap::fromImage(*mark);
  for (const QString& ext : {QStringLiteral("png"), QStringLiteral("svg")}) {
    if (std::optional<QString> path = Bundle::main().pathForResource(QStringLiteral("icon"), ext)) {
      QImageReader reader(*path);
      reader.setScaledSize(QSize(256, 256));
      const QImage image = reader.read();
      if (!image.isNull()) return QPixmap::fromImage(image);
    }
  }
  return std::nullopt;
}

TokenLabel* dmgLabel(const QString& text, TypeToken type, ColorToken color, Qt::Alignment alignment, QWidget* parent) {
  auto* label = new TokenLabel(text, type, colorSpec(color), 0, parent);
  label->setWordWrap(true);
  label->setAlignment(alignment);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  return label;
}

}  // namespace

// --- DMGSecondaryButton -------------------------------------------------------

DMGSecondaryButton::DMGSecondaryButton(const QString& title, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent) {
  setText(title);
  setAccessibleName(title);
  setFont(Theme::shared().font(TypeToken::button));
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  PointerButtonStyle::apply(this);
  connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

QSize DMGSecondaryButton::sizeHint() const {
  const QFontMetricsF metrics(font());
  return QSizeF(metrics.horizontalAdvance(text()) + 2 * Spacing::lg + 1, metrics.height() + 2 * Spacing::sm).toSize();
}

void DMGSecondaryButton::paintEvent(QPaintEvent*) {
  const Theme& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A disabled row fades as the desktop's own disabled controls do.
  painter.setOpacity(PointerButtonStyle::labelOpacity(this) * (isEnabled() ? 1.0 : 0.45));
  Painting::fillSquircle(painter, rect(), Radius::md, theme.color(ColorToken::surfaceRaised));
  painter.setPen(theme.color(ColorToken::textPrimary));
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignCenter, text());
  FocusRing::paint(painter, this, rect(), Radius::md);
}

// --- DMGMoveHint --------------------------------------------------------------

DMGMoveHint::DMGMoveHint(const QString& destination, QWidget* parent) : QWidget(parent), appIcon_(dmgBundleIcon()) {
  setAccessibleName(QStringLiteral("Move Zoved into ") + destination);
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

QSize DMGMoveHint::sizeHint() const {
  return QSizeF(2 * iconSide + arrowSide + 2 * Spacing::lg, iconSide).toSize();
}

void DMGMoveHint::paintEvent(QPaintEvent*) {
  const Theme& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const qreal x0 = (width() - sizeHint().width()) / 2.0;
  const qreal top = (height() - iconSide) / 2.0;
  const QRectF app(x0, top, iconSide, iconSide);
  if (appIcon_) {
    painter.save();
    painter.setClipPath(Painting::squircle(app, Radius::lg + 2));
    painter.drawPixmap(app, *appIcon_, QRectF(appIcon_->rect()));
    painter.restore();
  } else {
    Symbols::paint(painter, app, "app.fill", theme.color(ColorToken::textSecondary));
  }
  const QRectF arrow(app.right() + Spacing::lg, (height() - arrowSide) / 2.0, arrowSide, arrowSide);
  Symbols::paint(painter, arrow, "arrow.right", theme.color(ColorToken::textTertiary));
  const QRectF folder(arrow.right() + Spacing::lg, top, iconSide, iconSide);
  Symbols::paint(painter, folder, "folder.fill", theme.color(ColorToken::semanticInfo));
}

// --- DMGScreenView ------------------------------------------------------------

DMGScreenView::DMGScreenView(std::shared_ptr<DMGScreenModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  setFixedWidth(screenWidth);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(Spacing::xxxxl, Spacing::xxxxl, Spacing::xxxxl, Spacing::xxxxl);
  root->setSpacing(Spacing::xl);

  hint_ = new DMGMoveHint(model_->destination(), this);
  root->addWidget(hint_, 0, Qt::AlignHCenter);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(Spacing::sm);
  title_ = dmgLabel(model_->title(), TypeToken::title, ColorToken::textPrimary, Qt::AlignHCenter, this);
  body_ = dmgLabel(model_->body(), TypeToken::body, ColorToken::textSecondary, Qt::AlignHCenter, this);
  texts->addWidget(title_);
  texts->addWidget(body_);
  root->addLayout(texts);

  phaseArea_ = new QWidget(this);
  phaseLayout_ = new QVBoxLayout(phaseArea_);
  phaseLayout_->setContentsMargins(0, 0, 0, 0);
  phaseLayout_->setSpacing(Spacing::md);
  root->addWidget(phaseArea_);

  notNow_ = new PointerTextButton(QStringLiteral("Not now"), TypeToken::micro, colorSpec(ColorToken::textTertiary),
                                  QSizeF(Spacing::sm, Spacing::xxs), this);
  notNow_->setObjectName(QStringLiteral("dmgNotNow"));
  notNow_->setAccessibleName(QStringLiteral("Not now"));
  notNow_->setFocusPolicy(Qt::StrongFocus);
  connect(notNow_, &QAbstractButton::clicked, this, [this] {
    const DMGScreenModel::Phase::Kind kind = model_->phase().kind;
    if (!model_->allowsSkip()) return;
    if (kind == DMGScreenModel::Phase::Kind::offer || kind == DMGScreenModel::Phase::Kind::manual) {
      model_->setPhase(DMGScreenModel::Phase::skipConfirm());
    }
  });
  root->addWidget(notNow_, 0, Qt::AlignHCenter);

  connect(model_.get(), &DMGScreenModel::phaseChanged, this, [this] {
    rebuildPhase();
    updateNotNow();
  });
  connect(model_.get(), &DMGScreenModel::allowsSkipChanged, this, &DMGScreenView::updateNotNow);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  rebuildPhase();
  updateNotNow();
}

DMGScreenView::~DMGScreenView() = default;

QWidget* DMGScreenView::buttonRow(const QList<QAbstractButton*>& buttons) {
  auto* row = new QWidget(phaseArea_);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(Spacing::md);
  layout->addStretch(1);
  for (QAbstractButton* b : buttons) {
    b->setParent(row);
    layout->addWidget(b, 0, Qt::AlignVCenter);
  }
  layout->addStretch(1);
  return row;
}

void DMGScreenView::rebuildPhase() {
  // The phase's part is made anew; the focus goes to its first control so
  // the keyboard is never left on a widget that went away.
  while (QLayoutItem* item = phaseLayout_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Out of the screen at once; deleted later, since the button pressed
      // may be among them.
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
  primary_ = nullptr;
  const DMGScreenModel::Phase phase = model_->phase();
  const std::shared_ptr<DMGScreenModel> model = model_;
  auto secondary = [this, model](const QString& title, std::function<void()> DMGScreenModel::* action) {
    return new DMGSecondaryButton(title, [model, action] { if ((*model).*action) ((*model).*action)(); }, phaseArea_);
  };

  using Kind = DMGScreenModel::Phase::Kind;
  if (phase.kind == Kind::offer || phase.kind == Kind::moving) {
    const bool moving = phase.kind == Kind::moving;
    primary_ = new OnboardingPrimaryButton(QStringLiteral("Move for me"), true, moving, dmgPrimaryMaxWidth,
                                           [model] { model->onMove(); }, phaseArea_);
    primary_->setAccessibleName(QStringLiteral("Move for me"));
    phaseLayout_->addWidget(primary_, 0, Qt::AlignHCenter);
    QList<QAbstractButton*> row;
    if (model_->helpURL()) row << secondary(QStringLiteral("Show me how"), &DMGScreenModel::onHelp);
    row << secondary(QStringLiteral("Quit"), &DMGScreenModel::onQuit);
    QWidget* rowWidget = buttonRow(row);
    rowWidget->setEnabled(!moving);
    phaseLayout_->addWidget(rowWidget);
  } else if (phase.kind == Kind::manual) {
    auto* steps = new QWidget(phaseArea_);
    auto* stepsLayout = new QVBoxLayout(steps);
    stepsLayout->setContentsMargins(0, 0, 0, 0);
    stepsLayout->setSpacing(Spacing::sm);
    stepsLayout->addWidget(dmgLabel(DMGScreenModel::manualIntroduction(phase.reason), TypeToken::bodyMedium,
                                    ColorToken::textPrimary, Qt::AlignLeft, steps));
    const QStringList texts = model_->manualSteps();
    for (int i = 0; i < texts.size(); ++i) {
      stepsLayout->addWidget(dmgLabel(QStringLiteral("%1. %2").arg(i + 1).arg(texts[i]), TypeToken::body,
                                      ColorToken::textSecondary, Qt::AlignLeft, steps));
    }
    phaseLayout_->addWidget(steps);
    phaseLayout_->addSpacing(Spacing::sm);

    primary_ = new OnboardingPrimaryButton(QStringLiteral("Open both folders"), true, false, dmgPrimaryMaxWidth,
                                           [model] { model->onOpenApplications(); }, phaseArea_);
    primary_->setAccessibleName(QStringLiteral("Open both folders"));
    phaseLayout_->addWidget(primary_, 0, Qt::AlignHCenter);
    QList<QAbstractButton*> row;
    if (phase.reason == dmgOtherRunning()) row << secondary(QStringLiteral("Try again"), &DMGScreenModel::onMove);
    if (model_->helpURL()) row << secondary(QStringLiteral("Show me how"), &DMGScreenModel::onHelp);
    row << secondary(QStringLiteral("Quit"), &DMGScreenModel::onQuit);
    phaseLayout_->addWidget(buttonRow(row));
  } else {
    phaseLayout_->addWidget(dmgLabel(model_->skipWarning(), TypeToken::bodyMedium, ColorToken::semanticWarning,
                                     Qt::AlignHCenter, phaseArea_));
    auto* back = new DMGSecondaryButton(QStringLiteral("Back"), [model] { model->setPhase(DMGScreenModel::Phase::offer()); },
                                        phaseArea_);
    QList<QAbstractButton*> row{back, secondary(QStringLiteral("Continue"), &DMGScreenModel::onSkipConfirmed)};
    phaseLayout_->addWidget(buttonRow(row));
  }

  // Parts added to a shown screen show now, not on the next turn of the loop.
  if (isVisible()) {
    for (QWidget* w : phaseArea_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) w->show();
  }
  // Keep the keyboard inside the screen: the new part's first enabled button.
  if (isVisible()) {
    for (QAbstractButton* b : phaseArea_->findChildren<QAbstractButton*>()) {
      if (b->isEnabled() && !b->isHidden()) {
        b->setFocus(Qt::OtherFocusReason);
        break;
      }
    }
  }
  updateGeometry();
  if (QWidget* top = window(); top && top != this) top->adjustSize();
}

void DMGScreenView::updateNotNow() {
  const DMGScreenModel::Phase::Kind kind = model_->phase().kind;
  const bool shown = model_->allowsSkip() &&
                     (kind == DMGScreenModel::Phase::Kind::offer || kind == DMGScreenModel::Phase::Kind::manual);
  notNow_->setVisible(shown);
  if (QWidget* top = window(); top && top != this) top->adjustSize();
}

QAbstractButton* DMGScreenView::defaultButton() const {
  return model_->phase().kind == DMGScreenModel::Phase::Kind::skipConfirm ? nullptr : primary_.data();
}

QAbstractButton* DMGScreenView::button(const QString& title) const {
  for (QAbstractButton* b : findChildren<QAbstractButton*>()) {
    if (b->text() == title && !b->isHidden() && b->isVisibleTo(const_cast<DMGScreenView*>(this))) return b;
  }
  return nullptr;
}

QStringList DMGScreenView::visibleButtonTitles() const {
  QStringList out;
  for (QAbstractButton* b : phaseArea_->findChildren<QAbstractButton*>()) {
    if (b->isVisibleTo(const_cast<DMGScreenView*>(this)) && !b->parentWidget()->isHidden()) out << b->text();
  }
  if (notNow_->isVisibleTo(const_cast<DMGScreenView*>(this))) out << notNow_->text();
  return out;
}

QStringList DMGScreenView::phaseTexts() const {
  QStringList out;
  for (TokenLabel* label : phaseArea_->findChildren<TokenLabel*>()) {
    if (!label->isHidden()) out << label->text();
  }
  return out;
}

int DMGScreenView::heightForWidth(int) const { return layout()->totalHeightForWidth(screenWidth); }

QSize DMGScreenView::sizeHint() const { return {screenWidth, heightForWidth(screenWidth)}; }

void DMGScreenView::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), Theme::shared().color(ColorToken::contentBackground));
}

void DMGScreenView::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      !(event->modifiers() & ~Qt::KeypadModifier)) {
    if (QAbstractButton* b = defaultButton(); b && b->isEnabled()) b->click();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}
