/*
 * Drives the local HTTP endpoint over real sockets and then looks into the store behind it. A
 * client thread sends raw bytes while the main thread runs the event loop in which the server
 * answers and passes messages on. The store may still be working when the reply arrives, so tests
 * call waitUntilIdle before reading it. Malformed requests and those from foreign origins get the
 * same reply as accepted ones, so the store's state shows whether a request took effect; a bad
 * token gets a 401. The fixture gives each test a new store and server and publishes that server's
 * token in a shared variable.
 */
#include "context/context_server.h"

#include "context/context_signal.h"
#include "context/context_store.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;

namespace {

// A blocking client on its own thread, so the server's event loop runs on
// the main thread meanwhile. Sends `request` in pieces of `piece` bytes
// with a pause between them, then reads the reply to the end.
QByteArray exchange(quint16 port, const QByteArray& request, qsizetype piece = 0,
                    const char* address = "127.0.0.1") {
  // The flag is the only thing both threads touch at the same time. The client thread alone writes
  // the reply, and the main thread reads it after the join, so it needs no lock.
  std::atomic<bool> done = false;
  QByteArray reply;
  std::thread client([&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &to.sin_addr);
    // A failed connection skips the exchange and leaves the reply empty; the test of the second
    // loopback address relies on this.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
      // Without this option the system could hold back small pieces and merge them, and the server
      // would not see the many short reads the caller asks for.
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // With no piece size the whole request goes out in one call. An empty request gives a step
      // of 0, but the loop is then not entered.
      const qsizetype step = piece > 0 ? piece : request.size();
      for (qsizetype at = 0; at < request.size(); at += step) {
        const qsizetype n = std::min(step, request.size() - at);
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a signal that
        // would end the test process. After a failed or short send, the client still tries to read
        // a reply.
        if (::send(fd, request.constData() + at, size_t(n), MSG_NOSIGNAL) != n) break;
        if (piece > 0) std::this_thread::sleep_for(1ms);
      }
      char buffer[4096];
      // Reading ends when the server closes the connection, so this depends on the server closing
      // after its reply rather than keeping the connection open.
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, n);
    }
    ::close(fd);
    done = true;
  });
  // Joining straight away would block the event loop the server needs, and the client would wait
  // for a reply that could not be sent.
  TestEnvironment::waitUntil([&] { return done.load(); }, 60s);
  client.join();
  return reply;
}

// The token the extension would send: the one of the server under test.
QByteArray currentToken;

QByteArray tokenHeader(const QByteArray& token) { return QByteArray(ContextServer::tokenHeader) + ": " + token + "\r\n"; }

// Without a token argument the fixture's current token is sent, while an empty QByteArray sends
// the header with an empty value. An empty host selects the server's own address and port. Extra
// headers must each end in a line break, because the blank line before the body follows them
// directly.
QByteArray postRequest(quint16 port, const QByteArray& body, const QByteArray& extraHeaders = {},
                       const QByteArray& host = {}, const std::optional<QByteArray>& token = std::nullopt) {
  const QByteArray hostValue = host.isEmpty() ? "127.0.0.1:" + QByteArray::number(port) : host;
  return "POST /context HTTP/1.1\r\nHost: " + hostValue + "\r\nContent-Type: application/json\r\nContent-Length: " +
         QByteArray::number(body.size()) + "\r\n" + tokenHeader(token.value_or(currentToken)) + extraHeaders +
         "\r\n" + body;
}

// Works on its own copy, so the caller's list keeps its order. Used where the order of a snapshot
// is not part of what is checked.
QStringList sorted(QStringList list) {
  list.sort();
  return list;
}

