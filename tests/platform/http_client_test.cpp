/*
 * Runs HttpClient against local servers and checks both what arrives there and what the caller
 * gets back. Most tests script an answer on a TestService, send a request and read the recorded
 * requests; runTask waits for the response, while start leaves the request running so that a test
 * can cancel it, move the clock or destroy the client. An answer with an HTTP status, even 500,
 * ends with Error::None, unless a redirect is refused or its body exceeds the cap. The failures
 * checked for a status carry -1 and no HTTP status. Timeouts run on a manual clock, which has to
 * be installed before the request starts.
 */
#include "platform/net/http_client.h"

#include "tests/support/coro.h"
#include "tests/support/manual_clock.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <QFile>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using Error = HttpResponse::Error;

// Sets nothing but the URL and does not check it, so the tests for unusable URLs can pass their
// text through here too.
HttpRequest get(const QString& url) {
  HttpRequest request;
  request.url = QUrl(url);
  return request;
}

// Starts `request` and keeps its result for later; for requests that must be
// still running while the test acts on them.
struct Pending {
  // The continuation holds its own reference to this slot, so a Pending can be returned, copied or
  // dropped while the request is running.
  std::shared_ptr<std::optional<HttpResponse>> result = std::make_shared<std::optional<HttpResponse>>();
  bool finished() const { return result->has_value(); }
  // Call it only once finished() is true; before that the optional is empty and must not be
  // dereferenced.
  const HttpResponse& response() const { return **result; }
};

// Returns without waiting. The slot is filled later, while the test runs the event loop, for
// example inside waitUntil.
Pending start(HttpClient& client, HttpRequest request) {
  Pending pending;
  client.send(std::move(request)).then([r = pending.result](HttpResponse response) { r->emplace(std::move(response)); });
  return pending;
}

// Tells a test that its request has reached the service, so that what it does next hits a running
// request and not one still waiting to be sent.
bool waitForRequests(const TestService& service, const QString& path, std::size_t count) {
  return TestEnvironment::waitUntil([&] { return service.requestCount(path) >= count; });
}

ScriptedAnswer slowAnswer() {
  ScriptedAnswer a = ScriptedAnswer::json(200, R"({"late":true})");
  // The cancellation tests wait at most 3 s for the end, so a result within that time cannot be
  // this answer arriving.
  a.delay = 5s;  // released when the service is destroyed
  return a;
}

}  // namespace

TEST(HttpClient, GetSendsTheHeadersAndTargetAsBuilt) {
  TestService service;
  ScriptedAnswer answer = ScriptedAnswer::json(200, R"({"ok":true})");
  answer.headers.push_back({"X-Request-Id", "abc"});
  service.script("GET", "/zoved/x", answer);

  // The encoded value must not split the query: & becomes %26, = becomes %3D, the space %20 and ü
  // the two UTF-8 bytes %C3%BC. The "&n=1" added afterwards stays a real separator.
  const QString query = "q=" + HttpClient::percentEncode("a&b=c d ü") + "&n=1";
  auto url = HttpClient::urlFromString(service.baseUrl() + "/zoved/x?" + query);
  ASSERT_TRUE(url);
  HttpRequest request;
  request.url = *url;
  request.setHeader("Accept", "application/json");
  request.setHeader("X-Client", "zoved");
  request.setHeader("x-client", "zoved-2");  // replaces, whatever the case

  HttpResponse response = runTask(HttpClient::shared().send(request));

  EXPECT_EQ(response.error, Error::None);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, R"({"ok":true})");
  // The answer's headers are looked up in a different case than they were sent in; names must
  // match regardless.
  EXPECT_EQ(response.header("x-request-id"), QByteArray("abc"));
  EXPECT_EQ(response.header("CONTENT-TYPE"), QByteArray("application/json"));

  auto recorded = service.requests("/zoved/x");
  ASSERT_EQ(recorded.size(), 1u);
  const RecordedRequest& r = recorded[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/zoved/x?q=a%26b%3Dc%20d%20%C3%BC&n=1");
  EXPECT_EQ(r.header("accept"), QByteArray("application/json"));
  EXPECT_EQ(r.header("x-client"), QByteArray("zoved-2"));
  // The second setHeader must replace the first value, so one header goes out and not two.
  EXPECT_EQ(r.headers.count("x-client"), 1u);
  // A plain GET must not gain credentials, cookies or body headers that the caller did not set.
  EXPECT_FALSE(r.hasHeader("authorization"));
  EXPECT_FALSE(r.hasHeader("cookie"));
  EXPECT_FALSE(r.hasHeader("content-type"));
  EXPECT_FALSE(r.hasHeader("content-length"));
  EXPECT_TRUE(r.body.isEmpty());
}

