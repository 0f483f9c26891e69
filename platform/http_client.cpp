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
  if (onCancel_) {
    auto fn = std::move(onCancel_);
    onCancel_ = nullptr;
    fn();
  }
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

HttpClient::~HttpClient() = default;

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
  if (request.cancellation && request.cancellation->isCancelled()) {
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

  QPointer<QNetworkReply> reply =
      manager_->sendCustomRequest(req, request.method, request.body.isEmpty() && request.method == "GET"
                                                           ? QByteArray()
                                                           : request.body);

  // The time-out counts from the last byte that moved, as the platform's did.
  bool timedOut = false;
  std::unique_ptr<Timer> timeout = Clock::shared().makeTimer();
  timeout->onTimeout = [&timedOut, reply] {
    timedOut = true;
    if (reply) reply->abort();
  };
  timeout->start(request.timeout, false);
  auto restart = [&timeout, interval = request.timeout] { timeout->start(interval, false); };
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply, restart);
  QObject::connect(reply, &QNetworkReply::uploadProgress, reply, restart);

  if (request.cancellation) {
    request.cancellation->onCancel_ = [reply] {
      if (reply) reply->abort();
    };
  }

  co_await reply.data();

  timeout->stop();
  if (request.cancellation) request.cancellation->onCancel_ = nullptr;

  QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid()) response.status = status.toInt();
  response.body = reply->readAll();
  for (const auto& [name, value] : reply->rawHeaderPairs()) response.headers.append({name, value});

  // Codes below 200 are transport failures (connection, proxy); the others
  // come with an HTTP status, which is an answer, not a failure.
  const int code = reply->error();
  const bool transportFailed = (code > 0 && code < 200) || (code != 0 && response.status < 0);
  if (transportFailed) {
    response.status = -1;
    if (timedOut) {
      response.error = HttpResponse::Error::Timeout;
      response.errorDescription = QStringLiteral("The request timed out.");
    } else if (request.cancellation && request.cancellation->isCancelled()) {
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