QByteArray json(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

QJsonObject hostObject() {
  return {{QStringLiteral("appName"), QStringLiteral("Code")},
          {QStringLiteral("version"), QStringLiteral("1.90")},
          {QStringLiteral("platform"), QStringLiteral("linux")}};
}

// Carries no host object: a workspace message is accepted without one, unlike a status.
QByteArray workspaceBody(const QString& root, const QStringList& files) {
  return json({{QStringLiteral("type"), QStringLiteral("workspace")},
               {QStringLiteral("data"), QJsonObject{{QStringLiteral("root"), root},
                                                    {QStringLiteral("files"), QJsonArray::fromStringList(files)}}}});
}

// Takes any JSON value rather than a bool, so that a test can send the word "false" as a string.
QByteArray statusBody(const QJsonValue& focused) {
  return json({{QStringLiteral("type"), QStringLiteral("status")},
               {QStringLiteral("data"), QJsonObject{{QStringLiteral("focused"), focused}}},
               {QStringLiteral("host"), hostObject()}});
}

// A workspace of `count` files with long-ish names on disk.
class Files {
 public:
  // The files are created and not just named, because the index policy refuses missing paths in a
  // folder without git.
  explicit Files(int count) {
    for (int i = 0; i < count; ++i) {
      const QString path = name(i);
      names_.append(path);
      QDir().mkpath(dir_.path() + QStringLiteral("/") + QFileInfo(path).path());
      // The temporary QFile creates an empty file and closes it at the end of the statement.
      QFile(dir_.path() + QLatin1Char('/') + path).open(QIODevice::WriteOnly);
    }
  }
  // Spreads the files over 40 folders and keeps each name unique by its padded number: 41 gives
  // packages/module1/src/components/Component000041Service.ts.
  static QString name(int i) {
    return QStringLiteral("packages/module%1/src/components/Component%2Service.ts").arg(i % 40).arg(i, 6, 10,
                                                                                                     QLatin1Char('0'));
  }
  QString root() const { return dir_.path(); }
  const QStringList& names() const { return names_; }

 private:
  QTemporaryDir dir_;
  QStringList names_;
};

class ContextServerTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, so the real one can be read only after the start. The
  // token is copied for every test because each server makes its own. If the server does not
  // listen, the fatal failure keeps the test body from running.
  void SetUp() override {
    store = ContextStore::create({});
    server = ContextServer::create(ContextConfig{.port = 0}, store);
    server->start([this] { ++readyCalls; });
    ASSERT_TRUE(server->isListening());
    port = server->serverPort();
    currentToken = server->token();
  }

  std::shared_ptr<ContextStore> store;
  std::shared_ptr<ContextServer> server;
  int readyCalls = 0;
  quint16 port = 0;
};

}  // namespace

TEST_F(ContextServerTest, AStatusGetsTheExactReplyFromAListenerOnLoopbackOnly) {
  // No event loop has run since SetUp, so this also shows that readiness was announced before
  // start returned.
  EXPECT_EQ(readyCalls, 1);
  EXPECT_EQ(server->serverAddress(), QHostAddress(QStringLiteral("127.0.0.1")));
  // Another local address of the loopback network is not listened on.
  EXPECT_EQ(exchange(port, "x", 0, "127.0.0.2"), QByteArray());
  // What the system says of the listening socket.
  if (const QString ss = QStandardPaths::findExecutable(QStringLiteral("ss")); !ss.isEmpty()) {
    // Asks for listening TCP sockets on this source port, with numeric addresses and no heading
    // line, so each line of output is one listener.
    QProcess process;
    process.start(ss, {QStringLiteral("-Hltn"), QStringLiteral("sport = :%1").arg(port)});
    ASSERT_TRUE(process.waitForFinished(10000));
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Exactly one line rules out a further listener on the same port, for instance on an IPv6
    // address.
    ASSERT_EQ(lines.size(), 1) << process.readAllStandardOutput().toStdString();
    // The surrounding spaces make the whole address and port match; without them a port could
    // match as the beginning of a longer one.
    EXPECT_TRUE(lines.first().contains(QStringLiteral(" 127.0.0.1:%1 ").arg(port))) << lines.first().toStdString();
  }

  // Compared byte for byte, so the order of the headers counts too. The body {"status":"ok"} is 15
  // bytes long, as the length header says.
  const QByteArray expected =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\nConnection: close\r\n\r\n"
      "{\"status\":\"ok\"}";
  EXPECT_EQ(exchange(port, postRequest(port, statusBody(true))), expected);
  store->waitUntilIdle();
  // Gives the next step its meaning: focus has to be on before a message can be shown to leave it
  // on.
  EXPECT_TRUE(store->anyFocusedHost());

  // A string "focused" refreshes the host and leaves its focus as it was.
  EXPECT_EQ(exchange(port, postRequest(port, statusBody(QStringLiteral("false")))), expected);
  store->waitUntilIdle();
  EXPECT_TRUE(store->anyFocusedHost());
  EXPECT_EQ(exchange(port, postRequest(port, statusBody(false))), expected);
  store->waitUntilIdle();
  EXPECT_FALSE(store->anyFocusedHost());

  // Starting again does not announce readiness a second time.
  server->start([this] { ++readyCalls; });
  EXPECT_EQ(readyCalls, 1);
}

