#include "meetings/service/meet_transcription_api.h"

#include "meetings/config/meet_config.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/service/meet_answer_reader.h"
#include "meetings/service/meet_service_policy.h"
#include "meetings/service/meet_service_request.h"
#include "meetings/service/meet_transport_error.h"
#include "platform/net/http_client.h"

#include <QJsonDocument>
#include <QJsonObject>

std::optional<CreateJobResponseDTO> CreateJobResponseDTO::decode(const QByteArray& body) {
  auto reader = MeetAnswerReader::fromBody(body);
  if (!reader) return std::nullopt;
  CreateJobResponseDTO dto;
  dto.jobID = reader->string(QStringLiteral("job_id"));
  dto.uploadURL = reader->string(QStringLiteral("upload_url"));
  dto.code = reader->string(QStringLiteral("code"));
  if (!reader->readable()) return std::nullopt;
  return dto;
}

namespace {

// The sending step of job creation and result requests: a transport
// failure is classified for its lane, an answer without HTTP is transient.
QCoro::Task<MeetAPIResult<HttpResponse>> jobApiPerform(HttpClient* session, HttpRequest request,
                                                       MeetTransportLane lane) {
  HttpClient& client = session ? *session : HttpClient::shared();
  auto sending = client.send(std::move(request));
  HttpResponse response = co_await sending;
  if (!response.ok()) co_return std::unexpected(MeetTransportError::classify(response, lane));
  if (response.status < 0) co_return std::unexpected(MeetAPIError::transient());
  co_return response;
}

std::optional<QString> jobApiRefusalCode(const QByteArray& body) {
  auto answer = CreateJobResponseDTO::decode(body);
  return answer ? answer->code : std::nullopt;
}

bool jobApiSucceeded(int status) { return status >= 200 && status <= 299; }

}  // namespace

bool LiveTranscriptionAPI::isUsableUploadURL(const QUrl& url) {
  return url.isValid() && !url.isRelative() && HttpClient::isSecureOrLoopback(url);
}

QCoro::Task<MeetAPIResult<MeetJobHandle>> LiveTranscriptionAPI::createJob(
    MeetTicket ticket, qint64 fileSizeBytes, bool diarize, std::optional<QString> prompt,
    std::shared_ptr<HttpCancellation> cancellation) {
  const auto url = MeetConfig::createJobURL();
  if (!url) co_return std::unexpected(MeetAPIError::transient());

  QJsonObject body{{QStringLiteral("file_size"), static_cast<qint64>(fileSizeBytes)},
                   {QStringLiteral("diarize"), diarize}};
  if (prompt && !prompt->isEmpty()) body.insert(QStringLiteral("prompt"), *prompt);

  HttpRequest request;
  request.method = "POST";
  request.url = *url;
  request.setJsonBody(QJsonDocument(body));
  request.setHeader("Authorization", MeetServiceRequest::bearer(ticket.value));
  request.timeout = MeetServiceRequest::timeout(MeetConfigStore::snapshot().upload.requestTimeoutSeconds);
  request.cancellation = std::move(cancellation);

  auto performing = jobApiPerform(session_, std::move(request), MeetTransportLane::create);
  const MeetAPIResult<HttpResponse> response = co_await performing;
  if (!response) co_return std::unexpected(response.error());

  const auto answer = CreateJobResponseDTO::decode(response->body);
  if (jobApiSucceeded(response->status)) {
    if (!answer || !answer->jobID || answer->jobID->isEmpty() || !answer->uploadURL) {
      co_return std::unexpected(MeetAPIError::transient());
    }
    const auto uploadURL = HttpClient::urlFromString(*answer->uploadURL);
    // Audio goes only where it is protected in transit.
    if (!uploadURL || !isUsableUploadURL(*uploadURL)) co_return std::unexpected(MeetAPIError::transient());
    co_return MeetJobHandle{*answer->jobID, *uploadURL};
  }
  const std::optional<QString> code = answer ? answer->code : std::nullopt;
  co_return std::unexpected(MeetStatusMapper::jobError(response->status, code, MeetConfigStore::snapshot().statuses));
}

QCoro::Task<MeetAPIResult<void>> LiveTranscriptionAPI::uploadAudio(QString filePath, QUrl uploadURL,
                                                                   std::shared_ptr<HttpCancellation> cancellation) {
  if (!isUsableUploadURL(uploadURL)) co_return std::unexpected(MeetAPIError::transient());

  HttpRequest request;
  request.method = "PUT";
  request.url = uploadURL;
  request.setHeader("Content-Type", "application/octet-stream");
  request.bodyFile = filePath;
  request.timeout = MeetServiceRequest::timeout(MeetConfigStore::snapshot().upload.audioTimeoutSeconds);
  request.cancellation = std::move(cancellation);

  HttpClient& client = session_ ? *session_ : HttpClient::shared();
  auto sending = client.send(std::move(request));
  const HttpResponse response = co_await sending;
  if (!response.ok()) co_return std::unexpected(MeetTransportError::classify(response, MeetTransportLane::upload));
  if (response.status < 0) co_return std::unexpected(MeetAPIError::transient());
  if (jobApiSucceeded(response.status)) co_return {};
  co_return std::unexpected(MeetStatusMapper::uploadError(response.status, MeetConfigStore::snapshot().statuses));
}

QCoro::Task<MeetAPIResult<MeetJobStatus>> LiveTranscriptionAPI::fetchResult(
    QString jobID, MeetTicket ticket, std::shared_ptr<HttpCancellation> cancellation) {
  const auto url = MeetConfig::jobResultURL(jobID);
  if (!url) co_return std::unexpected(MeetAPIError::transient());

  HttpRequest request;
  request.method = "GET";
  request.url = *url;
  request.setHeader("Authorization", MeetServiceRequest::bearer(ticket.value));
  request.timeout = MeetServiceRequest::timeout(MeetConfigStore::snapshot().upload.requestTimeoutSeconds);
  request.maxBodyBytes = maxResultBytes;
  request.cancellation = std::move(cancellation);

  auto performing = jobApiPerform(session_, std::move(request), MeetTransportLane::poll);
  const MeetAPIResult<HttpResponse> response = co_await performing;
  if (!response) co_return std::unexpected(response.error());

  if (jobApiSucceeded(response->status)) {
    auto status = MeetResultParser::parse(response->body);
    if (!status) co_return std::unexpected(MeetAPIError::transient());
    co_return *status;
  }
  co_return std::unexpected(MeetStatusMapper::jobError(response->status, jobApiRefusalCode(response->body),
                                                       MeetConfigStore::snapshot().statuses));
}
