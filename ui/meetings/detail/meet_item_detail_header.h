#pragma once

#include "ui/kit/anchored_popover.h"
#include "ui/kit/controls.h"
#include "ui/meetings/detail/meet_item_page_model.h"

#include <QLocale>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class MeetOutlineLabelButton;
class MeetPlaybackRow;
class MeetRenameButton;
class MeetSummaryProgressBar;
class QHBoxLayout;
class QVBoxLayout;
class TokenLabel;

// The pieces of an item's facts line, in order: the creation date (long
// date, short time), the length when known (finite and not below 0, or 0),
// the source file name when there is one.
QStringList meetItemFacts(const MeetItem& item, const QLocale& locale = QLocale());

// The top of an item's page: back, title with its rename popover, facts
// line, playback row, summary progress bar and pane picker. Follows the
// page model and calls its actions.
class MeetItemDetailHeader : public QWidget {
  Q_OBJECT

 public:
  using PanePicker = ZovedSegmented<MeetItemPageModel::Pane>;

  explicit MeetItemDetailHeader(MeetItemPageModel& model, QWidget* parent = nullptr);
  ~MeetItemDetailHeader() override;

  MeetOutlineLabelButton* backButton() const { return back_; }
  MeetRenameButton* titleButton() const { return title_; }
  // The facts line's texts as shown, separators included.
  QStringList factsShown() const;
  // Null until the page has a player.
  MeetPlaybackRow* playbackRow() const { return playback_; }
  // Null while no bar is due.
  MeetSummaryProgressBar* progressBar() const { return progress_; }
  PanePicker* panePicker() const { return picker_; }
  AnchoredPopover* titlePopover() const { return popover_; }

 private:
  void refresh();
  void refreshFacts();
  void refreshPlayback();
  void refreshProgress();
  void followTitlePopover();

  MeetItemPageModel& model_;
  QVBoxLayout* column_;
  MeetOutlineLabelButton* back_;
  MeetRenameButton* title_;
  QHBoxLayout* factsRow_;
  QList<TokenLabel*> facts_;
  QStringList factsTexts_;
  QVBoxLayout* playbackSlot_;
  MeetPlaybackRow* playback_ = nullptr;
  QVBoxLayout* progressSlot_;
  MeetSummaryProgressBar* progress_ = nullptr;
  PanePicker* picker_;
  QPointer<AnchoredPopover> popover_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
