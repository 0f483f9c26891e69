#pragma once

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <memory>

class HttpCancellation;
#include <optional>

// Fetches one large file straight to disk, proves it against an expected
// SHA-256 digest and puts it in place so that an earlier file is replaced
// only by a complete one. One attempt per call, no state between calls.
class S3FileDownloader {
 public:
  // What a model download can fail with; the model manager adds the two
  // manifest cases.
  struct Error {
    enum class Kind {
      checksumMismatch,     // the downloaded file is not the expected one
      serverError,          // the file's HTTP status was not 2xx
      checksumMissing,      // the manifest has no digest for the file
      manifestUnavailable,  // the manifest could not be asked for or answered badly
      network,              // no answer (connection, time-out)
      decoding,             // the manifest is not a JSON object of strings
      file,                 // the file system or a read failed
      cancelled,            // every requester let go of the download
    };
    Kind kind = Kind::file;
    int statusCode = 0;
    QString expected;
    QString actual;
    QString detail;  // the platform's text for network and file errors

    QString localizedDescription() const;
  };
  using Result = std::expected<void, Error>;
  using Progress = std::function<void(double fraction)>;

  // Progress runs on the main thread. Main thread only.
  static QCoro::Task<Result> download(QUrl from, QString to, std::optional<QString> expectedSHA256, Progress progress,
                                      std::shared_ptr<HttpCancellation> cancellation = nullptr);

  static Result verifySHA256(const QString& path, const QString& expected);
  // `to` is replaced by `from`; a failed move puts the previous `to` back.
  static Result atomicMove(const QString& from, const QString& to);
};
