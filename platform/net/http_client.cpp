#include "platform/net/http_client.h"

#include "platform/base/clock.h"
#include "platform/base/shared_instances.h"
#include "platform/net/network_failure.h"

#include <QFile>
#include <QHostAddress>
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

namespace {

QString tooLargeDescription(qint64 cap) { return QStringLiteral("response body larger than %1 bytes").arg(cap); }

bool carriesCredentials(const HttpRequest& request) {
  if (!request.body.isEmpty() || !request.bodyFile.isEmpty()) return true;
  for (const auto& [name, value] : request.headers) {
    for (const char* credential : {"Authorization", "Proxy-Authorization", "Cookie"}) {
      if (name.compare(credential, Qt::CaseInsensitive) == 0) return true;
    }
  }
  return false;
}

int effectivePort(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
  return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
         a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && effectivePort(a) == effectivePort(b);
}

// Whether a request that started at `first` may follow a redirect to `next`.
bool mayRedirect(const QUrl& first, bool credentialed, const QUrl& next) {
  if (!next.isValid() || next.isRelative()) return false;
  if (credentialed && !sameOrigin(first, next)) return false;
  if (first.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
    return next.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
  }
  if (HttpClient::isSecureOrLoopback(first)) return HttpClient::isSecureOrLoopback(next);
  return true;
}

}  // namespace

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

