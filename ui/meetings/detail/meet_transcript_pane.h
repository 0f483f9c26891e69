#pragma once

#include "meetings/store/meet_transcript.h"
#include "ui/kit/anchored_popover.h"
#include "ui/kit/tokens.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class MeetBubbleTextView;
class MeetItemPageModel;
class MeetTranscriptColumn;
class MeetTranscriptDocument;
class QAbstractButton;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class SegmentedControl;
class ZovedCard;

// One utterance of the transcript: at a run start the speaker's name and
// the start time, then the bubble in the speaker's colour, and while a
// word of it is being corrected the hint under the bubble.
class MeetTranscriptRow : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kBubbleMaxWidth = 563.2;
  static constexpr int kRunGap = 14;

  MeetTranscriptRow(MeetItemPageModel& model, const MeetTranscriptDocument& document, qsizetype index,
                    bool showSpeaker, QWidget* parent = nullptr);

  qint64 lineID() const { return lineID_; }
  MeetBubbleTextView* bubble() const { return text_; }
  QWidget* header() const { return header_; }
  QLabel* hint() const { return hint_; }
  // The bubble's colour, or none: the colour for a line without a speaker.
  const std::optional<ColorSpec>& bubbleColor() const { return bubbleColor_; }
  int topInset() const { return topInset_; }
  // Reads the page again: text and marks, whether words may be corrected,
  // the hint.
  void refresh();

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QSize bubbleSize(int width) const;
  void place();

  MeetItemPageModel& model_;
  qint64 lineID_ = 0;
  QString ownText_;
  int topInset_ = 0;
  std::optional<ColorSpec> bubbleColor_;
  QWidget* header_ = nullptr;
  QWidget* bubbleFrame_ = nullptr;
  MeetBubbleTextView* text_ = nullptr;
  QLabel* hint_ = nullptr;
};

// The Transcript pane of an item's page: the transcript as speaker-coloured
// bubbles with its toolbar (Corrected/Original, the corrections, copying),
// else the plain transcript text, a loading line, or why there is none.
class MeetTranscriptPane : public QWidget {
  Q_OBJECT

 public:
  // What the pane shows.
  enum class Content { document, loading, plain, waiting, none };
  static constexpr int kReadingWidth = 640;

  explicit MeetTranscriptPane(MeetItemPageModel& model, QWidget* parent = nullptr);
  ~MeetTranscriptPane() override;

  Content content() const { return content_; }
  MeetTranscriptColumn* column() const { return column_; }
  // The rows' scrolling area (document view only).
  QScrollArea* scrollArea() const { return scrollArea_; }
  SegmentedControl* viewPicker() const { return picker_; }
  QAbstractButton* correctionsButton() const { return correctionsButton_; }
  QAbstractButton* copyButton() const { return copyButton_; }
  QLabel* originalNote() const { return note_; }
  QWidget* toolbar() const { return toolbar_; }
  AnchoredPopover* correctionsPopover() const { return popover_; }
  // The text shown when there are no bubbles (loading, plain, waiting, none).
  QLabel* message() const { return message_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  Content chooseContent() const;
  void refreshFromModel();
  void rebuild();
  void buildDocumentView();
  void updateToolbar();
  void rebuildToolbarRow(bool hasSpeakers, const std::optional<QString>& hint, bool withDocument);
  void rebuildCopyButton(const QString& title, bool plain);
  void syncPopover();

  MeetItemPageModel& model_;
  Content content_ = Content::none;
  const void* shownLines_ = nullptr;  // the document's lines the column shows
  MeetSpeakerNames shownNames_;       // what the rows' headers were built with
  bool shownCanRename_ = false;
  ZovedCard* card_ = nullptr;
  QVBoxLayout* cardColumn_ = nullptr;
  QWidget* toolbar_ = nullptr;
  QWidget* controls_ = nullptr;
  SegmentedControl* picker_ = nullptr;
  QAbstractButton* correctionsButton_ = nullptr;
  QAbstractButton* copyButton_ = nullptr;
  QString copyTitle_;
  QString toolbarKey_;
  QWidget* noteBox_ = nullptr;
  QLabel* note_ = nullptr;
  QLabel* message_ = nullptr;
  MeetTranscriptColumn* column_ = nullptr;
  QScrollArea* scrollArea_ = nullptr;
  QPointer<AnchoredPopover> popover_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