TEST_F(ContextServerTest, RequestsThatAreNotWellFormedAreAnsweredAndChangeNothing) {
  Files files(1);
  // The id follows from the root alone, so it can be asked for before anything is posted and used
  // afterwards to show that no workspace came into being.
  const QString id = store->workspaceId(files.root());
  const QByteArray good = workspaceBody(files.root(), files.names());
  const QByteArray portText = QByteArray::number(port);
  QJsonObject partialHost = hostObject();
  partialHost.remove(QStringLiteral("platform"));
  // Each entry breaks one rule and carries a valid token, so it gets past the 401 and is judged on
  // its form. "/contexts" shows that the path is compared whole and not as a prefix, and the
  // number among the file names shows that one bad item spoils the list.
  const QByteArray requests[] = {
      "GET /context HTTP/1.1\r\nHost: 127.0.0.1:" + portText + "\r\n" + tokenHeader(currentToken) + "\r\n",
      postRequest(port, good).replace("POST /context ", "POST /contexts "),
      postRequest(port, good).replace("POST /context ", "POST /other "),
      postRequest(port, "not json"),
      postRequest(port, "[1,2]"),
      postRequest(port, good).replace("Content-Length: ", "X-Length: "),
      // The body cut short by a smaller length.
      postRequest(port, good).replace("Content-Length: " + QByteArray::number(good.size()),
                                      "Content-Length: " + QByteArray::number(good.size() - 2)),
      postRequest(port, json({{QStringLiteral("type"), QStringLiteral("workspace")},
                              {QStringLiteral("data"),
                               QJsonObject{{QStringLiteral("root"), files.root()},
                                           {QStringLiteral("files"), QJsonArray{files.names().first(), 3}}}}})),
      postRequest(port, json({{QStringLiteral("type"), QStringLiteral("status")},
                              {QStringLiteral("data"), QJsonObject{{QStringLiteral("focused"), true}}}})),
      postRequest(port, json({{QStringLiteral("type"), QStringLiteral("status")},
                              {QStringLiteral("data"), QJsonObject{{QStringLiteral("focused"), true}}},
                              {QStringLiteral("host"), partialHost}})),
      postRequest(port, json({{QStringLiteral("type"), QStringLiteral("activeWorkspace")},
                              {QStringLiteral("data"), QJsonObject{{QStringLiteral("root"), 7}}}})),
      postRequest(port, json({{QStringLiteral("type"), QStringLiteral("other")},
                              {QStringLiteral("data"), QJsonObject{{QStringLiteral("root"), files.root()}}}})),
  };
  // The reply is the same as for an accepted request; the checks after the loop tell the two
  // apart.
  for (const QByteArray& request : requests) {
    EXPECT_EQ(exchange(port, request), ContextServer::okReply()) << request.left(200).toStdString();
  }
  store->waitUntilIdle();
  EXPECT_EQ(store->globalCount(), 0);
  EXPECT_FALSE(store->anyFocusedHost());
  EXPECT_EQ(store->getActiveWorkspaceId(), std::nullopt);
  // An absent generation is stronger than a count of zero: the workspace was not even created.
  EXPECT_EQ(store->workspaceGeneration(id), std::nullopt);
}