TEST(HttpClient, PostsJsonWithItsContentType) {
  TestService service;
  service.script("POST", "/zoved/items", ScriptedAnswer::json(201, R"({"id":7})"));
  HttpRequest request = get(service.baseUrl() + "/zoved/items");
  request.method = "POST";
  request.setJsonBody(QJsonDocument(QJsonObject{{"name", "ü"}, {"n", 2}}));

  HttpResponse response = runTask(HttpClient::shared().send(request));

  EXPECT_EQ(response.error, Error::None);
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, R"({"id":7})");
  auto recorded = service.requests("/zoved/items");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].method, "POST");
  EXPECT_EQ(recorded[0].header("content-type"), QByteArray("application/json"));
  // Compares parsed objects and not bytes, since the order of keys and the spacing carry no
  // meaning in JSON.
  EXPECT_EQ(QJsonDocument::fromJson(recorded[0].body).object(), (QJsonObject{{"name", "ü"}, {"n", 2}}));
}

TEST(HttpClient, EmptyPostStillSaysItsLength) {
  TestService service;
  service.script("POST", "/zoved/ping", ScriptedAnswer::json(200, "{}"));
  HttpRequest request = get(service.baseUrl() + "/zoved/ping");
  request.method = "POST";

  HttpResponse response = runTask(HttpClient::shared().send(request));

  EXPECT_EQ(response.status, 200);
  ASSERT_EQ(service.requests().size(), 1u);
  // With neither body nor file set, the POST must still announce a length of 0 so that the server
  // knows no body follows.
  EXPECT_EQ(service.requests()[0].header("content-length"), QByteArray("0"));
}

TEST(HttpClient, FileBodyIsSentFromDiskWithItsLength) {
  TestService service;
  // 2,097,155 bytes, three more than 2 MiB, so the file does not end on a block boundary. The
  // pattern repeats every 251 bytes, out of step with power-of-two blocks, so a lost, repeated or
  // swapped block shows up in the comparison.
  QByteArray bytes(2 * 1024 * 1024 + 3, '\0');
  for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  const QString path = TestEnvironment::homeDir() + QStringLiteral("/audio.bin");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
  // Writes out what QFile still buffers; the client opens the file by its path and must find all
  // of it.
  file.close();
  HttpRequest request = get(service.baseUrl() + TestService::uploadPath(QStringLiteral("j")));
  request.method = "PUT";
  request.bodyFile = path;

  HttpResponse response = runTask(HttpClient::shared().send(request));

  EXPECT_EQ(response.status, 200);
  const auto recorded = service.requests();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].header("content-length"), QByteArray::number(bytes.size()));
  EXPECT_EQ(recorded[0].body, bytes);
}