bool HttpClient::isSecureOrLoopback(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return true;
  if (scheme != QLatin1String("http")) return false;
  const QString host = url.host().toLower();
  if (host == QLatin1String("localhost")) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

QString HttpClient::percentEncode(const QString& value) {
  return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) {
  HttpResponse response;
  if (!request.url.isValid() || request.url.isRelative()) {
    response.error = HttpResponse::Error::InvalidURL;
    response.errorDescription = QStringLiteral("unsupported URL");
    response.networkFailure = NetworkFailure::other;
    response.failingURL = request.url;
    co_return response;
  }
  if (closing_ || (request.cancellation && request.cancellation->isCancelled())) {
    response.error = HttpResponse::Error::Cancelled;
    response.errorDescription = QStringLiteral("cancelled");
    response.networkFailure = NetworkFailure::cancelled;
    response.failingURL = request.url;
    co_return response;
  }

  QNetworkRequest req(request.url);
  // Every hop is checked below; Qt's own policy would carry the headers and
  // the body to any origin.
  req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
  for (const auto& [name, value] : request.headers) req.setRawHeader(name, value);
  if (request.ephemeral) {
    req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  }

  // Qt reads a file body in pieces as the socket takes them; the file lives
  // as long as this frame, which outlives the reply's use of it.
  std::unique_ptr<QFile> bodyFile;
  if (!request.bodyFile.isEmpty()) {
    bodyFile = std::make_unique<QFile>(request.bodyFile);
    if (!bodyFile->open(QIODevice::ReadOnly)) {
      response.error = HttpResponse::Error::Network;
      response.errorDescription = QStringLiteral("The file to send cannot be read.");
      response.networkFailure = NetworkFailure::other;
      response.failingURL = request.url;
      co_return response;
    }
  }

  // Any body, even an empty one, makes Qt send a Content-Length, so a GET
  // without one goes without. HEAD must be Qt's own: sent as a custom verb,
  // Qt waits for the body that the answer's Content-Length announces.
  QPointer<QNetworkReply> reply;
  if (bodyFile) {
    reply = manager_->sendCustomRequest(req, request.method, bodyFile.get());
    // An abort finishes this coroutine inside the reply's own call, while
    // the reply may still read the file: the file goes with the reply.
    bodyFile.release()->setParent(reply);
  } else if (request.method == "HEAD") {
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

  // A request ended here for what its answer did; the reply is aborted.
  std::optional<std::pair<HttpResponse::Error, QString>> refusal;
  auto refuse = [&refusal, reply](HttpResponse::Error error, QString description) {
    if (refusal) return;
    refusal.emplace(error, std::move(description));
    if (reply) reply->abort();
  };
  QUrl hop = request.url;
  const bool credentialed = carriesCredentials(request);
  const QMetaObject::Connection redirecting = QObject::connect(
      reply, &QNetworkReply::redirected, reply, [&hop, &refuse, &request, credentialed, reply](const QUrl& target) {
        const QUrl next = hop.resolved(target);
        if (!mayRedirect(request.url, credentialed, next)) {
          refuse(HttpResponse::Error::RedirectRefused,
                 QStringLiteral("redirect refused: %1 may not follow it to %2://%3")
                     .arg(credentialed ? QStringLiteral("a request with credentials or a body")
                                       : QStringLiteral("a secure request"),
                          next.scheme(), next.host()));
          return;
        }
        hop = next;
        if (reply) Q_EMIT reply->redirectAllowed();
      });
  const qint64 cap = request.maxBodyBytes > 0 ? request.maxBodyBytes : HttpRequest::defaultMaxBodyBytes;
  auto tooLarge = [&refuse, cap] { refuse(HttpResponse::Error::TooLarge, tooLargeDescription(cap)); };
  // A compressed answer announces and reports its compressed size, so the
  // bytes waiting to be read are counted too.
  const QMetaObject::Connection capping = QObject::connect(reply, &QNetworkReply::readyRead, reply, [tooLarge, cap, reply] {
    if (reply && reply->bytesAvailable() > cap) tooLarge();
  });
  const QMetaObject::Connection cappingAnnounced =
      QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [tooLarge, cap, reply] {
        if (!reply) return;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid() && status.toInt() >= 300 && status.toInt() < 400) return;  // the redirect's own body
        bool ok = false;
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
        if (ok && announced > cap) tooLarge();
      });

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
  QObject::disconnect(redirecting);
  QObject::disconnect(capping);
  QObject::disconnect(cappingAnnounced);
  if (request.cancellation) request.cancellation->onCancel_.erase(hook);

  if (!refusal && reply->isOpen() && reply->bytesAvailable() > cap) {
    refusal.emplace(HttpResponse::Error::TooLarge, tooLargeDescription(cap));
  }
  QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid()) response.status = status.toInt();
  if (!refusal && reply->isOpen()) response.body = reply->readAll();  // an aborted reply is closed
  for (const auto& [name, value] : reply->rawHeaderPairs()) response.headers.append({name, value});

  // Codes below 200 are transport failures (connection, proxy); the others
  // come with an HTTP status, which is an answer, not a failure.
  const int code = reply->error();
  const bool transportFailed = (code > 0 && code < 200) || (code != 0 && response.status < 0);
  const bool cutShort = !refusal && answerCutShort(*reply, response.body.size());
  if (refusal && !(request.cancellation && request.cancellation->isCancelled()) && !timedOut) {
    response.status = -1;
    response.body.clear();
    response.headers.clear();
    response.error = refusal->first;
    response.errorDescription = refusal->second;
    response.networkFailure = NetworkFailure::other;
  } else if (cutShort) {
    response.status = -1;
    response.body.clear();
    response.headers.clear();
    response.error = HttpResponse::Error::Network;
    response.errorDescription = QStringLiteral("The connection closed before the whole answer arrived.");
    response.networkFailure = NetworkFailure::connectionLost;
  } else if (transportFailed) {
    response.status = -1;
    response.body.clear();
    response.headers.clear();
    if (timedOut) {
      response.error = HttpResponse::Error::Timeout;
      response.errorDescription = QStringLiteral("The request timed out.");
      response.networkFailure = NetworkFailure::timedOut;
    } else if (code == QNetworkReply::OperationCanceledError ||
               (request.cancellation && request.cancellation->isCancelled())) {
      // Only we abort: a cancellation, or the client going away.
      response.error = HttpResponse::Error::Cancelled;
      response.errorDescription = QStringLiteral("cancelled");
      response.networkFailure = NetworkFailure::cancelled;
    } else {
      response.error = HttpResponse::Error::Network;
      response.errorDescription = reply->errorString();
      const auto qtError = static_cast<QNetworkReply::NetworkError>(code);
      response.networkFailure = networkFailureFor(qtError, networkLooksDown(hop));
    }
  }
  if (response.error != HttpResponse::Error::None) response.failingURL = hop;
  reply->deleteLater();
  co_return response;
}
