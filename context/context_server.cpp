/*
 * Accepts JSON POSTs over a small hand-parsed HTTP exchange and turns a valid body into calls on
 * the store. start() brings control to the main thread, where listenOnMain() writes the token
 * file, opens the listener and then signals readiness. acceptPending() gathers bytes per socket,
 * lets parseHead() judge the head, and hands a complete body to a pool thread, where handleBody()
 * checks it and calls the store; the reply returns through the main queue. Sockets and listener
 * stay on the main thread, and weak references let the server go away while work is still queued.
 */
#include "context/context_server.h"

#include "context/context_store.h"
#include "platform/base/app_paths.h"
#include "platform/base/log.h"
#include "platform/base/main_queue.h"
#include "platform/base/private_file.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDir>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThreadPool>
#include <QTimer>

namespace {

// Built on first use; initialization of a local static is thread-safe, which matters because both
// the main thread and pool threads log here.
const Log& contextServerLog() {
  static const Log instance(QStringLiteral("context.server"));
  return instance;
}

// A client that connects and never finishes its request is answered and
// dropped after this long.
constexpr int idleTimeoutMs = 10000;

// The status line comes without its line break. Content-Length is taken from the body, so
// {"status":"ok"} announces 15 bytes.
QByteArray replyWith(const QByteArray& statusLine, const QByteArray& body) {
  return statusLine + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// Stands in for the root in log lines, so the folder path itself is not written there.
QString rootHash(const QString& root) { return QString::number(qHash(root)); }

struct HostFields {
  QString appName;
  QString version;
  QString platform;
};

// All three fields must be strings or the host counts as absent; a partly filled host is never
// passed on.
std::optional<HostFields> hostOf(const QJsonObject& request) {
  const QJsonValue host = request.value(QStringLiteral("host"));
  if (!host.isObject()) return std::nullopt;
  const QJsonObject object = host.toObject();
  const QJsonValue app = object.value(QStringLiteral("appName"));
  const QJsonValue version = object.value(QStringLiteral("version"));
  const QJsonValue platform = object.value(QStringLiteral("platform"));
  if (!app.isString() || !version.isString() || !platform.isString()) return std::nullopt;
  return HostFields{app.toString(), version.toString(), platform.toString()};
}

// What the header block says about one request.
struct RequestHead {
  bool isContextPost = false;
  // Stays false until parseHead() has seen every header line, so a head that yields nothing is
  // refused.
  bool allowed = false;
  // Absent when the header is missing, does not parse, is negative, or is repeated with different
  // values.
  std::optional<qint64> contentLength;
  // Counted because a repeated token header overwrites the value below; the caller accepts a count
  // of exactly one.
  int tokenCount = 0;
  QByteArray token;
};

const QString tokenFileName = QStringLiteral("context-token");

QByteArray newContextToken() {
  QByteArray bytes(32, Qt::Uninitialized);
  // fillRange counts 32-bit words, not bytes: 32 bytes are 8 words, and become 64 hex characters.
  // The byte count must stay a multiple of four, or the tail would remain uninitialized.
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
  return bytes.toHex();
}

// Takes as long whatever the first differing byte, so the time of a refusal
// says nothing about how much of a guess was right.
bool sameTokenInConstantTime(const QByteArray& sent, const QByteArray& expected) {
  // An empty expected token matches nothing, not even an empty header. A length mismatch may
  // return early, since the length is fixed and not secret.
  if (expected.isEmpty() || sent.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (qsizetype i = 0; i < expected.size(); ++i) {
    // Differences accumulate and are never cleared: 'a' against 'b' is 0x61 ^ 0x62 = 0x03, and the
    // result stays nonzero whatever follows.
    difference |= static_cast<unsigned char>(sent.at(i) ^ expected.at(i));
  }
  return difference == 0;
}

// Keeps the first `limit` strings. One non-string anywhere, even past the limit, rejects the whole
// array. `ok` is written on failure alone, so the caller sets it to true first and can share one
// flag across several calls.
QStringList stringsOf(const QJsonArray& array, int limit, bool* ok) {
  QStringList out;
  out.reserve(std::min<qsizetype>(array.size(), limit));
  for (const QJsonValue& value : array) {
    if (!value.isString()) {
      *ok = false;
      return {};
    }
    if (out.size() < limit) out.append(value.toString());
  }
  return out;
}

// `head` is the text before the blank line. `port` is the one the listener really has, needed to
// compare Host and Origin exactly.
RequestHead parseHead(const QByteArray& head, quint16 port) {
  RequestHead result;
  const QList<QByteArray> lines = head.split('\n');
  if (lines.isEmpty()) return result;
  const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
  // The target must match exactly: "POST /context HTTP/1.1" passes, while "/context?x=1" does not.
  result.isContextPost = requestLine.size() == 3 && requestLine.at(0) == "POST" && requestLine.at(1) == "/context" &&
                         requestLine.at(2).startsWith("HTTP/1.");
  const QByteArray portText = QByteArray::number(port);
  // The port is part of the comparison: with port 5000, "localhost:5000" matches, but "localhost"
  // alone or another port does not.
  const QList<QByteArray> loopbackHosts{"127.0.0.1:" + portText, "localhost:" + portText};
  int hostCount = 0;
  bool hostOk = false;
  bool originOk = true;
  bool lengthOk = true;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    // Splitting at '\n' leaves a '\r' on each line, which trimming removes.
    const QByteArray line = lines.at(i).trimmed();
    const qsizetype colon = line.indexOf(':');
    // Skips lines without a colon or with nothing before it.
    if (colon <= 0) continue;
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "host") {
      ++hostCount;
      hostOk = loopbackHosts.contains(value.toLower());
    } else if (name == "origin") {
      originOk = originOk && loopbackHosts.contains(value.toLower().mid(qsizetype(strlen("http://")))) &&
                 value.toLower().startsWith("http://");
    } else if (name == "x-zoved-context-token") {
      ++result.tokenCount;
      result.token = value;
    } else if (name == "content-length") {
      bool ok = false;
      const qint64 length = value.toLongLong(&ok);
      // Repeated lengths are tolerated if they agree. Once they disagree, lengthOk stays false and
      // the length is discarded after the loop, so a body is never cut at a disputed point.
      if (!ok || length < 0 || (result.contentLength && *result.contentLength != length)) lengthOk = false;
      result.contentLength = length;
    }
  }
  if (!lengthOk) result.contentLength.reset();
  // One Host naming our own address and port defeats a page whose name was
  // pointed at the loopback address; a browser always sends its page's
  // Origin with a cross-site POST.
  result.allowed = hostCount == 1 && hostOk && originOk;
  return result;
}

}  // namespace

