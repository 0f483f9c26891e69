/*
 * Builds the widgets of transcript and settings cards: wrapped text with a line limit, the fading
 * copy badge, the history row, the settings row with its dividers and captions, and the key chip
 * with its button. The history row drives the others: a copy sends the text to the clipboard
 * queue, shows the badge in place of the application name and starts a timer that takes it back.
 * The name returns only through the badge's `onLeft`, so the two never share the slot. Fonts are
 * taken from the theme at construction, while the painting code here reads colours at each paint,
 * so a theme change needs just a repaint.
 */
#include "ui/kit/rows.h"

#include "core/date_texts.h"
#include "platform/base/clock.h"
#include "platform/pasteboard_queue.h"
#include "ui/kit/painting.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>

namespace {

using namespace std::chrono_literals;

constexpr auto kCopiedFor = 1500ms;
constexpr int kBadgeTransitionMillis = 200;
constexpr qreal kBadgeEntryScale = 0.8;

}  // namespace

// The limit is raised to at least 1 because `visibleLines` looks for the line whose number equals
// it; with 0 no line would match and the text would run on without end.
LineLimitedText::LineLimitedText(const QString& text, int lineLimit, TypeToken type, ColorSpec color,
                                 QWidget* parent)
    : QWidget(parent), text_(text), lineLimit_(std::max(1, lineLimit)), color_(color) {
  setFont(Theme::shared().font(type));
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

// Lays the text out afresh on each call and stores nothing, so measuring and painting agree as
// long as they pass the same width.
QStringList LineLimitedText::visibleLines(int width) const {
  // Line breaks of the text break lines here too.
  QString laidOut = text_;
  // QTextLayout breaks at U+2028, not at a newline. The swap is one character for one, so
  // positions in `laidOut` are also positions in `text_`.
  laidOut.replace(u'\n', QChar::LineSeparator);
  QTextLayout layout(laidOut, font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  const QFontMetricsF metrics(font());
  QStringList lines;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    const bool last = lines.size() + 1 == lineLimit_;
    const int end = line.textStart() + line.textLength();
    QString text = laidOut.mid(line.textStart(), line.textLength());
    text.remove(QChar::LineSeparator);
    // With a limit of 2, "a\nb\nc" reaches its last line at "b" with "c" still to come. The rest
    // is "b c"; in a wide widget that fits, so eliding changes nothing and the line becomes "b"
    // plus an ellipsis. In a narrow one `elidedText` cuts the rest and adds the ellipsis itself.
    if (last && end < laidOut.size()) {
      // Text is left over: this line takes as much of it as fits and ends
      // in an ellipsis.
      QString rest = laidOut.mid(line.textStart());
      rest.replace(QChar::LineSeparator, u' ');
      QString elided = metrics.elidedText(rest, Qt::ElideRight, width);
      if (elided == rest) elided = text.trimmed() + QChar(0x2026);  // the rest began on a new line
      lines << elided;
      break;
    }
    lines << text;
    if (last) break;
  }
  layout.endLayout();
  return lines;
}

// Wrapped lines keep their trailing spaces, so joining them gives back the whole text less its
// newlines unless an ellipsis was put in. The newlines are taken out of the other side to match.
bool LineLimitedText::isTruncated(int width) const {
  QString shown = visibleLines(width).join(QString());
  QString whole = text_;
  whole.remove(u'\n');
  return shown != whole;
}

// Rounds up so that the last line is not clipped: three lines at a spacing of 17.2 need 51.6 and
// get 52. At least one line is counted.
int LineLimitedText::heightForWidth(int width) const {
  const qsizetype lines = std::max<qsizetype>(1, visibleLines(width).size());
  return qCeil(QFontMetricsF(font()).lineSpacing() * static_cast<qreal>(lines));
}

QSize LineLimitedText::sizeHint() const {
  // The text is measured as one run and capped at 480; the extra pixel keeps rounding from
  // wrapping a text that just fits. A run of 300.4 asks for 302, one of 1000 asks for 480 and the
  // height of its wrapped lines.
  const int width = std::min(480, qCeil(QFontMetricsF(font()).horizontalAdvance(text_)) + 1);
  return {width, heightForWidth(width)};
}

// A minimum width of 0 lets a layout squeeze the text as far as it likes; it then wraps or elides
// instead of holding the card open.
QSize LineLimitedText::minimumSizeHint() const { return {0, QFontMetrics(font()).lineSpacing()}; }

void LineLimitedText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(Theme::shared().color(color_));
  painter.setFont(font());
  const QFontMetricsF metrics(font());
  // `drawText` with a point places the baseline there, so the first line starts one ascent down.
  // The step is the same line spacing that `heightForWidth` multiplies.
  qreal y = metrics.ascent();
  for (const QString& line : visibleLines(width())) {
    painter.drawText(QPointF(0, y), line);
    y += metrics.lineSpacing();
  }
}

