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
  std::atomic<bool> done = false;
  QByteArray reply;
  std::thread client([&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &to.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      const qsizetype step = piece > 0 ? piece : request.size();
      for (qsizetype at = 0; at < request.size(); at += step) {
        const qsizetype n = std::min(step, request.size() - at);
        if (::send(fd, request.constData() + at, size_t(n), MSG_NOSIGNAL) != n) break;
        if (piece > 0) std::this_thread::sleep_for(1ms);
      }
      char buffer[4096];
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, n);
    }
    ::close(fd);
    done = true;
  });
  TestEnvironment::waitUntil([&] { return done.load(); }, 60s);
  client.join();
  return reply;
}

QByteArray postRequest(quint16 port, const QByteArray& body, const QByteArray& extraHeaders = {},
                       const QByteArray& host = {}) {
  const QByteArray hostValue = host.isEmpty() ? "127.0.0.1:" + QByteArray::number(port) : host;
  return "POST /context HTTP/1.1\r\nHost: " + hostValue + "\r\nContent-Type: application/json\r\nContent-Length: " +
         QByteArray::number(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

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

QByteArray workspaceBody(const QString& root, const QStringList& files) {
  return json({{QStringLiteral("type"), QStringLiteral("workspace")},
               {QStringLiteral("data"), QJsonObject{{QStringLiteral("root"), root},
                                                    {QStringLiteral("files"), QJsonArray::fromStringList(files)}}}});
}

QByteArray statusBody(const QJsonValue& focused) {
  return json({{QStringLiteral("type"), QStringLiteral("status")},
               {QStringLiteral("data"), QJsonObject{{QStringLiteral("focused"), focused}}},
               {QStringLiteral("host"), hostObject()}});
}

// A workspace of `count` files with long-ish names on disk.
class Files {
 public:
  explicit Files(int count) {
    for (int i = 0; i < count; ++i) {
      const QString path = name(i);
      names_.append(path);
      QDir().mkpath(dir_.path() + QStringLiteral("/") + QFileInfo(path).path());
      QFile(dir_.path() + QLatin1Char('/') + path).open(QIODevice::WriteOnly);
    }
  }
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
  void SetUp() override {
    store = ContextStore::create({});
    server = ContextServer::create(ContextConfig{.port = 0}, store);
    server->start([this] { ++readyCalls; });
    ASSERT_TRUE(server->isListening());
    port = server->serverPort();
  }

  std::shared_ptr<ContextStore> store;
  std::shared_ptr<ContextServer> server;
  int readyCalls = 0;
  quint16 port = 0;
};

}  // namespace

TEST_F(ContextServerTest, AStatusGetsTheExactReplyFromAListenerOnLoopbackOnly) {
  EXPECT_EQ(readyCalls, 1);
  EXPECT_EQ(server->serverAddress(), QHostAddress(QStringLiteral("127.0.0.1")));
  // Another local address of the loopback network is not listened on.
  EXPECT_EQ(exchange(port, "x", 0, "127.0.0.2"), QByteArray());
  // What the system says of the listening socket.
  if (const QString ss = QStandardPaths::findExecutable(QStringLiteral("ss")); !ss.isEmpty()) {
    QProcess process;
    process.start(ss, {QStringLiteral("-Hltn"), QStringLiteral("sport = :%1").arg(port)});
    ASSERT_TRUE(process.waitForFinished(10000));
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << process.readAllStandardOutput().toStdString();
    EXPECT_TRUE(lines.first().contains(QStringLiteral(" 127.0.0.1:%1 ").arg(port))) << lines.first().toStdString();
  }

  const QByteArray expected =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\nConnection: close\r\n\r\n"
      "{\"status\":\"ok\"}";
  EXPECT_EQ(exchange(port, postRequest(port, statusBody(true))), expected);
  store->waitUntilIdle();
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
  const QString id = store->workspaceId(files.root());
  const QByteArray good = workspaceBody(files.root(), files.names());
  const QByteArray portText = QByteArray::number(port);
  QJsonObject partialHost = hostObject();
  partialHost.remove(QStringLiteral("platform"));
  const QByteArray requests[] = {
      "GET /context HTTP/1.1\r\nHost: 127.0.0.1:" + portText + "\r\n\r\n",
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
  for (const QByteArray& request : requests) {
    EXPECT_EQ(exchange(port, request), ContextServer::okReply()) << request.left(200).toStdString();
  }
  store->waitUntilIdle();
  EXPECT_EQ(store->globalCount(), 0);
  EXPECT_FALSE(store->anyFocusedHost());
  EXPECT_EQ(store->getActiveWorkspaceId(), std::nullopt);
  EXPECT_EQ(store->workspaceGeneration(id), std::nullopt);
}

TEST_F(ContextServerTest, ALargeBodyInManySmallSegmentsIsIngestedWholeAndABatchIsCut) {
  Files files(15000);
  const QString id = store->workspaceId(files.root());
  const QByteArray body = workspaceBody(files.root(), files.names().mid(0, 10000));
  ASSERT_GT(body.size(), 600000);
  EXPECT_EQ(exchange(port, postRequest(port, body), 1400), ContextServer::okReply());
  store->waitUntilIdle();
  EXPECT_EQ(store->workspaceFileCount(id), 10000);

  // 15,000 paths: the first 10,000 are handed on.
  auto other = ContextStore::create({});
  auto otherServer = ContextServer::create(ContextConfig{.port = 0}, other);
  otherServer->start({});
  const quint16 otherPort = otherServer->serverPort();
  LogCapture logs;
  EXPECT_EQ(exchange(otherPort, postRequest(otherPort, workspaceBody(files.root(), files.names()))),
            ContextServer::okReply());
  other->waitUntilIdle();
  EXPECT_EQ(other->workspaceFileCount(id), 10000);
  EXPECT_EQ(sorted(other->snapshotAllOriginalFilenames(id)), sorted(files.names().mid(0, 10000)));
  EXPECT_TRUE(logs.contains(QStringLiteral("count=10000")));
  EXPECT_FALSE(logs.contains(files.root()));
}

TEST_F(ContextServerTest, ARequestOverTheSizeCapChangesNothing) {
  Files files(1);
  const QString id = store->workspaceId(files.root());
  QStringList padded = files.names();
  padded.append(QString(2100000, QLatin1Char('a')));
  // The server may close before the client has sent it all; the reply
  // can then be lost to the reset.
  exchange(port, postRequest(port, workspaceBody(files.root(), padded)), 65536);
  store->waitUntilIdle();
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
      "POST /context HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body,
  };
  for (const QByteArray& request : refused) {
    EXPECT_EQ(exchange(port, request), ContextServer::okReply());
  }
  store->waitUntilIdle();
  EXPECT_EQ(store->workspaceGeneration(id), std::nullopt);

  // The extension's own requests: no Origin, or our own; "localhost" too.
  EXPECT_EQ(exchange(port, postRequest(port, body, "Origin: http://127.0.0.1:" + portText + "\r\n")),
            ContextServer::okReply());
  EXPECT_EQ(exchange(port, postRequest(port, body, {}, "localhost:" + portText)), ContextServer::okReply());
  store->waitUntilIdle();
  EXPECT_EQ(store->workspaceFileCount(id), 3);
}

TEST_F(ContextServerTest, AWorkspaceWithAHostLinksItAndAHintSetsTheActiveWorkspace) {
  Files files(2);
  const QString id = store->workspaceId(files.root());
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
  EXPECT_EQ(store->getActiveWorkspaceId(), id);
  EXPECT_EQ(store->workspaceFileCount(id), 2);
  // The link made no host.
  EXPECT_FALSE(store->anyFocusedHost());
}

TEST_F(ContextServerTest, AClientThatGoesAwayWithoutARequestLeavesTheListenerServing) {
  QTcpSocket idle;
  idle.connectToHost(QHostAddress::LocalHost, port);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return idle.state() == QAbstractSocket::ConnectedState; }));
  idle.abort();
  TestEnvironment::processEvents();
  EXPECT_EQ(exchange(port, postRequest(port, statusBody(true))), ContextServer::okReply());
}

