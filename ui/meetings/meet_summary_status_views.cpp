#include "ui/meetings/meet_summary_status_views.h"

#include "core/character_count.h"
#include "meetings/policy/meet_policy.h"
#include "platform/base/clock.h"
#include "ui/kit/controls.h"
#include "ui/kit/painting.h"
#include "ui/kit/theme.h"
#include "ui/meetings/meet_markdown_view.h"

#include <QAccessible>
#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Beyond this the boundary texts stop growing and the cast stays defined.
constexpr double kStatusLongestSeconds = 1e15;
constexpr qreal kStatusBarHeight = 4;
constexpr std::chrono::milliseconds kStatusSpinnerFrame{80};
constexpr int kStatusSpinnerFrames = 12;

}  // namespace

QString meetGraphemePrefix(const QString& text, qsizetype count) {
  if (count <= 0) return {};
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype seen = 0;
  while (seen < count) {
    if (finder.toNextBoundary() < 0) return text;
    ++seen;
  }
  return text.left(finder.position());
}

MeetActivityIndicator::MeetActivityIndicator(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(QStringLiteral("In progress"));
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

MeetActivityIndicator::~MeetActivityIndicator() = default;

QSize MeetActivityIndicator::sizeHint() const { return {16, 16}; }

bool MeetActivityIndicator::isSpinning() const { return timer_ && timer_->isActive(); }

void MeetActivityIndicator::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!timer_) {
    timer_ = Clock::shared().makeTimer();
    timer_->onTimeout = [this] {
      phase_ = (phase_ + 1) % kStatusSpinnerFrames;
      update();
    };
  }
  timer_->start(kStatusSpinnerFrame, true);
}

void MeetActivityIndicator::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (timer_) timer_->stop();
}

void MeetActivityIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal side = std::min(width(), height());
  const QRectF box((width() - side) / 2 + 1.5, (height() - side) / 2 + 1.5, side - 3, side - 3);
  QColor track = Theme::shared().color(ColorToken::textTertiary);
  track.setAlphaF(track.alphaF() * 0.35);
  painter.setPen(QPen(track, 2));
  painter.drawEllipse(box);
  painter.setPen(QPen(Theme::shared().color(ColorToken::textSecondary), 2, Qt::SolidLine, Qt::RoundCap));
  const int start = 90 * 16 - phase_ * (360 * 16 / kStatusSpinnerFrames);
  painter.drawArc(box, start, -100 * 16);
}

// The progress bar.

MeetSummaryProgressBar::Shown MeetSummaryProgressBar::shown(double elapsed, double expectedSeconds, bool isRetry,
                                                           bool isFinished) {
  if (isFinished) return {1.0, QStringLiteral("Summary ready"), QStringLiteral("Summary ready")};
  Shown out;
  out.value = MeetSummaryProgress::fraction(elapsed, expectedSeconds);
  out.accessibleName = QStringLiteral("Writing the summary");
  if (isRetry) {
    out.status = QStringLiteral("Writing the summary again…");
  } else if (MeetSummaryProgress::isSlow(elapsed, expectedSeconds)) {
    out.status = QStringLiteral("Taking a little longer…");
  } else {
    out.status = QStringLiteral("Writing the summary…");
  }
  return out;
}

std::chrono::milliseconds MeetSummaryProgressBar::redrawInterval(bool reduceMotion) {
  return reduceMotion ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(1000 / 15);
}

MeetSummaryProgressBar::MeetSummaryProgressBar(QDateTime startedAt, double expectedSeconds, bool isRetry,
                                               bool isFinished, std::optional<bool> reduceMotion, QWidget* parent)
    : QWidget(parent),
      startedAt_(std::move(startedAt)),
      expectedSeconds_(expectedSeconds),
      isRetry_(isRetry),
      isFinished_(isFinished),
      reduceMotion_(reduceMotion.value_or(!QApplication::isEffectEnabled(Qt::UI_General))) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFont(Theme::shared().font(TypeToken::micro));
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  redraw();
}

MeetSummaryProgressBar::~MeetSummaryProgressBar() = default;

void MeetSummaryProgressBar::setState(QDateTime startedAt, double expectedSeconds, bool isRetry, bool isFinished) {
  startedAt_ = std::move(startedAt);
  expectedSeconds_ = expectedSeconds;
  isRetry_ = isRetry;
  isFinished_ = isFinished;
  redraw();
  schedule();
}

bool MeetSummaryProgressBar::isTicking() const { return timer_ && timer_->isActive(); }

