/*
 * Carries out the calls of a live meeting over HTTP and reduces each outcome to a parsed value or
 * a MeetLiveError. JSON calls on an open meeting pass through liveMeetingCall(), which builds the
 * address, sends through liveSend() and hands a 2xx body to the call's parser. Opening uses
 * liveSend() directly, because it has no meeting id yet and its refusals follow other rules.
 * Uploading a piece builds its own multipart request to the link's address and shares just the
 * success check and the transport error mapping.
 */
#include "meetings/live/meet_live_meeting_api.h"

#include "meetings/config/meet_config.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/live/meet_call_metrics.h"
#include "meetings/service/meet_service_request.h"
#include "meetings/service/meet_transcription_api.h"
#include "meetings/service/meet_transport_error.h"
#include "platform/base/clock.h"
#include "platform/net/http_client.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <cmath>

namespace {

// An HTTP answer of any status.
struct LiveCallAnswer {
  int status = 0;
  QByteArray body;
};

bool liveSucceeded(int status) { return status >= 200 && status <= 299; }

// Only being offline keeps its own kind; every other transport failure becomes transient. The lane
// is passed on for the classification.
MeetLiveError liveTransportError(const HttpResponse& failed, MeetTransportLane lane) {
  const MeetAPIError classified = MeetTransportError::classify(failed, lane);
  return classified.kind() == MeetAPIError::Kind::offline ? MeetLiveError::offline() : MeetLiveError::transient();
}

// The one request routine of the JSON calls: one request, one call line
// for every answer that reached the network.
QCoro::Task<MeetLiveResult<LiveCallAnswer>> liveSend(HttpClient* session, QString op, QByteArray method,
                                                     std::optional<QUrl> url, std::optional<QJsonObject> body,
                                                     MeetTicket ticket, qint64 maxBodyBytes,
                                                     std::shared_ptr<HttpCancellation> cancellation) {
  // An address that could not be built ends as transient before anything is sent, so no call line
  // is logged for it.
  if (!url) co_return std::unexpected(MeetLiveError::transient());
  HttpRequest request;
  request.method = method;
  request.url = *url;
  request.setHeader("Authorization", MeetServiceRequest::bearer(ticket.value));
  if (body) request.setJsonBody(QJsonDocument(*body));
  request.timeout = MeetServiceRequest::timeout(MeetConfigStore::snapshot().liveUpload.requestTimeoutSeconds);
  request.maxBodyBytes = maxBodyBytes;
  // The cancellation is moved into the request, so the caller's handle is what remains for
  // stopping it.
  request.cancellation = std::move(cancellation);

  // A monotonic time, so that a change of the system clock during the call does not distort the
  // logged duration.
  const auto started = Clock::shared().monotonicNow();
  // The client given to the API is used if there is one, else the shared one.
  HttpClient& client = session ? *session : HttpClient::shared();
  auto sending = client.send(std::move(request));
  const HttpResponse response = co_await sending;
  if (!response.ok()) {
    MeetCallMetrics::log(op, started, std::nullopt, std::nullopt, MeetCallError::of(response));
    co_return std::unexpected(liveTransportError(response, MeetTransportLane::live));
  }
  // An answer with a negative status carries no HTTP result to map, so it becomes transient and
  // gets no call line.
  if (response.status < 0) co_return std::unexpected(MeetLiveError::transient());
  // The body is searched for a code only on a refusal. A 2xx answer is logged without one.
  const std::optional<QString> code =
      liveSucceeded(response.status) ? std::nullopt : MeetLiveErrorDTO::codeOf(response.body);
  MeetCallMetrics::log(op, started, response.status, code, std::nullopt);
  // Any status counts as an answer here, 404 and 500 included. Judging it is left to the caller,
  // since opening and the meeting calls map the same status differently.
  co_return LiveCallAnswer{response.status, response.body};
}

MeetLiveError liveMeetingRefusal(const LiveCallAnswer& answer) {
  return MeetLiveStatusMapper::meetingError(answer.status, MeetLiveErrorDTO::codeOf(answer.body),
                                            MeetConfigStore::snapshot().statuses);
}

// The address of a call on one meeting, or the error that stops it.
MeetLiveResult<std::optional<QUrl>> liveMeetingAddress(const QString& meetingID, const QString& rest) {
  const auto encoded = LiveMeetLiveMeetingAPI::encodedMeetingID(meetingID);
  // An id that cannot form a path segment cannot name a meeting, so it is reported as gone without
  // a request.
  if (!encoded) return std::unexpected(MeetLiveError::meetingGone());
  // `rest` is appended unescaped, so callers pass finished path or query text such as "/finish" or
  // "?transcript=1".
  return MeetConfig::liveMeetingURL(QStringLiteral("/") + *encoded + rest);
}

QString liveChunkSuffix(qint64 chunk) { return QStringLiteral("/chunks/") + QString::number(chunk); }

// The calls whose answer is parsed: address, send, then the parser or the
// meeting refusal.
template <class T, class Parse>
QCoro::Task<MeetLiveResult<T>> liveMeetingCall(HttpClient* session, QString op, QByteArray method, QString meetingID,
                                               QString rest, std::optional<QJsonObject> body, MeetTicket ticket,
                                               qint64 maxBodyBytes, std::shared_ptr<HttpCancellation> cancellation,
                                               Parse parse) {
  // Two layers: the outer error is an unusable meeting id, the inner optional a missing address,
  // which liveSend() turns into transient.
  const auto url = liveMeetingAddress(meetingID, rest);
  if (!url) co_return std::unexpected(url.error());
  auto sending = liveSend(session, op, method, *url, std::move(body), ticket, maxBodyBytes, std::move(cancellation));
  const MeetLiveResult<LiveCallAnswer> answer = co_await sending;
  if (!answer) co_return std::unexpected(answer.error());
  if (!liveSucceeded(answer->status)) co_return std::unexpected(liveMeetingRefusal(*answer));
  // A 2xx answer whose body the parser rejects counts as transient, not as a refusal by the
  // service.
  std::optional<T> parsed = parse(answer->body);
  if (!parsed) co_return std::unexpected(MeetLiveError::transient());
  co_return std::move(*parsed);
}

}  // namespace

