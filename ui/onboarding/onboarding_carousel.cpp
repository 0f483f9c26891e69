/*
 * Steps a fixed list of illustrated slides on a repeating timer, with a row of clickable pager
 * dots that follows along. Timer ticks, dot clicks and the widget being shown all end in
 * setCurrentIndex(), which moves the dots and, when the slide differs or none is drawn, swaps in a
 * new illustration view. The dots keep one emphasis value from 0 to 1 each; size, colour and hit
 * area all derive from it, so a glide stays consistent between drawing and clicking. Showing the
 * widget starts the timer and hiding it stops it.
 */
#include "ui/onboarding/onboarding_carousel.h"

#include "platform/base/clock.h"
#include "ui/kit/labels.h"
#include "ui/kit/painting.h"
#include "ui/kit/theme.h"
#include "ui/onboarding/animated_svg_view.h"

#include <QEasingCurve>
#include <QMouseEvent>
#include <QPainter>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace {

constexpr int kDotAnimationMs = 250;
constexpr int kSlideFadeMs = 300;

// Blends each channel, alpha included, in a straight line: t = 0 gives `from`, t = 1 gives `to`. A
// red of 0.2 going to 0.6 at t = 0.5 gives 0.4.
QColor mix(const QColor& from, const QColor& to, qreal t) {
  return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t,
                          from.greenF() + (to.greenF() - from.greenF()) * t,
                          from.blueF() + (to.blueF() - from.blueF()) * t,
                          from.alphaF() + (to.alphaF() - from.alphaF()) * t);
}

}  // namespace

// --- the slides --------------------------------------------------------------

namespace OnboardingSlides {

// Built on the first call and kept for the rest of the run, so the returned reference stays valid.
// Each id has to equal the entry's position in the list.
const std::vector<CarouselSlide>& pttSteps() {
  static const std::vector<CarouselSlide> slides = {
      {0, QStringLiteral("ptt_step1_menubar"), QStringLiteral("STEP 1"),
       QStringLiteral("Zoved lives in your tray"), QString::fromUtf8("Look for the icon — it means Zoved is ready")},
      {1, QStringLiteral("ptt_step2_editor_hotkey"), QStringLiteral("STEP 2"),
       QStringLiteral("Click and hold your hotkey"), QStringLiteral("Place your cursor, then press and hold Right Ctrl")},
      {2, QStringLiteral("ptt_step3_speaking"), QStringLiteral("STEP 3"), QStringLiteral("Just speak naturally"),
       QStringLiteral("Zoved captures every word in real time")},
      {3, QStringLiteral("ptt_step4_text_appears"), QStringLiteral("STEP 4"),
       QStringLiteral("Text appears instantly"), QString::fromUtf8("Release the key — words are already there")},
  };
  return slides;
}

const std::vector<CarouselSlide>& handsfreeSteps() {
  static const std::vector<CarouselSlide> slides = {
      {0, QStringLiteral("hf_step1_doubletap_start"), QStringLiteral("STEP 1"),
       QStringLiteral("Press Ctrl + Space to start"), QStringLiteral("One press starts hands-free listening")},
      {1, QStringLiteral("hf_step2_speak_freely"), QStringLiteral("STEP 2"),
       QStringLiteral("Speak as long as you need"), QString::fromUtf8("No key to hold — just talk freely")},
      {2, QStringLiteral("hf_step3_doubletap_stop"), QStringLiteral("STEP 3"),
       QStringLiteral("Press Ctrl + Space to finish"), QStringLiteral("Zoved stops and transcribes everything")},
  };
  return slides;
}

}  // namespace OnboardingSlides

// --- the pager dots ----------------------------------------------------------

OnboardingPagerDots::OnboardingPagerDots(int count, QWidget* parent)
    : QWidget(parent),
      emphasis_(static_cast<std::size_t>(std::max(count, 0)), 0.0),
      from_(emphasis_),
      animation_(new QVariantAnimation(this)) {
  // A negative count has become zero dots by now. from_ could be copied from emphasis_ in the
  // initialiser list because emphasis_ is declared before it in the class.
  setFixedHeight(qCeil(dotHeight));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  animation_->setDuration(kDotAnimationMs);
  animation_->setEasingCurve(QEasingCurve::InOutQuad);
  animation_->setStartValue(0.0);
  animation_->setEndValue(1.0);
  // One 0-to-1 animation drives every dot: each moves from its value at the start of the glide
  // towards 1 if it is current, otherwise towards 0. A dot starting at 0.25 and becoming current
  // stands at 0.625 when t is 0.5.
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    const qreal t = value.toReal();
    for (std::size_t i = 0; i < emphasis_.size(); ++i) {
      const qreal target = static_cast<int>(i) == current_ ? 1.0 : 0.0;
      emphasis_[i] = from_[i] + (target - from_[i]) * t;
    }
    update();
  });
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

