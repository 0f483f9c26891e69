/*
 * Shows streamed text, a waiting row or a placeholder inside a card, chosen from the entry and the
 * owner's progress flag. setEntry and setShowsOwnProgress store their value and call rebuild,
 * which updates the widgets in place while the kind of content stays the same and replaces them
 * otherwise. The waiting row's words depend on the time since the entry's start, so a timer
 * re-armed after each tick refreshes them while the card is visible.
 */
#include "ui/meetings/meet_live_summary_card.h"

#include "platform/base/clock.h"
#include "ui/kit/labels.h"
#include "ui/kit/tokens.h"
#include "ui/meetings/meet_summary_status_views.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>

MeetLiveSummaryCard::Content MeetLiveSummaryCard::contentFor(const MeetLiveSummaryStore::Entry& entry,
                                                             bool showsOwnProgress) {
  // Text that is present wins whatever the flag says; rebuild relies on this when it dereferences
  // entry_.text.
  if (entry.text) return Content::streaming;
  return showsOwnProgress ? Content::waiting : Content::placeholder;
}

bool MeetLiveSummaryCard::isSlow(double elapsed, double slowAfterSeconds) {
  // A comparison with NaN is false.
  return elapsed >= slowAfterSeconds;
}

QString MeetLiveSummaryCard::waitingText(bool isRetry, bool slow) {
  // A retry keeps its wording however long it takes.
  if (isRetry) return QStringLiteral("Writing the summary again…");
  return slow ? QStringLiteral("Taking a little longer…") : QStringLiteral("Writing the summary…");
}

MeetLiveSummaryCard::MeetLiveSummaryCard(MeetLiveSummaryStore::Entry entry, double slowAfterSeconds,
                                         qreal readingWidth, bool showsOwnProgress, QWidget* parent)
    : ZovedCard(parent),
      entry_(std::move(entry)),
      slowAfterSeconds_(slowAfterSeconds),
      readingWidth_(readingWidth),
      showsOwnProgress_(showsOwnProgress),
      column_(new QVBoxLayout(this)) {
  column_->setContentsMargins(Spacing::cardH, Spacing::cardH, Spacing::cardH, Spacing::cardH);
  column_->setSpacing(Spacing::md);
  setAccessibleName(QStringLiteral("Summary"));
  // built_ is still empty, so this first call builds the content; column_ must exist by now, as
  // rebuild adds to it.
  rebuild();
}

// Defined here because the header only forward-declares Timer, and the unique_ptr needs the full
// type to delete it.
MeetLiveSummaryCard::~MeetLiveSummaryCard() = default;

void MeetLiveSummaryCard::setEntry(MeetLiveSummaryStore::Entry entry) {
  entry_ = std::move(entry);
  rebuild();
}

// Without text the flag itself switches between waiting and placeholder. While streaming the
// content stays the same, so built_ is emptied to get past rebuild's in-place branch.
void MeetLiveSummaryCard::setShowsOwnProgress(bool shows) {
  if (shows == showsOwnProgress_) return;
  showsOwnProgress_ = shows;
  // The still-writing row comes and goes with the flag.
  if (built_ == Content::streaming) built_.reset();
  rebuild();
}

bool MeetLiveSummaryCard::isTicking() const { return tick_ && tick_->isActive(); }

void MeetLiveSummaryCard::clearContent() {
  if (tick_) tick_->stop();
  // Takes all the parts with it as child widgets, so their pointers are cleared together;
  // refreshWaiting and scheduleTick read a null waitingText_ as "not waiting".
  delete content_;
  content_ = nullptr;
  streaming_ = nullptr;
  stillWriting_ = nullptr;
  waitingText_ = nullptr;
  placeholder_ = nullptr;
}

// The layout makes `label` a child of the row, which then owns it; the caller has to place the
// row.
QWidget* MeetLiveSummaryCard::progressRow(TokenLabel* label) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(Spacing::sm);
  layout->addWidget(new MeetActivityIndicator, 0, Qt::AlignVCenter);
  layout->addWidget(label, 1, Qt::AlignVCenter);
  return row;
}

