/*
 * Builds the onboarding screen about meeting notes: branding on the left, and on the right a
 * scrolling pitch above a fixed foot. The view's constructor builds the whole widget tree first
 * and then subscribes to three sources of hotkey changes, which meet in refreshHotkey(), where the
 * key chip is swapped when its label differs. The offer bar is a picture painted in full-size
 * units and scaled down, with a live child widget for its pulsing dot. Colours are read from the
 * shared theme while painting, so an appearance change needs just a repaint. Continue leaves the
 * screen through the view model's complete().
 */
#include "ui/onboarding/onboarding_meetings_view.h"

#include "core/notification_names.h"
#include "keyboard/hotkey_settings.h"
#include "keyboard/key_display_name.h"
#include "platform/wayland/compositor_bindings.h"
#include "platform/portal/global_shortcuts_portal.h"
#include "platform/base/clock.h"
#include "ui/keyboard/key_binding_window_presenter.h"
#include "ui/keyboard/sticky_key_settings_view_controller.h"
#include "ui/kit/controls.h"
#include "ui/kit/labels.h"
#include "ui/kit/painting.h"
#include "ui/kit/rows.h"
#include "ui/kit/theme.h"
#include "ui/onboarding/onboarding_layout.h"
#include "ui/onboarding/onboarding_progress_bar.h"

#include <QApplication>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include <cmath>

using namespace std::chrono_literals;

namespace {

// Time between repaints of the pulsing dot; 33 ms works out at about 30 frames a second.
constexpr std::chrono::milliseconds kFrameInterval{33};

// The start block's card: the card colour, rounded, with a hairline.
class StartCard : public QWidget {
 public:
  // Colours are looked up in paintEvent(), so a repaint is enough to follow the appearance.
  // qOverload picks the update() without arguments, as QWidget has several.
  StartCard() { connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Theme& theme = Theme::shared();
    Painting::fillSquircle(painter, QRectF(rect()), Radius::lg, theme.color(ColorToken::cardBackground));
    Painting::strokeInside(painter, QRectF(rect()), Radius::lg, theme.color(ColorToken::border), 0.5);
  }
};

// A hairline across the card.
class Divider : public QWidget {
 public:
  Divider() {
    setFixedHeight(1);
    connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // Half a logical unit is one device pixel on a 2x screen. The rest of the 1-unit height stays
    // unpainted and shows the card beneath.
    painter.fillRect(QRectF(0, 0, width(), 0.5), Theme::shared().color(ColorToken::border));
  }
};

struct Point {
  SymbolName icon;
  QString title;
  QString text;
};

// Shown in this order. An entry's position also picks its icon colours in pointRow(), so
// reordering the texts moves them to other colours.
const Point kPoints[] = {
    {"text.alignleft", QStringLiteral("Notes in the shape you want"),
     QStringLiteral("Standup, sales call, one-to-one. Rewrite the same meeting a different way whenever you like.")},
    {"person.2.wave.2", QStringLiteral("Who said what"),
     QStringLiteral("A full transcript, split by speaker, that you can search later.")},
    {"bubble.left.and.text.bubble.right", QStringLiteral("Chat with your meeting notes"),
     QStringLiteral("Ask what was decided, who owns what, or to compose a follow up email")},
};

TokenLabel* wrapped(const QString& text, TypeToken type, ColorToken color) {
  auto* label = new TokenLabel(text, type, colorSpec(color));
  label->setWordWrap(true);
  return label;
}

// The returned layout has no owner yet: the caller must add it to another layout, which then gives
// the labels their parent widget.
QVBoxLayout* texts(const QString& title, const QString& subtitle) {
  auto* stack = new QVBoxLayout;
  stack->setSpacing(int(Spacing::xxs));
  auto* titleLabel = wrapped(title, TypeToken::bodyMedium, ColorToken::textPrimary);
  stack->addWidget(titleLabel);
  stack->addWidget(wrapped(subtitle, TypeToken::micro, ColorToken::textTertiary));
  return stack;
}

// `index` selects the colour pair: its second colour draws the symbol, its first goes to the 30 by
// 30 tile behind it. The icon is aligned to the top so that it stays beside the title when the
// text wraps, and the stretch of 1 hands the texts the remaining width.
QWidget* pointRow(const Point& point, int index) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(int(Spacing::md));
  const ColorPair colors = settingsIconColors(index);
  layout->addWidget(new SymbolView(point.icon, 13, colors.second, {QSizeF(30, 30), Radius::icon, colors.first}), 0,
                    Qt::AlignTop);
  layout->addLayout(texts(point.title, point.text), 1);
  return row;
}