// The constructor is private, so std::make_shared cannot reach it. Ownership by a shared_ptr is
// required, because weak_from_this() would otherwise give an empty reference and the callbacks
// would do nothing.
std::shared_ptr<ContextServer> ContextServer::create(ContextConfig config, std::shared_ptr<ContextStore> store) {
  return std::shared_ptr<ContextServer>(new ContextServer(std::move(config), std::move(store)));
}

ContextServer::ContextServer(ContextConfig config, std::shared_ptr<ContextStore> store)
    : config_(std::move(config)), store_(std::move(store)) {}

ContextServer::~ContextServer() {
  // The listener belongs to the main thread; the last owner may be a
  // background queue.
  if (listener_ && !MainQueue::isMainThread()) {
    // A QObject with live sockets must be deleted on its own thread. handleBody() runs under a
    // temporary strong reference on a pool thread, so the last release can happen there.
    QTcpServer* listener = listener_.release();
    MainQueue::async([listener] { delete listener; });
  }
}

QByteArray ContextServer::okReply() { return replyWith("HTTP/1.1 200 OK", R"({"status":"ok"})"); }

QByteArray ContextServer::unauthorizedReply() {
  return replyWith("HTTP/1.1 401 Unauthorized", R"({"status":"unauthorized"})");
}

QString ContextServer::tokenFilePath() { return QDir(AppPaths::runtimeDir()).filePath(tokenFileName); }

void ContextServer::start(std::function<void()> onReady) {
  {
    // start() may run on any thread while listenOnMain() reads the callback on the main one.
    std::scoped_lock lock(callbackMutex_);
    onReady_ = std::move(onReady);
  }
  if (MainQueue::isMainThread()) {
    listenOnMain();
    return;
  }
  std::weak_ptr<ContextServer> weak = weak_from_this();
  MainQueue::async([weak] {
    if (auto self = weak.lock()) self->listenOnMain();
  });
}

