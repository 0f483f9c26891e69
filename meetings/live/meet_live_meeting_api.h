#pragma once

#include "meetings/live/meet_live_error.h"
#include "meetings/live/meet_live_parser.h"
#include "meetings/service/meet_ticket.h"
#include "meetings/store/meet_live_record.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class HttpCancellation;
class HttpClient;

// The live meeting API of the transcription service, under
// "/pass/v2/meetings". The live session and coordinator hold this interface,
// never the HTTP client below.
//
// Each call makes at most one request and reports its outcome: it never
// retries, never renews the ticket and never waits for the network. Every
// failure is a MeetLiveError; a call that reached the network writes one
// "MEET_V2_CALL" line. A cancelled handle aborts the request under way (the
// session was abandoned); such a call ends in `transient`.
//
// Meeting ids go into the address as one percent-encoded path segment ("/"
// escaped too); an id that encodes to nothing, or is "." or "..", is
// `meetingGone` with no request.
class MeetLiveMeetingAPI {
 public:
  virtual ~MeetLiveMeetingAPI() = default;

  // POST /pass/v2/meetings {"mode":"live","diarize":…[,"prompt":…]}; the
  // prompt only when not empty. Refusals through MeetLiveStatusMapper::openError.
  virtual QCoro::Task<MeetLiveResult<MeetLiveOpenResult>> open(
      MeetTicket ticket, bool diarize, std::optional<QString> prompt,
      std::shared_ptr<HttpCancellation> cancellation = {}) = 0;
  // POST …/<id>/chunks/<n> {"size","start_s","last"}. This and every call
  // below map refusals through MeetLiveStatusMapper::meetingError.
  virtual QCoro::Task<MeetLiveResult<MeetLiveNoticeResult>> notice(
      QString meetingID, qint64 chunk, qint64 size, double startSeconds, bool last, MeetTicket ticket,
      std::shared_ptr<HttpCancellation> cancellation = {}) = 0;
  // POST …/<id>/chunks/<n>/link {}.
  virtual QCoro::Task<MeetLiveResult<MeetLiveLinkResult>> link(QString meetingID, qint64 chunk, MeetTicket ticket,
                                                               std::shared_ptr<HttpCancellation> cancellation = {}) = 0;
  // POST …/<id>/finish {"chunks","recording_seconds" (one decimal, halves
  // away from zero),"call_ended_at" (UTC "yyyy-MM-ddTHH:mm:ssZ")
  // [,"give_up_missing":true]}. A recording length that is not finite has no
  // JSON form: the request then goes without a body.
  virtual QCoro::Task<MeetLiveResult<MeetLiveFinishResult>> finish(
      QString meetingID, qint64 chunks, double recordingSeconds, QDateTime callEndedAt, bool giveUpMissing,
      MeetTicket ticket, std::shared_ptr<HttpCancellation> cancellation = {}) = 0;
  // GET …/<id>[?transcript=1].
  virtual QCoro::Task<MeetLiveResult<MeetLiveReadResult>> read(QString meetingID, bool wantTranscript,
                                                               MeetTicket ticket,
                                                               std::shared_ptr<HttpCancellation> cancellation = {}) = 0;
  // POST …/<id>/summary {}; the new summary try.
  virtual QCoro::Task<MeetLiveResult<qint64>> summaryAgain(QString meetingID, MeetTicket ticket,
                                                           std::shared_ptr<HttpCancellation> cancellation = {}) = 0;
  // POST …/<id>/cancel {}; any 2xx succeeds, whatever its body.
  virtual QCoro::Task<MeetLiveResult<void>> cancel(QString meetingID, MeetTicket ticket,
                                                   std::shared_ptr<HttpCancellation> cancellation = {}) = 0;
  // POSTs the piece file as a multipart form to the link's own address,
  // without the ticket. An unreadable file is refused("piece_unreadable")
  // and a link that is neither https nor loopback http `transient`, both
  // without a request; any answer outside 2xx is `ticketExpired`.
  virtual QCoro::Task<MeetLiveResult<void>> upload(QString filePath, MeetLiveUploadLink to,
                                                   std::shared_ptr<HttpCancellation> cancellation = {}) = 0;
};

// The API over HTTP, timeouts from the configuration at each request
// (liveUpload.requestTimeoutSeconds, liveUpload.pieceUploadTimeoutSeconds).
// No state of its own: calls may run side by side. Main thread (HttpClient).
class LiveMeetLiveMeetingAPI : public MeetLiveMeetingAPI {
 public:
  // A null session means the shared client.
  explicit LiveMeetLiveMeetingAPI(HttpClient* session = nullptr) : session_(session) {}

  // A read may carry a long meeting's transcript.
  static constexpr qint64 maxReadBytes = 64 * 1024 * 1024;

  QCoro::Task<MeetLiveResult<MeetLiveOpenResult>> open(MeetTicket ticket, bool diarize, std::optional<QString> prompt,
                                                       std::shared_ptr<HttpCancellation> cancellation = {}) override;
  QCoro::Task<MeetLiveResult<MeetLiveNoticeResult>> notice(QString meetingID, qint64 chunk, qint64 size,
                                                           double startSeconds, bool last, MeetTicket ticket,
                                                           std::shared_ptr<HttpCancellation> cancellation = {}) override;
  QCoro::Task<MeetLiveResult<MeetLiveLinkResult>> link(QString meetingID, qint64 chunk, MeetTicket ticket,
                                                       std::shared_ptr<HttpCancellation> cancellation = {}) override;
  QCoro::Task<MeetLiveResult<MeetLiveFinishResult>> finish(QString meetingID, qint64 chunks, double recordingSeconds,
                                                           QDateTime callEndedAt, bool giveUpMissing,
                                                           MeetTicket ticket,
                                                           std::shared_ptr<HttpCancellation> cancellation = {}) override;
  QCoro::Task<MeetLiveResult<MeetLiveReadResult>> read(QString meetingID, bool wantTranscript, MeetTicket ticket,
                                                       std::shared_ptr<HttpCancellation> cancellation = {}) override;
  QCoro::Task<MeetLiveResult<qint64>> summaryAgain(QString meetingID, MeetTicket ticket,
                                                   std::shared_ptr<HttpCancellation> cancellation = {}) override;
  QCoro::Task<MeetLiveResult<void>> cancel(QString meetingID, MeetTicket ticket,
                                           std::shared_ptr<HttpCancellation> cancellation = {}) override;
  QCoro::Task<MeetLiveResult<void>> upload(QString filePath, MeetLiveUploadLink to,
                                           std::shared_ptr<HttpCancellation> cancellation = {}) override;

  // The meeting id as one path segment: everything but unreserved
  // characters, sub-delimiters, ":" and "@" percent-encoded. None when it
  // encodes to nothing or is "." or "..".
  static std::optional<QString> encodedMeetingID(const QString& meetingID);
  // "recording_seconds": to one decimal, halves away from zero.
  static double roundedSeconds(double seconds);
  // "call_ended_at": ISO 8601 in UTC with whole seconds, e.g. 2024-05-01T14:03:22Z.
  static QString utc(const QDateTime& date);

 private:
  HttpClient* session_;
};