// The logo mark's dark drawing as a mask: its face is left out, so the mark
// takes one colour like a template image.
std::optional<QImage> logoMask() {
  std::optional<QImage> logo = OnboardingLayout::loadLogoMark();
  if (!logo) return std::nullopt;
  // Straight, not premultiplied, alpha: premultiplied colours would make half-transparent light
  // pixels read as dark and count as part of the mark. The 32-bit format is also what lets the
  // rows be read as QRgb.
  QImage source = logo->convertToFormat(QImage::Format_ARGB32);
  QImage mask(source.size(), QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < source.height(); ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
    auto* out = reinterpret_cast<QRgb*>(mask.scanLine(y));
    for (int x = 0; x < source.width(); ++x) {
      // Darkness becomes opacity: grey 170 and lighter gives 0, grey 42 and darker gives the full
      // 255, with a steep ramp between that keeps edges smooth. An opaque pixel of grey 100 gives
      // (170 - 100) * 2 = 140; at alpha 128 the same pixel gives 140 * 128 / 255 = 70.
      const int coverage = std::clamp((170 - qGray(in[x])) * 2, 0, 255) * qAlpha(in[x]) / 255;
      out[x] = qPremultiply(qRgba(0, 0, 0, coverage));
    }
  }
  return mask;
}

// The miniature's texts: the text face at a size and weight.
QFont miniatureFont(qreal size, QFont::Weight weight) {
  // Starts from the theme's body font to keep its family, then overrides size and weight. Pixel
  // sizes are whole numbers, so a fractional `size` is rounded; the painter's scale shrinks the
  // result further.
  QFont font = Theme::shared().font(TypeToken::body);
  font.setPixelSize(qRound(size));
  font.setWeight(weight);
  return font;
}

// Leaves its font and pen set on the painter, so later drawing must not count on the earlier ones.
void drawText(QPainter& painter, const QRectF& rect, const QString& text, qreal size, QFont::Weight weight,
              const QColor& color, Qt::Alignment alignment) {
  painter.setFont(miniatureFont(size, weight));
  painter.setPen(color);
  painter.drawText(rect, alignment, text);
}

}  // namespace

// --- the pulsing dot -----------------------------------------------------------

PulsingDot::PulsingDot(std::optional<bool> reduceMotion, QWidget* parent)
    : QWidget(parent), reduceMotion_(reduceMotion.value_or(!QApplication::isEffectEnabled(Qt::UI_General))) {
  setFixedSize(sizeHint());
  setAttribute(Qt::WA_TransparentForMouseEvents);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

PulsingDot::~PulsingDot() = default;

// A pure function of the elapsed time, repeating every two half periods. At 0 the dot is opaque,
// after one half period it is at dimmedOpacity, and after two it is opaque again. A quarter of the
// way into the first half, the easing turns 0.25 into 2 * 0.25 * 0.25 = 0.125, so the dot has
// dimmed by an eighth of the full range.
qreal PulsingDot::opacityAt(std::chrono::milliseconds elapsed) {
  const qint64 half = halfPeriodMilliseconds;
  const qint64 phase = elapsed.count() % (2 * half);
  // Out to dimmed, then back, each way eased in and out.
  const qreal progress = phase < half ? qreal(phase) / half : qreal(2 * half - phase) / half;
  const qreal eased = QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(progress);
  return 1.0 - (1.0 - dimmedOpacity) * eased;
}

qreal PulsingDot::currentOpacity() const {
  // With reduced motion, or before the first show and after a hide, there is no start time to
  // measure from and the dot is drawn opaque.
  if (reduceMotion_ || !startedAt_) return 1.0;
  return opacityAt(Clock::shared().monotonicNow() - *startedAt_);
}

void PulsingDot::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // An existing timer means the pulse is already running; starting over would make the dot jump
  // back to opaque.
  if (reduceMotion_ || frameTimer_) return;
  startedAt_ = Clock::shared().monotonicNow();
  frameTimer_ = Clock::shared().makeTimer();
  // The tick carries no state: it asks for a repaint, and paintEvent() works out the opacity from
  // the clock. Late or dropped ticks therefore make the pulse coarser but do not slow it down.
  frameTimer_->onTimeout = [this] { update(); };
  frameTimer_->start(kFrameInterval, true);
}

void PulsingDot::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Dropping the timer stops repaints while hidden and lets showEvent() start again; clearing the
  // start time makes the next pulse begin opaque.
  frameTimer_.reset();
  startedAt_.reset();
}

void PulsingDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(currentOpacity());
  Painting::fillDot(painter, QRectF(rect()).center(), diameter, Theme::shared().color(ColorToken::brand));
}

// --- the offer-bar miniature ---------------------------------------------------

namespace {
constexpr qreal kCloseSide = 24;
constexpr qreal kGap = 6;
constexpr qreal kPillWidth = 116;
constexpr qreal kPillHeight = 32;
constexpr qreal kShadowRoom = 8;  // the shadow's blur below the picture
}  // namespace

// The mask is decoded once and kept, since loading the logo reads the resource anew at each call.
// It holds no colour of its own, so it stays valid across appearance changes.
OfferBarMiniature::OfferBarMiniature(QWidget* parent)
    : QWidget(parent), dot_(new PulsingDot(std::nullopt, this)), logoMask_(logoMask()) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedSize(sizeHint());
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

QSize OfferBarMiniature::sizeHint() const {
  // Rounded up so that a fractional size does not cut off the last pixel. The shadow's room is
  // added after scaling, so it is in widget units, unlike the bar's own measures.
  return {qCeil(realWidth * scale), qCeil(realHeight * scale + kShadowRoom)};
}

QRectF OfferBarMiniature::barRect() const {
  // Leaves 6 + 24 = 30 units free on the right for the gap and the close circle.
  return {0, 0, realWidth - kGap - kCloseSide, realHeight};
}

QPointF OfferBarMiniature::toWidget(QPointF real) const { return real * scale; }

// The dot is a child widget and is not affected by the scale set in paintEvent(), so its position
// has to be converted to widget coordinates here. Half its size is subtracted because move()
// places the top left corner.
void OfferBarMiniature::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The dot sits 14 pt in from the bar's leading edge, centred vertically.
  const QPointF centre = toWidget({14 + PulsingDot::diameter / 2, realHeight / 2});
  dot_->move(qRound(centre.x() - dot_->width() / 2.0), qRound(centre.y() - dot_->height() / 2.0));
}

void OfferBarMiniature::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // From here on coordinates, font sizes and line widths are those of the full-size bar.
  painter.scale(scale, scale);
  const Theme& theme = Theme::shared();
  // The platform's regular material has no equal here: the card colour
  // stands in for it.
  const QColor material = theme.color(ColorToken::cardBackground);

  const QRectF bar = barRect();
  // Half the height as radius makes the ends fully round. Shadow, fill and outline follow in that
  // order, each covering part of the one before.
  const qreal barRadius = bar.height() / 2;
  Painting::paintShadow(painter, bar, barRadius, {QColor(0, 0, 0, 31), 6, QPointF(0, 2)});
  Painting::fillSquircle(painter, bar, barRadius, material);
  Painting::strokeInside(painter, bar, barRadius, theme.color(ColorToken::brand), 1.5);

  // The two lines after the dot (8 pt of room on its trailing side).
  const qreal textX = 14 + PulsingDot::diameter + 8;
  // The title is aligned to the bottom of a box ending at the bar's middle, and the app name to
  // the top of one starting 1 unit below it, so the pair stays together around the centre line.
  drawText(painter, QRectF(textX, bar.center().y() - 15, 120, 15), QStringLiteral("Meeting detected"), 12,
           QFont::DemiBold, theme.color(ColorToken::textPrimary), Qt::AlignLeft | Qt::AlignBottom);
  drawText(painter, QRectF(textX, bar.center().y() + 1, 120, 14), QStringLiteral("Zoom"), 11, QFont::Normal,
           theme.color(ColorToken::textSecondary), Qt::AlignLeft | Qt::AlignTop);

  const QRectF pill(bar.right() - 8 - kPillWidth, bar.center().y() - kPillHeight / 2, kPillWidth, kPillHeight);
  Painting::fillSquircle(painter, pill, kPillHeight / 2, theme.color(ColorToken::brand));
  const QColor pillText = theme.color(ColorToken::badgePremiumText);
  // Must match the size and weight passed to drawText() for this label below, or the measured
  // width will not fit the drawn text.
  const QFont pillFont = miniatureFont(12, QFont::DemiBold);
  const QString take = QStringLiteral("Take notes");
  const qreal takeWidth = QFontMetricsF(pillFont).horizontalAdvance(take);
  const qreal markSide = logoMask_ ? 20 : 0;
  // Mark, gap and label are centred in the pill as one group: with a mark the group is 20 + 6 = 26
  // units wider than the text. Without one the label is centred alone.
  const qreal contentWidth = takeWidth + (logoMask_ ? markSide + 6 : 0);
  qreal x = pill.center().x() - contentWidth / 2;
  if (logoMask_) {
    // The mask takes the text colour at paint time.
    QImage mark = logoMask_->scaled(QSize(40, 40), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPainter tint(&mark);
    // SourceIn keeps the mask's opacity and replaces its black with the fill colour. The tinting
    // painter is ended before the image is drawn, so that it is no longer in use as a paint
    // target.
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(mark.rect(), pillText);
    tint.end();
    painter.drawImage(QRectF(x, pill.center().y() - markSide / 2, markSide, markSide), mark);
    x += markSide + 6;
  }
  // The 2 spare units keep rounding in the text measurement from clipping the last letter; the
  // text is left-aligned, so they do not shift it.
  drawText(painter, QRectF(x, pill.top(), takeWidth + 2, pill.height()), take, 12, QFont::DemiBold, pillText,
           Qt::AlignLeft | Qt::AlignVCenter);

  // Fills the strip that barRect() left free: it starts 6 units after the bar and ends exactly at
  // realWidth.
  const QRectF close(bar.right() + kGap, bar.center().y() - kCloseSide / 2, kCloseSide, kCloseSide);
  Painting::fillDot(painter, close.center(), kCloseSide, material);
  drawText(painter, close, QString::fromUtf8("\u2715"), 10, QFont::Normal, theme.color(ColorToken::textSecondary),
           Qt::AlignCenter);
}

