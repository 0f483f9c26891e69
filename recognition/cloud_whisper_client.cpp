/*
 * Performs one speech-to-text request and records how it went. transcribe() resolves endpoint and
 * token, encodes the samples as WAV, builds the multipart body, sends it and turns the reply into
 * text or a CloudWhisperError. On the way the set...() helpers write each number both to the
 * process-wide LastCall and to the job's diagnostics, which the last...() readers consult first.
 * The transfer's observers fill a shared Recorder, from which a stall trace is made if the
 * transport fails.
 */
#include "recognition/cloud_whisper_client.h"

#include "core/telemetry.h"
#include "platform/base/log.h"
#include "platform/net/http_client.h"
#include "recognition/cloud_whisper_config.h"
#include "recognition/wav_encoder.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUuid>

#include <mutex>

namespace {

const Log& cloudWhisperClientLog() {
  static const Log l(QStringLiteral("cloudwhisper"));
  return l;
}

// The process-wide numbers of the last call.
struct LastCall {
  std::mutex mutex;
  int httpStatus = 0;
  qint64 rttMs = 0;
  qint64 requestBytes = 0;
  QString model;
  std::optional<CloudStallTrace> stallTrace;
  std::optional<qint64> endedAtMs;  // monotonic
};

// A function-local static: built on first use, and its initialisation is thread-safe. Lock its
// mutex before touching a field.
LastCall& lastCall() {
  static LastCall l;
  return l;
}

// Milliseconds since the first call of this function. Only differences mean anything, and changes
// to the wall clock don't disturb them.
qint64 monotonicMs() {
  static QElapsedTimer timer = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return timer.elapsed();
}

// The inner block ends the lock before the job's record is written, so the two mutexes are not
// held together. The other setters follow the same pattern.
void setStatus(int v, CloudCallDiagnostics* d) {
  {
    std::lock_guard g(lastCall().mutex);
    lastCall().httpStatus = v;
  }
  if (d) d->setHttpStatus(v);
}

void setRtt(qint64 v, CloudCallDiagnostics* d) {
  {
    std::lock_guard g(lastCall().mutex);
    lastCall().rttMs = v;
  }
  if (d) d->setRttMs(v);
}

void setBytes(qint64 v, CloudCallDiagnostics* d) {
  {
    std::lock_guard g(lastCall().mutex);
    lastCall().requestBytes = v;
  }
  if (d) d->setRequestBytes(v);
}

void setModel(const QString& v, CloudCallDiagnostics* d) {
  {
    std::lock_guard g(lastCall().mutex);
    lastCall().model = v;
  }
  if (d) d->setModel(v);
}

void setTrace(std::optional<CloudStallTrace> v, CloudCallDiagnostics* d) {
  {
    std::lock_guard g(lastCall().mutex);
    // Copied here, because the same value is moved into the job's record below.
    lastCall().stallTrace = v;
  }
  if (d) d->setStallTrace(std::move(v));
}

// Every ending after the request was sent comes through here, so that the next call can tell how
// long the connection had been idle.
void markEnded() {
  std::lock_guard g(lastCall().mutex);
  lastCall().endedAtMs = monotonicMs();
}

// What the transfer got to before it ended; written by the transfer's
// observers, read after a failure.
struct Recorder {
  std::mutex mutex;
  qint64 totalBytes = 0;
  qint64 sentBytes = 0;
  // Stays 0 until the transport reports a positive total; from then on it takes the place of
  // totalBytes.
  qint64 expectedBytes = 0;
  bool connected = false;
  bool headers = false;
};

// The empty line ends the part's headers. The last line break belongs to the delimiter that
// follows, not to the value.
void appendField(QByteArray& body, const QByteArray& boundary, const QByteArray& name, const QByteArray& value) {
  body += "--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
  body += value + "\r\n";
}

}  // namespace

