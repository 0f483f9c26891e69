/*
 * Checks how a failed request is sorted into a NetworkFailure kind, which numeric code that kind
 * has and which URL the response blames. The mappings are checked directly from tables. The other
 * tests send real requests, mostly over loopback: to a port nobody listens on, to a raw QTcpServer
 * that cuts its answer short, or to a scripted TestService. They usually block in runTask until
 * the result is there; where a test has to act while the request is running, a callback stores the
 * response and the test moves a manual clock or cancels.
 */
#include "platform/net/network_failure.h"

#include "platform/net/file_download.h"
#include "platform/net/http_client.h"
#include "tests/support/coro.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <QDir>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// A loopback port that nothing listens on.
quint16 nfClosedPort() {
  // Without a port argument, listen lets the system pick a free one. The number is read while the
  // probe still listens; its destructor then closes the port on return, so a later connection
  // there is refused. A failed listen gives 0, which callers check before they build a URL.
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost)) return 0;
  return probe.serverPort();
}

HttpResponse nfFetch(const QString& url, std::chrono::milliseconds wait = 10s) {
  HttpRequest request;
  request.url = QUrl(url);
  return runTask(HttpClient::shared().send(request), wait);
}

// Listens on loopback; each request gets `answer`, then the connection closes.
bool answerAndClose(QTcpServer& server, QByteArray answer) {
  if (!server.listen(QHostAddress::LocalHost)) return false;
  // `answer` is captured by value because these handlers run after this function has returned.
  // `server` is captured by reference, so the caller has to keep it alive for the whole request;
  // accepted sockets are its children and are deleted with it.
  QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, answer] {
    QTcpSocket* socket = server.nextPendingConnection();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, answer] {
      if (!socket->readAll().contains("\r\n\r\n")) return;
      socket->write(answer);
      // disconnectFromHost first sends what write has buffered and then closes. With abort the
      // client could lose the partial answer these tests depend on.
      socket->disconnectFromHost();
    });
  });
  return true;
}

}  // namespace

// The codes are what the configuration's transport sets list.
TEST(NetworkFailure, UrlErrorCodes) {
  const std::pair<NetworkFailure, int> codes[] = {
      {NetworkFailure::offline, -1009},       {NetworkFailure::hostNotFound, -1003},
      {NetworkFailure::refused, -1004},       {NetworkFailure::timedOut, -1001},
      {NetworkFailure::connectionLost, -1005}, {NetworkFailure::cancelled, -999},
      {NetworkFailure::other, -1},
  };
  for (const auto& [failure, code] : codes) EXPECT_EQ(urlErrorCode(failure), code) << rawValue(failure).toStdString();
}

TEST(NetworkFailure, QtErrorsByKindWithAndWithoutNetwork) {
  using E = QNetworkReply::NetworkError;
  using F = NetworkFailure;
  struct Case {
    E error;
    F withNetwork;
    F withoutNetwork;
  };
  const Case cases[] = {
      {E::ConnectionRefusedError, F::refused, F::offline},
      {E::HostNotFoundError, F::hostNotFound, F::offline},
      {E::RemoteHostClosedError, F::connectionLost, F::offline},
      {E::UnknownNetworkError, F::other, F::offline},
      {E::SslHandshakeFailedError, F::other, F::offline},
      // Qt's own words for a network that is gone.
      {E::NetworkSessionFailedError, F::offline, F::offline},
      {E::TemporaryNetworkFailureError, F::offline, F::offline},
      // A time-out or a cancellation is never blamed on the network.
      {E::TimeoutError, F::timedOut, F::timedOut},
      {E::OperationCanceledError, F::cancelled, F::cancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.error));
    // The second argument says that the network looks down, so false goes with withNetwork and
    // true with withoutNetwork. For example, HostNotFoundError is hostNotFound with false but
    // offline with true, while TimeoutError is timedOut with both.
    EXPECT_EQ(networkFailureFor(c.error, false), c.withNetwork);
    EXPECT_EQ(networkFailureFor(c.error, true), c.withoutNetwork);
  }
}

// This machine needs no network to reach itself.
TEST(NetworkFailure, LoopbackHostsNeverLookOffline) {
  // Covers the IPv4, IPv6 and named forms of loopback. The upper-case one works because QUrl
  // lowers the host's case when it parses. Nothing is sent, so the ports don't matter.
  for (const char* url : {"http://127.0.0.1:9/x", "http://[::1]:9/x", "http://localhost:9/x", "http://LOCALHOST/x"}) {
    EXPECT_FALSE(networkLooksDown(QUrl(QString::fromLatin1(url)))) << url;
  }
}

TEST(NetworkFailure, RealLoopbackFailuresGetTheirKindAndURL) {
  const quint16 port = nfClosedPort();
  ASSERT_NE(port, 0);
  // The literal address is the one the probe listened on, so neither a name lookup nor an IPv6
  // attempt can fail first with another kind.
  const QString refusedURL = QStringLiteral("http://127.0.0.1:%1/zoved/x").arg(port);
  HttpResponse refused = nfFetch(refusedURL);
  EXPECT_EQ(refused.error, HttpResponse::Error::Network);
  EXPECT_EQ(refused.networkFailure, NetworkFailure::refused);
  EXPECT_EQ(refused.failingURL, QUrl(refusedURL));

  TestService service;
  service.script("GET", "/zoved/drop", ScriptedAnswer::dropped());
  HttpResponse dropped = nfFetch(service.baseUrl() + "/zoved/drop");
  EXPECT_EQ(dropped.networkFailure, NetworkFailure::connectionLost);

  service.script("GET", "/zoved/ok", ScriptedAnswer::json(200, "{}"));
  HttpResponse fine = nfFetch(service.baseUrl() + "/zoved/ok");
  EXPECT_TRUE(fine.ok());
  // A success leaves both failure fields empty, even though the same shared client has just
  // reported two failures.
  EXPECT_FALSE(fine.networkFailure);
  EXPECT_TRUE(fine.failingURL.isEmpty());
}