// An index that matches no dot, such as -1, leaves every dot plain. The running glide is stopped
// before anything else, so its ticks can't overwrite the values set here.
void OnboardingPagerDots::setCurrent(int index, bool animated) {
  current_ = index;
  animation_->stop();
  if (animated) {
    // Starting from the values drawn now, rather than from 0 and 1, lets a change in the middle of
    // a glide carry on without a jump.
    from_ = emphasis_;
    animation_->start();
    return;
  }
  for (std::size_t i = 0; i < emphasis_.size(); ++i) emphasis_[i] = static_cast<int>(i) == current_ ? 1.0 : 0.0;
  update();
}

QSize OnboardingPagerDots::sizeHint() const {
  const int n = count();
  if (n == 0) return {0, qCeil(dotHeight)};
  // Room for one capsule, n - 1 plain dots and the gaps between them: four dots need 24 + 3 * 8 =
  // 48 plus three gaps. While one dot hands over to another their emphases still add up to 1, so
  // the row doesn't outgrow this.
  const qreal width = (n - 1) * (dotWidth + Spacing::sm) + currentWidth;
  return {qCeil(width), qCeil(dotHeight)};
}

QRectF OnboardingPagerDots::dotRect(int index) const {
  // The row as wide as its dots are now, centred.
  qreal total = 0;
  // Each dot's width grows with its emphasis: 8 at 0, 16 at 0.5, 24 at 1. The loop below uses the
  // same formula, so both must change together. An index outside the row yields an empty
  // rectangle.
  for (qreal e : emphasis_) total += dotWidth + (currentWidth - dotWidth) * e;
  total += Spacing::sm * std::max(count() - 1, 0);
  qreal x = (width() - total) / 2;
  for (int i = 0; i < count(); ++i) {
    const qreal w = dotWidth + (currentWidth - dotWidth) * emphasis_[static_cast<std::size_t>(i)];
    if (i == index) return {x, (height() - dotHeight) / 2, w, dotHeight};
    x += w + Spacing::sm;
  }
  return {};
}

// Uses the widths of the moment, so a hit during a glide matches what is on screen. The gaps
// between dots belong to none and give -1.
int OnboardingPagerDots::dotAt(QPointF point) const {
  for (int i = 0; i < count(); ++i) {
    // The full height of the row, so a click between the lines still counts.
    QRectF area = dotRect(i);
    area.setTop(0);
    area.setBottom(height());
    if (area.contains(point)) return i;
  }
  return -1;
}

void OnboardingPagerDots::paintEvent(QPaintEvent*) {
  const Theme& theme = Theme::shared();
  const QColor plain = theme.color(ColorToken::border);
  const QColor emphasised = theme.color(ColorToken::brand);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  for (int i = 0; i < count(); ++i) {
    const qreal e = emphasis_[static_cast<std::size_t>(i)];
    const QRectF dot = dotRect(i);
    painter.setPen(Qt::NoPen);
    painter.setBrush(mix(plain, emphasised, e));
    // A radius of half the height makes a plain 8 by 8 dot a circle and a wider one a capsule.
    painter.drawRoundedRect(dot, dotHeight / 2, dotHeight / 2);
  }
}

void OnboardingPagerDots::mousePressEvent(QMouseEvent* event) {
  // Only remembers the dot; the click is decided on release. Another button clears a press already
  // noted.
  pressed_ = event->button() == Qt::LeftButton ? dotAt(event->position()) : -1;
  event->accept();
}

void OnboardingPagerDots::mouseReleaseEvent(QMouseEvent* event) {
  // pressed_ is cleared before the callback runs and on every release, so a press can fire at most
  // once. Sliding off the dot before letting go cancels the click.
  const int pressed = pressed_;
  pressed_ = -1;
  if (event->button() != Qt::LeftButton || pressed < 0 || dotAt(event->position()) != pressed) return;
  if (onDotClicked) onDotClicked(pressed);
}

// --- the carousel ------------------------------------------------------------

