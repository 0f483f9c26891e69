/*
 * Draws a practice card that turns from an accent look to a recording look, and the level bars
 * inside it. RMS values pass through the card to the bars, which keep one fading peak and combine
 * it with a sine wave at paint time. Bars and ring are computed from the application clock when
 * painted, and their timers only ask for repaints; the tint fade runs on Qt's own animation time.
 * A change of the listening flag fades the tint, while texts, symbol and bars switch at once. The
 * ring's timer needs the card to have been shown once, since its phase counts from that moment.
 */
#include "ui/onboarding/dictation_action_card.h"

#include "platform/base/clock.h"
#include "ui/kit/labels.h"
#include "ui/kit/painting.h"
#include "ui/kit/theme.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr qreal kBarWidth = 3;
constexpr qreal kBarSpacing = 3;
constexpr qreal kBarsHeight = 24;
constexpr qreal kRestScale = 0.4;
// Speech arrives at an RMS of about 0.02 to 0.2; this brings it to 0..1.
constexpr qreal kLevelGain = 8;
// Per 33 ms, so a pause settles within half a second.
constexpr qreal kEnvelopeDecay = 0.85;
// Divides elapsed time, so the decay takes fractional steps and late or skipped frames do not slow
// it.
constexpr qreal kEnvelopeStepMs = 33;
constexpr qreal kPulseMs = 1100;
// One swing up and down takes a second; neighbours lag a tenth.
constexpr qreal kWavePeriodSeconds = 1.0;
constexpr qreal kBarLagSeconds = 0.1;

constexpr qreal kActionIconSide = 44;
constexpr qreal kSymbolSide = 18;
constexpr qreal kRingWidth = 4;

// Mixes each channel linearly, alpha included: t = 0 gives a, 1 gives b. Keep t within 0..1, or a
// channel can leave the range QColor::fromRgbF() accepts; the InOutQuad fade does not overshoot,
// so mix_ fits.
QColor blend(const QColor& a, const QColor& b, qreal t) {
  return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                          a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

// Scales the alpha the colour already has: 0.5 with a factor of 0.12 ends at 0.06.
QColor withAlpha(QColor color, qreal factor) {
  color.setAlphaF(color.alphaF() * factor);
  return color;
}

}  // namespace

ListeningWaveBars::ListeningWaveBars(ColorToken color, QWidget* parent) : QWidget(parent), color_(color) {
  setFixedSize(sizeHint());
  frames_.setInterval(33);
  connect(&frames_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  start_ = Clock::shared().monotonicNow();
}

qreal ListeningWaveBars::envelope(std::chrono::milliseconds now) const {
  const qreal steps = std::max<qreal>(0, qreal((now - peakAt_).count()) / kEnvelopeStepMs);
  return peak_ * std::pow(kEnvelopeDecay, steps);
}

QSize ListeningWaveBars::sizeHint() const {
  // Five bars and four gaps: 5 × 3 + 4 × 3 = 27.
  const qreal width = heights.size() * kBarWidth + (heights.size() - 1) * kBarSpacing;
  return QSize(int(std::ceil(width)), int(kBarsHeight));
}

void ListeningWaveBars::setLevel(float rms) {
  const std::chrono::milliseconds now = Clock::shared().monotonicNow();
  const qreal level = std::clamp(qreal(rms) * kLevelGain, 0.0, 1.0);
  // Rises are instant and falls gradual: a level below the faded peak is dropped and the old fade
  // goes on. With the envelope at 0.49, an RMS of 0.05 (level 0.4) changes nothing, while 0.1
  // (level 0.8) becomes the new peak.
  if (level >= envelope(now)) {
    peak_ = level;
    peakAt_ = now;
  }
  update();
}

std::array<qreal, 5> ListeningWaveBars::scales() const {
  std::array<qreal, 5> out{};
  const std::chrono::milliseconds now = Clock::shared().monotonicNow();
  const qreal t = qreal((now - start_).count()) / 1000.0;
  const qreal level = envelope(now);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const qreal phase = 2 * std::numbers::pi * (t - qreal(i) * kBarLagSeconds) / kWavePeriodSeconds;
    const qreal wave = 0.5 + 0.5 * std::sin(phase);
    // The level sets how far a bar may rise above rest, and the wave moves it within that. At
    // level 1 a bar swings between 0.4 + 0.6 × 0.35 = 0.61 and 1; at level 0 it stands at 0.4
    // whatever the phase.
    out[i] = kRestScale + (1 - kRestScale) * level * (0.35 + 0.65 * wave);
  }
  return out;
}

void ListeningWaveBars::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  frames_.start();
}

void ListeningWaveBars::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  frames_.stop();
  // The next listening phase starts compressed.
  peak_ = 0;
}

void ListeningWaveBars::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor color = Theme::shared().color(color_);
  const std::array<qreal, 5> scale = scales();
  const qreal centre = height() / 2.0;
  for (std::size_t i = 0; i < heights.size(); ++i) {
    const qreal h = heights[i] * scale[i];
    const QRectF bar(qreal(i) * (kBarWidth + kBarSpacing), centre - h / 2, kBarWidth, h);
    QPainterPath path;
    path.addRoundedRect(bar, kBarWidth / 2, std::min(kBarWidth, h) / 2);
    painter.fillPath(path, color);
  }
}