// The failing URL is where the request was when it failed, not where it began.
TEST(NetworkFailure, FailingURLIsTheLastRedirectHop) {
  const quint16 port = nfClosedPort();
  ASSERT_NE(port, 0);
  const QString target = QStringLiteral("http://127.0.0.1:%1/zoved/gone").arg(port);
  TestService service;
  // The first hop succeeds and only the redirect's target refuses. A response that kept the
  // starting URL would name the service's own port and fail the last check.
  service.script("GET", "/zoved/moved", ScriptedAnswer::redirect(302, target.toUtf8()));

  HttpResponse response = nfFetch(service.baseUrl() + "/zoved/moved");

  EXPECT_EQ(response.networkFailure, NetworkFailure::refused);
  EXPECT_EQ(response.failingURL, QUrl(target));
}

// Headers and part of the announced body, then the server closes.
TEST(NetworkFailure, AnAnswerCutOffMidwayIsAConnectionLost) {
  QTcpServer server;
  // The body has 11 of the 100 announced bytes. The 200 status has already arrived by then, so the
  // failure has to come from the missing 89 bytes.
  ASSERT_TRUE(answerAndClose(server, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"partial\":"));

  HttpResponse response = nfFetch(QStringLiteral("http://127.0.0.1:%1/zoved/cut").arg(server.serverPort()));

  EXPECT_EQ(response.error, HttpResponse::Error::Network);
  EXPECT_EQ(response.networkFailure, NetworkFailure::connectionLost);
}

// A file shorter than its announced length is never kept as if whole,
// however the connection closed.
TEST(NetworkFailure, AFileCutOffMidwayIsANetworkFailure) {
  QTcpServer server;
  ASSERT_TRUE(answerAndClose(server, "HTTP/1.1 200 OK\r\nContent-Length: 1024\r\n\r\nfirst bytes"));
  const QString path = QDir(TestEnvironment::homeDir()).filePath(QStringLiteral("cut.bin"));

  const FileDownloadResult result =
      runTask(FileDownload::fetch(QUrl(QStringLiteral("http://127.0.0.1:%1/model.bin").arg(server.serverPort())), path,
                                  nullptr, 10s, 10s),
              15s);

  EXPECT_EQ(result.error, FileDownloadResult::Error::Network);
  // The server did send 200, but the status is reported as -1, so a caller looking at the status
  // alone can't take the 11 of 1024 bytes for a finished file.
  EXPECT_EQ(result.status, -1);
}

// Names under .invalid never resolve (RFC 2606).
TEST(NetworkFailure, AnUnresolvableHostIsHostNotFound) {
  const QUrl url(QStringLiteral("http://zoved-test.invalid/x"));
  // Waits longer than the default 10 s, since a resolver may take its time to give up on a name.
  HttpResponse response = nfFetch(url.toString(), 30s);

  EXPECT_EQ(response.error, HttpResponse::Error::Network);
  // A machine without any network says so instead.
  EXPECT_EQ(response.networkFailure, networkLooksDown(url) ? NetworkFailure::offline : NetworkFailure::hostNotFound);
  EXPECT_EQ(response.failingURL, url);
}

TEST(NetworkFailure, TimeOutsAndCancellationsKeepTheirKind) {
  // Installed before the first request, so that its 30 s limit can be reached by advancing the
  // clock instead of really waiting.
  ManualClock& clock = installManualClock();
  TestService service;
  ScriptedAnswer slow = ScriptedAnswer::json(200, "{}");
  slow.delay = 5s;  // released when the service is destroyed
  service.script("GET", "/zoved/slow", slow);

  HttpRequest request;
  request.url = QUrl(service.baseUrl() + "/zoved/slow");
  request.timeout = 30s;
  // The callback shares ownership of this slot, so a response that comes after a failed ASSERT has
  // left the test still has somewhere to go.
  auto timedOut = std::make_shared<std::optional<HttpResponse>>();
  HttpClient::shared().send(request).then([timedOut](HttpResponse r) { timedOut->emplace(std::move(r)); });
  // The request has to be in flight before the clock moves; otherwise the test wouldn't show a
  // time-out that strikes while the server is being waited for.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return service.requestCount("/zoved/slow") >= 1; }));
  clock.advance(30s);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return timedOut->has_value(); }));
  EXPECT_EQ((*timedOut)->error, HttpResponse::Error::Timeout);
  EXPECT_EQ((*timedOut)->networkFailure, NetworkFailure::timedOut);
  EXPECT_EQ((*timedOut)->failingURL, request.url);

  // Cancelled before it starts and while it runs.
  request.cancellation = std::make_shared<HttpCancellation>();
  auto cancelled = std::make_shared<std::optional<HttpResponse>>();
  HttpClient::shared().send(request).then([cancelled](HttpResponse r) { cancelled->emplace(std::move(r)); });
  // The count includes the timed-out request, so this one has arrived only when it reaches 2.
  // Waiting for 1 would pass at once and cancel too early.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return service.requestCount("/zoved/slow") >= 2; }));
  request.cancellation->cancel();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return cancelled->has_value(); }));
  EXPECT_EQ((*cancelled)->networkFailure, NetworkFailure::cancelled);

  // Reuses the request whose cancellation has already fired. It finishes without the test doing
  // anything more, so runTask can simply wait for it.
  HttpResponse early = runTask(HttpClient::shared().send(request));
  EXPECT_EQ(early.error, HttpResponse::Error::Cancelled);
  EXPECT_EQ(early.networkFailure, NetworkFailure::cancelled);
}