void MeetLiveSummaryCard::rebuild() {
  const Content wanted = content();
  if (built_ == wanted) {
    // Same content: the streaming text grows in place (keeping what it has
    // revealed), the waiting row re-reads the entry's start.
    if (wanted == Content::streaming) streaming_->setText(*entry_.text);
    // A new entry may bring another start or a retry, so both the words and the moment of the next
    // tick are worked out again.
    if (wanted == Content::waiting) {
      refreshWaiting();
      scheduleTick();
    }
    return;
  }
  clearContent();
  built_ = wanted;
  content_ = new QWidget(this);
  auto* inner = new QVBoxLayout(content_);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->setSpacing(Spacing::md);
  if (wanted == Content::streaming) {
    streaming_ = new MeetStreamingMarkdown(*entry_.text);
    streaming_->setMaximumWidth(qRound(readingWidth_));
    // Kept to the reading width at the leading edge of the full-width card.
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(streaming_, 1);
    line->addStretch(0);
    inner->addLayout(line);
    if (showsOwnProgress_) {
      stillWriting_ = progressRow(
          new TokenLabel(QStringLiteral("Still writing…"), TypeToken::micro, colorSpec(ColorToken::textTertiary)));
      inner->addWidget(stillWriting_);
    }
  } else if (wanted == Content::waiting) {
    waitingText_ = new TokenLabel(QString(), TypeToken::body, colorSpec(ColorToken::textSecondary));
    inner->addWidget(progressRow(waitingText_));
    refreshWaiting();
  } else {
    placeholder_ = new TokenLabel(QStringLiteral("The summary appears here as it is written."), TypeToken::body,
                                  colorSpec(ColorToken::textTertiary));
    placeholder_->setWordWrap(true);
    inner->addWidget(placeholder_);
  }
  column_->addWidget(content_);
  // A child made after its parent was shown stays hidden until told otherwise; in a hidden card it
  // appears along with the card.
  if (isVisible()) content_->show();
  // Called for every kind of content: without a waiting row it makes sure the timer is stopped.
  scheduleTick();
}

void MeetLiveSummaryCard::refreshWaiting() {
  if (!waitingText_) return;
  // Milliseconds to seconds with the fraction kept: 7250 ms gives 7.25.
  const double elapsed = static_cast<double>(entry_.startedAt.msecsTo(Clock::shared().now())) / 1000.0;
  const QString text = waitingText(entry_.isRetry, isSlow(elapsed, slowAfterSeconds_));
  if (waitingText_->text() != text) waitingText_->setText(text);
}

void MeetLiveSummaryCard::scheduleTick() {
  if (!waitingText_ || !isVisible()) {
    if (tick_) tick_->stop();
    return;
  }
  if (!tick_) {
    tick_ = Clock::shared().makeTimer();
    tick_->onTimeout = [this] {
      refreshWaiting();
      scheduleTick();
    };
  }
  // Ticks fall on whole seconds after the start, so the wording changes at
  // the first tick at or after the slow threshold.
  const qint64 since = entry_.startedAt.msecsTo(Clock::shared().now());
  // The remainder of a negative number is negative in C++, hence the second step. 7250 ms after
  // the start gives 250 and a wait of 750 ms; 300 ms before it gives 700 and a wait of 300 ms. The
  // wait stays within 1 to 1000 ms, never zero.
  const qint64 into = ((since % 1000) + 1000) % 1000;
  tick_->start(std::chrono::milliseconds(1000 - into), false);
}

void MeetLiveSummaryCard::showEvent(QShowEvent* event) {
  ZovedCard::showEvent(event);
  // No ticks ran while hidden, so the words may be out of date.
  refreshWaiting();
  scheduleTick();
}

void MeetLiveSummaryCard::hideEvent(QHideEvent* event) {
  ZovedCard::hideEvent(event);
  // Stopped directly, since a minimised window can send a hide event while isVisible() is still
  // true, and scheduleTick would then start the timer again.
  if (tick_) tick_->stop();
}
