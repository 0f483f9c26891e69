#pragma once

#include "ui/setup/circular_progress_view.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <variant>

class QHBoxLayout;
class QLabel;
class QPushButton;

// The download ring with a title, a subtitle, a percentage and up to three
// buttons (retry, use the default settings, contact support), in one of
// three states. The owner changes the state; the buttons only report.
class DownloadProgressView : public QWidget {
  Q_OBJECT

 public:
  struct Configuration {
    QString inProgressTitle = QStringLiteral("Setting up Zoved for you...");
    QString inProgressSubtitle = QStringLiteral("This may take a moment");
    QString completedTitle = QStringLiteral("All set!");
    QString completedSubtitle = QStringLiteral("Zoved is ready to use");
    QString failedTitle = QStringLiteral("Setup interrupted");
    QString retryButtonTitle = QStringLiteral("Try Again");
    QString fallbackButtonTitle = QStringLiteral("Use Default Settings");
    QString contactSupportButtonTitle = QStringLiteral("Contact Support");
    bool showFallbackButton = true;
    bool showContactSupportButton = false;
    qreal circleSize = 120;
  };

  struct InProgress {};
  struct Completed {};
  struct Failed {
    QString message;
  };
  using State = std::variant<InProgress, Completed, Failed>;

  explicit DownloadProgressView(QWidget* parent = nullptr);

  std::function<void()> onRetry;
  std::function<void()> onFallback;
  std::function<void()> onContactSupport;

  void configure(const Configuration& config);
  void updateProgress(double fraction);
  void showInProgress();
  void showCompleted();
  void showFailed(const QString& message, bool offerContactSupport);
  // The subtitle's text and colour and the contact button's enabled state;
  // the state stays.
  void setContactSupportStatus(const QString& text, const ColorSpec& color, bool contactEnabled);
  void reset();

  const Configuration& configuration() const { return config_; }
  const State& state() const { return state_; }
  double currentProgress() const { return currentProgress_; }
  // The percentage as shown: the progress in whole per cent, truncated.
  static QString percentText(double fraction);

  CircularProgressView* ring() const { return ring_; }
  QLabel* titleLabel() const { return titleLabel_; }
  QLabel* subtitleLabel() const { return subtitleLabel_; }
  QLabel* statusLabel() const { return statusLabel_; }
  QWidget* buttonRow() const { return buttonRow_; }
  QPushButton* retryButton() const { return retryButton_; }
  QPushButton* fallbackButton() const { return fallbackButton_; }
  QPushButton* contactSupportButton() const { return contactSupportButton_; }

 private:
  void applyState();

  CircularProgressView* ring_;
  QLabel* titleLabel_;
  QLabel* subtitleLabel_;
  QLabel* statusLabel_;
  QWidget* buttonRow_;
  QPushButton* retryButton_;
  QPushButton* fallbackButton_;
  QPushButton* contactSupportButton_;
  double currentProgress_ = 0;
  State state_ = InProgress{};
  Configuration config_;
  bool offerContactSupportOnFailure_ = true;
};
