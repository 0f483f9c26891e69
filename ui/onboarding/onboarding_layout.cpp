/*
 * Provides the shared pieces of the onboarding screens: the split into two panels, the photo and
 * branding panel on the left, the plain and scrolling surfaces for the right, and two buttons.
 * Themed widgets look up their colours while painting, so a change of appearance needs just a
 * repaint. The branding panel derives from the photo widget and lays its logo, title and features
 * over what that paints. The primary button keeps separate enabled and loading flags, from which
 * it derives Qt's enabled state and its spinner timer.
 */
#include "ui/onboarding/onboarding_layout.h"

#include "platform/base/bundle.h"
#include "platform/base/clock.h"
#include "ui/kit/controls.h"
#include "ui/kit/focus_ring.h"
#include "ui/kit/labels.h"
#include "ui/kit/painting.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QImageReader>
#include <QFrame>
#include <QPainter>
#include <QScrollArea>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <chrono>

using namespace std::chrono_literals;

namespace OnboardingLayout {

QFont displayFont(qreal size, qreal tracking) {
  // The title style is the heading face; only its size differs here.
  QFont font = Theme::shared().font(TypeToken::title);
  const TypeSpec spec = typeSpec(TypeToken::title);
  // Scales the theme's point size by the ratio of the wanted size to the token's, which keeps any
  // conversion the theme has applied. If the token size were 20 and the font came as 15 pt, asking
  // for 22 would give 16.5 pt.
  font.setPointSizeF(font.pointSizeF() * size / spec.size);
  // A tracking of 0 means "not given" and leaves the letter spacing of the theme's font alone.
  if (tracking != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
  return font;
}

QFont systemFont(qreal size) {
  QFont font = Theme::shared().font(TypeToken::body);
  const TypeSpec spec = typeSpec(TypeToken::body);
  font.setPointSizeF(font.pointSizeF() * size / spec.size);
  // Resets the weight, so the result is regular even if the body style is heavier.
  font.setWeight(QFont::Normal);
  return font;
}

namespace {

// A missing resource and a file that cannot be decoded both come back as empty, so callers need
// one check for their fallback.
std::optional<QImage> loadResourceImage(const QString& name, const QString& ext) {
  const std::optional<QString> path = Bundle::main().pathForResource(name, ext);
  if (!path) return std::nullopt;
  QImageReader reader(*path);
  QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  return image;
}

}  // namespace

std::optional<QImage> loadBackgroundPhoto() {
  return loadResourceImage(QStringLiteral("background"), QStringLiteral("jpg"));
}

// When this is empty the branding panel leaves the logo out and keeps the rest.
std::optional<QImage> loadLogoMark() { return loadResourceImage(QStringLiteral("ZovedLogoMark"), QStringLiteral("png")); }

}  // namespace OnboardingLayout

// --- two panels ---

OnboardingTwoPanelLayout::OnboardingTwoPanelLayout(QWidget* left, QWidget* right, QWidget* parent)
    : QWidget(parent), left_(left), right_(right) {
  // Both panels are dereferenced here and must not be null; from now on this widget owns them.
  // They are placed by `resizeEvent`, not by a layout.
  left_->setParent(this);
  right_->setParent(this);
}

int OnboardingTwoPanelLayout::leftWidth(int width) { return qRound(width * OnboardingLayout::leftPanelFraction); }

void OnboardingTwoPanelLayout::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Only the left width is rounded and the right panel gets the remainder, so the two add up to
  // the full width without a gap or overlap. At a width of 801 with a split of 320, the right
  // panel is 481 wide.
  const int split = leftWidth(width());
  left_->setGeometry(0, 0, split, height());
  right_->setGeometry(split, 0, width() - split, height());
}

// --- background ---