TEST(HttpClient, FileBodyIsNotRedirectedToAnotherOrigin) {
  TestService first;
  TestService other;
  const QString path = TestEnvironment::homeDir() + QStringLiteral("/audio.bin");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("private audio");
  file.close();
  // A 307 asks for the same method and body again, so following it would upload the file to the
  // second service. That service differs only in its port, which is enough to make it another
  // origin.
  first.script("PUT", TestService::uploadPath(QStringLiteral("j")),
               ScriptedAnswer::redirect(307, (other.baseUrl() + TestService::uploadPath(QStringLiteral("j"))).toUtf8()));
  HttpRequest request = get(first.baseUrl() + TestService::uploadPath(QStringLiteral("j")));
  request.method = "PUT";
  request.bodyFile = path;

  HttpResponse response = runTask(HttpClient::shared().send(request));

  EXPECT_EQ(response.error, Error::RedirectRefused);
  // The error alone would not prove that nothing was sent; the second service must have recorded
  // no request at all.
  EXPECT_TRUE(other.requests().empty());
}

TEST(HttpClient, UnreadableFileBodySendsNothing) {
  TestService service;
  HttpRequest request = get(service.baseUrl() + TestService::uploadPath(QStringLiteral("j")));
  request.method = "PUT";
  request.bodyFile = TestEnvironment::homeDir() + QStringLiteral("/missing.bin");

  HttpResponse response = runTask(HttpClient::shared().send(request));

  // A body file that cannot be opened is reported as a network error, with status -1 since there
  // was no answer.
  EXPECT_EQ(response.error, Error::Network);
  EXPECT_EQ(response.status, -1);
  EXPECT_TRUE(service.requests().empty());
}

TEST(HttpClient, HeadAnswersWithoutWaitingForABody) {
  TestService service;
  // A HEAD answer announces the length of a body that it does not carry.
  ScriptedAnswer answer = ScriptedAnswer::json(200, "");
  answer.headers.push_back({"Content-Length", "16"});
  service.script("HEAD", "/zoved/file", answer);
  HttpRequest request = get(service.baseUrl() + "/zoved/file");
  request.method = "HEAD";

  // A client that waited for the 16 announced bytes would not finish, so the wait is limited to 3
  // s.
  HttpResponse response = runTask(HttpClient::shared().send(request), 3s);

  EXPECT_EQ(response.error, Error::None);
  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(response.body.isEmpty());
  EXPECT_EQ(response.header("content-length"), QByteArray("16"));
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].method, "HEAD");
}

TEST(HttpClient, AnswersOfEveryStatusReachTheCaller) {
  struct Case {
    int status;
    QByteArray body;
    QByteArray contentType;
  };
  const Case cases[] = {
      {404, R"({"error":"not_found"})", "application/json"},
      {500, "<html>Internal Server Error</html>", "text/html"},
      {401, R"({"error":"unauthorized"})", "application/json"},
      {429, "slow down", "text/plain"},
      {204, "", "application/json"},
  };
  TestService service;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ScriptedAnswer answer = ScriptedAnswer::json(c.status, c.body);
    answer.contentType = c.contentType;
    // The same path is scripted anew in each round, and the newest answer is the one that must be
    // served.
    service.script("GET", "/zoved/status", answer);

    HttpResponse response = runTask(HttpClient::shared().send(get(service.baseUrl() + "/zoved/status")));

    EXPECT_EQ(response.error, Error::None);
    // ok() says that an answer arrived, not that its status means success: it is true for 404 and
    // 500 as well. Callers have to look at status themselves.
    EXPECT_TRUE(response.ok());
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
  }
}

TEST(HttpClient, DroppedConnectionIsANetworkError) {
  TestService service;
  service.script("GET", "/zoved/drop", ScriptedAnswer::dropped());

  HttpResponse response = runTask(HttpClient::shared().send(get(service.baseUrl() + "/zoved/drop")));

  EXPECT_EQ(response.error, Error::Network);
  EXPECT_EQ(response.status, -1);
  EXPECT_FALSE(response.errorDescription.isEmpty());
}

