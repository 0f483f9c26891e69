#include "ui/kit/controls.h"

#include "ui/kit/painting.h"
#include "ui/kit/theme.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>

namespace {

constexpr qreal kControlInset = 2;
constexpr int kHighlightMillis = 150;

QColor mix(const QColor& from, const QColor& to, qreal progress) {
  const auto blend = [progress](qreal a, qreal b) { return a + (b - a) * progress; };
  return QColor::fromRgbF(static_cast<float>(blend(from.redF(), to.redF())),
                          static_cast<float>(blend(from.greenF(), to.greenF())),
                          static_cast<float>(blend(from.blueF(), to.blueF())),
                          static_cast<float>(blend(from.alphaF(), to.alphaF())));
}

}  // namespace

QString withLearnMoreLink(const QString& text, const std::optional<QUrl>& url, const QColor& linkColor) {
  if (!url) return text;
  // The description stays plain text: escaped, its line breaks and runs of
  // spaces kept as written.
  const QString address = url->toString(QUrl::FullyEncoded).toHtmlEscaped();
  return QStringLiteral("<span style=\"white-space: pre-wrap\">%1  <a href=\"%2\" style=\"color: %3; "
                        "text-decoration: none\">Learn more</a></span>")
      .arg(text.toHtmlEscaped(), address, linkColor.name(QColor::HexArgb));
}

LearnMoreLabel::LearnMoreLabel(const QString& text, std::optional<QUrl> url, TypeToken type, ColorSpec color,
                               QWidget* parent)
    : TokenLabel(QString(), type, color, 0, parent), text_(text), url_(std::move(url)) {
  setWordWrap(true);
  setTextFormat(url_ ? Qt::RichText : Qt::PlainText);
  setTextInteractionFlags(url_ ? Qt::LinksAccessibleByMouse : Qt::NoTextInteraction);
  // The label opens the address it was given, never a link text that the
  // rich text might carry.
  connect(this, &QLabel::linkActivated, this, [this] {
    if (url_) QDesktopServices::openUrl(*url_);
  });
  applyTheme();
}

void LearnMoreLabel::applyTheme() {
  TokenLabel::applyTheme();
  setText(withLearnMoreLink(text_, url_, Theme::shared().color(ColorToken::brand)));
}

void makeClickable(QWidget* widget) { widget->setCursor(Qt::PointingHandCursor); }

SegmentedControl::SegmentedControl(QWidget* parent) : QWidget(parent) {
  setFont(Theme::shared().font(TypeToken::button));
  setCursor(Qt::PointingHandCursor);
  animation_ = new QVariantAnimation(this);
  animation_->setDuration(kHighlightMillis);
  animation_->setEasingCurve(QEasingCurve::InOutQuad);
  animation_->setStartValue(0.0);
  animation_->setEndValue(1.0);
  connect(animation_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
  connect(animation_, &QVariantAnimation::finished, this, [this] { previous_ = -1; });
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void SegmentedControl::setTitles(std::vector<QString> titles) {
  titles_ = std::move(titles);
  updateGeometry();
  update();
}

void SegmentedControl::setFillsWidth(bool fills) {
  fillsWidth_ = fills;
  setSizePolicy(fills ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
  updateGeometry();
}

void SegmentedControl::selectionMoved(int from) {
  previous_ = from;
  animation_->stop();
  if (isVisible()) {
    animation_->start();
  } else {
    previous_ = -1;
  }
  update();
}

qreal SegmentedControl::naturalWidth(int index) const {
  return QFontMetricsF(font()).horizontalAdvance(title(index)) + 2 * Spacing::md;
}

QSize SegmentedControl::sizeHint() const {
  qreal width = 2 * kControlInset;
  for (int i = 0; i < count(); ++i) width += naturalWidth(i);
  const qreal height = QFontMetricsF(font()).height() + 2 * Spacing::xxs + 2 * kControlInset;
  return {qCeil(width), qCeil(height)};
}

QRectF SegmentedControl::segmentRect(int index) const {
  const QRectF inner = QRectF(rect()).adjusted(kControlInset, kControlInset, -kControlInset, -kControlInset);
  if (fillsWidth_) {
    const qreal share = inner.width() / std::max(1, count());
    return {inner.left() + share * index, inner.top(), share, inner.height()};
  }
  qreal x = inner.left();
  for (int i = 0; i < index; ++i) x += naturalWidth(i);
  return {x, inner.top(), naturalWidth(index), inner.height()};
}

int SegmentedControl::segmentAt(const QPointF& position) const {
  for (int i = 0; i < count(); ++i) {
    if (segmentRect(i).contains(position)) return i;
  }
  return -1;
}

void SegmentedControl::paintEvent(QPaintEvent*) {
  const Theme& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds = rect();
  Painting::fillSquircle(painter, bounds, Radius::md, theme.color(ColorToken::contentBackground));

  const int selected = selectedIndex();
  const qreal progress = previous_ >= 0 || animation_->state() == QAbstractAnimation::Running
                             ? animation_->currentValue().toReal()
                             : 1.0;
  const QColor highlight = theme.color(ColorToken::activeNavBackground);
  const QColor clear(highlight.red(), highlight.green(), highlight.blue(), 0);
  const QColor primary = theme.color(ColorToken::textPrimary);
  const QColor tertiary = theme.color(ColorToken::textTertiary);
  painter.setFont(font());
  for (int i = 0; i < count(); ++i) {
    // 1 for the selected segment, 0 for the others, in between while the
    // highlight moves from the previous one.
    const qreal weight = i == selected ? progress : i == previous_ ? 1 - progress : 0;
    const QRectF segment = segmentRect(i);
    if (weight > 0) Painting::fillSquircle(painter, segment, Radius::sm, mix(clear, highlight, weight));
    painter.setPen(mix(tertiary, primary, weight));
    painter.drawText(segment, Qt::AlignCenter, title(i));
  }
  Painting::strokeInside(painter, bounds, Radius::md, theme.color(ColorToken::border));
}

void SegmentedControl::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton ? segmentAt(event->position()) : -1;
  event->setAccepted(pressed_ >= 0);
}

void SegmentedControl::mouseReleaseEvent(QMouseEvent* event) {
  const int pressed = std::exchange(pressed_, -1);
  if (event->button() == Qt::LeftButton && pressed >= 0 && segmentAt(event->position()) == pressed)
    segmentClicked(pressed);
}