OnboardingBackgroundImage::OnboardingBackgroundImage(QWidget* parent)
    : QWidget(parent), photo_(OnboardingLayout::loadBackgroundPhoto()) {
  // The photo does not change with the theme, but the fallback colour and the dark overlay do.
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void OnboardingBackgroundImage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const Theme& theme = Theme::shared();
  if (!photo_) {
    painter.fillRect(rect(), theme.color(ColorToken::onboardingLeftPanel));
    return;
  }
  // Works in device pixels so the photo stays sharp on a scaled display: a widget of 400 by 600 at
  // a ratio of 1.5 needs a pixmap of 600 by 900.
  const qreal dpr = devicePixelRatioF();
  const QSize target = (QSizeF(size()) * dpr).toSize();
  // Smooth scaling of a photo is costly, so the result is kept until the pixel size changes,
  // through a resize or a different display scale. An empty target is skipped, as there is nothing
  // to scale to.
  if (scaled_.size() != target && !target.isEmpty()) {
    // Fill the frame keeping the aspect, cropped around the centre.
    const QImage filled = photo_->scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // A photo of 4000 by 3000 for a target of 600 by 900 is first scaled to 1200 by 900; the crop
    // then drops 300 pixels on the left and 300 on the right.
    QRect crop(QPoint(0, 0), target);
    crop.moveCenter(filled.rect().center());
    scaled_ = QPixmap::fromImage(filled.copy(crop));
    // Tells the painter that the pixmap holds device pixels. Without it a pixmap made for a ratio
    // of 1.5 would be drawn one and a half times too large.
    scaled_.setDevicePixelRatio(dpr);
  }
  painter.drawPixmap(0, 0, scaled_);
  // Dims the photo in dark mode. The plain fallback returned earlier and is not dimmed, since its
  // colour comes from the theme already.
  if (theme.isDark()) painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, float(darkOverlayOpacity)));
}

// --- logo ---

OnboardingLogoMark::OnboardingLogoMark(QImage image, qreal side, QWidget* parent)
    : QWidget(parent), image_(std::move(image)) {
  setFixedSize(qCeil(side), qCeil(side));
}

void OnboardingLogoMark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  // The clip must be set before the image is drawn, as it affects later drawing only; it rounds
  // the logo's corners.
  painter.setClipPath(Painting::squircle(rect(), Radius::lg));
  // Aspect-fit inside the square.
  QSizeF fitted = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
  // Centres the fitted image: a logo of 200 by 100 in a square of 64 becomes 64 by 32, with 16
  // free above and below.
  QRectF target(QPointF(0, 0), fitted);
  target.moveCenter(QRectF(rect()).center());
  painter.drawImage(target, image_);
}

// --- branding panel ---

const std::vector<OnboardingBrandingPanel::Feature>& OnboardingBrandingPanel::features() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid.
  static const std::vector<Feature> list = {
      {"bolt.fill", QStringLiteral("5\u00D7 faster than typing")},
      {"lock.shield.fill", QStringLiteral("Fully Private")},
      {"macwindow", QStringLiteral("Works everywhere")},
  };
  return list;
}

