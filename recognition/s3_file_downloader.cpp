/*
 * Downloads a file to a temporary path, checks it and only then puts it in its final place. A
 * failed transfer, a bad status or a wrong digest ends the work before the destination is touched,
 * so an earlier file there survives. The digest is computed from the file on disk after the
 * transfer, and the final move sets an existing file aside so that it can be put back. Failures
 * travel as an Error whose kind decides the text shown.
 */
#include "recognition/s3_file_downloader.h"

#include "platform/base/log.h"
#include "platform/net/file_download.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace {

const Log& s3FileDownloaderLog() {
  static const Log l(QStringLiteral("S3FileDownloader"));
  return l;
}

S3FileDownloader::Error fileError(const QString& detail) {
  S3FileDownloader::Error e;
  e.kind = S3FileDownloader::Error::Kind::file;
  e.detail = detail;
  return e;
}

}  // namespace

QString S3FileDownloader::Error::localizedDescription() const {
  switch (kind) {
    case Kind::checksumMismatch: return QStringLiteral("The downloaded file is corrupt and was discarded. Please try again.");
    case Kind::serverError:
      // An S3 store can answer 403 for an object that does not exist, so it shares the text of
      // 404.
      if (statusCode == 403 || statusCode == 404) return QStringLiteral("This model isn't available on the server right now.");
      return QStringLiteral("The server couldn't provide the file (error %1).").arg(statusCode);
    case Kind::checksumMissing: return QStringLiteral("This model isn't available right now. Please try again later.");
    case Kind::manifestUnavailable: return QStringLiteral("Couldn't verify the download. Check your connection and try again.");
    case Kind::cancelled: return QStringLiteral("The download was cancelled.");
    // These kinds have no text of their own; the detail is shown as it was set, and may be empty.
    case Kind::network:
    case Kind::decoding:
    case Kind::file: return detail;
  }
  return detail;
}

QCoro::Task<S3FileDownloader::Result> S3FileDownloader::download(QUrl from, QString to,
                                                                 std::optional<QString> expectedSHA256,
                                                                 Progress progress,
                                                                 std::shared_ptr<HttpCancellation> cancellation) {
  // mkpath() also succeeds when the folder already exists.
  if (!QDir().mkpath(QFileInfo(to).absolutePath())) {
    co_return std::unexpected(fileError(QStringLiteral("Cannot create the folder of %1").arg(to)));
  }
  // A fresh UUID keeps simultaneous downloads from writing to the same temporary file.
  const QString temp = QDir(QDir::tempPath()).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                                                       QStringLiteral(".download"));
  auto reportProgress = [progress](qint64 received, qint64 total) {
    // An unknown total is skipped, which also avoids a division by zero. With 50 of 200 bytes
    // received, the fraction is 0.25.
    if (progress && total > 0) progress(static_cast<double>(received) / static_cast<double>(total));
  };
  const FileDownloadResult transfer =
      co_await FileDownload::fetch(from, temp, reportProgress, std::chrono::seconds(60), std::chrono::seconds(1800),
                                cancellation);
  if (!transfer.ok()) {
    QFile::remove(temp);
    Error e;
    e.kind = transfer.error == FileDownloadResult::Error::File        ? Error::Kind::file
             : transfer.error == FileDownloadResult::Error::Cancelled ? Error::Kind::cancelled
                                                                      : Error::Kind::network;
    e.detail = transfer.errorDescription;
    co_return std::unexpected(e);
  }
  // The transfer itself succeeded, but the temporary file holds the body of an error answer and
  // must not reach the destination.
  if (transfer.status < 200 || transfer.status > 299) {
    QFile::remove(temp);
    Error e;
    e.kind = Error::Kind::serverError;
    e.statusCode = transfer.status;
    co_return std::unexpected(e);
  }
  // Without an expected digest the file is moved unchecked.
  if (expectedSHA256) {
    if (Result verified = verifySHA256(temp, *expectedSHA256); !verified) {
      QFile::remove(temp);
      co_return verified;
    }
  }
  co_return atomicMove(temp, to);
}

S3FileDownloader::Result S3FileDownloader::verifySHA256(const QString& path, const QString& expected) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::unexpected(fileError(file.errorString()));
  QCryptographicHash hash(QCryptographicHash::Sha256);
  while (true) {
    // Reads 1,048,576 bytes at a time, so a large model is never held in memory whole.
    const QByteArray chunk = file.read(1 << 20);
    if (chunk.isEmpty()) {
      // An empty chunk means either the end of the file or a read error. Without this test a
      // broken read would be hashed as a shorter file and reported as a mismatch.
      if (file.error() != QFileDevice::NoError) return std::unexpected(fileError(file.errorString()));
      break;
    }
    hash.addData(chunk);
  }
  file.close();
  const QString actual = QString::fromLatin1(hash.result().toHex());
  // toHex() writes lower case, while the expected digest may use upper case.
  if (actual.compare(expected, Qt::CaseInsensitive) != 0) {
    s3FileDownloaderLog().error(QStringLiteral("Checksum mismatch: expected %1, got %2").arg(expected, actual));
    Error e;
    e.kind = Error::Kind::checksumMismatch;
    e.expected = expected;
    e.actual = actual;
    return std::unexpected(e);
  }
  s3FileDownloaderLog().info(QStringLiteral("Checksum verified (%1)").arg(actual));
  return {};
}

// QFile::rename() does not overwrite, so an existing destination is first renamed to ".old". It is
// deleted after the new file has arrived, or renamed back if the move fails.
S3FileDownloader::Result S3FileDownloader::atomicMove(const QString& from, const QString& to) {
  const QString backup = to + QStringLiteral(".old");
  bool backedUp = false;
  if (QFileInfo::exists(to)) {
    // A leftover backup would block the rename below for the same reason.
    if (QFileInfo::exists(backup) && !QFile::remove(backup)) {
      return std::unexpected(fileError(QStringLiteral("Cannot remove %1").arg(backup)));
    }
    if (!QFile::rename(to, backup)) return std::unexpected(fileError(QStringLiteral("Cannot move %1 aside").arg(to)));
    backedUp = true;
  }
  // rename() within one file system, else copy and remove (temp may be
  // on another one).
  QFile source(from);
  const bool moved = source.rename(to);
  if (!moved) {
    const QString reason = source.errorString();
    if (backedUp) QFile::rename(backup, to);
    return std::unexpected(fileError(reason));
  }
  if (backedUp) QFile::remove(backup);
  return {};
}
