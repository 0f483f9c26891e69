#pragma once

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

class HttpCancellation;

struct FileDownloadResult {
  enum class Error { None, InvalidURL, Timeout, Network, File, Cancelled };
  Error error = Error::None;
  QString errorDescription;
  int status = -1;  // -1 when no HTTP answer arrived

  bool ok() const { return error == Error::None; }
};

// One GET whose body goes straight into a file (never held in memory),
// with progress, an idle time-out and a time-out for the whole transfer.
// Each call has a connection manager of its own. Main thread only.
class FileDownload {
 public:
  using Progress = std::function<void(qint64 received, qint64 total)>;  // total -1 when unknown

  static QCoro::Task<FileDownloadResult> fetch(QUrl url, QString path, Progress progress,
                                               std::chrono::milliseconds idleTimeout,
                                               std::chrono::milliseconds totalTimeout,
                                               std::shared_ptr<HttpCancellation> cancellation = nullptr);
};
