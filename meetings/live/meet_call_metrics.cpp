/*
 * Turns a finished call into one diagnostics line and, separately, builds the multipart body of an
 * upload. log() supplies the elapsed time and the configured threshold, and line() works from its
 * arguments alone, so text and level can be checked without a clock or a store.
 */
#include "meetings/live/meet_call_metrics.h"

#include "meetings/config/meet_config_store.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"

#include <cmath>

MeetCallError MeetCallError::of(const HttpResponse& failed) {
  // With no network failure recorded the error carries no code, which line() writes as err=other.
  if (!failed.networkFailure) return MeetCallError{};
  return MeetCallError{urlErrorCode(*failed.networkFailure)};
}

namespace MeetCallMetrics {

Line line(const QString& op, std::chrono::milliseconds elapsed, std::optional<int> status,
          const std::optional<QString>& code, const std::optional<MeetCallError>& error, std::optional<qint64> bytes,
          double slowAfterSeconds) {
  const qint64 ms = elapsed.count();
  QString text = QStringLiteral("MEET_V2_CALL op=") + op + QStringLiteral(" ms=") + QString::number(ms) +
                 QStringLiteral(" status=") + (status ? QString::number(*status) : QStringLiteral("-"));
  if (code) text += QStringLiteral(" code=") + Log::field(*code);
  if (error) {
    text += QStringLiteral(" err=") + (error->urlCode ? QString::number(*error->urlCode) : QStringLiteral("other"));
  }
  if (bytes) text += QStringLiteral(" bytes=") + QString::number(*bytes);
  text += QStringLiteral(" metrics=-");
  // Compared as doubles, so a huge or infinite threshold cannot overflow.
  const bool slow = std::isfinite(slowAfterSeconds) && static_cast<double>(ms) > slowAfterSeconds * 1000.0;
  // The status plays no part in the level: a quick call answered with 500 and no error is still
  // info.
  return Line{text, error || slow ? DiagnosticsLog::Level::warn : DiagnosticsLog::Level::info};
}

void log(const QString& op, std::chrono::milliseconds started, std::optional<int> status,
         const std::optional<QString>& code, const std::optional<MeetCallError>& error, std::optional<qint64> bytes) {
  const auto elapsed = Clock::shared().monotonicNow() - started;
  // snapshot() hands back a copy taken under the mirror's lock, so this does not touch the
  // main-thread store.
  const Line written = line(op, elapsed, status, code, error, bytes,
                            MeetConfigStore::snapshot().liveUpload.requestTimeoutSeconds);
  DiagnosticsLog::event(written.text, written.level);
}

}  // namespace MeetCallMetrics

namespace MeetLiveMultipart {

QByteArray body(const QMap<QString, QString>& fields, const QByteArray& fileData, const QString& fileName,
                const QString& boundary) {
  const QByteArray crlf("\r\n");
  const QByteArray delimiter = QByteArrayLiteral("--") + boundary.toUtf8();
  QByteArray out;
  // QMap iterates its keys in ascending order, whatever order they came in.
  for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
    out += delimiter + crlf;
    out += QByteArrayLiteral("Content-Disposition: form-data; name=\"") + it.key().toUtf8() + "\"" + crlf + crlf;
    out += it.value().toUtf8() + crlf;
  }
  out += delimiter + crlf;
  out += QByteArrayLiteral("Content-Disposition: form-data; name=\"file\"; filename=\"") + fileName.toUtf8() + "\"" +
         crlf;
  out += QByteArrayLiteral("Content-Type: application/octet-stream") + crlf + crlf;
  out += fileData;
  // The CRLF before the delimiter belongs to the delimiter and not to the file, so the data keeps
  // its exact length. The caller must pick a boundary that does not occur in the data, as nothing
  // here looks for it.
  out += crlf + delimiter + QByteArrayLiteral("--") + crlf;
  return out;
}

}  // namespace MeetLiveMultipart