// --- the screen ----------------------------------------------------------------

OnboardingMeetingsView::OnboardingMeetingsView(std::shared_ptr<OnboardingViewModel> viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(std::move(viewModel)), hotkeyLabel_(meetingHotkeyLabel()) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new OnboardingTwoPanelLayout(new OnboardingBrandingPanel(), makeRightPanel()));
  // Subscribed after the panels are built, because refreshHotkey() needs the chip row and the
  // Change button. Several sources may report the same change; the label comparison there makes
  // the repeats harmless.
  NotificationCenter& center = NotificationCenter::defaultCenter();
  bindingObserver_ = ObserverToken(center, center.addObserver(NotificationName::keyBindingDidChange,
                                                              NotificationCenter::Delivery::MainQueue,
                                                              [this](const Notification&) { refreshHotkey(); }));
  connect(&GlobalShortcutsPortal::shared(), &GlobalShortcutsPortal::stateChanged, this,
          &OnboardingMeetingsView::refreshHotkey);
  connect(&CompositorBindings::shared(), &CompositorBindings::changed, this, &OnboardingMeetingsView::refreshHotkey);
}

QString OnboardingMeetingsView::meetingHotkeyLabel() { return KeyDisplayName::shownKey(HotkeyRole::meeting); }

void OnboardingMeetingsView::refreshHotkey() {
  const QString label = meetingHotkeyLabel();
  // On the first call, from makeStartBlock(), the label already equals the one set by the
  // constructor, and it is the absence of a chip that lets the call go on.
  if (label == hotkeyLabel_ && keyChip_) return;
  hotkeyLabel_ = label;
  // The chip's text is fixed, so a new binding gets a new chip.
  delete keyChip_;
  keyChip_ = new ZovedKeyChip(hotkeyLabel_);
  // Deleting the old chip also took it out of the row, so the button's index is where the new one
  // belongs: texts 0, spacer 1, chip 2, button moved to 3.
  chipRow_->insertWidget(chipRow_->indexOf(changeButton_), keyChip_);
}

// The key is not read back from the window. A new binding reaches this screen through the
// observers set up in the constructor.
QDialog* OnboardingMeetingsView::openKeyWindow() {
  return KeyBindingWindowPresenter::present(QStringLiteral("Change Meeting Notetaker Key"),
                                            [] { return new StickyKeySettingsViewController(HotkeyRole::meeting); });
}

