#pragma once

#include "recognition/s3_file_downloader.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class DownloadProgressView;
class QLabel;
class QPushButton;
class Timer;

// A window-modal sheet that downloads one missing speech model through the
// model manager and reports the end to its owner. The owner parents it to
// its window, sets the callbacks and calls startDownload(), which shows it.
// It closes itself 0.8 s after a completion and on Cancel, never on failure.
class ModelDownloadSheet : public QDialog {
  Q_OBJECT

 public:
  explicit ModelDownloadSheet(QString modelId, QWidget* parent = nullptr);
  ~ModelDownloadSheet() override;

  std::function<void()> onCompleted;
  std::function<void()> onFailed;
  std::function<void()> onCancelled;

  // Starts (or, after a failure, restarts) the download and shows the sheet.
  void startDownload();

  const QString& modelId() const { return modelId_; }
  bool isDownloading() const { return isDownloading_; }
  const std::optional<S3FileDownloader::Error>& lastError() const { return lastError_; }
  DownloadProgressView* progressView() const { return progressView_; }
  QLabel* titleLabel() const { return titleLabel_; }
  QPushButton* cancelButton() const { return cancelButton_; }

  // Cancel: tells the owner, lets go of the download and closes.
  void reject() override;

 private:
  void handleCompletion();
  void handleFailure(const S3FileDownloader::Error& error);
  void contactSupport();

  QString modelId_;
  QLabel* titleLabel_;
  DownloadProgressView* progressView_;
  QPushButton* cancelButton_;
  bool isDownloading_ = false;
  std::optional<S3FileDownloader::Error> lastError_;
  std::unique_ptr<Timer> closeTimer_;
  std::uint64_t attempt_ = 0;   // callbacks of other attempts are ignored
  std::uint64_t transfer_ = 0;  // the model manager's transfer this sheet waits for
};