void MeetSummaryProgressBar::redraw() {
  const double elapsed = static_cast<double>(startedAt_.msecsTo(Clock::shared().now())) / 1000.0;
  const Shown next = shown(elapsed, expectedSeconds_, isRetry_, isFinished_);
  if (next.accessibleName != current_.accessibleName) setAccessibleName(next.accessibleName);
  if (next == current_) return;
  current_ = next;
  update();
}

void MeetSummaryProgressBar::schedule() {
  const bool wanted = !isFinished_ && isVisible();
  if (!wanted) {
    if (timer_) timer_->stop();
    return;
  }
  if (!timer_) {
    timer_ = Clock::shared().makeTimer();
    timer_->onTimeout = [this] { redraw(); };
  }
  if (!timer_->isActive()) timer_->start(redrawInterval(reduceMotion_), true);
}

void MeetSummaryProgressBar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  redraw();
  schedule();
}

void MeetSummaryProgressBar::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (timer_) timer_->stop();
}

QSize MeetSummaryProgressBar::sizeHint() const {
  const QFontMetricsF metrics(font());
  return {240, qCeil(kStatusBarHeight + Spacing::xxs + metrics.height())};
}

QSize MeetSummaryProgressBar::minimumSizeHint() const { return {60, sizeHint().height()}; }

void MeetSummaryProgressBar::paintEvent(QPaintEvent*) {
  const Theme& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF track(0, 0, width(), kStatusBarHeight);
  Painting::fillSquircle(painter, track, kStatusBarHeight / 2, theme.color(ColorToken::surfaceRaised));
  const qreal filled = track.width() * std::clamp(current_.value, 0.0, 1.0);
  if (filled > 0) {
    Painting::fillSquircle(painter, QRectF(0, 0, filled, kStatusBarHeight), kStatusBarHeight / 2,
                           theme.color(ColorToken::brand));
  }
  painter.setFont(font());
  painter.setPen(theme.color(ColorToken::textSecondary));
  const QRectF line(0, kStatusBarHeight + Spacing::xxs, width(), height() - kStatusBarHeight - Spacing::xxs);
  painter.drawText(line, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                   QFontMetricsF(font()).elidedText(current_.status, Qt::ElideRight, line.width()));
}

// The streaming text.

MeetStreamingMarkdown::MeetStreamingMarkdown(const QString& text, QWidget* parent)
    : QWidget(parent), view_(new MeetMarkdownView(QString(), this)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(view_);
  text_ = text;
  total_ = characterCount(text_);
}

MeetStreamingMarkdown::~MeetStreamingMarkdown() = default;

bool MeetStreamingMarkdown::isRevealing() const { return timer_ && timer_->isActive(); }

void MeetStreamingMarkdown::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  total_ = characterCount(text_);
  if (isVisible()) {
    startReveal();
  } else if (timer_) {
    timer_->stop();
  }
}

void MeetStreamingMarkdown::showAll() {
  if (timer_) timer_->stop();
  setShownCount(total_);
}

void MeetStreamingMarkdown::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  startReveal();
}

void MeetStreamingMarkdown::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (timer_) timer_->stop();
}

void MeetStreamingMarkdown::startReveal() {
  if (timer_) timer_->stop();
  // A shorter text replaced the one shown: reveal it from its start.
  if (total_ < shownCount_) setShownCount(0);
  from_ = shownCount_;
  step_ = 0;
  if (from_ >= total_) return;
  if (!timer_) {
    timer_ = Clock::shared().makeTimer();
    timer_->onTimeout = [this] { step(); };
  }
  timer_->start(kStep, true);
}

void MeetStreamingMarkdown::step() {
  ++step_;
  if (step_ >= kSteps && timer_) timer_->stop();
  setShownCount(from_ + (total_ - from_) * step_ / kSteps);
}

void MeetStreamingMarkdown::setShownCount(qsizetype count) {
  shownCount_ = count;
  view_->setMarkdown(meetGraphemePrefix(text_, count));
}

// The partial-result banner.

QString MeetPartialResultBanner::clock(double seconds) {
  const double rounded = std::isnan(seconds) ? 0.0 : std::clamp(std::round(seconds), 0.0, kStatusLongestSeconds);
  const auto total = static_cast<qint64>(rounded);
  const qint64 minutes = total % 3600 / 60;
  const qint64 rest = total % 60;
  if (total < 3600) return QString::asprintf("%lld:%02lld", total / 60, rest);
  return QString::asprintf("%lld:%02lld:%02lld", total / 3600, minutes, rest);
}