// A service that sends its headers and part of the announced body, then
// closes: a cut answer is a failure, never a short success.
TEST(HttpClient, AnAnswerCutShortOfItsLengthIsANetworkError) {
  // The answer is cut once with the close announced in a header and once without. Only the
  // announced length can reveal the cut in both cases.
  for (const QByteArray& connection : {QByteArray("Connection: close\r\n"), QByteArray()}) {
    SCOPED_TRACE(connection.toStdString());
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, connection] {
      QTcpSocket* socket = server.nextPendingConnection();
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, connection] {
        // Answers only when the blank line that ends the request's headers has been read.
        if (!socket->readAll().contains("\r\n\r\n")) return;
        // Announces 10 bytes and sends 3. The optional header brings its own line end, so the
        // "\r\n" after it closes the header block in both variants.
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n" + connection + "\r\nabc");
        // Qt sends the bytes still waiting before it closes the socket, so the client does receive
        // "abc" ahead of the end.
        socket->disconnectFromHost();
      });
    });

    HttpResponse response = runTask(
        HttpClient::shared().send(get(QStringLiteral("http://127.0.0.1:%1/zoved/cut").arg(server.serverPort()))));

    EXPECT_EQ(response.error, Error::Network);
    EXPECT_EQ(response.status, -1);
    // The three bytes that came are dropped, so a caller cannot mistake them for the whole body.
    EXPECT_TRUE(response.body.isEmpty());
  }
}

TEST(HttpClient, ClosedPortIsANetworkError) {
  quint16 port = 0;
  {
    // Lets the system pick a free port and gives it up at the end of the block, so the request
    // goes to a port that nobody listens on.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    port = probe.serverPort();
  }

  HttpResponse response =
      runTask(HttpClient::shared().send(get(QStringLiteral("http://127.0.0.1:%1/zoved/x").arg(port))));

  EXPECT_EQ(response.error, Error::Network);
  EXPECT_EQ(response.status, -1);
}

TEST(HttpClient, UnusableUrlsFailWithoutTouchingTheNetwork) {
  // One URL is empty and the other has neither scheme nor host. They get their own error, so
  // callers can tell a bad address from a failed connection.
  for (const QString& text : {QString(), QStringLiteral("/relative/path")}) {
    SCOPED_TRACE(text.toStdString());
    HttpResponse response = runTask(HttpClient::shared().send(get(text)));
    EXPECT_EQ(response.error, Error::InvalidURL);
    EXPECT_EQ(response.status, -1);
  }
}

TEST(HttpClient, TimesOutWhenNothingMovesForTheTimeout) {
  ManualClock& clock = installManualClock();
  TestService service;
  service.script("GET", "/zoved/slow", slowAnswer());
  HttpRequest request = get(service.baseUrl() + "/zoved/slow");
  request.timeout = 30s;

  Pending pending = start(HttpClient::shared(), request);
  // Sending the request moves bytes, which restarts the timeout. The clock may advance only after
  // that, or the 30 s would not count from here.
  ASSERT_TRUE(waitForRequests(service, "/zoved/slow", 1));

  // One second short of the limit the request must still run; the next advance reaches exactly 30
  // s, which is already enough to end it.
  clock.advance(29s);
  TestEnvironment::processEvents();
  EXPECT_FALSE(pending.finished());

  clock.advance(1s);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return pending.finished(); }));
  EXPECT_EQ(pending.response().error, Error::Timeout);
  EXPECT_EQ(pending.response().status, -1);
  // The timer that fired must not stay registered with the clock.
  EXPECT_EQ(clock.activeTimerCount(), 0u);
}

TEST(HttpClient, TimeOutCountsFromTheLastByteThatMoved) {
  ManualClock& clock = installManualClock();
  TestService service;
  service.script("POST", "/zoved/upload", slowAnswer());
  HttpRequest request = get(service.baseUrl() + "/zoved/upload");
  request.method = "POST";
  request.body = QByteArray(64 * 1024, 'x');
  request.timeout = 30s;

  Pending pending = start(HttpClient::shared(), request);
  // A timeout counted from the start would fall at 30 s. The upload happens with the clock at 20
  // s, which moves the limit to 50 s.
  clock.advance(20s);  // before the event loop has sent a byte
  ASSERT_TRUE(waitForRequests(service, "/zoved/upload", 1));
  // Lets the client handle the events of the finished upload before the clock moves on.
  TestEnvironment::processEvents();

  clock.advance(20s);  // 40 s after the start, 20 s after the upload
  TestEnvironment::processEvents();
  EXPECT_FALSE(pending.finished());

  // The clock now stands at 50 s, 30 s after the last byte moved, so the request ends here.
  clock.advance(10s);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return pending.finished(); }));
  EXPECT_EQ(pending.response().error, Error::Timeout);
}

