#include "platform/http_client.h"

#include "platform/clock.h"
#include "platform/shared_instances.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <qcoro/qcoronetworkreply.h>

void HttpCancellation::cancel() {
  if (cancelled_) return;
  cancelled_ = true;
  // Aborting finishes each request synchronously, and a finishing request
  // unhooks itself: run from a copy.
  auto hooks = std::move(onCancel_);
  onCancel_.clear();
  for (auto& [id, abort] : hooks) abort();
}

void HttpRequest::setHeader(const QByteArray& name, const QByteArray& value) {
  for (auto& h : headers) {
    if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
      h.second = value;
      return;
    }
  }
  headers.append({name, value});
}

void HttpRequest::setJsonBody(const QJsonDocument& json) {
  body = json.toJson(QJsonDocument::Compact);
  setHeader("Content-Type", "application/json");
}

std::optional<QByteArray> HttpResponse::header(const QByteArray& name) const {
  for (const auto& h : headers) {
    if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
  }
  return std::nullopt;
}

HttpClient::HttpClient() : manager_(std::make_unique<QNetworkAccessManager>()) {}

HttpClient::~HttpClient() {
  // Replies deleted with the manager never emit finished, which would leave
  // their coroutines suspended forever; aborting finishes them now.
  closing_ = true;
  for (QNetworkReply* reply : manager_->findChildren<QNetworkReply*>()) {
    if (!reply->isFinished()) reply->abort();
  }
}

HttpClient& HttpClient::shared() { return SharedInstances::get<HttpClient>(); }

std::optional<QUrl> HttpClient::urlFromString(const QString& text) {
  QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || text.isEmpty()) return std::nullopt;
  return url;
}

QString HttpClient::percentEncode(const QString& value) {
  return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) {
  HttpResponse response;
  if (!request.url.isValid() || request.url.isRelative()) {
    response.error = HttpResponse::Error::InvalidURL;
    response.errorDescription = QStringLiteral("unsupported URL");
    co_return response;
  }
  if (closing_ || (request.cancellation && request.cancellation->isCancelled())) {
    response.error = HttpResponse::Error::Cancelled;
    response.errorDescription = QStringLiteral("cancelled");
    co_return response;
  }

  QNetworkRequest req(request.url);
  for (const auto& [name, value] : request.headers) req.setRawHeader(name, value);
  if (request.ephemeral) {
    req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  }

  // Any body, even an empty one, makes Qt send a Content-Length, so a GET
  // without one goes without. HEAD must be Qt's own: sent as a custom verb,
  // Qt waits for the body that the answer's Content-Length announces.
  QPointer<QNetworkReply> reply;
  if (request.method == "HEAD") {
    reply = manager_->head(req);
  } else if (request.method == "GET" && request.body.isEmpty()) {
    reply = manager_->sendCustomRequest(req, request.method);
  } else {
    reply = manager_->sendCustomRequest(req, request.method, request.body);
  }

  // The time-out counts from the last byte that moved, as the platform's did.
  // The handlers below refer to this frame; they are disconnected or
  // destroyed before it ends.
  bool timedOut = false;
  std::unique_ptr<Timer> timeout = Clock::shared().makeTimer();
  timeout->onTimeout = [&timedOut, reply] {
    timedOut = true;
    if (reply) reply->abort();
  };
  timeout->start(request.timeout, false);
  auto restart = [&timeout, interval = request.timeout] { timeout->start(interval, false); };
  const QMetaObject::Connection downloading = QObject::connect(reply, &QNetworkReply::downloadProgress, reply, restart);
  const QMetaObject::Connection uploading = QObject::connect(reply, &QNetworkReply::uploadProgress, reply, restart);
  QMetaObject::Connection observingUpload;
  QMetaObject::Connection observingHeaders;
  if (request.onUploadProgress) {
    observingUpload = QObject::connect(reply, &QNetworkReply::uploadProgress, reply, request.onUploadProgress);
  }
  if (request.onResponseHeaders) {
    observingHeaders = QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, request.onResponseHeaders);
  }

  std::uint64_t hook = 0;
  if (request.cancellation) {
    hook = request.cancellation->nextHook_++;
    request.cancellation->onCancel_[hook] = [reply] {
      if (reply) reply->abort();
    };
  }

  co_await reply.data();

  timeout->stop();
  QObject::disconnect(downloading);
  QObject::disconnect(uploading);
  QObject::disconnect(observingUpload);
  QObject::disconnect(observingHeaders);
  if (request.cancellation) request.cancellation->onCancel_.erase(hook);

  QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid()) response.status = status.toInt();
  if (reply->isOpen()) response.body = reply->readAll();  // an aborted reply is closed
  for (const auto& [name, value] : reply->rawHeaderPairs()) response.headers.append({name, value});

  // Codes below 200 are transport failures (connection, proxy); the others
  // come with an HTTP status, which is an answer, not a failure.
  const int code = reply->error();
  const bool transportFailed = (code > 0 && code < 200) || (code != 0 && response.status < 0);
  if (transportFailed) {
    response.status = -1;
    response.body.clear();
    response.headers.clear();
    if (timedOut) {
      response.error = HttpResponse::Error::Timeout;
      response.errorDescription = QStringLiteral("The request timed out.");
    } else if (code == QNetworkReply::OperationCanceledError ||
               (request.cancellation && request.cancellation->isCancelled())) {
      // Only we abort: a cancellation, or the client going away.
      response.error = HttpResponse::Error::Cancelled;
      response.errorDescription = QStringLiteral("cancelled");
    } else {
      response.error = HttpResponse::Error::Network;
      response.errorDescription = reply->errorString();
    }
  }
  reply->deleteLater();
  co_return response;
}