DictationActionCard::DictationActionCard(bool isListening, ColorToken accent, SymbolName icon, Texts texts,
                                         QWidget* parent)
    : QWidget(parent),
      isListening_(isListening),
      accent_(accent),
      icon_(icon),
      texts_(std::move(texts)),
      mix_(isListening ? 1 : 0),
      fade_(new QVariantAnimation(this)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(this);
  const int pad = int(Spacing::lg);
  // The icon is painted; this keeps its place.
  row->setContentsMargins(pad + int(kActionIconSide) + int(Spacing::md), pad, pad, pad);
  row->setSpacing(int(Spacing::md));
  auto* texts_stack = new QVBoxLayout;
  texts_stack->setSpacing(2);
  title_ = new TokenLabel(QString(), TypeToken::title, colorSpec(ColorToken::textPrimary));
  QFont titleFont = title_->font();
  // Scaling by a ratio keeps the font in points while giving the title the size that 16 has in the
  // token's units.
  titleFont.setPointSizeF(titleFont.pointSizeF() * 16.0 / typeSpec(TypeToken::title).size);
  title_->setFont(titleFont);
  subtitle_ = new TokenLabel(QString(), TypeToken::caption, colorSpec(ColorToken::textSecondary));
  subtitle_->setWordWrap(true);
  texts_stack->addWidget(title_);
  texts_stack->addWidget(subtitle_);
  row->addLayout(texts_stack, 1);
  bars_ = new ListeningWaveBars(ColorToken::semanticError, this);
  row->addWidget(bars_, 0, Qt::AlignVCenter);
  setMinimumHeight(int(kActionIconSide) + 2 * pad);

  fade_->setDuration(250);
  fade_->setEasingCurve(QEasingCurve::InOutQuad);
  connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    mix_ = value.toReal();
    update();
  });
  pulseFrames_.setInterval(33);
  connect(&pulseFrames_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  // pulseStart_ is still empty here, so this fills in the texts and the bars' visibility but
  // leaves the ring's timer off until showEvent().
  applyState();
}

QString DictationActionCard::shownTitle() const { return isListening_ ? texts_.listeningTitle : texts_.idleTitle; }

QString DictationActionCard::shownSubtitle() const {
  return isListening_ ? texts_.listeningSubtitle : texts_.idleSubtitle;
}

void DictationActionCard::setListening(bool listening) {
  if (listening == isListening_) return;
  isListening_ = listening;
  fade_->stop();
  if (isVisible()) {
    // Starting from the present mix avoids a jump in colour: a switch back at 0.6 fades from 0.6
    // to 0.
    fade_->setStartValue(mix_);
    fade_->setEndValue(listening ? 1.0 : 0.0);
    fade_->start();
  } else {
    // Nobody watches the change: it is simply done.
    mix_ = listening ? 1.0 : 0.0;
  }
  applyState();
}

void DictationActionCard::setTexts(Texts texts) {
  texts_ = std::move(texts);
  applyState();
}

void DictationActionCard::setLevel(float rms) {
  // A level that arrives after listening has ended is dropped, so it cannot bring back the peak
  // that hiding the bars cleared.
  if (isListening_) bars_->setLevel(rms);
}

void DictationActionCard::applyState() {
  title_->setText(shownTitle());
  subtitle_->setText(shownSubtitle());
  // This also drives the bars' show and hide events, which start or stop their frame timer.
  bars_->setVisible(isListening_);
  // The ring moves only while listening on screen.
  if (isListening_ && pulseStart_) {
    // Text changes come through here too, and calling start() on a running timer would begin its
    // interval again.
    if (!pulseFrames_.isActive()) pulseFrames_.start();
  } else {
    pulseFrames_.stop();
  }
  update();
}

void DictationActionCard::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Set before applyState(), which starts the ring's timer only when this has a value. Later shows
  // keep the first value.
  if (!pulseStart_) pulseStart_ = Clock::shared().monotonicNow();
  applyState();
}

qreal DictationActionCard::pulsePhase() const {
  if (!pulseStart_) return 0;
  const qreal elapsed = qreal((Clock::shared().monotonicNow() - *pulseStart_).count());
  // At 1650 ms the remainder is 550, half of the period, and OutQuad turns 0.5 into 0.75: the ring
  // spreads fast, then slows.
  return QEasingCurve(QEasingCurve::OutQuad).valueForProgress(std::fmod(elapsed, kPulseMs) / kPulseMs);
}

void DictationActionCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const Theme& theme = Theme::shared();
  const QColor tint = blend(theme.color(accent_), theme.color(ColorToken::semanticError), mix_);
  const QRectF box = QRectF(rect());
  Painting::fillSquircle(painter, box, Radius::lg, withAlpha(tint, 0.12));
  Painting::strokeInside(painter, box, Radius::lg, withAlpha(tint, 0.35), 1);

  const QRectF circle(Spacing::lg, (height() - kActionIconSide) / 2, kActionIconSide, kActionIconSide);
  painter.setPen(Qt::NoPen);
  painter.setBrush(tint);
  painter.drawEllipse(circle);
  const QRectF symbol(circle.center() - QPointF(kSymbolSide / 2, kSymbolSide / 2), QSizeF(kSymbolSide, kSymbolSide));
  Symbols::paint(painter, symbol, shownSymbol(), theme.color(ColorToken::badgePremiumText));
  if (isListening_) {
    const qreal phase = pulsePhase();
    // The ring grows from 44 to 74.8 across as it fades. At phase 0.75 its side is 44 × 1.525 =
    // 67.1 and its alpha factor 0.5 × 0.7 × 0.25 ≈ 0.09. At phase 1 the alpha is zero, so the
    // restart shows no large ring vanishing.
    const qreal scale = 1 + 0.7 * phase;
    const qreal opacity = 0.7 * (1 - phase);
    QColor ring = withAlpha(theme.color(ColorToken::semanticError), 0.5 * opacity);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(ring, kRingWidth));
    const qreal side = kActionIconSide * scale;
    painter.drawEllipse(QRectF(circle.center() - QPointF(side / 2, side / 2), QSizeF(side, side)));
  }
}