void ContextServer::listenOnMain() {
  // One secret per launch; the extension reads it before each request, so
  // it must be on disk before the listener is announced.
  if (token_.isEmpty()) token_ = newContextToken();
  if (!replacePrivateFile(AppPaths::runtimeDir(), tokenFileName, token_ + '\n')) {
    contextServerLog().error(QStringLiteral("[ContextServer] Failed to write the access token to %1; not listening")
                    .arg(tokenFilePath()));
    return;
  }
  // Held locally until listen() succeeds; after a first failure listener_ is still null and the
  // accessors report port 0 and not listening.
  auto listener = std::make_unique<QTcpServer>();
  const QHostAddress address(config_.bindAddress);
  if (address.isNull() || !listener->listen(address, config_.port)) {
    contextServerLog().error(QStringLiteral("[ContextServer] Failed to start listener: %1").arg(listener->errorString()));
    return;
  }
  // A strong capture would form a cycle, since the server owns the listener and the listener owns
  // this connection.
  std::weak_ptr<ContextServer> weak = weak_from_this();
  QObject::connect(listener.get(), &QTcpServer::newConnection, listener.get(), [weak] {
    if (auto self = weak.lock()) self->acceptPending();
  });
  listener_ = std::move(listener);
  contextServerLog().info(QStringLiteral("[ContextServer] Listening on 127.0.0.1:%1").arg(listener_->serverPort()));

  std::function<void()> callback;
  {
    // The flag and the copy are taken under the lock, but the callback runs after it is released,
    // so it may call start() without deadlocking.
    std::scoped_lock lock(callbackMutex_);
    if (didSignalReady_) return;
    didSignalReady_ = true;
    callback = onReady_;
  }
  if (callback) callback();
}

quint16 ContextServer::serverPort() const { return listener_ ? listener_->serverPort() : 0; }

QHostAddress ContextServer::serverAddress() const { return listener_ ? listener_->serverAddress() : QHostAddress(); }

bool ContextServer::isListening() const { return listener_ && listener_->isListening(); }

void ContextServer::acceptPending() {
  // Drains the queue, as several connections may be waiting by the time the signal is handled.
  while (QTcpSocket* socket = listener_->nextPendingConnection()) {
    // The socket's reads and writes stay on the main thread (they never
    // block); parsing and the store calls run on the thread pool.
    struct State {
      QByteArray buffer;
      // Offset of the blank line, or -1 while the head is incomplete; it also marks whether the
      // head has been parsed.
      qsizetype headEnd = -1;
      RequestHead head;
      bool answered = false;
    };
    // Shared by this socket's handlers and freed with the last of them.
    auto state = std::make_shared<State>();
    const std::weak_ptr<ContextServer> weak = weak_from_this();
    const qint64 cap = config_.maxRequestBytes;
    const quint16 port = listener_->serverPort();
    const QByteArray token = token_;
    QPointer<QTcpSocket> guarded(socket);

    // The first answer wins; later calls do nothing. disconnectFromHost() lets the written reply
    // drain before the connection closes.
    auto answer = [guarded, state](const QByteArray& reply) {
      if (state->answered || !guarded) return;
      state->answered = true;
      guarded->write(reply);
      guarded->disconnectFromHost();
    };

    // A child of the socket, so it is destroyed with it and cannot fire afterwards.
    auto timer = new QTimer(socket);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, socket, [answer] { answer(okReply()); });
    timer->start(idleTimeoutMs);

    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [guarded, state](QAbstractSocket::SocketError) {
      if (guarded && guarded->state() != QAbstractSocket::ConnectedState) guarded->deleteLater();
    });
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [guarded, state, weak, cap, port, token, answer] {
      if (!guarded || state->answered) return;
      // Reads one byte past the cap, so that an oversized head can be told from one that exactly
      // fits: with a cap of 100 the buffer stops at 101.
      const qint64 room = cap + 1 - state->buffer.size();
      state->buffer += guarded->read(std::max<qint64>(room, 0));
      guarded->readAll();  // beyond the cap: dropped

      if (state->headEnd < 0) {
        state->headEnd = state->buffer.indexOf("\r\n\r\n");
        if (state->headEnd < 0) {
          if (state->buffer.size() > cap) answer(okReply());
          return;
        }
        // Reached once per connection; later reads skip to the length check. The order decides the
        // reply: a wrong Host or Origin gets the ordinary one, and 401 goes to requests that
        // passed that test.
        state->head = parseHead(state->buffer.left(state->headEnd), port);
        // Refused like any other request it does not act on: the same
        // reply, so the sender learns nothing.
        if (!state->head.allowed) {
          answer(okReply());
          return;
        }
        // A local process that is not our extension.
        if (state->head.tokenCount != 1 || !sameTokenInConstantTime(state->head.token, token)) {
          contextServerLog().info(QStringLiteral("[ContextServer] Refused a request without this launch's token"));
          answer(unauthorizedReply());
          return;
        }
        // Not ours, no length, or more than we read: heard, nothing done.
        if (!state->head.isContextPost || !state->head.contentLength ||
            state->headEnd + 4 + *state->head.contentLength > cap) {
          answer(okReply());
          return;
        }
      }
      const qint64 length = *state->head.contentLength;
      // Waits for more data. With the head ending at 180 and a length of 50, 234 bytes are needed,
      // the 4 being the blank line's "\r\n\r\n". Bytes beyond that are ignored.
      if (state->buffer.size() < state->headEnd + 4 + length) return;
      const QByteArray body = state->buffer.mid(state->headEnd + 4, length);
      // Set before the work leaves this thread, so neither the idle timer nor further data can
      // answer meanwhile. The final reply therefore writes directly, as answer() would now return
      // early.
      state->answered = true;
      QThreadPool::globalInstance()->start([weak, body, guarded] {
        // If the server is gone the body is dropped, but the client still gets its reply.
        if (auto self = weak.lock()) self->handleBody(body);
        // The store's calls are queued by now; the reply never waits for
        // indexing.
        MainQueue::async([guarded] {
          // The client may have disconnected meanwhile. The pointer is followed on the main thread
          // alone, where the socket lives.
          if (!guarded) return;
          guarded->write(okReply());
          guarded->disconnectFromHost();
        });
      });
    });
  }
}