TEST(HttpClient, FinishedRequestLeavesNoTimerBehind) {
  ManualClock& clock = installManualClock();
  TestService service;
  service.script("GET", "/zoved/x", ScriptedAnswer::json(200, "{}"));

  HttpResponse response = runTask(HttpClient::shared().send(get(service.baseUrl() + "/zoved/x")));

  EXPECT_EQ(response.status, 200);
  // A request that succeeds must take its timeout off the clock as well, not just one that runs
  // into it.
  EXPECT_EQ(clock.activeTimerCount(), 0u);
  clock.advance(120s);  // a stale time-out must not reach the finished request
}

TEST(HttpClient, CancellingAbortsTheRunningRequest) {
  TestService service;
  service.script("GET", "/zoved/slow", slowAnswer());
  HttpRequest request = get(service.baseUrl() + "/zoved/slow");
  // The request is copied when it is sent, but the copies share this object, so cancelling through
  // the local one reaches the running request.
  request.cancellation = std::make_shared<HttpCancellation>();

  Pending pending = start(HttpClient::shared(), request);
  // Makes sure that the cancel aborts a request already at the service; the next test covers a
  // cancel before sending.
  ASSERT_TRUE(waitForRequests(service, "/zoved/slow", 1));
  request.cancellation->cancel();

  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return pending.finished(); }, 3s));
  EXPECT_EQ(pending.response().error, Error::Cancelled);
  EXPECT_EQ(pending.response().status, -1);
}

TEST(HttpClient, CancelledBeforeSendingNeverReachesTheService) {
  TestService service;
  HttpRequest request = get(service.baseUrl() + "/zoved/x");
  request.cancellation = std::make_shared<HttpCancellation>();
  // Cancelling is remembered: a request attached to the object afterwards or sent later must end
  // as cancelled too.
  request.cancellation->cancel();

  HttpResponse response = runTask(HttpClient::shared().send(request));
  EXPECT_EQ(response.error, Error::Cancelled);

  // A later request on the same client arrives alone.
  runTask(HttpClient::shared().send(get(service.baseUrl() + "/zoved/config")));
  // A cancelled request that had gone out after all would be recorded here as a second one.
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].path, "/zoved/config");
}

TEST(HttpClient, OneCancellationCancelsEveryRequestItIsAttachedTo) {
  TestService service;
  service.script("GET", "/zoved/slow", slowAnswer());
  service.script("GET", "/zoved/fast", ScriptedAnswer::json(200, "{}"));
  auto cancellation = std::make_shared<HttpCancellation>();
  HttpRequest slow1 = get(service.baseUrl() + "/zoved/slow");
  HttpRequest slow2 = slow1;
  HttpRequest fast = get(service.baseUrl() + "/zoved/fast");
  // All three requests share one cancellation object, so each has to hook into it and unhook from
  // it without disturbing the others.
  slow1.cancellation = slow2.cancellation = fast.cancellation = cancellation;

  Pending first = start(HttpClient::shared(), slow1);
  Pending second = start(HttpClient::shared(), slow2);
  // A request that finishes meanwhile must not unhook the others.
  EXPECT_EQ(runTask(HttpClient::shared().send(fast)).status, 200);
  // Both slow requests must have arrived before the cancel, or one of them might be cancelled
  // before it was sent.
  ASSERT_TRUE(waitForRequests(service, "/zoved/slow", 2));
  cancellation->cancel();

  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return first.finished() && second.finished(); }, 3s));
  EXPECT_EQ(first.response().error, Error::Cancelled);
  EXPECT_EQ(second.response().error, Error::Cancelled);
}

