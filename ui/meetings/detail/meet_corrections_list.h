#pragma once

#include <QStringList>
#include <QWidget>

#include <optional>

class MeetItemPageModel;
class QVBoxLayout;

// The list of an item's word corrections, shown in a popover under the
// transcript's corrections button: each correction with its places and a
// Revert button, then "Show original transcript" and "Revert all".
class MeetCorrectionsList : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 320;

  explicit MeetCorrectionsList(MeetItemPageModel& model, QWidget* parent = nullptr);
  ~MeetCorrectionsList() override;

 private:
  void rebuildRows();

  MeetItemPageModel& model_;
  QVBoxLayout* rows_ = nullptr;
  std::optional<QStringList> shownRows_;  // what the rows were built from
};