QString MeetPartialResultBanner::detailLine(const QList<MeetLiveGap>& gaps) {
  if (gaps.isEmpty()) return QStringLiteral("Some minutes did not arrive.");
  QStringList parts;
  for (const MeetLiveGap& gap : gaps) parts.append(clock(gap.fromSeconds) + QStringLiteral(" to ") + clock(gap.toSeconds));
  return QStringLiteral("Missing: ") + parts.join(QStringLiteral(", "));
}

MeetPartialResultBanner::MeetPartialResultBanner(QList<MeetLiveGap> gaps, std::function<void()> onResend,
                                                 QWidget* parent)
    : QWidget(parent), onResend_(std::move(onResend)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(Spacing::cardH, Spacing::md, Spacing::cardH, Spacing::md);
  row->setSpacing(Spacing::md);
  auto* icon = new SymbolView(SymbolName("exclamationmark.triangle"), 15, colorSpec(ColorToken::semanticWarning));
  icon->setFixedSize(16, 16);
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(Spacing::xxs);
  title_ = new TokenLabel(QStringLiteral("Part of this meeting is missing"), TypeToken::bodyMedium,
                          colorSpec(ColorToken::textPrimary));
  detail_ = new TokenLabel(detailLine(gaps), TypeToken::micro, colorSpec(ColorToken::textSecondary));
  detail_->setWordWrap(true);
  texts->addWidget(title_);
  texts->addWidget(detail_);
  row->addLayout(texts, 1);
  auto* resend = makeMeetOutlineButton(QStringLiteral("Try again"));
  resend->setToolTip(QStringLiteral("Send the whole recording again"));
  resend->setAccessibleDescription(QStringLiteral("Send the whole recording again"));
  connect(resend, &QAbstractButton::clicked, this, [this] {
    if (onResend_) onResend_();
  });
  resend_ = resend;
  row->addWidget(resend_, 0, Qt::AlignTop);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void MeetPartialResultBanner::paintEvent(QPaintEvent*) {
  const Theme& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  Painting::fillSquircle(painter, rect(), Radius::lg, theme.color(ColorToken::semanticWarningBackgroundSoft));
  Painting::strokeInside(painter, rect(), Radius::lg, theme.color(ColorToken::semanticWarningBorderSoft));
}

// The summary-missing card.

MeetSummaryMissingCard::MeetSummaryMissingCard(bool canRetry, std::function<void()> onRetry, QWidget* parent)
    : ZovedCard(parent), onRetry_(std::move(onRetry)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(Spacing::cardH, Spacing::cardH, Spacing::cardH, Spacing::cardH);
  row->setSpacing(Spacing::md);
  message_ = new TokenLabel(QStringLiteral("The transcript is ready, but the summary could not be written."),
                            TypeToken::body, colorSpec(ColorToken::textSecondary));
  message_->setWordWrap(true);
  row->addWidget(message_, 1, Qt::AlignVCenter);
  if (canRetry) {
    auto* retry = makeMeetOutlineButton(QStringLiteral("Try the summary again"));
    connect(retry, &QAbstractButton::clicked, this, [this] {
      if (onRetry_) onRetry_();
    });
    retry_ = retry;
    row->addWidget(retry_, 0, Qt::AlignVCenter);
  }
}

// The voice notice.

MeetLiveVoiceNotice::MeetLiveVoiceNotice(const QString& text, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(Spacing::sm);
  text_ = new TokenLabel(text, TypeToken::micro, colorSpec(ColorToken::textTertiary));
  text_->setWordWrap(true);
  // The icon sits on the first line: centred in that line's height.
  const QFontMetricsF metrics(text_->font());
  const qreal side = typeSpec(TypeToken::micro).size;
  icon_ = new SymbolView(SymbolName("info.circle"), side, colorSpec(ColorToken::textTertiary));
  icon_->setFixedSize(qCeil(side), qCeil(side));
  auto* iconColumn = new QVBoxLayout;
  iconColumn->setContentsMargins(0, qMax(0, qRound((metrics.height() - side) / 2)), 0, 0);
  iconColumn->addWidget(icon_);
  iconColumn->addStretch(1);
  row->addLayout(iconColumn);
  row->addWidget(text_, 1);
  // One element for assistive technology: the note's own text.
  setAccessibleName(text);
  icon_->setAccessibleName(QString());
}

OutlinedTextButton* makeMeetOutlineButton(const QString& label, QWidget* parent) {
  auto* button = new OutlinedTextButton(label, TypeToken::button, QSizeF(Spacing::md, Spacing::xxs), parent);
  button->setFocusPolicy(Qt::StrongFocus);
  button->setAccessibleName(label);
  makeClickable(button);
  return button;
}
