/*
 * Builds the screen where the user picks on-device or cloud dictation, and the cards and badges it
 * is made of. The view holds the choice in `selectedIsCloud_` and `formattingOn_`. A card does not
 * select itself: its click runs `onTap`, which leads to `selectEngine`, and `applySelection` then
 * copies both fields to the cards, the switch, the slot and the button. The switch writes
 * `formattingOn_` back directly, and "Continue" runs `confirm`, which reports the pair and
 * completes the view model. The constructor must query the hardware before it builds the panel,
 * and build the panel before it applies the selection.
 */
#include "ui/onboarding/onboarding_engine_view.h"

#include "core/remote_config.h"
#include "recognition/model_manager.h"
#include "ui/kit/controls.h"
#include "ui/kit/focus_ring.h"
#include "ui/kit/labels.h"
#include "ui/kit/painting.h"
#include "ui/kit/theme.h"
#include "ui/onboarding/onboarding_layout.h"
#include "ui/onboarding/onboarding_progress_bar.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QtMath>
#include <QVBoxLayout>

namespace {

// Serves both as the width of the content column and as the width its wrapped texts are measured
// at, so the two cannot drift apart.
constexpr int kContentWidth = 360;
constexpr int kEngineProgressBarWidth = 200;
constexpr qreal kEngineIconTile = 34;
constexpr qreal kEngineIconSide = 15;
constexpr qreal kMarkSide = 16;
constexpr qreal kBadgeTracking = 0.4;
constexpr qreal kBadgePaddingV = 2;
constexpr qreal kDisabledOpacity = 0.6;

// Text of the grey badges and pills: the kit has no token of its own for it.
constexpr ColorToken kNeutralBadgeText = ColorToken::textSecondary;

// Both layers of the slot show this one title, so a change of engine alters the description, the
// badge and the switch but not the heading.
const QString kFormattingTitle = QStringLiteral("AI text formatting");

// Installs the layout on `parent` and clears the margins the style would add, so the gaps come
// from the spacing passed in alone.
QVBoxLayout* column(QWidget* parent, qreal spacing) {
  auto* layout = new QVBoxLayout(parent);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(int(spacing));
  return layout;
}

// The row has no parent yet: the caller has to add it to another layout or set it on a widget,
// which then owns it.
QHBoxLayout* row(qreal spacing) {
  auto* layout = new QHBoxLayout;
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(int(spacing));
  return layout;
}

// Top alignment keeps the first line close under the title when the layout gives the label more
// height than its text fills.
LearnMoreLabel* wrappingText(const QString& text, const std::optional<QUrl>& url, QWidget* parent) {
  auto* label = new LearnMoreLabel(text, url, TypeToken::micro, colorSpec(ColorToken::textTertiary), parent);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

// A column of fixed width whose height is what its wrapping texts need at
// that width, so the centring stack gives it no spare height to spread.
class FixedWidthColumn : public QWidget {
 public:
  // The fixed width pins minimum and maximum alike, so the real width matches the `width_` that
  // the size hint measures with.
  FixedWidthColumn(int width, QWidget* parent) : QWidget(parent), width_(width) { setFixedWidth(width); }

  // Wrapped labels make the height depend on the width, and a plain layout hint may assume another
  // width than the real one. So the layout is asked for its height at exactly `width_`. Without a
  // layout the height is 0, and without wrapping content the ordinary hint will do.
  QSize sizeHint() const override {
    QLayout* stack = layout();
    if (stack == nullptr) return {width_, 0};
    return {width_, stack->hasHeightForWidth() ? stack->totalHeightForWidth(width_) : stack->sizeHint().height()};
  }
  // With the minimum equal to the hint, a short window cannot squeeze the column until its texts
  // are cut off.
  QSize minimumSizeHint() const override { return sizeHint(); }
  // Its width never varies, so the hint above is its height.
  bool hasHeightForWidth() const override { return false; }

 private:
  int width_;
};

// The frame of the formatting slot: a card that stays invisible until an
// engine is selected, so the layout does not jump when it appears.
class SlotFrame : public QWidget {
 public:
  // Colours are looked up while painting, so a repaint is enough to follow a change of appearance.
  explicit SlotFrame(QWidget* parent = nullptr) : QWidget(parent) {
    connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  }

  // Switches only the painting of the card. Margins and size stay as they are, so nothing around
  // the frame moves.
  void setOpaque(bool opaque) {
    if (opaque_ == opaque) return;
    opaque_ = opaque;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!opaque_) return;
    const Theme& theme = Theme::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    Painting::fillSquircle(painter, bounds, Radius::md, theme.color(ColorToken::cardBackground));
    Painting::strokeInside(painter, bounds, Radius::md, theme.color(ColorToken::border), 0.5);
  }

 private:
  bool opaque_ = false;
};

// A title with an optional "Recommended" badge over a wrapping description
// with its "Learn more" link.
QWidget* formattingLabel(const QString& subtitle, bool recommended, const QUrl& link, LearnMoreLabel** text,
                         QWidget* parent) {
  // The description label goes back to the caller through `text`, which is written without a check
  // and so must not be null. `label` owns the widgets made here.
  auto* label = new QWidget(parent);
  auto* stack = column(label, Spacing::xxs);
  auto* titleRow = row(Spacing::sm);
  titleRow->addWidget(new TokenLabel(kFormattingTitle, TypeToken::bodyMedium, colorSpec(ColorToken::textPrimary), 0,
                                     label));
  if (recommended) {
    titleRow->addWidget(new OnboardingCapsuleBadge(QStringLiteral("Recommended"), TypeToken::badgeLabel,
                                                   ColorToken::brand, ColorToken::brandTint, label));
  }
  // The stretch takes up the spare width, so the badge stays next to the title.
  titleRow->addStretch();
  stack->addLayout(titleRow);
  *text = wrappingText(subtitle, link, label);
  stack->addWidget(*text);
  return label;
}

}  // namespace

