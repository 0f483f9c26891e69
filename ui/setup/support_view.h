#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class Timer;

// A one-line strip that sends a question or feedback to support through
// the account session, with a short-lived "Sent!" or "Failed to send".
class SupportView : public QWidget {
  Q_OBJECT

 public:
  explicit SupportView(QWidget* parent = nullptr);
  ~SupportView() override;

  // Called with the sent text after a successful send.
  std::function<void(const QString&)> onSendFeedback;

  // The Send button's action; Return in the field does not send.
  void handleSend();

  QLineEdit* feedbackTextField() const { return feedbackTextField_; }
  QPushButton* sendButton() const { return sendButton_; }
  QLabel* statusLabel() const { return statusLabel_; }

 private:
  void resetUI(bool success);

  QFrame* separator_;
  QLabel* headerLabel_;
  QLineEdit* feedbackTextField_;
  QPushButton* sendButton_;
  QLabel* statusLabel_;
  // Pending hidings of the status line; an earlier one is not cancelled by
  // a later result, as the strip has always done.
  std::vector<std::unique_ptr<Timer>> hideTimers_;
};
