#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// The setup screen's state: the coordinator writes it, every setup screen
// built for that coordinator shows it, so a second screen starts from the
// download's current state.
class SetupViewState : public QObject {
  Q_OBJECT

 public:
  explicit SetupViewState(QObject* parent = nullptr) : QObject(parent) {}

  double progress() const { return progress_; }
  bool isCompleted() const { return isCompleted_; }
  const std::optional<QString>& failedMessage() const { return failedMessage_; }
  const std::optional<QString>& failedModelId() const { return failedModelId_; }
  const std::optional<QString>& failedReason() const { return failedReason_; }

  void setProgress(double progress);
  void setCompleted(bool completed);
  void setFailedMessage(std::optional<QString> message);
  void setFailedModelId(std::optional<QString> modelId);
  void setFailedReason(std::optional<QString> reason);

  std::function<void()> onRetry;
  std::function<void()> onFallback;

 Q_SIGNALS:
  // Any of the published values changed.
  void changed();

 private:
  double progress_ = 0;
  bool isCompleted_ = false;
  std::optional<QString> failedMessage_;
  std::optional<QString> failedModelId_;
  std::optional<QString> failedReason_;
};
