#pragma once

#include "meetings/store/meet_item.h"
#include "ui/meetings/detail/meet_item_page_model.h"

#include <QWidget>

#include <functional>
#include <memory>

class MeetChatPane;
class MeetItemDetailHeader;
class MeetItemSummaryPane;
class MeetTranscriptPane;
class QScrollArea;
class QVBoxLayout;

// The page of one meeting or transcription that the Meetings and
// Transcriber tabs show in place of their list: the header above the pane
// the picker chose. Owns the page model; Ctrl+[ goes back from any pane.
class MeetItemDetailView : public QWidget {
  Q_OBJECT

 public:
  MeetItemDetailView(const MeetItem& item, std::function<void()> onBack, QWidget* parent = nullptr);
  ~MeetItemDetailView() override;

  MeetItemPageModel& model() const { return *model_; }
  MeetItemDetailHeader* header() const { return header_; }
  // The pane on screen; only the one of the chosen pane is non-null.
  MeetItemSummaryPane* summaryPane() const { return summary_; }
  MeetTranscriptPane* transcriptPane() const { return transcript_; }
  MeetChatPane* chatPane() const { return chat_; }
  // The scrolling column of the Summary and Transcript panes.
  QScrollArea* readingScrollArea() const { return reading_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void followPane();

  std::unique_ptr<MeetItemPageModel> model_;
  MeetItemDetailHeader* header_;
  QVBoxLayout* paneArea_;
  QScrollArea* reading_ = nullptr;
  MeetItemSummaryPane* summary_ = nullptr;
  MeetTranscriptPane* transcript_ = nullptr;
  MeetChatPane* chat_ = nullptr;
  std::optional<MeetItemPageModel::Pane> builtPane_;
  bool builtWithTranscript_ = false;
};

// Makes this page the one both tabs open (meetItemPageFactory()).
void installMeetItemDetailPage();