QByteArray CloudWhisperClient::multipartBody(const QString& boundary, const QByteArray& wav,
                                             const std::optional<QString>& language,
                                             const std::optional<QString>& prompt) {
  const QByteArray b = boundary.toUtf8();
  QByteArray body;
  // Room for the part headers and short fields, to avoid copying the audio again as the body
  // grows; a long prompt merely causes a reallocation.
  body.reserve(wav.size() + 1024);
  body += "--" + b + "\r\n";
  body += "Content-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n";
  body += "Content-Type: audio/wav\r\n\r\n";
  body += wav;
  body += "\r\n";
  appendField(body, b, "model", CloudWhisperConfig::model.toUtf8());
  appendField(body, b, "response_format", "json");
  appendField(body, b, "temperature", "0");
  // Without this field the router gets no language hint. The comparison with "auto" is exact,
  // including case.
  if (language && !language->isEmpty() && *language != QLatin1String("auto")) {
    appendField(body, b, "language", language->toUtf8());
  }
  if (prompt && !prompt->isEmpty()) appendField(body, b, "prompt", prompt->toUtf8());
  // The two trailing dashes mark the last delimiter; without them the multipart body is
  // unterminated.
  body += "--" + b + "--\r\n";
  return body;
}

QCoro::Task<CloudWhisperClient::Result> CloudWhisperClient::transcribe(std::vector<float> samples,
                                                                       std::optional<QString> language,
                                                                       std::optional<QString> prompt,
                                                                       std::shared_ptr<CloudCallDiagnostics> diagnostics) {
  // The raw pointer stays valid across the co_await because the coroutine's frame keeps the
  // shared_ptr parameter.
  CloudCallDiagnostics* diag = diagnostics.get();
  const std::optional<QUrl> endpoint = CloudWhisperConfig::resolvedEndpoint();
  const double timeoutSeconds = CloudWhisperConfig::resolvedTimeoutSeconds();
  if (!endpoint) {
    // No request goes out, so the numbers are zeroed rather than left showing an earlier call.
    setStatus(0, diag);
    setRtt(0, diag);
    setBytes(0, diag);
    co_return std::unexpected(CloudWhisperError::disabled());
  }
  // A missing token and one of blanks alone both end as notConfigured.
  const QString token = Telemetry::currentAccessToken().value_or(QString()).trimmed();
  if (token.isEmpty()) co_return std::unexpected(CloudWhisperError::notConfigured());

  const QByteArray wav = WAVEncoder::encode(samples);
  // The size of the WAV file alone; the upload figures in the trace count the whole multipart
  // body, which is larger.
  setBytes(wav.size(), diag);
  setModel(CloudWhisperConfig::model, diag);
  // Stays 0 until a reply arrives, so after a transport failure the status reads 0.
  setStatus(0, diag);

  // A fresh UUID for each request makes it practically impossible for the delimiter to occur
  // inside the audio.
  const QString boundary = QStringLiteral("zoved-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  HttpRequest request;
  request.method = "POST";
  request.url = *endpoint;
  request.ephemeral = true;
  // 30 seconds become 30000 ms. resolvedTimeoutSeconds() caps the value, which keeps the cast in
  // range.
  request.timeout = std::chrono::milliseconds(static_cast<qint64>(timeoutSeconds * 1000));
  request.setHeader("Authorization", "Bearer " + token.toUtf8());
  request.setHeader("Content-Type", "multipart/form-data; boundary=" + boundary.toUtf8());
  request.setHeader("User-Agent", "Zoved/1.0");
  request.body = multipartBody(boundary, wav, language, prompt);
  request.maxBodyBytes = maxResponseBytes;

  // Says only whether there is a prompt, not what it contains.
  cloudWhisperClientLog().info(QString::fromUtf8("☁️ Cloud Whisper via proxy %1: model=%2 bytes=%3 lang=%4 prompt=%5")
                 .arg(endpoint->host().isEmpty() ? QStringLiteral("?") : endpoint->host(), CloudWhisperConfig::model,
                      QString::number(wav.size()), Log::field(language.value_or(QStringLiteral("auto"))),
                      prompt ? QStringLiteral("yes") : QStringLiteral("no")));

  const qint64 start = monotonicMs();
  // Stays empty for the first call of the process, when no earlier call has ended.
  std::optional<qint64> sinceLast;
  {
    std::lock_guard g(lastCall().mutex);
    if (lastCall().endedAtMs) sinceLast = start - *lastCall().endedAtMs;
  }
  // Both observers hold a share of the recorder, so it outlives this coroutine if one of them
  // still runs later.
  auto recorder = std::make_shared<Recorder>();
  recorder->totalBytes = request.body.size();
  // Drops the previous call's trace before sending; one is stored again only when this transfer
  // fails.
  setTrace(std::nullopt, diag);
  request.onUploadProgress = [recorder](qint64 sent, qint64 total) {
    std::lock_guard g(recorder->mutex);
    recorder->sentBytes = sent;
    // A total of 0 or less is not taken over, so an earlier good value survives.
    if (total > 0) recorder->expectedBytes = total;
    // Upload progress implies a connection, even when no bytes are reported yet.
    recorder->connected = true;
  };
  request.onResponseHeaders = [recorder] {
    std::lock_guard g(recorder->mutex);
    recorder->headers = true;
    recorder->connected = true;
  };

  const HttpResponse response = co_await HttpClient::shared().send(request);
  // Covers the whole exchange, upload and server time included, although it is stored as rttMs.
  const qint64 elapsed = monotonicMs() - start;
  setRtt(elapsed, diag);

  if (!response.ok()) {
    CloudStallTrace trace;
    {
      std::lock_guard g(recorder->mutex);
      // Uses the transport's own total when there is one, else the body size measured before
      // sending.
      const qint64 total = recorder->expectedBytes >= 1 ? recorder->expectedBytes : recorder->totalBytes;
      trace.phase = CloudStallTrace::phaseFor(recorder->sentBytes > 0 || recorder->connected, recorder->sentBytes, total,
                                              recorder->headers);
      trace.elapsedMs = elapsed;
      trace.uploadSentBytes = recorder->sentBytes;
      trace.uploadTotalBytes = total;
      trace.msSinceLastCloudCall = sinceLast;
    }
    setTrace(trace, diag);
    markEnded();
    // The timeout flag later separates the reason codes "timeout" and "network".
    co_return std::unexpected(
        CloudWhisperError::network(response.errorDescription, response.error == HttpResponse::Error::Timeout));
  }
  setStatus(response.status, diag);
  if (response.status < 200 || response.status > 299) {
    const QString text = QString::fromUtf8(response.body);
    // The reply can quote what was said: its length only.
    cloudWhisperClientLog().error(QString::fromUtf8("☁️ Cloud STT HTTP %1 (%2 bytes of reply)").arg(response.status).arg(response.body.size()));
    markEnded();
    // The error carries at most the first 500 characters of the reply, whatever its length.
    co_return std::unexpected(CloudWhisperError::http(response.status, text.left(500)));
  }
  QJsonParseError parseError{};
  const QJsonDocument doc = QJsonDocument::fromJson(response.body, &parseError);
  // Valid JSON is not enough: an array, or an object such as {"text": 5}, is refused too, with the
  // detail "missing text".
  if (parseError.error != QJsonParseError::NoError || !doc.isObject() || !doc.object().value(QStringLiteral("text")).isString()) {
    markEnded();
    co_return std::unexpected(CloudWhisperError::decoding(
        parseError.error != QJsonParseError::NoError ? parseError.errorString() : QStringLiteral("missing text")));
  }
  const QString text = doc.object().value(QStringLiteral("text")).toString().trimmed();
  markEnded();
  // Checked after trimming, so a reply of only spaces or line breaks is an error and callers never
  // get an empty text.
  if (text.isEmpty()) co_return std::unexpected(CloudWhisperError::emptyResponse());
  co_return text;
}

// A bound value of 0 counts as set and is returned; only an empty field leads to the process-wide
// number. The readers below work the same way.
int CloudWhisperClient::lastHTTPStatus(const CloudCallDiagnostics* bound) {
  if (bound) {
    if (auto v = bound->httpStatus()) return *v;
  }
  std::lock_guard g(lastCall().mutex);
  return lastCall().httpStatus;
}

qint64 CloudWhisperClient::lastRTTMs(const CloudCallDiagnostics* bound) {
  if (bound) {
    if (auto v = bound->rttMs()) return *v;
  }
  std::lock_guard g(lastCall().mutex);
  return lastCall().rttMs;
}

qint64 CloudWhisperClient::lastRequestBytes(const CloudCallDiagnostics* bound) {
  if (bound) {
    if (auto v = bound->requestBytes()) return *v;
  }
  std::lock_guard g(lastCall().mutex);
  return lastCall().requestBytes;
}

QString CloudWhisperClient::lastModel(const CloudCallDiagnostics* bound) {
  if (bound) {
    if (auto v = bound->model()) return *v;
  }
  std::lock_guard g(lastCall().mutex);
  return lastCall().model;
}

std::optional<CloudStallTrace> CloudWhisperClient::lastStallTrace(const CloudCallDiagnostics* bound) {
  if (bound) {
    if (auto v = bound->stallTrace()) return v;
  }
  std::lock_guard g(lastCall().mutex);
  return lastCall().stallTrace;
}
