#pragma once

#include <QWidget>

class MeetItemPageModel;

// The Transcript pane of an item's page.
class MeetTranscriptPane : public QWidget {
  Q_OBJECT

 public:
  explicit MeetTranscriptPane(MeetItemPageModel& model, QWidget* parent = nullptr);
  ~MeetTranscriptPane() override;

 private:
  MeetItemPageModel& model_;
};