std::optional<QString> LiveMeetLiveMeetingAPI::encodedMeetingID(const QString& meetingID) {
  // Percent-encoding leaves dots as they are, and a path segment of one or two dots is resolved
  // away, which would address something other than a meeting.
  if (meetingID == QLatin1String(".") || meetingID == QLatin1String("..")) return std::nullopt;
  // One segment: "/" is escaped with everything else a path would read.
  const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(meetingID, "!$&'()*+,;=:@"));
  if (encoded.isEmpty()) return std::nullopt;
  return encoded;
}

// Rounds to tenths, halves away from zero: 12.34 gives 12.3 and 12.36 gives 12.4. Infinity and NaN
// pass through, so finish() checks the result.
double LiveMeetLiveMeetingAPI::roundedSeconds(double seconds) { return std::round(seconds * 10.0) / 10.0; }

// Converts to UTC before formatting, since the trailing Z is fixed text and not derived from the
// date. 10:00:00 at two hours ahead of UTC becomes 08:00:00Z; fractions of a second are dropped.
QString LiveMeetLiveMeetingAPI::utc(const QDateTime& date) {
  return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

QCoro::Task<MeetLiveResult<MeetLiveOpenResult>> LiveMeetLiveMeetingAPI::open(
    MeetTicket ticket, bool diarize, std::optional<QString> prompt, std::shared_ptr<HttpCancellation> cancellation) {
  QJsonObject body{{QStringLiteral("mode"), QStringLiteral("live")}, {QStringLiteral("diarize"), diarize}};
  // A missing and an empty prompt are sent the same way, by leaving the field out.
  if (prompt && !prompt->isEmpty()) body.insert(QStringLiteral("prompt"), *prompt);
  auto sending = liveSend(session_, QStringLiteral("open"), "POST", MeetConfig::liveMeetingURL(QString()), body,
                          ticket, HttpRequest::defaultMaxBodyBytes, std::move(cancellation));
  const MeetLiveResult<LiveCallAnswer> answer = co_await sending;
  if (!answer) co_return std::unexpected(answer.error());
  if (!liveSucceeded(answer->status)) {
    // Mapped with the opening rules, where 404 means the live service is unavailable; under the
    // meeting rules it would mean that the meeting is gone.
    co_return std::unexpected(MeetLiveStatusMapper::openError(
        answer->status, MeetLiveErrorDTO::codeOf(answer->body), MeetConfigStore::snapshot().statuses));
  }
  // The parser gets the time at which the answer arrived, not the time of the request.
  auto opened = MeetLiveParser::open(answer->body, Clock::shared().now());
  if (!opened) co_return std::unexpected(MeetLiveError::transient());
  co_return std::move(*opened);
}

QCoro::Task<MeetLiveResult<MeetLiveNoticeResult>> LiveMeetLiveMeetingAPI::notice(
    QString meetingID, qint64 chunk, qint64 size, double startSeconds, bool last, MeetTicket ticket,
    std::shared_ptr<HttpCancellation> cancellation) {
  const QJsonObject body{{QStringLiteral("size"), size},
                         {QStringLiteral("start_s"), startSeconds},
                         {QStringLiteral("last"), last}};
  // The parser lambda runs after the answer is in, so the clock it reads gives the time of
  // receipt. It captures nothing and so depends on no local variable.
  auto calling = liveMeetingCall<MeetLiveNoticeResult>(
      session_, QStringLiteral("notice"), "POST", meetingID, liveChunkSuffix(chunk), body, ticket,
      HttpRequest::defaultMaxBodyBytes, std::move(cancellation),
      [](const QByteArray& b) { return MeetLiveParser::notice(b, Clock::shared().now()); });
  co_return co_await calling;
}

QCoro::Task<MeetLiveResult<MeetLiveLinkResult>> LiveMeetLiveMeetingAPI::link(
    QString meetingID, qint64 chunk, MeetTicket ticket, std::shared_ptr<HttpCancellation> cancellation) {
  // The empty object is a body of its own: the request carries "{}", whereas read() passes no body
  // at all.
  auto calling = liveMeetingCall<MeetLiveLinkResult>(
      session_, QStringLiteral("link"), "POST", meetingID, liveChunkSuffix(chunk) + QStringLiteral("/link"),
      QJsonObject(), ticket, HttpRequest::defaultMaxBodyBytes, std::move(cancellation),
      [](const QByteArray& b) { return MeetLiveParser::link(b, Clock::shared().now()); });
  co_return co_await calling;
}

QCoro::Task<MeetLiveResult<MeetLiveFinishResult>> LiveMeetLiveMeetingAPI::finish(
    QString meetingID, qint64 chunks, double recordingSeconds, QDateTime callEndedAt, bool giveUpMissing,
    MeetTicket ticket, std::shared_ptr<HttpCancellation> cancellation) {
  std::optional<QJsonObject> body;
  const double rounded = roundedSeconds(recordingSeconds);
  // JSON has no form for infinity or NaN, so the fields are filled in only for a finite length.
  if (std::isfinite(rounded)) {
    body = QJsonObject{{QStringLiteral("chunks"), chunks},
                       {QStringLiteral("recording_seconds"), rounded},
                       {QStringLiteral("call_ended_at"), utc(callEndedAt)}};
    // Added only when true; its absence stands for false.
    if (giveUpMissing) body->insert(QStringLiteral("give_up_missing"), true);
  }
  auto calling = liveMeetingCall<MeetLiveFinishResult>(
      session_, QStringLiteral("finish"), "POST", meetingID, QStringLiteral("/finish"), std::move(body), ticket,
      HttpRequest::defaultMaxBodyBytes, std::move(cancellation),
      [](const QByteArray& b) { return MeetLiveParser::finish(b); });
  co_return co_await calling;
}

QCoro::Task<MeetLiveResult<MeetLiveReadResult>> LiveMeetLiveMeetingAPI::read(
    QString meetingID, bool wantTranscript, MeetTicket ticket, std::shared_ptr<HttpCancellation> cancellation) {
  // The one call with its own size limit for the answer, maxReadBytes. The transcript is asked for
  // through the query, as a GET here carries no body.
  auto calling = liveMeetingCall<MeetLiveReadResult>(
      session_, QStringLiteral("read"), "GET", meetingID, wantTranscript ? QStringLiteral("?transcript=1") : QString(),
      std::nullopt, ticket, maxReadBytes, std::move(cancellation),
      [](const QByteArray& b) { return MeetLiveParser::read(b); });
  co_return co_await calling;
}

QCoro::Task<MeetLiveResult<qint64>> LiveMeetLiveMeetingAPI::summaryAgain(
    QString meetingID, MeetTicket ticket, std::shared_ptr<HttpCancellation> cancellation) {
  auto calling = liveMeetingCall<qint64>(
      session_, QStringLiteral("summary"), "POST", meetingID, QStringLiteral("/summary"), QJsonObject(), ticket,
      HttpRequest::defaultMaxBodyBytes, std::move(cancellation),
      [](const QByteArray& b) { return MeetLiveParser::summaryAgain(b); });
  co_return co_await calling;
}

QCoro::Task<MeetLiveResult<void>> LiveMeetLiveMeetingAPI::cancel(QString meetingID, MeetTicket ticket,
                                                                  std::shared_ptr<HttpCancellation> cancellation) {
  // Any 2xx counts, so its body is never read.
  auto calling = liveMeetingCall<bool>(session_, QStringLiteral("cancel"), "POST", meetingID,
                                       QStringLiteral("/cancel"), QJsonObject(), ticket,
                                       HttpRequest::defaultMaxBodyBytes, std::move(cancellation),
                                       [](const QByteArray&) { return std::optional<bool>(true); });
  const MeetLiveResult<bool> done = co_await calling;
  if (!done) co_return std::unexpected(done.error());
  co_return {};
}

// Reads the piece whole into memory, checks the address, then posts the link's form fields
// together with the file. No ticket is involved: this method sets no Authorization header, and
// what the destination needs comes from the link.
QCoro::Task<MeetLiveResult<void>> LiveMeetLiveMeetingAPI::upload(QString filePath, MeetLiveUploadLink to,
                                                                  std::shared_ptr<HttpCancellation> cancellation) {
  QFile file(filePath);
  // An unreadable file is a refusal and not transient, which keeps a local problem apart from the
  // network failures below.
  if (!file.open(QIODevice::ReadOnly)) co_return std::unexpected(MeetLiveError::refused(QStringLiteral("piece_unreadable")));
  const QByteArray fileData = file.readAll();
  // readAll() returns what it got even when reading breaks off, so the error state has to be
  // checked to keep a shortened piece from being sent.
  if (file.error() != QFileDevice::NoError) {
    co_return std::unexpected(MeetLiveError::refused(QStringLiteral("piece_unreadable")));
  }
  file.close();
  // Audio goes out only where it is protected in transit.
  if (!LiveTranscriptionAPI::isUsableUploadURL(to.url)) co_return std::unexpected(MeetLiveError::transient());

  // A new random boundary for each upload, so that it practically cannot occur inside the audio
  // bytes and end the part early. The header and the body must use the same text.
  const QString boundary =
      QStringLiteral("zoved-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  HttpRequest request;
  request.method = "POST";
  request.url = to.url;
  request.setHeader("Content-Type", QByteArrayLiteral("multipart/form-data; boundary=") + boundary.toUtf8());
  request.body = MeetLiveMultipart::body(to.fields, fileData, QFileInfo(filePath).fileName(), boundary);
  request.timeout = MeetServiceRequest::timeout(MeetConfigStore::snapshot().liveUpload.pieceUploadTimeoutSeconds);
  request.cancellation = std::move(cancellation);
  // Taken before the request is moved into send(), after which its body can no longer be relied
  // on. It counts the whole multipart body, so it is larger than the file.
  const qint64 bytes = request.body.size();

  const auto started = Clock::shared().monotonicNow();
  HttpClient& client = session_ ? *session_ : HttpClient::shared();
  auto sending = client.send(std::move(request));
  const HttpResponse response = co_await sending;
  const QString op = QStringLiteral("piece");
  if (!response.ok()) {
    MeetCallMetrics::log(op, started, std::nullopt, std::nullopt, MeetCallError::of(response), bytes);
    // Classified under the lane for pieces, unlike the JSON calls, which use the general live
    // lane.
    co_return std::unexpected(liveTransportError(response, MeetTransportLane::livePiece));
  }
  if (response.status < 0) co_return std::unexpected(MeetLiveError::transient());
  MeetCallMetrics::log(op, started, response.status, std::nullopt, std::nullopt, bytes);
  if (liveSucceeded(response.status)) co_return {};
  // The destination's answer is not searched for a service code. Whatever the status outside
  // 200-299, 403 or 500 alike, the caller gets ticketExpired.
  co_return std::unexpected(MeetLiveError::ticketExpired());
}