TEST_F(ContextServerTest, ALargeBodyInManySmallSegmentsIsIngestedWholeAndABatchIsCut) {
  Files files(15000);
  const QString id = store->workspaceId(files.root());
  const QByteArray body = workspaceBody(files.root(), files.names().mid(0, 10000));
  // Guards the purpose of the test: above 600,000 bytes, pieces of 1400 bytes make more than 400
  // sends.
  ASSERT_GT(body.size(), 600000);
  // The headers and the body arrive over many reads, so the server has to gather bytes until the
  // stated length is reached before it parses.
  EXPECT_EQ(exchange(port, postRequest(port, body), 1400), ContextServer::okReply());
  store->waitUntilIdle();
  EXPECT_EQ(store->workspaceFileCount(id), 10000);

  // 15,000 paths: the first 10,000 are handed on.
  auto other = ContextStore::create({});
  // A second server next to the fixture's, with its own store and its own token. The shared
  // variable still holds the first server's token, so this one's is passed explicitly below.
  auto otherServer = ContextServer::create(ContextConfig{.port = 0}, other);
  otherServer->start({});
  const quint16 otherPort = otherServer->serverPort();
  LogCapture logs;
  EXPECT_EQ(exchange(otherPort, postRequest(otherPort, workspaceBody(files.root(), files.names()), {}, {},
                                            otherServer->token())),
            ContextServer::okReply());
  other->waitUntilIdle();
  // The id came from the first store and fits here as well, because it depends on the root and not
  // on the store.
  EXPECT_EQ(other->workspaceFileCount(id), 10000);
  // Comparing the names and not just the count shows that the cut keeps the beginning of the
  // posted list.
  EXPECT_EQ(sorted(other->snapshotAllOriginalFilenames(id)), sorted(files.names().mid(0, 10000)));
  EXPECT_TRUE(logs.contains(QStringLiteral("count=10000")));
  // The log may give the number of files but must not reveal the user's folder.
  EXPECT_FALSE(logs.contains(files.root()));
}

TEST_F(ContextServerTest, ARequestOverTheSizeCapChangesNothing) {
  Files files(1);
  const QString id = store->workspaceId(files.root());
  QStringList padded = files.names();
  // One very long name takes the body over the cap. The real file stays in the list, so a server
  // that used part of the request would leave a workspace behind.
  padded.append(QString(2100000, QLatin1Char('a')));
  // The server may close before the client has sent it all; the reply
  // can then be lost to the reset.
  exchange(port, postRequest(port, workspaceBody(files.root(), padded)), 65536);
  store->waitUntilIdle();
  // The store is the only reliable witness here, which is why the reply above is not compared.
  EXPECT_EQ(store->workspaceGeneration(id), std::nullopt);
}

TEST_F(ContextServerTest, ForeignPagesAndHostsAreRefusedAndChangeNothing) {
  Files files(3);
  const QString id = store->workspaceId(files.root());
  const QByteArray body = workspaceBody(files.root(), files.names());
  const QByteArray portText = QByteArray::number(port);
  const QByteArray refused[] = {
      postRequest(port, body, "Origin: https://evil.example\r\n"),
      postRequest(port, body, "Origin: null\r\n"),
      postRequest(port, body, "Origin: http://127.0.0.1:1\r\n"),
      postRequest(port, body, {}, "evil.example:" + portText),  // a name rebound to the loopback address
      postRequest(port, body, {}, "127.0.0.1"),
      postRequest(port, body, "Host: evil.example\r\n"),
      "POST /context HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" +
          tokenHeader(currentToken) + "\r\n" + body,
  };
  for (const QByteArray& request : refused) {
    EXPECT_EQ(exchange(port, request), ContextServer::okReply());
  }
  store->waitUntilIdle();
  // The same body is accepted below, so it was the headers that kept the workspace from being
  // created.
  EXPECT_EQ(store->workspaceGeneration(id), std::nullopt);

  // The extension's own requests: no Origin, or our own; "localhost" too.
  EXPECT_EQ(exchange(port, postRequest(port, body, "Origin: http://127.0.0.1:" + portText + "\r\n")),
            ContextServer::okReply());
  EXPECT_EQ(exchange(port, postRequest(port, body, {}, "localhost:" + portText)), ContextServer::okReply());
  store->waitUntilIdle();
  // The list was posted twice and still counts three files: repeated names are not added again.
  EXPECT_EQ(store->workspaceFileCount(id), 3);
}

