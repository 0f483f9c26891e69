/*
 * Builds and paints a banner: an icon tile, a text column with an optional code chip, and a row of
 * optional buttons. The severity picks three colours; the accent goes to the tile and chip when
 * they are built, while the background and border are looked up again at each paint. Callbacks are
 * moved out of Content into the widgets that run them, and an empty one leaves its button out or
 * makes the chip plain text. Theme changes only ask for a repaint, as colours are resolved from
 * their specs while painting.
 */
#include "ui/kit/banner.h"

#include "ui/kit/controls.h"
#include "ui/kit/focus_ring.h"
#include "ui/kit/painting.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

// Maps a severity to its accent, background and border. The return after the switch gives a value
// outside the listed cases the info colours.
BannerColors bannerColors(ZovedBannerSeverity severity) {
  using C = ColorToken;
  const auto colors = [](C accent, C background, C border) {
    return BannerColors{colorSpec(accent), colorSpec(background), colorSpec(border)};
  };
  switch (severity) {
    case ZovedBannerSeverity::success:
      return colors(C::semanticSuccess, C::semanticSuccessBackgroundSoft, C::semanticSuccessBorderSoft);
    case ZovedBannerSeverity::warning:
      return colors(C::semanticWarning, C::semanticWarningBackgroundSoft, C::semanticWarningBorderSoft);
    case ZovedBannerSeverity::error:
      return colors(C::semanticError, C::semanticErrorBackgroundSoft, C::semanticErrorBorderSoft);
    case ZovedBannerSeverity::info:
      return colors(C::semanticInfo, C::semanticInfoBackgroundSoft, C::semanticInfoBorderSoft);
    case ZovedBannerSeverity::promo:
      return colors(C::brandText, C::semanticLimitedTimeBackground, C::semanticLimitedTimeBorder);
  }
  return colors(C::semanticInfo, C::semanticInfoBackgroundSoft, C::semanticInfoBorderSoft);
}

// The chip has two modes, fixed here by `action`: with one it is clickable as a whole, without one
// its text can be selected and copied.
ZovedBannerCodeChip::ZovedBannerCodeChip(const QString& text, std::optional<SymbolName> icon, ColorSpec accent,
                                         std::function<void()> action, QWidget* parent)
    : QWidget(parent), accent_(accent), action_(std::move(action)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(Spacing::md, Spacing::xxs, Spacing::md, Spacing::xxs);
  layout->setSpacing(Spacing::sm);
  text_ = new TokenLabel(text, TypeToken::codeChip, colorSpec(ColorToken::textPrimary), 1, this);
  layout->addWidget(text_, 0, Qt::AlignVCenter);
  if (icon) {
    icon_ = new SymbolView(*icon, 11, accent_, this);
    layout->addWidget(icon_, 0, Qt::AlignVCenter);
  }
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  if (action_) {
    makeClickable(this, [this] { action_(); });
    setAccessibleName(text);
    // Clicks on the text reach the chip.
    text_->setAttribute(Qt::WA_TransparentForMouseEvents);
  } else {
    // Selection needs the label to receive the mouse itself, the opposite of the clickable case.
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  }
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void ZovedBannerCodeChip::setIcon(SymbolName icon) {
  // A chip built without an icon has no view to change, so the call does nothing; it does not add
  // one.
  if (icon_) icon_->setSymbol(icon);
}

void ZovedBannerCodeChip::paintEvent(QPaintEvent*) {
  const Theme& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  Painting::fillSquircle(painter, rect(), Radius::md, theme.color(accent_.at(fillOpacity())));
  Painting::strokeInside(painter, rect(), Radius::md, theme.color(accent_.at(0.45)), 1);
  FocusRing::paint(painter, this, rect(), Radius::md);
}

void ZovedBannerCodeChip::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  // Without an action the chip never enters the hover state, so it gives no hint that it could be
  // clicked.
  if (!action_) return;
  hovering_ = true;
  update();
}

void ZovedBannerCodeChip::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (!hovering_) return;
  hovering_ = false;
  update();
}

void ZovedBannerCodeChip::mousePressEvent(QMouseEvent* event) {
  if (!action_) return QWidget::mousePressEvent(event);
  // Remembers whether the press began with the left button; the release handler needs it to
  // recognise a full click.
  pressed_ = event->button() == Qt::LeftButton;
}