// Runs on a pool thread, so it touches just the constant config and the store. Malformed input
// returns silently: the client receives the same reply whether or not anything was applied.
void ContextServer::handleBody(const QByteArray& body) const {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return;
  const QJsonObject request = document.object();
  const QJsonValue typeValue = request.value(QStringLiteral("type"));
  const QJsonValue dataValue = request.value(QStringLiteral("data"));
  if (!typeValue.isString() || !dataValue.isObject()) return;
  const QString type = typeValue.toString();
  const QJsonObject data = dataValue.toObject();
  const std::optional<HostFields> host = hostOf(request);

  if (type == QLatin1String("workspace")) {
    const QJsonValue root = data.value(QStringLiteral("root"));
    const QJsonValue files = data.value(QStringLiteral("files"));
    // Paths gone since the last report (deleted, or the old name of a
    // rename); optional.
    const QJsonValue removedValue = data.value(QStringLiteral("removed"));
    if (!root.isString() || !files.isArray()) return;
    // An absent list is fine and converts to an empty array below; any other non-array rejects the
    // request.
    if (!removedValue.isUndefined() && !removedValue.isArray()) return;
    bool ok = true;
    QStringList paths = stringsOf(files.toArray(), config_.maxFilesPerRequest, &ok);
    const QStringList removed = stringsOf(removedValue.toArray(), config_.maxFilesPerRequest, &ok);
    // Both lists are checked before the store is called, so a bad entry in either leaves it
    // unchanged.
    if (!ok) return;
    // Taken before the paths are moved into the store call.
    const int count = int(paths.size());
    store_->ingest({root.toString(), std::move(paths), removed});
    if (host) store_->noteActiveWorkspaceForHost(root.toString(), host->appName, host->version, host->platform);
    contextServerLog().debug(QStringLiteral("[ContextServer] Ingested workspace batch rootHash=%1 count=%2")
                    .arg(rootHash(root.toString()))
                    .arg(count));
    if (!removed.isEmpty()) {
      contextServerLog().debug(QStringLiteral("[ContextServer] Paths gone from workspace rootHash=%1 count=%2")
                      .arg(rootHash(root.toString()))
                      .arg(removed.size()));
    }
  } else if (type == QLatin1String("activeWorkspace")) {
    const QJsonValue root = data.value(QStringLiteral("root"));
    if (!root.isString()) return;
    // Applies even without host details, unlike the per-host note that follows. A workspace batch
    // makes that note but does not call this.
    store_->setActiveWorkspace(root.toString());
    if (host) store_->noteActiveWorkspaceForHost(root.toString(), host->appName, host->version, host->platform);
    contextServerLog().debug(QStringLiteral("[ContextServer] Active workspace hint received rootHash=%1").arg(rootHash(root.toString())));
  } else if (type == QLatin1String("status")) {
    // A status describes the host itself, so without one there is nothing to record.
    if (!host) return;
    const QJsonValue focused = data.value(QStringLiteral("focused"));
    // A missing or non-boolean focus is passed as unknown, distinct from false.
    store_->upsertHostStatus(host->appName, host->version, host->platform,
                             focused.isBool() ? std::optional<bool>(focused.toBool()) : std::nullopt);
  }
}
