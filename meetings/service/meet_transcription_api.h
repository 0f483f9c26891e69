#pragma once

#include "meetings/service/meet_api_error.h"
#include "meetings/service/meet_result_parser.h"
#include "meetings/service/meet_ticket.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class HttpCancellation;
class HttpClient;

// The answer to creating a job.
struct MeetJobHandle {
  QString jobID;  // never empty
  QUrl uploadURL;

  bool operator==(const MeetJobHandle&) const = default;
};

// The job creation's JSON answer; only "code" is read from a refusal.
struct CreateJobResponseDTO {
  std::optional<QString> jobID;
  std::optional<QString> uploadURL;
  std::optional<QString> code;

  // None when the body is not a JSON object or a member is not a string.
  static std::optional<CreateJobResponseDTO> decode(const QByteArray& body);
};

// The whole-file transcription job on the service: create, upload, read the
// result. One request per call, never retried; every failure is a
// MeetAPIError. A cancelled handle aborts the request (the item left).
class MeetTranscriptionAPI {
 public:
  virtual ~MeetTranscriptionAPI() = default;

  virtual QCoro::Task<MeetAPIResult<MeetJobHandle>> createJob(MeetTicket ticket, qint64 fileSizeBytes, bool diarize,
                                                              std::optional<QString> prompt,
                                                              std::shared_ptr<HttpCancellation> cancellation) = 0;
  // Streams the file to the job's upload address; sends no credential.
  virtual QCoro::Task<MeetAPIResult<void>> uploadAudio(QString filePath, QUrl uploadURL,
                                                       std::shared_ptr<HttpCancellation> cancellation) = 0;
  virtual QCoro::Task<MeetAPIResult<MeetJobStatus>> fetchResult(QString jobID, MeetTicket ticket,
                                                                std::shared_ptr<HttpCancellation> cancellation) = 0;
};

// The service's job API over HTTP. Main thread (HttpClient).
class LiveTranscriptionAPI : public MeetTranscriptionAPI {
 public:
  // A null session means the shared client.
  explicit LiveTranscriptionAPI(HttpClient* session = nullptr) : session_(session) {}

  // A job result may be a long meeting's transcript.
  static constexpr qint64 maxResultBytes = 64 * 1024 * 1024;

  QCoro::Task<MeetAPIResult<MeetJobHandle>> createJob(MeetTicket ticket, qint64 fileSizeBytes, bool diarize,
                                                      std::optional<QString> prompt,
                                                      std::shared_ptr<HttpCancellation> cancellation) override;
  QCoro::Task<MeetAPIResult<void>> uploadAudio(QString filePath, QUrl uploadURL,
                                               std::shared_ptr<HttpCancellation> cancellation) override;
  QCoro::Task<MeetAPIResult<MeetJobStatus>> fetchResult(QString jobID, MeetTicket ticket,
                                                        std::shared_ptr<HttpCancellation> cancellation) override;

  // Where audio may be sent: https, or plain http to a loopback host.
  static bool isUsableUploadURL(const QUrl& url);

 private:
  HttpClient* session_;
};