OnboardingCarousel::OnboardingCarousel(QString title, QString subtitle, std::vector<CarouselSlide> slides,
                                       std::chrono::milliseconds autoPlayInterval, int initialSlide, QWidget* parent)
    : QWidget(parent),
      slides_(std::move(slides)),
      autoPlayInterval_(autoPlayInterval),
      // A start outside the list starts at the first slide.
      initialSlide_(initialSlide >= 0 && initialSlide < static_cast<int>(slides_.size()) ? initialSlide : 0) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QVBoxLayout;
  header->setSpacing(qRound(Spacing::xxs));
  header->setContentsMargins(0, 0, 0, qRound(Spacing::xxl));
  title_ = new TokenLabel(title, TypeToken::title, colorSpec(ColorToken::textPrimary), -0.5, this);
  subtitle_ = new TokenLabel(subtitle, TypeToken::caption, colorSpec(ColorToken::textSecondary), 0, this);
  subtitle_->setWordWrap(true);
  header->addWidget(title_);
  header->addWidget(subtitle_);
  column->addLayout(header);

  // The fixed height keeps the pager in place while one illustration is removed and the next is
  // added.
  illustrationSlot_ = new QWidget(this);
  illustrationSlot_->setFixedHeight(illustrationHeight);
  auto* slotLayout = new QVBoxLayout(illustrationSlot_);
  slotLayout->setContentsMargins(0, 0, 0, 0);
  column->addWidget(illustrationSlot_);

  column->addSpacing(qRound(Spacing::lg));
  column->addStretch(1);

  pager_ = new OnboardingPagerDots(static_cast<int>(slides_.size()), this);
  pager_->onDotClicked = [this](int index) { selectSlide(index); };
  column->addWidget(pager_, 0, Qt::AlignHCenter);
  column->addSpacing(qRound(Spacing::lg));

  timer_ = Clock::shared().makeTimer();
  // A tick goes through step() and not selectSlide(), so it leaves the repeating timer alone.
  timer_->onTimeout = [this] { step(); };

  // Before it appears the first slide stands.
  setCurrentIndex(0, false);
}

OnboardingCarousel::~OnboardingCarousel() = default;

bool OnboardingCarousel::isAutoPlaying() const { return timer_ && timer_->isActive(); }

// The flag covers views created later; the one already on screen has to be told directly.
void OnboardingCarousel::holdStill() {
  holdStill_ = true;
  if (illustration_) illustration_->holdStill();
}

// An index outside the list changes nothing, the running interval included. Choosing the slide
// already shown keeps its illustration playing but still restarts the interval.
void OnboardingCarousel::selectSlide(int index) {
  if (index < 0 || index >= static_cast<int>(slides_.size())) return;
  setCurrentIndex(index, true);
  startTimer();
}

void OnboardingCarousel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Coming back from a minimised window keeps the slide it left.
  if (!event->spontaneous()) setCurrentIndex(initialSlide_, false);
  // Needed for spontaneous shows too, because hideEvent() stopped the timer when the window went
  // away.
  startTimer();
}

void OnboardingCarousel::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  timer_->stop();
}

void OnboardingCarousel::startTimer() {
  timer_->stop();
  if (slides_.empty()) return;
  // The timer repeats by itself, as step() doesn't start it again. Stopping it first gives the
  // slide now shown a full interval.
  timer_->start(autoPlayInterval_, true);
}

void OnboardingCarousel::step() {
  if (slides_.empty()) return;
  // The remainder wraps the end to the start: with four slides, (3 + 1) % 4 is 0. With a single
  // slide the index stays 0 and its illustration is left alone.
  setCurrentIndex((currentIndex_ + 1) % static_cast<int>(slides_.size()), true);
}

void OnboardingCarousel::setCurrentIndex(int index, bool animated) {
  // The missing-illustration test matters for the first call from the constructor, where
  // currentIndex_ is already 0 and the index alone would look unchanged.
  const bool changed = index != currentIndex_ || !illustration_;
  currentIndex_ = index;
  pager_->setCurrent(index, animated);
  if (changed) showIllustration(animated);
}

void OnboardingCarousel::showIllustration(bool fadeIn) {
  // Every slide gets a fresh view, so its animation starts from the beginning.
  if (illustration_) {
    // Deletion waits for the event loop, so the old view is hidden at once to keep it from sharing
    // the slot with the new one.
    illustration_->hide();
    illustration_->deleteLater();
    illustration_ = nullptr;
  }
  if (currentIndex_ < 0 || currentIndex_ >= static_cast<int>(slides_.size())) return;
  auto* view = new AnimatedSVGView(slides_[static_cast<std::size_t>(currentIndex_)].svgName, illustrationSlot_);
  if (holdStill_) view->holdStill();
  illustrationSlot_->layout()->addWidget(view);
  illustration_ = view;
  if (fadeIn) {
    // Opacity drops to 0 before show(), so the slide doesn't flash at full strength ahead of the
    // fade.
    view->setOpacity(0.0);
    // The view is both parent and connection context of the fade, so replacing the slide halfway
    // ends the fade with it and the captured pointer isn't used afterwards.
    auto* fade = new QVariantAnimation(view);
    fade->setDuration(kSlideFadeMs);
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    connect(fade, &QVariantAnimation::valueChanged, view, [view](const QVariant& value) {
      view->setOpacity(value.toReal());
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
  }
  view->show();
}