CopiedBadge::CopiedBadge(QWidget* parent) : QWidget(parent), animation_(new QVariantAnimation(this)) {
  setFont(Theme::shared().font(TypeToken::micro));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  animation_->setDuration(kBadgeTransitionMillis);
  animation_->setEasingCurve(QEasingCurve::InOutQuad);
  connect(animation_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
  // The signal comes at the natural end of both directions, and `stop()` halfway does not emit it.
  // An entry that has finished must stay visible, hence the test of `shown_`.
  connect(animation_, &QVariantAnimation::finished, this, [this] {
    if (shown_) return;
    hide();
    if (onLeft) onLeft();
  });
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  hide();
}

void CopiedBadge::setShown(bool shown) {
  // A repeated request changes nothing, so copying again while the badge is up does not replay its
  // entry.
  if (shown == shown_) return;
  shown_ = shown;
  // Must be read before `stop()`, after which the animation no longer counts as running. A badge
  // called back while leaving at 0.6 goes from 0.6 to 1 without a jump, over the full 200 ms.
  const qreal from = animation_->state() == QAbstractAnimation::Running ? animation_->currentValue().toReal()
                                                                         : (shown ? 0.0 : 1.0);
  animation_->stop();
  if (shown) show();
  if (!parentWidget() || !parentWidget()->isVisible()) {
    // Nothing on screen to animate.
    animation_->setStartValue(from);
    animation_->setEndValue(shown ? 1.0 : 0.0);
    animation_->setCurrentTime(animation_->duration());
    // Moving a stopped animation to its end emits no `finished`, so hiding and `onLeft` are done
    // here. The callback therefore runs inside `setShown` in this case.
    if (!shown) {
      hide();
      if (onLeft) onLeft();
    }
    return;
  }
  animation_->setStartValue(from);
  animation_->setEndValue(shown ? 1.0 : 0.0);
  animation_->start();
}

// Measures the badge at full scale. The entry only grows from 80 % up to that size, so the
// painting needs no room beyond it.
QSize CopiedBadge::sizeHint() const {
  const QFontMetricsF metrics(font());
  const qreal symbol = typeSpec(TypeToken::micro).size;
  return {qCeil(symbol + Spacing::xxs + metrics.horizontalAdvance(tr("Copied"))), qCeil(metrics.height())};
}

void CopiedBadge::paintEvent(QPaintEvent*) {
  // At rest the value follows `shown_`, not whatever the animation last held.
  const qreal progress = animation_->state() == QAbstractAnimation::Running ? animation_->currentValue().toReal()
                                                                            : (shown_ ? 1.0 : 0.0);
  if (progress <= 0) return;
  const Theme& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(progress);
  // Halfway through, the scale is 0.8 + 0.2 × 0.5 = 0.9. The translations around it keep the
  // centre in place, so the badge does not grow from its top left corner.
  const qreal scale = kBadgeEntryScale + (1 - kBadgeEntryScale) * progress;
  const QPointF centre = QRectF(rect()).center();
  painter.translate(centre);
  painter.scale(scale, scale);
  painter.translate(-centre);
  const QColor brand = theme.color(ColorToken::brand);
  const qreal side = typeSpec(TypeToken::micro).size;
  Symbols::paint(painter, QRectF(0, (height() - side) / 2, side, side), "checkmark.circle.fill", brand);
  painter.setPen(brand);
  painter.setFont(font());
  painter.drawText(QRectF(rect()).adjusted(side + Spacing::xxs, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   tr("Copied"));
}

QString transcriptTimestamp(const QDateTime& createdAt, const QLocale& locale) {
  return DateTexts::mediumDateShortTime(createdAt, locale);
}

// `entry` is moved into the member first, so the body must read `entry_`; the parameter is
// empty-handed by then.
ZovedTranscriptHistoryRow::ZovedTranscriptHistoryRow(TranscriptEntry entry, int lineLimit,
                                                     std::function<void()> onDelete, QWidget* parent)
    : ZovedCard(parent), entry_(std::move(entry)) {
  makeClickable(this, [this] { copy(); });
  setAccessibleName(entry_.text);
  setAccessibleDescription(tr("Copies the transcript"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Spacing::md, Spacing::md, Spacing::md, Spacing::md);
  layout->setSpacing(Spacing::xxs);

  auto* firstLine = new QHBoxLayout();
  firstLine->setSpacing(Spacing::sm);
  time_ = new TokenLabel(transcriptTimestamp(entry_.createdAt), TypeToken::micro,
                         colorSpec(ColorToken::textTertiary), 0, this);
  firstLine->addWidget(time_, 0, Qt::AlignVCenter);
  firstLine->addStretch(1);

  copied_ = new CopiedBadge(this);
  // `appName_` is looked up when the badge leaves, so it may be set after this point, or stay
  // null. Testing `showCopied_` keeps the name hidden if the badge is wanted again by then.
  copied_->onLeft = [this] {
    if (appName_) appName_->setVisible(!showCopied_);
  };
  firstLine->addWidget(copied_, 0, Qt::AlignVCenter);

  // A missing and an empty name are treated alike: no label is made, `appName_` stays null and
  // `status()` reports Nothing.
  if (entry_.sourceAppName && !entry_.sourceAppName->isEmpty()) {
    appName_ = new TokenLabel(*entry_.sourceAppName, TypeToken::micro, colorSpec(ColorToken::textQuaternary), 0, this);
    firstLine->addWidget(appName_, 0, Qt::AlignVCenter);
  }
  if (onDelete) {
    auto* button = new SymbolButton("trash", 12, colorSpec(ColorToken::textTertiary), this);
    button->setToolTip(tr("Delete transcript"));
    button->setAccessibleName(tr("Delete transcript"));
    makeClickable(button);
    connect(button, &QAbstractButton::clicked, this, [action = std::move(onDelete)] { action(); });
    firstLine->addWidget(button, 0, Qt::AlignVCenter);
    delete_ = button;
  }
  layout->addLayout(firstLine);

  text_ = new LineLimitedText(entry_.text, lineLimit, TypeToken::body, colorSpec(ColorToken::textPrimary), this);
  layout->addWidget(text_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Defaulted here because destroying `resets_` needs the complete `Timer`, which the header only
// declares.
ZovedTranscriptHistoryRow::~ZovedTranscriptHistoryRow() = default;

// Follows the wanted state, not the pixels: while the badge fades out this already reports the
// name, although its label is still hidden.
ZovedTranscriptHistoryRow::Status ZovedTranscriptHistoryRow::status() const {
  if (showCopied_) return Status::Copied;
  return appName_ ? Status::AppName : Status::Nothing;
}

void ZovedTranscriptHistoryRow::copy() {
  // The window does not wait for the clipboard.
  (void)PasteboardQueue::shared().writeString(entry_.text);
  setShowCopied(true);
  // Spent timers are cleared at the next copy, not from their own callback, where a timer would be
  // destroyed while its function still runs.
  std::erase_if(resets_, [](const std::unique_ptr<Timer>& timer) { return !timer->isActive(); });
  // The row owns its resets, so none outlives it.
  resets_.push_back(Clock::shared().after(kCopiedFor, [this] { setShowCopied(false); }));
}

void ZovedTranscriptHistoryRow::setShowCopied(bool shown) {
  // Set before the badge is told, because `setShown` can call `onLeft` at once when the row is not
  // on screen, and that callback reads this flag.
  showCopied_ = shown;
  // The name gives way at once and comes back once the badge has left.
  if (shown && appName_) appName_->hide();
  copied_->setShown(shown);
}

void ZovedTranscriptHistoryRow::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton;
}

// A click needs a left press and a left release, both on the card. The exchange clears the press
// whatever follows, and pressing another button in between also drops it.
void ZovedTranscriptHistoryRow::mouseReleaseEvent(QMouseEvent* event) {
  if (std::exchange(pressed_, false) && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    copy();
}

// C++ remainders keep the sign of the dividend, hence the second step: with 8 entries, -1 gives
// -1, then 7, and 7 stays 7, while 9 gives 1. The palette must not be empty, as its size is the
// divisor.
ColorPair settingsIconColors(int paletteIndex) {
  const std::span<const ColorPair> palette = settingsIconPalette();
  const auto size = static_cast<int>(palette.size());
  return palette[static_cast<std::size_t>(((paletteIndex % size) + size) % size)];
}

ZovedSettingsRow::ZovedSettingsRow(SymbolName iconName, int paletteIndex, const QString& title,
                                   std::optional<QString> description, std::optional<QUrl> learnMoreURL,
                                   QWidget* control, QWidget* parent)
    : QWidget(parent), control_(control) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(Spacing::cardH, Spacing::md, Spacing::cardH, Spacing::md);
  layout->setSpacing(Spacing::md);

  const ColorPair colors = settingsIconColors(paletteIndex);
  icon_ = new SymbolView(iconName, 13, colors.second, {{30, 30}, Radius::icon, colors.first}, this);
  layout->addWidget(icon_, 0, Qt::AlignVCenter);

  auto* column = new QVBoxLayout();
  column->setSpacing(Spacing::navStackSpacing);
  title_ = new TokenLabel(title, TypeToken::bodyMedium, colorSpec(ColorToken::textPrimary), -0.1, this);
  column->addWidget(title_);
  // The link belongs to the description: without one, `learnMoreURL` is ignored and `description_`
  // stays null.
  if (description) {
    description_ = new LearnMoreLabel(*description, std::move(learnMoreURL), TypeToken::micro,
                                      colorSpec(ColorToken::textTertiary), this);
    column->addWidget(description_);
  }
  layout->addLayout(column, 1);

  if (control_) {
    // The control keeps its width; the text column wraps first.
    control_->setParent(this);
    // Only the horizontal policy is replaced; the control keeps its own vertical one.
    control_->setSizePolicy(QSizePolicy::Fixed, control_->sizePolicy().verticalPolicy());
    layout->addWidget(control_, 0, Qt::AlignVCenter);
    // Runs once, so the control must already hold its children; those added later are not named
    // after the row.
    nameControls(title);
  }
}

// Controls without words of their own (switches, pickers, segments) are
// named after the row for assistive technologies; buttons keep their words
// ("Change", "Grant") and say which row they belong to.
void ZovedSettingsRow::nameControls(const QString& title) {
  QList<QWidget*> widgets{control_};
  widgets += control_->findChildren<QWidget*>();
  for (QWidget* widget : widgets) {
    // Widgets that cannot take the focus, such as plain labels and containers, are passed over.
    // Names and descriptions the caller has set are kept.
    if (widget->focusPolicy() == Qt::NoFocus) continue;
    auto* button = qobject_cast<QAbstractButton*>(widget);
    if (button && !button->text().isEmpty()) {
      if (widget->accessibleDescription().isEmpty()) widget->setAccessibleDescription(title);
    } else if (widget->accessibleName().isEmpty()) {
      widget->setAccessibleName(title);
    }
  }
}

ZovedDivider::ZovedDivider(qreal leadingInset, qreal trailingInset, QWidget* parent)
    : QWidget(parent), leadingInset_(leadingInset), trailingInset_(trailingInset) {
  setFixedHeight(1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void ZovedDivider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(QRectF(leadingInset_, 0, width() - leadingInset_ - trailingInset_, 0.5),
                   Theme::shared().color(ColorToken::border));
}

// The inset has to match the left margin of `ZovedSettingsRow`, or the line no longer starts where
// the icons do.
ZovedSettingsRowDivider::ZovedSettingsRowDivider(QWidget* parent) : ZovedDivider(Spacing::cardH, 0, parent) {}

// Upper-casing cannot be undone (a German ß becomes SS), so the text as given is kept beside it.
ZovedFormSectionLabel::ZovedFormSectionLabel(const QString& text, QWidget* parent)
    : TokenLabel(text.toUpper(), TypeToken::sectionLabel, colorSpec(ColorToken::textTertiary), 0.7, parent),
      source_(text) {
  setContentsMargins(Spacing::formSectionLabelInsetH, 0, Spacing::formSectionLabelInsetH, 0);
}

ZovedKeyChip::ZovedKeyChip(const QString& label, QWidget* parent) : QWidget(parent), label_(label) {
  setFont(Theme::shared().font(TypeToken::keyChipMono));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

QString ZovedKeyChip::shownText() const {
  // Subtracts the same padding that `sizeHint` adds, so a chip at its hinted width shows the whole
  // label.
  return QFontMetricsF(font()).elidedText(label_, Qt::ElideRight, width() - 2 * Spacing::keyChipPaddingH);
}

QSize ZovedKeyChip::sizeHint() const {
  const QFontMetricsF metrics(font());
  return {qCeil(metrics.horizontalAdvance(label_) + 2 * Spacing::keyChipPaddingH),
          qCeil(metrics.height() + 2 * Spacing::keyChipPaddingV)};
}

// The narrowest chip still has room for the ellipsis between its paddings.
QSize ZovedKeyChip::minimumSizeHint() const {
  const QFontMetricsF metrics(font());
  return {qCeil(metrics.horizontalAdvance(QChar(0x2026)) + 2 * Spacing::keyChipPaddingH), sizeHint().height()};
}

void ZovedKeyChip::paintEvent(QPaintEvent*) {
  const Theme& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  Painting::fillSquircle(painter, rect(), Radius::sm, theme.color(ColorToken::contentBackground));
  painter.setPen(theme.color(ColorToken::textPrimary));
  painter.setFont(font());
  painter.drawText(QRectF(rect()).adjusted(Spacing::keyChipPaddingH, 0, -Spacing::keyChipPaddingH, 0),
                   Qt::AlignLeft | Qt::AlignVCenter, shownText());
  // The border goes on last, so neither the fill nor the text covers it.
  Painting::strokeInside(painter, rect(), Radius::sm, theme.color(ColorToken::border));
}

ZovedChangeButton::ZovedChangeButton(std::function<void()> action, QWidget* parent)
    : OutlinedTextButton(tr("Change"), TypeToken::button, QSizeF(Spacing::md, Spacing::xxs),
                         {ColorToken::settingsChangeBackground, ColorToken::settingsChangeForeground,
                          ColorToken::settingsChangeBorder},
                         parent) {
  // Calling an empty `std::function` throws, so without an action the click is left unconnected.
  if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}