OnboardingCapsuleBadge::OnboardingCapsuleBadge(const QString& text, TypeToken type, ColorToken foreground,
                                               ColorToken background, QWidget* parent)
    : QWidget(parent), text_(text), foreground_(foreground), background_(background) {
  // The tracking is stored in the widget's own font because `sizeHint` and `paintEvent` both read
  // `font()`. Setting it in just one of them would make the measured width differ from the drawn
  // one.
  QFont font = Theme::shared().font(type);
  font.setLetterSpacing(QFont::AbsoluteSpacing, kBadgeTracking);
  setFont(font);
  // Fixed in both directions, so a layout with room to spare does not stretch the capsule.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

// Rounds up so that a fraction of a pixel does not clip the text: a font height of 12.3 plus 2
// above and 2 below is 16.3 and becomes 17.
QSize OnboardingCapsuleBadge::sizeHint() const {
  const QFontMetricsF metrics(font());
  return {qCeil(metrics.horizontalAdvance(text_) + 2 * Spacing::sm), qCeil(metrics.height() + 2 * kBadgePaddingV)};
}

void OnboardingCapsuleBadge::paintEvent(QPaintEvent*) {
  const Theme& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds = rect();
  // A radius of half the height rounds the short ends completely, whatever the font size.
  Painting::fillSquircle(painter, bounds, bounds.height() / 2, theme.color(background_));
  painter.setPen(theme.color(foreground_));
  painter.setFont(font());
  painter.drawText(bounds, Qt::AlignCenter, text_);
}

// `content` is moved into `content_` first, so everything below must read the member and not the
// parameter.
OnboardingEngineCard::OnboardingEngineCard(Content content, QWidget* parent)
    : QWidget(parent), content_(std::move(content)) {
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(int(Spacing::md), int(Spacing::md), int(Spacing::md), int(Spacing::md));
  stack->setSpacing(int(Spacing::sm));

  auto* main = row(Spacing::md);
  main->setAlignment(Qt::AlignTop);
  main->addWidget(new SymbolView(content_.icon, kEngineIconSide, colorSpec(ColorToken::brand),
                                 SymbolView::Tile{{kEngineIconTile, kEngineIconTile}, Radius::md, colorSpec(ColorToken::brandTint)},
                                 this),
                  0, Qt::AlignTop);

  auto* text = new QVBoxLayout;
  text->setContentsMargins(0, 0, 0, 0);
  text->setSpacing(int(Spacing::xxs));
  auto* titleRow = row(Spacing::sm);
  titleRow->addWidget(
      new TokenLabel(content_.title, TypeToken::bodyMedium, colorSpec(ColorToken::textPrimary), 0, this));
  // Being disabled wins over being recommended: a card with both flags shows "Not available"
  // alone. With neither flag `badge_` stays null, which `badgeText` reports as no badge.
  if (content_.disabled) {
    badge_ = new OnboardingCapsuleBadge(QStringLiteral("Not available"), TypeToken::badgeLabel,
                                        kNeutralBadgeText, ColorToken::controlDisabledFill, this);
  } else if (content_.recommended) {
    badge_ = new OnboardingCapsuleBadge(QStringLiteral("Recommended for this computer"), TypeToken::badgeLabel,
                                        ColorToken::brand, ColorToken::brandTint, this);
  }
  if (badge_ != nullptr) titleRow->addWidget(badge_);
  titleRow->addStretch();
  text->addLayout(titleRow);
  subtitle_ = wrappingText(content_.subtitle, content_.learnMoreUrl, this);
  text->addWidget(subtitle_);
  // The stretch factor hands the spare width to the text, which pushes the selection mark to the
  // right edge.
  main->addLayout(text, 1);

  // Two marks share one place: one of them is hidden at a time, and a hidden widget takes no room
  // in a layout. On a disabled card both pointers stay null, which `setSelected` tests before it
  // touches them.
  if (!content_.disabled) {
    mark_ = new SymbolView("circle", kMarkSide, colorSpec(ColorToken::textTertiary), this);
    checkedMark_ = new SymbolView("checkmark.circle.fill", kMarkSide, colorSpec(ColorToken::brand), this);
    checkedMark_->hide();
    main->addWidget(mark_, 0, Qt::AlignTop);
    main->addWidget(checkedMark_, 0, Qt::AlignTop);
  }
  stack->addLayout(main);

  // The pills get a container of their own, so `pillTexts` can collect them without picking up the
  // title's badge, which has the same type.
  pills_ = new QWidget(this);
  auto* pillRow = row(Spacing::sm);
  pills_->setLayout(pillRow);
  for (const QString& pill : content_.pills) {
    pillRow->addWidget(new OnboardingCapsuleBadge(pill, TypeToken::statLabel, kNeutralBadgeText,
                                                  ColorToken::controlDisabledFill, pills_));
  }
  pillRow->addStretch();
  stack->addWidget(pills_);

  // The whole card takes the click: its pieces let the pointer through,
  // except the description, whose "Learn more" link keeps its own clicks.
  for (QWidget* child : findChildren<QWidget*>()) {
    // The search covers the widgets that exist at this point, so a new piece of the card has to be
    // created above the loop or it will catch clicks itself.
    if (child != subtitle_) child->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  // With a link the description must receive the mouse, so the filter watches it and turns clicks
  // beside the link into taps. Without a link it lets the pointer through like the rest.
  if (content_.learnMoreUrl) {
    subtitle_->installEventFilter(this);
    connect(subtitle_, &QLabel::linkActivated, this, [this] { linkActivated_ = true; });
  } else {
    subtitle_->setAttribute(Qt::WA_TransparentForMouseEvents);
  }

  if (content_.disabled) {
    // The effect sits on the card and so fades its children along with its background. The card
    // takes ownership of it.
    auto* fade = new QGraphicsOpacityEffect(this);
    fade->setOpacity(kDisabledOpacity);
    setGraphicsEffect(fade);
  } else {
    // Space and Return choose the engine as a click does.
    makeClickable(this, [this] {
      // `onTap` is read at the moment of activation because the owner assigns it after the card is
      // built; until then it is empty.
      if (onTap) onTap();
    });
    // `setSelected` returns early when nothing changes, so the initial unselected state has to be
    // set here.
    setClickableChoice(this, selected_);
  }
  setAccessibleName(content_.title);
  setAccessibleDescription(content_.subtitle);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

// Shows a state and reports nothing: `onTap` is not called, so `applySelection` can set both cards
// without starting another selection.
void OnboardingEngineCard::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  if (!content_.disabled) setClickableChoice(this, selected);
  if (mark_ != nullptr) {
    mark_->setVisible(!selected);
    checkedMark_->setVisible(selected);
  }
  update();
}

std::optional<QString> OnboardingEngineCard::badgeText() const {
  if (badge_ == nullptr) return std::nullopt;
  return badge_->text();
}

QStringList OnboardingEngineCard::pillTexts() const {
  QStringList texts;
  // The search is limited to direct children of `pills_`, where the constructor puts one badge for
  // each entry of `content_.pills`.
  for (auto* pill : pills_->findChildren<OnboardingCapsuleBadge*>(Qt::FindDirectChildrenOnly)) texts << pill->text();
  return texts;
}

void OnboardingEngineCard::paintEvent(QPaintEvent*) {
  const Theme& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds = rect();
  Painting::fillSquircle(painter, bounds, Radius::md, theme.color(ColorToken::cardBackground));
  // Selecting changes the stroke alone, from 0.5 in the border colour to 1.5 in the brand colour.
  // The size hint is untouched, so the other card does not move.
  if (selected_) {
    Painting::strokeInside(painter, bounds, Radius::md, theme.color(ColorToken::brand), 1.5);
  } else {
    Painting::strokeInside(painter, bounds, Radius::md, theme.color(ColorToken::border), 0.5);
  }
  FocusRing::paint(painter, this, bounds, Radius::md);
}

bool OnboardingEngineCard::eventFilter(QObject* watched, QEvent* event) {
  if (watched != subtitle_) return QWidget::eventFilter(watched, event);
  if (event->type() == QEvent::MouseButtonPress) {
    // Notes a left press and returns false further down, so the label still gets the press and can
    // tell whether it began on the link.
    pressed_ = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
  } else if (event->type() == QEvent::MouseButtonRelease) {
    // The label sees the release first; a click that opened the link is
    // not also a tap on the card.
    linkActivated_ = false;
    // Delivers the release by hand, since the filter would otherwise run before the label has
    // acted on it. The cast is needed because `event` is protected in the label's base but public
    // in `QObject`; being virtual, it still reaches the label's own handler. A direct call passes
    // no event filters, so this one is not entered again.
    static_cast<QObject*>(subtitle_)->event(event);
    // If the label emitted `linkActivated` during the call above, the flag is set and the click
    // belongs to the link. A left click on plain text leaves it false and counts as a tap on the
    // card.
    const bool tapped = pressed_ && !linkActivated_ &&
                        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
    // Cleared before `onTap` runs, so a release that also travels up to `mouseReleaseEvent` finds
    // no press and cannot tap twice.
    pressed_ = false;
    if (tapped && !content_.disabled && onTap) onTap();
    // The label has already had this release, so it must not be delivered a second time.
    return true;
  }
  return false;
}

void OnboardingEngineCard::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton;
  // Accepting the press keeps it from the parent widget and makes the matching release come to
  // this card.
  event->accept();
}

void OnboardingEngineCard::mouseReleaseEvent(QMouseEvent* event) {
  // Qt sends the release to the pressed widget even when the pointer has left it, so the position
  // is checked: dragging off the card before letting go cancels the click.
  const bool clicked = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  event->accept();
  if (clicked && !content_.disabled && onTap) onTap();
}

OnboardingEngineView::OnboardingEngineView(std::shared_ptr<OnboardingViewModel> viewModel, bool showsProgressBar,
                                           bool localFormattingDefault, std::optional<QString> subheaderOverride,
                                           QWidget* parent)
    : QWidget(parent),
      viewModel_(std::move(viewModel)),
      showsProgressBar_(showsProgressBar),
      localFormattingDefault_(localFormattingDefault) {
  const QString processorKey = ModelManager::detectHardwareProcessorKey();
  localAvailable_ = ModelManager::localEngineAvailable(processorKey);
  recommendedLocal_ = ModelManager::recommendedEngineIsLocal(processorKey);
  // The recommended engine starts selected, so "Continue" works at once.
  selectedIsCloud_ = !recommendedLocal_;
  // Follows the same rule as `selectEngine`: cloud starts with formatting on, on-device with the
  // default passed in. If cloud is recommended, the value is true even when
  // `localFormattingDefault_` is false.
  formattingOn_ = !recommendedLocal_ || localFormattingDefault_;

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The panels are created without a parent; the two-panel layout adopts both.
  layout->addWidget(new OnboardingTwoPanelLayout(new OnboardingBrandingPanel(), buildRightPanel(subheaderOverride)));
  // Touches the cards, the switch, the slot and the button, so it has to come after
  // `buildRightPanel` has created them.
  applySelection();
}

QWidget* OnboardingEngineView::buildRightPanel(const std::optional<QString>& subheaderOverride) {
  const QUrl link = RemoteConfig::shared().webLink(RemoteConfig::WebLink::cloudFormatting);
  auto* panel = new OnboardingPanelSurface;
  auto* stack = column(panel, 0);
  // This stretch and the equal one below the content centre the column vertically.
  stack->addStretch(1);

  auto* content = new FixedWidthColumn(kContentWidth, panel);
  auto* contentStack = column(content, Spacing::xxl);

  auto* header = new QVBoxLayout;
  header->setContentsMargins(0, 0, 0, 0);
  header->setSpacing(int(Spacing::xxs));
  title_ = new TokenLabel(localAvailable_ ? QStringLiteral("Choose your dictation engine")
                                          : QStringLiteral("Your dictation engine"),
                          TypeToken::title, colorSpec(ColorToken::textPrimary), -0.4, content);
  QFont titleFont = title_->font();
  titleFont.setPixelSize(22);
  title_->setFont(titleFont);
  header->addWidget(title_);
  QString subtitle;
  // When on-device dictation is unavailable this explanation wins, and a `subheaderOverride` from
  // the caller is not used.
  if (!localAvailable_) {
    subtitle = QStringLiteral("This computer can't run on-device models, so Zoved uses Cloud dictation. Same privacy rules.");
  } else {
    subtitle = subheaderOverride.value_or(
        QStringLiteral("Both engines follow the same privacy rules. You can change this anytime in Settings."));
  }
  subtitle_ = new TokenLabel(subtitle, TypeToken::caption, colorSpec(ColorToken::textSecondary), 0, content);
  subtitle_->setWordWrap(true);
  header->addWidget(subtitle_);
  contentStack->addLayout(header);

  auto* cards = new QVBoxLayout;
  cards->setContentsMargins(0, 0, 0, 0);
  cards->setSpacing(int(Spacing::md));
  // `recommended` may be passed along with `disabled`, since the card lets the disabled badge win.
  // There is no link here, so the description lets clicks through to the card.
  onDeviceCard_ = new OnboardingEngineCard(
      {.isCloud = false,
       .icon = "desktopcomputer",
       .title = QStringLiteral("On-device"),
       .subtitle = localAvailable_
                       ? QStringLiteral("Your voice is processed on your computer and never leaves it. Works offline.")
                       : QStringLiteral("This computer doesn't support on-device dictation."),
       .pills = {QStringLiteral("Local"), QStringLiteral("Open source"), QStringLiteral("Works offline")},
       .recommended = recommendedLocal_,
       .disabled = !localAvailable_,
       .learnMoreUrl = std::nullopt},
      content);
  // The recommendation needs `localAvailable_` too: when cloud is the one usable engine there is
  // nothing to compare, and the card carries no badge.
  cloudCard_ = new OnboardingEngineCard(
      {.isCloud = true,
       .icon = "cloud.fill",
       .title = QStringLiteral("Cloud"),
       .subtitle = QStringLiteral("Your voice is processed in the cloud for higher accuracy. It's deleted immediately, "
                                  "never stored, and never used to train AI."),
       .pills = {QStringLiteral("Cloud"), QStringLiteral("Open source"), QStringLiteral("Higher accuracy")},
       .recommended = localAvailable_ && !recommendedLocal_,
       .disabled = false,
       .learnMoreUrl = link},
      content);
  onDeviceCard_->onTap = [this] { selectEngine(false); };
  cloudCard_->onTap = [this] { selectEngine(true); };
  cards->addWidget(onDeviceCard_);
  cards->addWidget(cloudCard_);
  contentStack->addLayout(cards);

  contentStack->addWidget(buildFormattingSlot(link));

  continue_ = new OnboardingPrimaryButton(QStringLiteral("Continue"), selectedIsCloud_.has_value(), false,
                                          std::nullopt, [this] { confirm(); }, content);
  contentStack->addWidget(continue_);

  stack->addWidget(content, 0, Qt::AlignHCenter);
  stack->addStretch(1);
  // The bar is added after the second stretch, so it sits at the bottom and the content is centred
  // in the space above it.
  if (showsProgressBar_) {
    progressBar_ = new OnboardingProgressBar(3, 10, panel);
    progressBar_->setFixedWidth(kEngineProgressBarWidth);
    stack->addWidget(progressBar_, 0, Qt::AlignHCenter);
    stack->addSpacing(int(Spacing::xxl));
  }
  return panel;
}

QWidget* OnboardingEngineView::buildFormattingSlot(const QUrl& link) {
  auto* frame = new SlotFrame;
  auto* frameLayout = new QVBoxLayout(frame);
  frameLayout->setContentsMargins(int(Spacing::md), int(Spacing::md), int(Spacing::md), int(Spacing::md));
  // The frame must stay the direct parent of `slot_`: `applySelection` reaches it through
  // `parentWidget()` and casts it to `SlotFrame` without a check.
  slot_ = new QStackedWidget(frame);
  frameLayout->addWidget(slot_);

  // Both layers stay in the stack, so the slot keeps the taller one's height.
  auto* localLayer = new QWidget;
  auto* localRow = row(Spacing::md);
  localLayer->setLayout(localRow);
  localRow->addWidget(formattingLabel(QStringLiteral("Cleans up your text in the cloud to fix punctuation and "
                                                     "formatting. Deleted immediately, never stored, never used to "
                                                     "train AI."),
                                      true, link, &localFormattingText_, localLayer),
                      1);
  switch_ = new ZovedSwitch(formattingOn_, localLayer);
  localRow->addWidget(switch_, 0, Qt::AlignTop);
  // The value is stored and nothing is refreshed, because no other widget on this screen depends
  // on it.
  connect(switch_, &QAbstractButton::toggled, this, [this](bool on) { formattingOn_ = on; });

  auto* cloudLayer = new QWidget;
  auto* cloudRow = row(0);
  cloudLayer->setLayout(cloudRow);
  cloudRow->addWidget(formattingLabel(QStringLiteral("Included with Cloud dictation. Your text is cleaned up in the "
                                                     "cloud, then deleted immediately. Never stored, never used to "
                                                     "train AI."),
                                      false, link, &cloudFormattingText_, cloudLayer),
                      1);

  // The order fixes the indexes that `applySelection` uses: 0 for on-device, 1 for cloud.
  slot_->addWidget(localLayer);
  slot_->addWidget(cloudLayer);
  return frame;
}

// Example with `localFormattingDefault_` false: moving from cloud to on-device turns formatting
// off. If the user then turns the switch on, another tap on on-device keeps it on, but going to
// cloud and back turns it off again.
void OnboardingEngineView::selectEngine(bool isCloud) {
  if (!isCloud && !localAvailable_) return;
  // A change of engine starts from that engine's default; tapping the
  // selected card again keeps what the user did with the switch.
  if (selectedIsCloud_ != isCloud) formattingOn_ = isCloud || localFormattingDefault_;
  selectedIsCloud_ = isCloud;
  applySelection();
}

void OnboardingEngineView::confirm() {
  // Without a choice nothing is reported and the view model does not move on; the check also
  // guards the dereference below.
  if (!selectedIsCloud_) return;
  // For cloud, the constructor and `selectEngine` both set `formattingOn_` to true, so the owner
  // receives a usable value although that layer has no switch.
  if (onEngineChosen) onEngineChosen(*selectedIsCloud_, formattingOn_);
  if (viewModel_) viewModel_->complete();
}

void OnboardingEngineView::applySelection() {
  // An empty optional equals neither false nor true, so with no choice both cards are unselected.
  // Writing `!selectedIsCloud_` instead would test for emptiness and mean something else.
  onDeviceCard_->setSelected(selectedIsCloud_ == false);
  cloudCard_->setSelected(selectedIsCloud_ == true);
  {
    // Without the blocker `setChecked` would emit `toggled`, and an update made by code would run
    // the handler meant for the user's clicks.
    const QSignalBlocker quiet(switch_);
    switch_->setChecked(formattingOn_);
  }
  // With no choice the on-device layer is current, and the frame below is told not to paint its
  // card.
  slot_->setCurrentIndex(selectedIsCloud_ == true ? 1 : 0);
  static_cast<SlotFrame*>(slot_->parentWidget())->setOpaque(selectedIsCloud_.has_value());
  continue_->setEnabledState(selectedIsCloud_.has_value());
}
