/*
 * Streams the body of one GET into a file, while two timers, a cancellation or a failed write can
 * end the transfer early. Each of these sets its flag and aborts the reply, which resumes the
 * coroutine; the flags and the reply's error code then decide the result. The handlers refer to
 * locals of the coroutine frame, so they must be detached before it ends. Nothing here removes the
 * file, so after a failure it may hold partial content.
 */
#include "platform/net/file_download.h"

#include "platform/base/clock.h"
#include "platform/net/http_client.h"
#include "platform/net/network_failure.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <memory>

#include <qcoro/qcoronetworkreply.h>

// The parameters are taken by value because the coroutine outlives the call expression, and
// references to a caller's temporaries would dangle after the first suspension.
QCoro::Task<FileDownloadResult> FileDownload::fetch(QUrl url, QString path, Progress progress,
                                                    std::chrono::milliseconds idleTimeout,
                                                    std::chrono::milliseconds totalTimeout,
                                                    std::shared_ptr<HttpCancellation> cancellation) {
  FileDownloadResult result;
  if (!url.isValid() || url.isRelative()) {
    result.error = FileDownloadResult::Error::InvalidURL;
    result.errorDescription = QStringLiteral("unsupported URL");
    co_return result;
  }
  if (cancellation && cancellation->isCancelled()) {
    result.error = FileDownloadResult::Error::Cancelled;
    result.errorDescription = QStringLiteral("cancelled");
    co_return result;
  }
  // Opened only after the checks above, so a bad URL or an earlier cancellation leaves an existing
  // file untouched.
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    result.error = FileDownloadResult::Error::File;
    result.errorDescription = file.errorString();
    co_return result;
  }

  // Aborting finishes the reply inside QNetworkReply::abort(), and this
  // coroutine then runs to its end while abort() is still on the stack: the
  // manager must not delete its reply there, so both go later.
  struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
  };
  const std::unique_ptr<QNetworkAccessManager, DeleteLater> manager(new QNetworkAccessManager);
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  QPointer<QNetworkReply> reply = manager->get(request);

  bool timedOut = false;
  bool writeFailed = false;
  auto abortFor = [&reply](bool& flag) {
    // The flag must be set before the abort, which runs the rest of the coroutine synchronously.
    // Once abort() returns the frame may be gone, so no captured variable may be used after it.
    flag = true;
    if (reply) reply->abort();
  };
  bool cancelled = false;
  std::uint64_t hook = 0;
  if (cancellation) {
    hook = cancellation->nextHook_++;
    cancellation->onCancel_[hook] = [&] { abortFor(cancelled); };
  }
  std::unique_ptr<Timer> idle = Clock::shared().makeTimer();
  idle->onTimeout = [&] { abortFor(timedOut); };
  idle->start(idleTimeout, false);
  // Never restarted, unlike the idle timer: with limits of 30 s idle and 600 s total, a byte every
  // 20 s still ends at 600 s.
  std::unique_ptr<Timer> whole = Clock::shared().makeTimer();
  whole->onTimeout = [&] { abortFor(timedOut); };
  whole->start(totalTimeout, false);

  // Body bytes go to the file as they arrive.
  qint64 received = 0;
  const QMetaObject::Connection reading = QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
    const QByteArray chunk = reply->readAll();
    received += chunk.size();
    if (file.write(chunk) != chunk.size()) abortFor(writeFailed);
  });
  const QMetaObject::Connection moving =
      QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [&](qint64 received, qint64 total) {
        // Here "received" is the signal's own parameter and hides the outer byte count.
        idle->start(idleTimeout, false);
        if (progress) progress(received, total);
      });

  co_await reply.data();
  // If cancel() caused the finish, it has already emptied the map and this erases nothing.
  if (cancellation) cancellation->onCancel_.erase(hook);

  idle->stop();
  whole->stop();
  QObject::disconnect(reading);
  QObject::disconnect(moving);
  // Picks up bytes that no readyRead handler took; an aborted reply is closed and skipped.
  if (reply->isOpen()) {
    const QByteArray rest = reply->readAll();
    received += rest.size();
    if (file.write(rest) != rest.size()) writeFailed = true;
  }
  // QFile buffers writes, so a full disk may show only here.
  if (!file.flush()) writeFailed = true;
  file.close();

  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid()) result.status = status.toInt();
  const int code = reply->error();
  // A 404 has code 203 and a status, so it is no failure: its body stays in the file and ok() is
  // true.
  const bool transportFailed = (code > 0 && code < 200) || (code != 0 && result.status < 0);
  // Tested first, since the abort after a failed write also looks like a transport failure.
  if (writeFailed) {
    result.error = FileDownloadResult::Error::File;
    result.errorDescription = file.errorString();
  } else if (!transportFailed && answerCutShort(*reply, received)) {
    // A file shorter than announced would be kept as if whole.
    result.status = -1;
    result.error = FileDownloadResult::Error::Network;
    result.errorDescription = QStringLiteral("The connection closed before the whole file arrived.");
  } else if (transportFailed) {
    result.status = -1;
    // Qt reports the same error code for every abort, so the flags tell the causes apart.
    result.error = cancelled  ? FileDownloadResult::Error::Cancelled
                   : timedOut ? FileDownloadResult::Error::Timeout
                              : FileDownloadResult::Error::Network;
    result.errorDescription = timedOut ? QStringLiteral("The request timed out.") : reply->errorString();
  }
  reply->deleteLater();
  co_return result;
}