void ZovedBannerCodeChip::mouseReleaseEvent(QMouseEvent* event) {
  if (!action_) return QWidget::mouseReleaseEvent(event);
  // Fires when a left press is followed by a left release inside the chip; dragging out before
  // letting go cancels it. The exchange clears pressed_ on any release, so if the right button is
  // let go first, the later left release does nothing.
  if (std::exchange(pressed_, false) && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    action_();
}

ZovedBannerOutlineButton::ZovedBannerOutlineButton(const QString& label, std::function<void()> action,
                                                   QWidget* parent)
    : OutlinedTextButton(label, TypeToken::bannerAction, QSizeF(Spacing::md, Spacing::xxs), parent) {
  // `action` must not be empty, since calling an empty std::function throws. ZovedBanner checks
  // this before it makes a button.
  connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

// `content` is taken by value so that its callbacks can be moved out. Each one has to be tested
// before its move, because a moved-from std::function can't be relied on to tell whether it was
// set.
ZovedBanner::ZovedBanner(Content content, QWidget* parent) : QWidget(parent), severity_(content.severity) {
  const BannerColors colors = bannerColors(severity_);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(Spacing::lg, Spacing::md, Spacing::lg, Spacing::md);
  row->setSpacing(Spacing::md);

  iconTile_ = new SymbolView(content.icon, 14, colors.accent, {{30, 30}, Radius::md, colors.accent.at(0.18)}, this);
  row->addWidget(iconTile_, 0, Qt::AlignVCenter);

  auto* column = new QVBoxLayout();
  column->setSpacing(Spacing::xxs);
  if (content.title) {
    title_ = new TokenLabel(*content.title, TypeToken::bodyMedium, colorSpec(ColorToken::textPrimary), 0, this);
    title_->setWordWrap(true);
    column->addWidget(title_);
  }
  message_ = new TokenLabel(content.message, TypeToken::caption, colorSpec(ColorToken::textSecondary), 0, this);
  message_->setWordWrap(true);
  column->addWidget(message_);
  if (content.highlight) {
    // An empty onHighlightTap is fine here and gives the chip with selectable text.
    chip_ = new ZovedBannerCodeChip(*content.highlight, content.highlightIcon, colors.accent,
                                    std::move(content.onHighlightTap), this);
    column->addSpacing(Spacing::sm);
    column->addWidget(chip_, 0, Qt::AlignLeft);
  }
  // Stretch 1 gives the text the spare width, which keeps the buttons at the far end of the row.
  row->addLayout(column, 1);

  // Secondary, primary, then the close button: each only when complete.
  auto* actions = new QHBoxLayout();
  actions->setSpacing(Spacing::sm);
  // A title without an action, or an action without a title, makes no button, and the pointer is
  // skipped by actionRow().
  if (content.secondaryTitle && content.secondaryAction) {
    secondary_ = new ZovedBannerOutlineButton(*content.secondaryTitle, std::move(content.secondaryAction), this);
    actions->addWidget(secondary_, 0, Qt::AlignVCenter);
  }
  if (content.primaryTitle && content.primaryAction) {
    primary_ = new ZovedBannerOutlineButton(*content.primaryTitle, std::move(content.primaryAction), this);
    actions->addWidget(primary_, 0, Qt::AlignVCenter);
  }
  if (content.onDismiss) {
    close_ = new SymbolButton("xmark.circle.fill", 16, colorSpec(ColorToken::textTertiary), this);
    close_->setToolTip(tr("Dismiss"));
    close_->setAccessibleName(tr("Dismiss"));
    connect(close_, &QAbstractButton::clicked, this, [action = std::move(content.onDismiss)] { action(); });
    actions->addWidget(close_, 0, Qt::AlignVCenter);
  }
  row->addLayout(actions);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

// Lists the buttons that exist in the order they are laid out. A banner with a primary action and
// a dismiss callback gives two entries, primary then close.
std::vector<QAbstractButton*> ZovedBanner::actionRow() const {
  std::vector<QAbstractButton*> buttons;
  for (QAbstractButton* button : {secondary_, primary_, close_}) {
    if (button) buttons.push_back(button);
  }
  return buttons;
}

void ZovedBanner::paintEvent(QPaintEvent*) {
  const Theme& theme = Theme::shared();
  const BannerColors colors = bannerColors(severity_);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  Painting::fillSquircle(painter, rect(), Radius::lg, theme.color(colors.background));
  Painting::strokeInside(painter, rect(), Radius::lg, theme.color(colors.border));
}