OnboardingBrandingPanel::OnboardingBrandingPanel(bool showTitle, QWidget* parent) : OnboardingBackgroundImage(parent) {
  setObjectName(QStringLiteral("onboardingBrandingPanel"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Together with the stretch after the feature list, this centres the group vertically.
  column->addStretch();

  if (std::optional<QImage> logo = OnboardingLayout::loadLogoMark()) {
    column->addWidget(new OnboardingLogoMark(std::move(*logo), 64, this), 0, Qt::AlignHCenter);
  }
  if (showTitle) {
    column->addSpacing(int(Spacing::lg));
    auto* title = new TokenLabel(tr("Welcome to Zoved"), TypeToken::title, colorSpec(ColorToken::textPrimary), 0, this);
    title->setObjectName(QStringLiteral("brandingTitle"));
    title->setFont(OnboardingLayout::displayFont(22, -0.4));
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addSpacing(int(Spacing::xxl));
  }

  // Added with or without a title, so a title is followed by two of these gaps, while a logo
  // without one is followed by a single gap.
  column->addSpacing(int(Spacing::xxl));
  auto* list = new QVBoxLayout;
  list->setSpacing(int(Spacing::xl));
  for (const Feature& feature : features()) {
    auto* row = new QHBoxLayout;
    row->setSpacing(int(Spacing::md));
    row->addWidget(new SymbolView(feature.icon, 13, colorSpec(ColorToken::brand), {{28, 28}, Radius::md, colorSpec(ColorToken::brandTint)},
                                  this));
    row->addWidget(new TokenLabel(feature.text, TypeToken::body, colorSpec(ColorToken::textPrimary), 0, this));
    list->addLayout(row);
  }
  column->addLayout(list);
  // Centres the list as one block. Aligning the rows one by one would centre each on its own text
  // length and stagger the icons.
  column->setAlignment(list, Qt::AlignHCenter);

  column->addStretch();
  // Reserves the bottom strip below the second stretch, so the group is centred in the space above
  // it.
  column->addSpacing(int(OnboardingLayout::bottomStripHeight));
}

// --- pointer style ---

void PointerButtonStyle::apply(QAbstractButton* button) { makeClickable(button); }

// Needs no state of its own: `QAbstractButton` repaints itself when it goes down or up, and the
// paint code asks again.
qreal PointerButtonStyle::labelOpacity(const QAbstractButton* button) {
  return button->isDown() ? pressedOpacity : 1.0;
}

PointerTextButton::PointerTextButton(const QString& title, TypeToken type, ColorSpec color, QSizeF insets,
                                     QWidget* parent)
    : QAbstractButton(parent), color_(color), insets_(insets) {
  setText(title);
  setFont(Theme::shared().font(type));
  PointerButtonStyle::apply(this);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

QSize PointerTextButton::sizeHint() const {
  const QFontMetricsF metrics(font());
  // `insets_` holds the padding for one side, hence the doubling. The extra pixel makes up for
  // `toSize` rounding to the nearest integer: a width of 50.4 alone would give 50 and cut the
  // text, while 51.4 gives 51.
  return QSizeF(metrics.horizontalAdvance(text()) + 2 * insets_.width() + 1, metrics.height() + 2 * insets_.height())
      .toSize();
}

void PointerTextButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The factors multiply, so a disabled button is drawn at half strength and a press dims it
  // further.
  painter.setOpacity(PointerButtonStyle::labelOpacity(this) * (isEnabled() ? 1.0 : 0.5));
  painter.setPen(Theme::shared().color(color_));
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignCenter, text());
  FocusRing::paint(painter, this, rect(), Radius::sm);
}

// --- primary button ---

OnboardingPrimaryButton::OnboardingPrimaryButton(const QString& title, bool isEnabled, bool isLoading,
                                                 std::optional<qreal> maxWidth, std::function<void()> action,
                                                 QWidget* parent)
    : QAbstractButton(parent),
      isEnabled_(isEnabled),
      isLoading_(isLoading),
      maxWidth_(maxWidth),
      action_(std::move(action)) {
  setText(title);
  setFont(Theme::shared().font(TypeToken::button));
  // Fills the offered width, up to maxWidth when there is one.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  if (maxWidth_) setMaximumWidth(qRound(*maxWidth_));
  PointerButtonStyle::apply(this);
  // Checks the flags again at the click, so the action cannot run while the button is disabled or
  // loading even if code emits the signal. The last test matters because calling an empty
  // `std::function` throws.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (isEnabled_ && !isLoading_ && action_) action_();
  });
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  // Brings Qt's own enabled flag in line with the constructor arguments, which so far have only
  // been stored.
  applyInteractivity();
}

OnboardingPrimaryButton::~OnboardingPrimaryButton() = default;

void OnboardingPrimaryButton::setEnabledState(bool enabled) {
  if (isEnabled_ == enabled) return;
  isEnabled_ = enabled;
  applyInteractivity();
  update();
}

void OnboardingPrimaryButton::setLoading(bool loading) {
  if (isLoading_ == loading) return;
  isLoading_ = loading;
  applyInteractivity();
  updateSpinnerTimer();
  update();
}

// Keeping two flags lets loading end without losing the other state. An enabled button that starts
// loading is disabled in Qt and comes back when loading stops, unless `setEnabledState(false)` was
// called in the meantime.
void OnboardingPrimaryButton::applyInteractivity() { setEnabled(isEnabled_ && !isLoading_); }

void OnboardingPrimaryButton::showEvent(QShowEvent* event) {
  QAbstractButton::showEvent(event);
  // A button set to loading while hidden got no timer from `setLoading`, so it is started here.
  updateSpinnerTimer();
}

void OnboardingPrimaryButton::hideEvent(QHideEvent* event) {
  QAbstractButton::hideEvent(event);
  updateSpinnerTimer();
}

// The spinner turns only while it can be seen; its angle comes from the
// process clock, so a paused clock shows a still spinner.
void OnboardingPrimaryButton::updateSpinnerTimer() {
  const bool spinning = isLoading_ && isVisible();
  if (!spinning) {
    spinnerTimer_.reset();
    return;
  }
  // Keeps a timer that is already running, so repeated calls do not restart its interval.
  if (spinnerTimer_) return;
  spinnerTimer_ = Clock::shared().makeTimer();
  spinnerTimer_->onTimeout = [this] { update(); };
  // Repeats every 50 ms, which asks for about 20 repaints a second.
  spinnerTimer_->start(50ms, true);
}