TEST(HttpClient, RequestsStillRunningWhenTheClientGoesAwayEndCancelled) {
  TestService service;
  service.script("GET", "/zoved/slow", slowAnswer());
  // A client of its own and not the shared one, because the test has to destroy it.
  auto client = std::make_unique<HttpClient>();

  Pending pending = start(*client, get(service.baseUrl() + "/zoved/slow"));
  ASSERT_TRUE(waitForRequests(service, "/zoved/slow", 1));
  // Destroying the client must complete its open requests and not just forget them; otherwise
  // whoever waits for the response would wait forever.
  client.reset();

  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return pending.finished(); }, 3s));
  EXPECT_EQ(pending.response().error, Error::Cancelled);
  EXPECT_EQ(pending.response().status, -1);
}

TEST(HttpClient, UrlFromStringKeepsTheTextAsWritten) {
  // The double slash must stay, since a path of "//zoved/x" is not the same target as "/zoved/x".
  auto kept = HttpClient::urlFromString("http://h//zoved/x");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->path(), "//zoved/x");
  EXPECT_EQ(kept->toString(), "http://h//zoved/x");

  // Text with a raw space is refused and not repaired to %20, so the caller has to encode it
  // first. Empty text gives no URL either.
  for (const QString& bad : {QStringLiteral("http://h/a b"), QStringLiteral("not a url"), QString()}) {
    SCOPED_TRACE(bad.toStdString());
    EXPECT_FALSE(HttpClient::urlFromString(bad));
  }
}

TEST(HttpClient, PercentEncodeLeavesOnlyUnreservedCharacters) {
  EXPECT_EQ(HttpClient::percentEncode("a&b=c d"), "a%26b%3Dc%20d");
  EXPECT_EQ(HttpClient::percentEncode("ü"), "%C3%BC");
  // The percent sign is encoded as well, so text that is already encoded would be encoded a second
  // time: pass raw values only.
  EXPECT_EQ(HttpClient::percentEncode("+/?#%"), "%2B%2F%3F%23%25");
  EXPECT_EQ(HttpClient::percentEncode("Az09-._~"), "Az09-._~");
}

namespace {

// An origin is scheme, host and port together. The second value changes only the port and the
// third only the host, so each part is tested by itself.
enum class Target { SameOrigin, OtherPort, OtherHost };

const char* targetName(Target t) {
  switch (t) {
    case Target::SameOrigin: return "same origin";
    case Target::OtherPort: return "other port";
    case Target::OtherHost: return "other host";
  }
  return "";
}

}  // namespace

