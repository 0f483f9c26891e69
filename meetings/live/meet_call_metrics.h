#pragma once

#include "core/diagnostics_log.h"
#include "platform/net/http_client.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <optional>

// A transport failure as a call line shows it: the URL-loading code
// (negative), or none for a failure that is not a URL-loading error.
struct MeetCallError {
  std::optional<int> urlCode;

  static MeetCallError of(const HttpResponse& failed);
};

// The "MEET_V2_CALL" line written for every live meeting call that reached
// the network. Qt gives no per-transaction timings, so the line always ends
// in " metrics=-".
namespace MeetCallMetrics {

struct Line {
  QString text;
  DiagnosticsLog::Level level = DiagnosticsLog::Level::info;
};

// "MEET_V2_CALL op=<op> ms=<elapsed> status=<status|->[ code=<code>]
// [ err=<code|other>][ bytes=<n>] metrics=-". Warn for a transport error or
// a call slower than `slowAfterSeconds` (compared in milliseconds; a
// threshold that is not finite never makes a call slow); info otherwise.
Line line(const QString& op, std::chrono::milliseconds elapsed, std::optional<int> status,
          const std::optional<QString>& code, const std::optional<MeetCallError>& error, std::optional<qint64> bytes,
          double slowAfterSeconds);

// Writes the line for a call started at `started` (a Clock::monotonicNow()
// reading), timed against the process clock and the configured
// liveUpload.requestTimeoutSeconds.
void log(const QString& op, std::chrono::milliseconds started, std::optional<int> status,
         const std::optional<QString>& code, const std::optional<MeetCallError>& error,
         std::optional<qint64> bytes = std::nullopt);

}  // namespace MeetCallMetrics

// The multipart form with which a piece is posted to its upload link.
namespace MeetLiveMultipart {

// Each field in ascending key order ("--" boundary CRLF, the
// Content-Disposition line with name="key", an empty line, the value CRLF),
// then the file part (name="file"; filename="<fileName>", Content-Type
// application/octet-stream, an empty line, the bytes), then CRLF "--"
// boundary "--" CRLF. Nothing is escaped: the links we accept hold no CR, LF
// or double quote in a name. Pure.
QByteArray body(const QMap<QString, QString>& fields, const QByteArray& fileData, const QString& fileName,
                const QString& boundary);

}  // namespace MeetLiveMultipart
