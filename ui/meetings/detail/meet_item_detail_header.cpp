/*
 * Builds the top of an item's page once and then keeps it in step with the page model. The
 * constructor lays out the lasting parts and leaves empty slots for the playback row and progress
 * bar, which refresh fills when the model calls for them. Input goes the other way: buttons and
 * picker call the model, and its changed signal brings the result back through refresh. The rename
 * popover follows the model's flag too, so a click on the title sets only that flag.
 */
#include "ui/meetings/detail/meet_item_detail_header.h"

#include "core/date_texts.h"
#include "meetings/chat/meet_live_summary_store.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/policy/meet_policy.h"
#include "ui/kit/anchored_popover.h"
#include "ui/kit/labels.h"
#include "ui/kit/tokens.h"
#include "ui/meetings/detail/meet_copy_button.h"
#include "ui/meetings/detail/meet_playback_row.h"
#include "ui/meetings/meet_rename_form.h"
#include "ui/meetings/meet_summary_status_views.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>

QStringList meetItemFacts(const MeetItem& item, const QLocale& locale) {
  // Date and time come from the same converted value, so they agree: 23:30 UTC on the 4th reads as
  // 01:30 on the 5th in a zone two hours ahead.
  const QDateTime local = item.createdAt.toLocalTime();
  QStringList facts{locale.toString(local.date(), QLocale::LongFormat) + u' ' +
                    DateTexts::shortTime(local.time(), locale)};
  // An absent length adds no entry, while a stored NaN or -5 adds the text for 0.
  if (item.durationSeconds) {
    // A length that is not a finite, non-negative number reads as none.
    const double seconds = *item.durationSeconds;
    facts << MeetDuration::compact(std::isfinite(seconds) && seconds > 0 ? seconds : 0);
  }
  // The file name has to stay last: refreshFacts finds the label that may shrink by that place.
  if (item.sourceFilename) facts << *item.sourceFilename;
  return facts;
}

MeetItemDetailHeader::MeetItemDetailHeader(MeetItemPageModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  column_ = new QVBoxLayout(this);
  column_->setSpacing(int(Spacing::lg));
  column_->setContentsMargins(int(Spacing::contentH), int(Spacing::contentTop), int(Spacing::contentH),
                              int(Spacing::xl));

  back_ = new MeetOutlineLabelButton(QStringLiteral("Meetings"), "chevron.left", this);
  back_->setAccessibleDescription(QStringLiteral("Back to the list (Ctrl+[)"));
  back_->setToolTip(QStringLiteral("Back to the list (Ctrl+[)"));
  connect(back_, &QAbstractButton::clicked, this, [this] { model_.goBack(); });
  column_->addWidget(back_, 0, Qt::AlignLeft);

  auto* titleBlock = new QVBoxLayout;
  titleBlock->setSpacing(int(Spacing::xxs));
  MeetRenameButton::Style style;
  style.font = TypeToken::title;
  style.color = colorSpec(ColorToken::textPrimary);
  style.tracking = -0.5;
  style.pencilFont = TypeToken::body;
  style.alignment = Qt::AlignTop;
  title_ = new MeetRenameButton(model_.shownItem().title, style, QStringLiteral("Rename"),
                                [this] { model_.setRenamingTitle(true); }, this);
  // In a row with a stretch rather than left-aligned: an aligned item's
  // height is asked for the column's whole width, so a title that wraps
  // within its own narrower one would be cut to one line.
  auto* titleRow = new QHBoxLayout;
  titleRow->setContentsMargins(0, 0, 0, 0);
  titleRow->addWidget(title_);
  titleRow->addStretch();
  titleBlock->addLayout(titleRow);
  factsRow_ = new QHBoxLayout;
  factsRow_->setSpacing(int(Spacing::sm));
  titleBlock->addLayout(factsRow_);
  column_->addLayout(titleBlock);

  // These two layouts hold the places between the facts and the picker, as their widgets are
  // created later and may come and go.
  playbackSlot_ = new QVBoxLayout;
  playbackSlot_->setContentsMargins(0, 0, 0, 0);
  column_->addLayout(playbackSlot_);
  progressSlot_ = new QVBoxLayout;
  progressSlot_->setContentsMargins(0, 0, 0, 0);
  column_->addLayout(progressSlot_);

  using Pane = MeetItemPageModel::Pane;
  picker_ = new PanePicker({Pane::summary, Pane::transcript, Pane::chat}, &MeetItemPageModel::paneTitle, model_.pane(),
                           false, this);
  picker_->setAccessibleName(QStringLiteral("Pane"));
  picker_->onSelect = [this](const Pane& pane) { model_.selectPane(pane); };
  auto* pickerRow = new QHBoxLayout;
  pickerRow->setContentsMargins(0, int(Spacing::xxs), 0, 0);
  pickerRow->addStretch();
  pickerRow->addWidget(picker_);
  column_->addLayout(pickerRow);

  connect(&model_, &MeetItemPageModel::changed, this, &MeetItemDetailHeader::refresh);
  refresh();
}

MeetItemDetailHeader::~MeetItemDetailHeader() {
  // The token goes first, so the popover's closing callback finds it expired and does not reach
  // into a header that is being destroyed.
  alive_.reset();
  if (popover_) popover_->dismiss();
}