// A token or a body stays within its origin; a plain GET may go elsewhere.
TEST(HttpClient, RedirectsCarryTokensAndBodiesOnlyWithinTheirOrigin) {
  TestService first;
  TestService otherPort;
  // Loopback has more than one address: the same port on another host.
  TestService otherHost(QStringLiteral("127.0.0.2"), first.port());

  // Five statuses, three targets, with and without a token, and two methods make 60 combinations.
  for (const int status : {301, 302, 303, 307, 308}) {
    for (const Target target : {Target::SameOrigin, Target::OtherPort, Target::OtherHost}) {
      for (const bool withToken : {false, true}) {
        for (const QByteArray& method : {QByteArray("GET"), QByteArray("POST")}) {
          SCOPED_TRACE(testing::Message() << status << " to " << targetName(target) << (withToken ? " with" : " without")
                                          << " a token, " << method.constData());
          // For the same origin this is the first service itself, so both the jump and the landing
          // are recorded there.
          TestService& second = target == Target::SameOrigin ? first : target == Target::OtherPort ? otherPort : otherHost;
          // Old records have to go in each round, since the checks below count the landings of
          // this combination alone.
          first.clearRequests();
          second.clearRequests();
          first.script(method, "/jump", ScriptedAnswer::redirect(status, (second.baseUrl() + "/landing").toUtf8()));
          // Both methods are scripted because a client may turn a POST into a GET on 301, 302 or
          // 303; the landing must answer either way.
          for (const char* m : {"GET", "POST"}) second.script(m, "/landing", ScriptedAnswer::json(200, R"({"landed":true})"));

          HttpRequest request = get(first.baseUrl() + "/jump");
          request.method = method;
          if (method == "POST") request.setJsonBody(QJsonDocument(QJsonObject{{"refresh_token", "refresh-secret"}}));
          if (withToken) request.setHeader("Authorization", "Bearer access-secret");

          const HttpResponse response = runTask(HttpClient::shared().send(request));

          // The method of the original request counts. A POST is refused at another origin even
          // for a 303, which would have dropped the body on the way.
          const bool mayLeave = !withToken && method == "GET";
          const auto landed = second.requests("/landing");
          if (target == Target::SameOrigin || mayLeave) {
            EXPECT_EQ(response.error, Error::None) << response.errorDescription.toStdString();
            EXPECT_EQ(response.status, 200);
            ASSERT_EQ(landed.size(), 1u);
            if (target != Target::SameOrigin) {
              // What reaches another origin here is a bare GET without token or body.
              EXPECT_FALSE(landed[0].hasHeader("authorization"));
              EXPECT_TRUE(landed[0].body.isEmpty());
            } else if (method == "POST" && (status == 307 || status == 308)) {
              // 307 and 308 require the method and body to be kept. For the other statuses the
              // test leaves open which method lands.
              EXPECT_EQ(landed[0].method, "POST");
              EXPECT_TRUE(landed[0].body.contains("refresh-secret"));
            }
          } else {
            EXPECT_EQ(response.error, Error::RedirectRefused);
            EXPECT_FALSE(response.ok());
            EXPECT_EQ(response.status, -1);
            EXPECT_TRUE(response.body.isEmpty());
            EXPECT_FALSE(response.errorDescription.isEmpty());
            // The message is built only when the check fails, that is when landed has an entry, so
            // landed[0] is not touched on an empty list.
            EXPECT_TRUE(landed.empty()) << "the other origin received " << landed[0].method.toStdString();
          }
        }
      }
    }
  }
}

// Every hop of a request that starts on a secure (or loopback) URL keeps to
// https or loopback, with or without a token.
TEST(HttpClient, RedirectsFromLoopbackOnlyGoToHttpsOrLoopback) {
  TestService service;
  struct Case {
    QByteArray location;
    Error error;
  };
  // These are GETs without a token, which may change origin, so the first case can be refused only
  // because its target is plain http on a host that is not loopback.
  const Case cases[] = {
      {"http://zoved-deployment.invalid/landing", Error::RedirectRefused},
      {(service.baseUrl() + "/landing").toUtf8(), Error::None},
      {"/landing", Error::None},  // relative: the same origin
  };
  service.script("GET", "/landing", ScriptedAnswer::json(200, "{}"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location.toStdString());
    service.script("GET", "/jump", ScriptedAnswer::redirect(302, c.location));
    const HttpResponse response = runTask(HttpClient::shared().send(get(service.baseUrl() + "/jump")));
    EXPECT_EQ(response.error, c.error) << response.errorDescription.toStdString();
  }
}