QWidget* OnboardingMeetingsView::makeStartBlock() {
  auto* card = new StartCard;
  auto* stack = new QVBoxLayout(card);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);

  auto* preview = new QWidget;
  // The miniature's words are painted, not labels, so the spoken description tells what the
  // picture shows along with the text beside it.
  preview->setAccessibleName(
      QStringLiteral("When Zoved notices a call starting, a small bar appears asking whether to take notes. Click "
                     "Take notes to start. You can also start from the app, or press a shortcut key."));
  auto* previewRow = new QHBoxLayout(preview);
  const int lg = int(Spacing::lg);
  previewRow->setContentsMargins(lg, lg, lg, lg);
  previewRow->setSpacing(lg);
  previewRow->addLayout(texts(QStringLiteral("When Zoved notices a call starting, it asks:"),
                              QStringLiteral("Click Take notes to start. You can also start from the app, or press a "
                                             "shortcut key.")),
                        1);
  miniature_ = new OfferBarMiniature;
  previewRow->addWidget(miniature_, 0, Qt::AlignVCenter);
  stack->addWidget(preview);
  stack->addWidget(new Divider);

  auto* shortcut = new QWidget;
  chipRow_ = new QHBoxLayout(shortcut);
  chipRow_->setContentsMargins(lg, int(Spacing::md), lg, int(Spacing::md));
  chipRow_->setSpacing(int(Spacing::md));
  chipRow_->addLayout(texts(QStringLiteral("Start recording with a shortcut key"),
                            QStringLiteral("Optional. You can change it later in Settings.")),
                      1);
  // The row's own spacing adds md to this, which makes the gap between texts and chip lg in total,
  // while chip and button stay md apart.
  chipRow_->addSpacing(int(Spacing::lg) - int(Spacing::md));
  changeButton_ = new ZovedChangeButton([this] { openKeyWindow(); });
  makeClickable(changeButton_);
  chipRow_->addWidget(changeButton_);
  // Has to come after the button is in the row: otherwise indexOf() would return -1 and the chip
  // would be appended at the end, leaving the button before it.
  refreshHotkey();
  stack->addWidget(shortcut);
  return card;
}

QWidget* OnboardingMeetingsView::makeRightPanel() {
  auto* panel = new OnboardingScrollingPanel(Spacing::xxxxl, Spacing::xxl, Spacing::lg);
  QVBoxLayout* column = panel->column();
  QVBoxLayout* stack = panel->stack();
  panel->content()->setObjectName(QStringLiteral("meetingsContent"));
  // Short content sits centred between the two stretches; tall content
  // scrolls.
  stack->addStretch();

  auto* header = new QVBoxLayout;
  header->setSpacing(int(Spacing::sm));
  auto* title = new TokenLabel(QStringLiteral("Zoved is your meeting notetaker too"), TypeToken::title,
                               colorSpec(ColorToken::textPrimary));
  title->setFont(OnboardingLayout::displayFont(22, -0.4));
  title->setWordWrap(true);
  header->addWidget(title);
  header->addWidget(wrapped(
      QStringLiteral("Zoved listens to the call and writes up the notes, so you can stay in the conversation."),
      TypeToken::body, ColorToken::textSecondary));
  stack->addLayout(header);

  auto* points = new QVBoxLayout;
  points->setSpacing(int(Spacing::lg));
  for (int i = 0; i < int(std::size(kPoints)); ++i) points->addWidget(pointRow(kPoints[i], i));
  stack->addLayout(points);
  stack->addWidget(makeStartBlock());
  stack->addStretch();

  auto* consent = new QWidget;
  consent->setAccessibleName(
      QStringLiteral("Others on the call will not see Zoved. Do give them a heads up that you're taking notes."));
  auto* consentRow = new QHBoxLayout(consent);
  // The foot sits in the outer column, outside the scrolling stack and its side margins, so this
  // row and the button row set the same xxxxl margins themselves to line up with the content.
  consentRow->setContentsMargins(int(Spacing::xxxxl), int(Spacing::lg), int(Spacing::xxxxl), int(Spacing::md));
  consentRow->setSpacing(int(Spacing::sm));
  consentRow->addWidget(
      new SymbolView("exclamationmark.circle", 12, colorSpec(ColorToken::textTertiary)), 0, Qt::AlignTop);
  consentRow->addWidget(wrapped(QStringLiteral("Others on the call will not see Zoved. Do give them a heads up that "
                                               "you're taking notes."),
                                TypeToken::micro, ColorToken::textTertiary),
                        1);
  column->addWidget(consent);

  auto* buttonRow = new QHBoxLayout;
  buttonRow->setContentsMargins(int(Spacing::xxxxl), 0, int(Spacing::xxxxl), int(Spacing::md));
  buttonRow->addStretch();
  // The action captures its own shared pointer rather than `this`, so the view model stays alive
  // for as long as the button holds the action.
  std::shared_ptr<OnboardingViewModel> viewModel = viewModel_;
  continueButton_ =
      new OnboardingPrimaryButton(QStringLiteral("Continue"), true, false, 180, [viewModel] { viewModel->complete(); });
  buttonRow->addWidget(continueButton_);
  column->addLayout(buttonRow);

  auto* progress = new OnboardingProgressBar(8, 10);
  progress->setFixedWidth(200);
  column->addWidget(progress, 0, Qt::AlignHCenter);
  column->addSpacing(int(Spacing::xxl));
  return panel;
}