QStringList MeetItemDetailHeader::factsShown() const {
  QStringList shown;
  // Put together from the texts, not read from the labels: three facts give five entries.
  for (int i = 0; i < factsTexts_.size(); ++i) {
    if (i > 0) shown << QStringLiteral("\u00B7");
    shown << factsTexts_[i];
  }
  return shown;
}

void MeetItemDetailHeader::refresh() {
  const QString title = model_.shownItem().title;
  if (title_->nameText()->text() != title) {
    title_->nameText()->setText(title);
    title_->setAccessibleName(title);
    title_->updateGeometry();
  }
  refreshFacts();
  refreshPlayback();
  refreshProgress();
  // Compared first, so a pane the user has just picked is not set on the picker a second time.
  if (picker_->selection() != model_.pane()) picker_->setSelection(model_.pane());
  followTitlePopover();
}

void MeetItemDetailHeader::refreshFacts() {
  const QStringList facts = meetItemFacts(model_.shownItem());
  // The date is always among the facts, so an empty facts_ means that no labels have been built
  // yet.
  if (facts == factsTexts_ && !facts_.isEmpty()) return;
  factsTexts_ = facts;
  // takeAt hands over the layout item but does not delete its widget, so both are deleted here.
  // The closing stretch has no widget, and deleting null does nothing.
  while (QLayoutItem* entry = factsRow_->takeAt(0)) {
    delete entry->widget();
    delete entry;
  }
  // The list still points to the labels just deleted.
  facts_.clear();
  const ColorSpec ink = colorSpec(ColorToken::textSecondary);
  for (int i = 0; i < facts.size(); ++i) {
    if (i > 0) factsRow_->addWidget(new TokenLabel(QStringLiteral("\u00B7"), TypeToken::caption, ink, 0, this));
    auto* label = new TokenLabel(facts[i], TypeToken::caption, ink, 0, this);
    // The file name keeps to one line and gives way first.
    label->setWordWrap(false);
    // Only a file name may shrink. Without one the last fact is the date or the length, which
    // keeps its full width.
    if (i == facts.size() - 1 && model_.shownItem().sourceFilename && i > 0) {
      // Ignored lets the layout squeeze the label below its text's width, down to 40; the tooltip
      // then gives the whole name.
      label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      label->setMinimumWidth(40);
      label->setToolTip(facts[i]);
    }
    facts_ << label;
    factsRow_->addWidget(label);
  }
  factsRow_->addStretch();
}

void MeetItemDetailHeader::refreshPlayback() {
  // The row is created with the first player the model offers and kept from then on. Later
  // refreshes change just its visibility.
  if (!playback_ && model_.player()) {
    playback_ = new MeetPlaybackRow(*model_.player(), this);
    playback_->onPlayPressed = [this] { model_.play(); };
    playbackSlot_->addWidget(playback_);
  }
  if (playback_) playback_->setVisible(model_.showsPlaybackRow());
}

void MeetItemDetailHeader::refreshProgress() {
  if (!model_.showsProgressBar()) {
    if (progress_) {
      // The widget lives on until the event loop deletes it, but the pointer is cleared at once,
      // so a refresh in between builds a new bar instead of updating the old one.
      progress_->deleteLater();
      progressSlot_->removeWidget(progress_);
      progress_ = nullptr;
    }
    return;
  }
  const auto entry = MeetLiveSummaryStore::shared().entry(model_.item().id);
  const QDateTime startedAt = model_.progressStartedAt();
  const double expected = MeetConfigStore::shared().current().liveUpload.summaryExpectedSeconds;
  const bool isRetry = entry && entry->isRetry;
  // A summary being written outweighs the finishing state, so a bar that was closing goes back to
  // running when writing starts again.
  const bool isFinished = model_.barFinishing() && !model_.isWritingSummary();
  if (progress_) {
    progress_->setState(startedAt, expected, isRetry, isFinished);
  } else {
    progress_ = new MeetSummaryProgressBar(startedAt, expected, isRetry, isFinished, std::nullopt, this);
    progressSlot_->addWidget(progress_);
  }
}

// Brings the popover in line with the model's renaming flag: opens it when the flag is set and
// none is open, dismisses it when the flag is cleared, and otherwise does nothing. This makes it
// fit to run on each refresh.
void MeetItemDetailHeader::followTitlePopover() {
  if (model_.isRenamingTitle() && !popover_) {
    // Both callbacks capture this, so they hold a weak token and check it before touching the
    // header, which may be gone when they run.
    std::weak_ptr<int> alive = alive_;
    auto* form = new MeetRenameForm(model_.shownItem(), [this, alive](const QString& text) {
      if (alive.expired()) return;
      if (popover_) popover_->dismiss();
      model_.commitTitle(text);
    });
    popover_ = AnchoredPopover::open(title_, form, [this, alive] {
      if (alive.expired()) return;
      // Cleared before the flag, because the model's change can lead straight back here, where a
      // popover still set would be dismissed again.
      popover_.clear();
      model_.setRenamingTitle(false);
    });
  } else if (!model_.isRenamingTitle() && popover_) {
    popover_->dismiss();
  }
}
