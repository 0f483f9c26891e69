#pragma once

#include <QDialog>

class MeetMCPSettingsCard;
class QAbstractButton;
class QScrollArea;

// The window-modal sheet of the AI-app connection card: the card scrolling
// above a fixed bar with "Done", which Return also presses. It saves and
// reports nothing itself; it deletes itself when closed.
class MeetMCPSettingsView : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 760;
  static constexpr int kHeight = 680;

  explicit MeetMCPSettingsView(QWidget* parent = nullptr);

  MeetMCPSettingsCard* card() const { return card_; }
  QScrollArea* scrollArea() const { return scroll_; }
  QAbstractButton* doneButton() const { return done_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Return and Enter press "Done", wherever the focus is in the sheet.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  MeetMCPSettingsCard* card_;
  QScrollArea* scroll_;
  QAbstractButton* done_;
};