TEST(ContextSignal, TheResyncSignalHoldsTheEventAndTheTime) {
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
  EXPECT_EQ(object.keys(), (QStringList{QStringLiteral("event"), QStringLiteral("ts")}));
  EXPECT_EQ(object.value(QStringLiteral("event")).toString(), QStringLiteral("resync"));
  EXPECT_FALSE(content.contains(' '));
  EXPECT_FALSE(content.contains('.'));  // whole milliseconds
  const qint64 ts = object.value(QStringLiteral("ts")).toInteger();
  EXPECT_GE(ts, before);
  EXPECT_LE(ts, QDateTime::currentMSecsSinceEpoch());
}

TEST_F(ContextServerTest, ARepositoryPostedWithAHintIsQueryableWithoutItsIgnoredFiles) {
  QTemporaryDir dir;
  const QString root = dir.path();
  const QStringList files{QStringLiteral("src/UserService.ts"), QStringLiteral("src/components/Card.tsx"),
                          QStringLiteral("main.go"), QStringLiteral("dist/out.js")};
  for (const QString& file : files) {
    QDir().mkpath(QFileInfo(root + QLatin1Char('/') + file).path());
    QFile(root + QLatin1Char('/') + file).open(QIODevice::WriteOnly);
  }
  QFile ignore(root + QStringLiteral("/.gitignore"));
  ASSERT_TRUE(ignore.open(QIODevice::WriteOnly));
  ignore.write("dist/\n");
  ignore.close();
  QProcess git;
  git.start(QStandardPaths::findExecutable(QStringLiteral("git")), {QStringLiteral("-C"), root, QStringLiteral("init"), QStringLiteral("-q")});
  ASSERT_TRUE(git.waitForFinished(10000));

  EXPECT_EQ(exchange(port, postRequest(port, workspaceBody(root, files))), ContextServer::okReply());
  EXPECT_EQ(exchange(port, postRequest(port, json({{QStringLiteral("type"), QStringLiteral("activeWorkspace")},
                                                   {QStringLiteral("data"), QJsonObject{{QStringLiteral("root"), root}}},
                                                   {QStringLiteral("host"), hostObject()}}))),
            ContextServer::okReply());
  store->waitUntilIdle();
  const ContextQuery query(store, {});
  const std::optional<QString> active = query.storeActiveRootId();
  ASSERT_TRUE(active.has_value());
  EXPECT_EQ(sorted(query.snapshotFilenames(*active, 100)), sorted(files.mid(0, 3)));
  EXPECT_EQ(query.workspaceGeneration(*active), 1U);
}