TEST_F(ContextServerTest, AWorkspaceWithAHostLinksItAndAHintSetsTheActiveWorkspace) {
  Files files(2);
  const QString id = store->workspaceId(files.root());
  // The root is sent as a file URL while the id was computed from the plain path; both have to
  // lead to the same workspace.
  QJsonObject request{{QStringLiteral("type"), QStringLiteral("workspace")},
                      {QStringLiteral("data"),
                       QJsonObject{{QStringLiteral("root"), QUrl::fromLocalFile(files.root()).toString()},
                                   {QStringLiteral("files"), QJsonArray::fromStringList(files.names())}}},
                      {QStringLiteral("host"), hostObject()}};
  EXPECT_EQ(exchange(port, postRequest(port, json(request))), ContextServer::okReply());
  EXPECT_EQ(exchange(port, postRequest(port, json({{QStringLiteral("type"), QStringLiteral("activeWorkspace")},
                                                   {QStringLiteral("data"),
                                                    QJsonObject{{QStringLiteral("root"), files.root()}}}}))),
            ContextServer::okReply());
  store->waitUntilIdle();
  // The hint came with a plain path and no host, and it still selects the workspace that was
  // posted under a URL.
  EXPECT_EQ(store->getActiveWorkspaceId(), id);
  EXPECT_EQ(store->workspaceFileCount(id), 2);
  // The link made no host.
  EXPECT_FALSE(store->anyFocusedHost());
}

TEST_F(ContextServerTest, AClientThatGoesAwayWithoutARequestLeavesTheListenerServing) {
  // Connects and goes away without sending a byte, which leaves the server with a connection that
  // has no request to answer.
  QTcpSocket idle;
  idle.connectToHost(QHostAddress::LocalHost, port);
  // The connection has to be established first; aborting earlier might not reach the server at
  // all.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return idle.state() == QAbstractSocket::ConnectedState; }));
  idle.abort();
  // Gives the server the chance to notice the disconnect before the next client arrives.
  TestEnvironment::processEvents();
  EXPECT_EQ(exchange(port, postRequest(port, statusBody(true))), ContextServer::okReply());
}