QSize OnboardingPrimaryButton::sizeHint() const {
  const QFontMetricsF metrics(font());
  // With a maximum width the button takes all of it; without one its
  // layout stretches it across the panel.
  qreal width = metrics.horizontalAdvance(text()) + 2 * Spacing::lg;
  // The spinner's share counts only for a button without a maximum width, because the next line
  // replaces the whole sum.
  if (isLoading_) width += spinnerSide + Spacing::sm;
  if (maxWidth_) width = *maxWidth_;
  const qreal height = std::max<qreal>(metrics.height(), isLoading_ ? spinnerSide : 0) + 2 * Spacing::md;
  return QSizeF(width, height).toSize();
}

// A minimum width of 0 lets the button shrink in a narrow panel; the text is then elided while
// painting rather than forcing the panel wider.
QSize OnboardingPrimaryButton::minimumSizeHint() const { return {0, sizeHint().height()}; }

void OnboardingPrimaryButton::paintEvent(QPaintEvent*) {
  const Theme& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(PointerButtonStyle::labelOpacity(this));
  Painting::fillSquircle(painter, rect(), Radius::md, theme.color(colorSpec(ColorToken::brand).at(fillOpacity())));

  const QColor foreground = theme.color(ColorToken::badgePremiumText);
  const QFontMetricsF metrics(font());
  // Caps the text at the space inside the side gaps; `elidedText` below uses the same limit to
  // shorten a long title with an ellipsis.
  const qreal textWidth = std::min<qreal>(metrics.horizontalAdvance(text()), width() - 2 * Spacing::sm);
  const qreal labelWidth = textWidth + (isLoading_ ? spinnerSide + Spacing::sm : 0);
  // Spinner and text are centred as one unit: `x` starts at the left edge of both and moves past
  // the spinner once that is drawn.
  qreal x = (width() - labelWidth) / 2;
  if (isLoading_) {
    const QRectF spinner(x, (height() - spinnerSide) / 2, spinnerSide, spinnerSide);
    const auto turn = Clock::shared().monotonicNow().count() % 1000;
    QPen pen(foreground, 1.8);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // The pen is 1.8 wide and reaches 0.9 to either side of the line, so an inset of 1 keeps the
    // ring inside the spinner's square.
    const QRectF ring = spinner.adjusted(1, 1, -1, -1);
    QColor track = foreground;
    track.setAlphaF(0.25f);
    painter.setPen(QPen(track, 1.8));
    painter.drawEllipse(ring);
    painter.setPen(pen);
    // Qt measures arcs in sixteenths of a degree, counter-clockwise, so the negative start makes
    // the arc run clockwise. `turn` goes from 0 to 999 for one full circle: 250 gives -1440, a
    // quarter turn. The arc itself spans 100 degrees.
    painter.drawArc(ring, int(-turn * 360 * 16 / 1000), 100 * 16);
    x += spinnerSide + Spacing::sm;
  }
  painter.setPen(foreground);
  painter.setFont(font());
  painter.drawText(QRectF(x, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   metrics.elidedText(text(), Qt::ElideRight, textWidth));
  FocusRing::paint(painter, this, rect(), Radius::md, FocusRing::Under::brandFill);
}

// --- right panels ---

OnboardingPanelSurface::OnboardingPanelSurface(QWidget* parent) : QWidget(parent) {
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void OnboardingPanelSurface::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Theme::shared().color(ColorToken::onboardingRightPanel));
}

OnboardingScrollingPanel::OnboardingScrollingPanel(qreal sideMargin, qreal spacing, qreal topMargin, QWidget* parent)
    : OnboardingPanelSurface(parent) {
  // The outer column has no margins, so the scroll area fills the panel from edge to edge; the
  // side margins belong to `stack_` and scroll with the content.
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);

  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  // Lets the content follow the width of the viewport, so texts wrap to the panel and any excess
  // goes into the height.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Hides the bar but does not stop scrolling: content taller than the panel can still be moved
  // with the wheel.
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  content_ = new QWidget;
  content_->setAutoFillBackground(false);
  stack_ = new QVBoxLayout(content_);
  const int side = int(sideMargin);
  stack_->setContentsMargins(side, int(topMargin), side, int(Spacing::lg));
  stack_->setSpacing(int(spacing));
  // The content must have its layout before this call, as `QScrollArea` requires, and belongs to
  // the scroll area afterwards.
  scroll->setWidget(content_);
  // The stretch factor gives the scroll area the spare height, so a widget added to `column_`
  // later without one stays below it at its own height and does not scroll.
  column_->addWidget(scroll, 1);
}