TEST(HttpClient, IsSecureOrLoopback) {
  const std::pair<const char*, bool> cases[] = {
      {"https://api.example.com/x", true},   {"HTTPS://api.example.com", true},  {"http://127.0.0.1:8080/", true},
      {"http://127.0.0.2/", true},           {"http://[::1]:9/", true},          {"http://localhost/", true},
      {"http://api.example.com/", false},    {"http://10.0.0.1/", false},        {"ftp://127.0.0.1/", false},
      {"https:///nohost", false},            {"", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(HttpClient::isSecureOrLoopback(QUrl(QString::fromLatin1(text))), expected) << text;
  }
}

TEST(HttpClient, BodiesOverTheCapEndTooLarge) {
  TestService service;
  service.script("GET", "/big", ScriptedAnswer::padded("", 64 * 1024));
  // Chunked: no length announced, so the bytes are counted as they arrive.
  ScriptedAnswer chunked = ScriptedAnswer::padded("", 64 * 1024);
  chunked.chunked = true;
  service.script("GET", "/chunked", chunked);
  service.script("GET", "/small", ScriptedAnswer::json(200, "{}"));
  // JSON goes out compressed: the announced length is the compressed one.
  service.script("GET", "/compressed", ScriptedAnswer::json(200, QByteArray(64 * 1024, ' ')));
  // Past the cap every request has unless it sets its own.
  const qint64 byDefault = HttpRequest::defaultMaxBodyBytes;
  service.script("GET", "/huge", ScriptedAnswer::padded("", byDefault + 1));
  ScriptedAnswer hugeChunked = ScriptedAnswer::padded("", byDefault + 1);
  hugeChunked.chunked = true;
  service.script("GET", "/huge-chunked", hugeChunked);
  // Error answers are held to the cap too; a status of 500 must not let a huge body through.
  ScriptedAnswer hugeRefusal = ScriptedAnswer::padded("", byDefault + 1);
  hugeRefusal.status = 500;
  service.script("GET", "/huge-refusal", hugeRefusal);
  service.script("GET", "/at-default", ScriptedAnswer::padded("", byDefault));

  // cap is what the request sets and effectiveCap what must then apply. They differ when no cap is
  // set and when it is 0.
  struct Case {
    const char* path;
    std::optional<qint64> cap;  // none: left as it is
    Error error;
    qint64 effectiveCap;
  };
  // The cap is inclusive: 65,536 bytes pass a cap of 65,536, and "{}" passes a cap of 2. A
  // compressed body is measured after unpacking. A cap of 0 means the default and not unlimited,
  // while a larger value raises the limit, so one byte over the default passes when the cap is one
  // byte higher.
  const Case cases[] = {
      {"/big", 1024, Error::TooLarge, 1024},
      {"/chunked", 1024, Error::TooLarge, 1024},
      {"/big", 64 * 1024, Error::None, 64 * 1024},
      {"/small", 2, Error::None, 2},
      {"/compressed", 1024, Error::TooLarge, 1024},
      {"/chunked", std::nullopt, Error::None, byDefault},
      {"/at-default", std::nullopt, Error::None, byDefault},
      {"/huge", std::nullopt, Error::TooLarge, byDefault},
      {"/huge-chunked", std::nullopt, Error::TooLarge, byDefault},
      {"/huge-refusal", std::nullopt, Error::TooLarge, byDefault},
      {"/huge", 0, Error::TooLarge, byDefault},
      {"/huge", byDefault + 1, Error::None, byDefault + 1},
  };
  for (const Case& c : cases) {
    // The -1 only marks "no cap set" in the trace; it is not passed to the request.
    SCOPED_TRACE(testing::Message() << c.path << " cap " << c.cap.value_or(-1));
    HttpRequest request = get(service.baseUrl() + c.path);
    // Assigned only when the case has a cap, so the other cases test the value that a new request
    // starts with.
    if (c.cap) request.maxBodyBytes = *c.cap;
    const HttpResponse response = runTask(HttpClient::shared().send(request));
    EXPECT_EQ(response.error, c.error) << response.errorDescription.toStdString();
    if (c.error == Error::TooLarge) {
      EXPECT_TRUE(response.body.isEmpty());
      // This also holds for the answer with status 500: once the body is too large, its status is
      // not reported.
      EXPECT_EQ(response.status, -1);
      // The text names the limit that was applied, so a request with a cap of 0 reports the
      // default size and not 0.
      EXPECT_EQ(response.errorDescription, QStringLiteral("response body larger than %1 bytes").arg(c.effectiveCap));
    } else {
      EXPECT_GE(response.status, 200);
      EXPECT_LE(response.body.size(), c.effectiveCap);
    }
  }
}
