#pragma once

#include "platform/net/network_failure.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

class QNetworkAccessManager;

// Cancels the requests it is attached to (any number, at once or one after
// another). A request cancelled before it starts never reaches the network.
// Main thread only.
class HttpCancellation {
 public:
  void cancel();
  bool isCancelled() const { return cancelled_; }

 private:
  friend class HttpClient;
  friend class FileDownload;
  bool cancelled_ = false;
  std::uint64_t nextHook_ = 1;
  std::map<std::uint64_t, std::function<void()>> onCancel_;  // one per running request
};

struct HttpRequest {
  QByteArray method = "GET";
  QUrl url;
  QList<std::pair<QByteArray, QByteArray>> headers;
  QByteArray body;
  // A file sent as the body in place of `body`, streamed from disk and never
  // read whole (an audio upload). One that cannot be opened ends the request
  // in Error::Network before anything is sent.
  QString bodyFile;
  std::chrono::milliseconds timeout{60000};  // without a byte moving
  // No cookies and no cache, like an ephemeral session.
  bool ephemeral = false;
  std::shared_ptr<HttpCancellation> cancellation;
  // Observers of the transfer, on the main thread: request-body bytes sent
  // of the total, and the answer's headers arriving.
  std::function<void(qint64 sent, qint64 total)> onUploadProgress;
  std::function<void()> onResponseHeaders;
  // Every answer is read into memory, so every request has a cap: a longer
  // body ends the request in Error::TooLarge as soon as its announced length
  // or the bytes received pass it, and is never read whole. The default fits
  // any JSON answer of our services; a caller expecting more says so (0 or
  // less also means the default).
  static constexpr qint64 defaultMaxBodyBytes = 1024 * 1024;
  qint64 maxBodyBytes = defaultMaxBodyBytes;

  void setHeader(const QByteArray& name, const QByteArray& value);
  void setJsonBody(const QJsonDocument& json);  // also sets Content-Type
};

struct HttpResponse {
  // RedirectRefused: the answer pointed somewhere this request may not go
  // (see HttpClient). TooLarge: the body passed the request's maxBodyBytes.
  enum class Error { None, InvalidURL, Timeout, Cancelled, Network, RedirectRefused, TooLarge };

  Error error = Error::None;
  QString errorDescription;
  int status = -1;  // -1 when no HTTP response arrived
  QByteArray body;
  QList<std::pair<QByteArray, QByteArray>> headers;
  // Set exactly when error is not None: why no usable answer arrived
  // (platform/net/network_failure.h), and the address the request was at then
  // (its last redirect hop; empty when the request never had one).
  std::optional<NetworkFailure> networkFailure;
  QUrl failingURL;

  bool ok() const { return error == Error::None; }
  std::optional<QByteArray> header(const QByteArray& name) const;  // case-insensitive
};

// HTTP over QNetworkAccessManager for the main thread. The status and body
// of every answer reach the caller, whatever the status. Requests still
// running when the client is destroyed end with Error::Cancelled.
//
// Redirects: a request that carries a credential (an Authorization,
// Proxy-Authorization or Cookie header) or a body (a refresh token, an
// e-mail, audio) follows them only within its first URL's origin (scheme,
// host and port). A request whose first URL is https keeps to https, and one
// that starts on loopback http keeps to https or loopback http. Any other
// redirect ends the request in Error::RedirectRefused.
class HttpClient {
 public:
  HttpClient();
  ~HttpClient();

  static HttpClient& shared();

  QCoro::Task<HttpResponse> send(HttpRequest request);

  // A URL from text as written, or none when the text is not a valid URL.
  // Nothing is normalised: "http://h//p" keeps its two slashes (though Qt's
  // HTTP stack sends the path as "/p").
  static std::optional<QUrl> urlFromString(const QString& text);

  // https, or plain http to a loopback address (the test service): where a
  // token or key may go.
  static bool isSecureOrLoopback(const QUrl& url);

  // Percent-encodes a query value (everything but unreserved characters).
  static QString percentEncode(const QString& value);

 private:
  std::unique_ptr<QNetworkAccessManager> manager_;
  bool closing_ = false;
};