TEST(ContextSignal, TheResyncSignalHoldsTheEventAndTheTime) {
  // Taken before the write, so that the time in the file can be held between two readings of the
  // same clock.
  const qint64 before = QDateTime::currentMSecsSinceEpoch();
  ContextSignal::writeResyncSignal();
  const std::optional<QString> path = ContextSignal::signalFilePath();
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(path->startsWith(TestEnvironment::homeDir()));
  EXPECT_TRUE(path->endsWith(QStringLiteral("/context/signal.json")));
  QFile file(*path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray content = file.readAll();
  const QJsonObject object = QJsonDocument::fromJson(content).object();
  // QJsonObject returns its keys sorted, so this proves that there are exactly these two but says
  // nothing about their order in the file.
  EXPECT_EQ(object.keys(), (QStringList{QStringLiteral("event"), QStringLiteral("ts")}));
  EXPECT_EQ(object.value(QStringLiteral("event")).toString(), QStringLiteral("resync"));
  // No space anywhere means the compact form, without indentation.
  EXPECT_FALSE(content.contains(' '));
  EXPECT_FALSE(content.contains('.'));  // whole milliseconds
  // A time stored as text would come back as the default 0 and fail the lower bound.
  const qint64 ts = object.value(QStringLiteral("ts")).toInteger();
  EXPECT_GE(ts, before);
  EXPECT_LE(ts, QDateTime::currentMSecsSinceEpoch());
}

TEST_F(ContextServerTest, ARepositoryPostedWithAHintIsQueryableWithoutItsIgnoredFiles) {
  QTemporaryDir dir;
  const QString root = dir.path();
  // The ignored file stands last, so that the first three names form the expected result further
  // down.
  const QStringList files{QStringLiteral("src/UserService.ts"), QStringLiteral("src/components/Card.tsx"),
                          QStringLiteral("main.go"), QStringLiteral("dist/out.js")};
  for (const QString& file : files) {
    QDir().mkpath(QFileInfo(root + QLatin1Char('/') + file).path());
    QFile(root + QLatin1Char('/') + file).open(QIODevice::WriteOnly);
  }
  QFile ignore(root + QStringLiteral("/.gitignore"));
  ASSERT_TRUE(ignore.open(QIODevice::WriteOnly));
  ignore.write("dist/\n");
  // Closing writes out the buffered text; the pattern must be on disk before the post makes the
  // policy look.
  ignore.close();
  QProcess git;
  // Nothing is added to the index. The three admitted files are untracked and pass because no
  // ignore pattern covers them.
  git.start(QStandardPaths::findExecutable(QStringLiteral("git")), {QStringLiteral("-C"), root, QStringLiteral("init"), QStringLiteral("-q")});
  ASSERT_TRUE(git.waitForFinished(10000));

  EXPECT_EQ(exchange(port, postRequest(port, workspaceBody(root, files))), ContextServer::okReply());
  EXPECT_EQ(exchange(port, postRequest(port, json({{QStringLiteral("type"), QStringLiteral("activeWorkspace")},
                                                   {QStringLiteral("data"), QJsonObject{{QStringLiteral("root"), root}}},
                                                   {QStringLiteral("host"), hostObject()}}))),
            ContextServer::okReply());
  // One wait covers both messages, the file list and the hint, before the query reads the store.
  store->waitUntilIdle();
  const ContextQuery query(store, {});
  const std::optional<QString> active = query.storeActiveRootId();
  ASSERT_TRUE(active.has_value());
  // The limit of 100 is well above the three names, so the missing fourth is due to the ignore
  // pattern and not to the limit.
  EXPECT_EQ(sorted(query.snapshotFilenames(*active, 100)), sorted(files.mid(0, 3)));
  // One accepted file list makes generation 1; the hint that followed did not raise it.
  EXPECT_EQ(query.workspaceGeneration(*active), 1U);
}

// Any local process can connect; only one holding this launch's secret is
// heard. Everything else gets the 401 and changes nothing.
TEST_F(ContextServerTest, ARequestWithoutThisLaunchsTokenIsRefusedAndChangesNothing) {
  Files files(2);
  const QString id = store->workspaceId(files.root());
  const QByteArray body = workspaceBody(files.root(), files.names());
  // Fixes the length on which the shortened and lengthened tokens below are based.
  ASSERT_EQ(currentToken.size(), 64);
  QByteArray lastDigitChanged = currentToken;
  // Picks a digit that is sure to differ, since replacing it with a fixed one could leave the
  // token unchanged.
  lastDigitChanged.back() = lastDigitChanged.back() == '0' ? '1' : '0';
  const QByteArray headerName = ContextServer::tokenHeader;
  // Mostly near misses, so a comparison that stops early, accepts a prefix or ignores case would
  // let one through. A repeated header is refused even when both values are right, and the token
  // counts only as a header, not as part of the URL.
  const struct {
    const char* name;
    QByteArray request;
  } refused[] = {
      {"no token", postRequest(port, body).replace(tokenHeader(currentToken), "")},
      {"empty token", postRequest(port, body, {}, {}, QByteArray())},
      {"last digit wrong", postRequest(port, body, {}, {}, lastDigitChanged)},
      {"a prefix", postRequest(port, body, {}, {}, currentToken.left(63))},
      {"one character more", postRequest(port, body, {}, {}, currentToken + "0")},
      {"upper case", postRequest(port, body, {}, {}, currentToken.toUpper())},
      {"the right one and another", postRequest(port, body, tokenHeader("0123"))},
      {"the right one twice", postRequest(port, body, tokenHeader(currentToken))},
      {"as a query", postRequest(port, body)
                         .replace(tokenHeader(currentToken), "")
                         .replace("POST /context ", "POST /context?" + headerName + "=" + currentToken + " ")},
      {"a status", postRequest(port, statusBody(true), {}, {}, lastDigitChanged)},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    // A new capture for each case keeps the message logged for an earlier one from satisfying this
    // check.
    LogCapture logs;
    EXPECT_EQ(exchange(port, c.request), ContextServer::unauthorizedReply());
    EXPECT_TRUE(logs.contains(QStringLiteral("[ContextServer] Refused a request without this launch's token")));
    // The log reports the refusal but must not give away the valid token.
    EXPECT_FALSE(logs.contains(QString::fromLatin1(currentToken)));
  }
  EXPECT_TRUE(ContextServer::unauthorizedReply().startsWith("HTTP/1.1 401 Unauthorized\r\n"));
  store->waitUntilIdle();
  // The last case was a status and the others workspaces, so both the workspace and the focus are
  // checked.
  EXPECT_EQ(store->workspaceGeneration(id), std::nullopt);
  EXPECT_FALSE(store->anyFocusedHost());

  // The header's name is not case-sensitive.
  EXPECT_EQ(exchange(port, postRequest(port, body).replace(headerName, headerName.toLower())),
            ContextServer::okReply());
  store->waitUntilIdle();
  EXPECT_EQ(store->workspaceFileCount(id), 2);
}

// The extension finds the secret in a file only the user can read; each
// launch writes a new one over the last.
TEST_F(ContextServerTest, TheTokenIsWrittenOwnerOnlyForTheExtensionAndEachLaunchHasItsOwn) {
  const QString path = ContextServer::tokenFilePath();
  EXPECT_EQ(path, TestEnvironment::homeDir() + QStringLiteral("/run/com.zoved.radodar/context-token"));
  // Opens the file anew on each call, because a later launch replaces it. A file that cannot be
  // opened gives an empty value, which fails the comparison.
  const auto readToken = [&path] {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  // The file ends in a line break that is not part of the token, so a reader has to trim it before
  // sending.
  EXPECT_EQ(readToken(), currentToken + '\n');
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(QString::fromLatin1(currentToken)).hasMatch());
  // Qt reports the rights of the owner and of the current user separately. Both sets appear here
  // because the same user owns the file, and the two together mean read and write for the owner
  // alone.
  EXPECT_EQ(QFile::permissions(path), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
  const QString folder = QFileInfo(path).absolutePath();
  // The folder needs the execute right too, without which its owner could not reach the files
  // inside.
  const QFileDevice::Permissions ownerOnly =
      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
  EXPECT_EQ(QFile::permissions(folder), ownerOnly);

  // The next launch: a folder someone opened up is narrowed again, and the
  // last launch's token no longer opens the door.
  ASSERT_TRUE(QFile::setPermissions(folder, ownerOnly | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                QFile::ExeOther));
  // The fixture's server is still running, so two servers share one token file and the file
  // belongs to the one started last.
  auto nextStore = ContextStore::create({});
  auto next = ContextServer::create(ContextConfig{.port = 0}, nextStore);
  next->start({});
  ASSERT_TRUE(next->isListening());
  EXPECT_NE(next->token(), currentToken);
  // The whole content is compared, so nothing of the earlier token may remain in the file.
  EXPECT_EQ(readToken(), next->token() + '\n');
  // Starting has to correct the rights of an existing folder, not just set them when it creates
  // one.
  EXPECT_EQ(QFile::permissions(folder), ownerOnly);
  // No temporary copy left behind.
  EXPECT_EQ(QDir(folder).entryList({QStringLiteral("context-token*")}, QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("context-token")});
  const quint16 nextPort = next->serverPort();
  // Without an explicit token the helper sends the one from the fixture's server, which this
  // server has to refuse.
  EXPECT_EQ(exchange(nextPort, postRequest(nextPort, statusBody(true))), ContextServer::unauthorizedReply());
  EXPECT_EQ(exchange(nextPort, postRequest(nextPort, statusBody(true), {}, {}, next->token())),
            ContextServer::okReply());
  nextStore->waitUntilIdle();
  EXPECT_TRUE(nextStore->anyFocusedHost());
}

// A file that cannot be written leaves nothing to authenticate with: the
// endpoint does not listen at all.
TEST(ContextServerToken, WithoutAWritableRuntimeFolderTheEndpointDoesNotListen) {
  // Only the parent is created here, so that the place of the server's own folder is still free
  // for the file below.
  const QString runtime = TestEnvironment::homeDir() + QStringLiteral("/run");
  QDir().mkpath(runtime);
  // The folder's place is taken by a file.
  QFile blocker(runtime + QStringLiteral("/com.zoved.radodar"));
  // Would also fail if a folder already stood there, since a directory cannot be opened for
  // writing.
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  LogCapture logs;
  int ready = 0;
  // Built by hand and not by the fixture, whose SetUp insists on a listening server.
  auto server = ContextServer::create(ContextConfig{.port = 0}, ContextStore::create({}));
  server->start([&ready] { ++ready; });
  EXPECT_FALSE(server->isListening());
  // The callback must stay silent, otherwise the caller would take the endpoint for ready.
  EXPECT_EQ(ready, 0);
  EXPECT_TRUE(logs.contains(QStringLiteral("[ContextServer] Failed to write the access token")));
}

TEST_F(ContextServerTest, FilesGoneSinceTheLastReportLeaveTheWorkspace) {
  QTemporaryDir dir;
  const QString root = dir.path();
  // Chosen for the folder removal below: two files lie under src/api at different depths, and
  // src/apiary.ts merely begins with the same letters.
  const QStringList files{QStringLiteral("main.go"), QStringLiteral("src/api/routes.ts"),
                          QStringLiteral("src/api/handlers/user.ts"), QStringLiteral("src/app.ts"),
                          QStringLiteral("src/apiary.ts")};
  for (const QString& file : files) {
    QDir().mkpath(QFileInfo(root + QLatin1Char('/') + file).path());
    QFile(root + QLatin1Char('/') + file).open(QIODevice::WriteOnly);
  }
  const QString id = store->workspaceId(root);
  // The list of removed names is inserted as given, whatever its type, so a malformed one reaches
  // the server unchanged.
  const auto changes = [&root](const QJsonValue& files, const QJsonValue& removed) {
    QJsonObject data{{QStringLiteral("root"), root}, {QStringLiteral("files"), files}};
    if (!removed.isUndefined()) data.insert(QStringLiteral("removed"), removed);
    return json({{QStringLiteral("type"), QStringLiteral("workspace")}, {QStringLiteral("data"), data}});
  };
  EXPECT_EQ(exchange(port, postRequest(port, workspaceBody(root, files))), ContextServer::okReply());
  store->waitUntilIdle();
  ASSERT_EQ(store->workspaceFileCount(id), 5);

  // Malformed lists of what is gone change nothing.
  for (const QJsonValue& removed : {QJsonValue(QStringLiteral("main.go")), QJsonValue(QJsonArray{QStringLiteral("main.go"), 1})}) {
    EXPECT_EQ(exchange(port, postRequest(port, changes(QJsonArray{}, removed))), ContextServer::okReply());
  }
  store->waitUntilIdle();
  // Still the generation of the first post: a message with a malformed list is dropped as a whole
  // and does not count as a change.
  EXPECT_EQ(store->workspaceGeneration(id), 1U);

  // A rename (old name gone, new name there) and a deleted folder, spelt in
  // another case: the folder takes its files along, a sibling sharing its
  // prefix stays.
  QFile::rename(root + QStringLiteral("/main.go"), root + QStringLiteral("/server.go"));
  EXPECT_EQ(exchange(port, postRequest(port, changes(QJsonArray{QStringLiteral("server.go")},
                                                     QJsonArray{QStringLiteral("main.go"), QStringLiteral("SRC/API/")}))),
            ContextServer::okReply());
  store->waitUntilIdle();
  // Of the five files, main.go and the two under src/api are gone and server.go is new, which
  // leaves three. The trailing slash and the capitals in SRC/API/ do not keep it from matching
  // src/api.
  EXPECT_EQ(sorted(store->snapshotAllOriginalFilenames(id)),
            (QStringList{QStringLiteral("server.go"), QStringLiteral("src/apiary.ts"), QStringLiteral("src/app.ts")}));
  // Additions and removals in one message make a single step, from 1 to 2, so a reader does not
  // meet a state with only half of the rename.
  EXPECT_EQ(store->workspaceGeneration(id), 2U);
  // Removed files have to leave the total over all workspaces too; this store holds just the one
  // workspace.
  EXPECT_EQ(store->globalCount(), 3);
  // The sorted paths are a separate snapshot and must show the same removals as the original
  // names.
  EXPECT_EQ(sorted(store->snapshotSortedPaths(id)),
            (QStringList{QStringLiteral("server.go"), QStringLiteral("src/apiary.ts"), QStringLiteral("src/app.ts")}));
}
