/*
 * Passes the arguments of a second start of the program to the instance already running, over a
 * Unix socket. handOff() is the sending side: it writes one line of JSON and waits for one line
 * back, "ok" or "error" with a reason. listen() is the receiving side: it takes the path only
 * after a trial connection finds nobody there, and acceptConnections() then checks each sender's
 * user, answers it and emits argumentsReceived().
 */
#include "platform/single_instance.h"

#include "platform/app_paths.h"
#include "platform/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QDeadlineTimer>
#include <QLocalSocket>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace {

const Log& singleInstanceLog() {
  static const Log l(QStringLiteral("SingleInstance"));
  return l;
}

// Messages are one line of JSON: an array of the arguments.
QByteArray encodeArguments(const QStringList& arguments) {
  // JSON escapes a newline inside an argument, so the one added here is the only one in the
  // message and marks its end.
  return QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact) + '\n';
}

// One element that is not a string rejects the whole message. An empty array is valid and gives an
// empty list, not nullopt.
std::optional<QStringList> decodeArguments(const QByteArray& line) {
  const QJsonDocument doc = QJsonDocument::fromJson(line);
  if (!doc.isArray()) return std::nullopt;
  QStringList arguments;
  for (const QJsonValue& v : doc.array()) {
    if (!v.isString()) return std::nullopt;
    arguments.append(v.toString());
  }
  return arguments;
}

// send() may take only part of the data, so each round goes on from `sent`. MSG_NOSIGNAL makes a
// closed peer an error here instead of a SIGPIPE that would end the process.
bool writeAllBytes(int fd, const QByteArray& data) {
  qsizetype sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.constData() + sent, static_cast<size_t>(data.size() - sent), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += n;
  }
  return true;
}

// The kernel supplies these credentials, not the peer. If they cannot be read, the peer counts as
// another user.
bool peerIsSameUser(qintptr fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

// A connected socket in `fd`, else the errno of the attempt. `flags` go to
// socket() beside SOCK_CLOEXEC; a blocking connect waits at most
// SingleInstance::answerTimeoutMs for a listener whose backlog is full.
int connectTo(const QString& path, int flags, int& fd) {
  fd = -1;
  const QByteArray encodedPath = QFile::encodeName(path);
  sockaddr_un address{};
  // `>=` keeps a byte for the ending zero, which the zeroed address supplies: with a 108-byte
  // sun_path the longest path is 107 bytes.
  if (encodedPath.size() >= static_cast<qsizetype>(sizeof(address.sun_path))) return ENAMETOOLONG;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, encodedPath.constData(), static_cast<size_t>(encodedPath.size()));
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
  if (s < 0) return errno;
  // Splits milliseconds into seconds and microseconds: 2500 would become 2 s and 500000 µs. The
  // limit also holds for later sends on this socket.
  const timeval limit{SingleInstance::answerTimeoutMs / 1000, (SingleInstance::answerTimeoutMs % 1000) * 1000};
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    // Saved first, as close() may change errno.
    const int error = errno;
    ::close(s);
    return error;
  }
  fd = s;
  return 0;
}

// Nobody can be listening at a path that refuses connections or is gone.
bool nobodyListens(int error) { return error == ENOENT || error == ECONNREFUSED || error == ENOTDIR; }

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
}

QString SingleInstance::socketPath() { return QDir(AppPaths::runtimeDir()).filePath("instance.sock"); }

SingleInstance::HandOff SingleInstance::handOff(const QStringList& arguments, const QString& path) {
  using Outcome = HandOff::Outcome;
  int fd = -1;
  if (const int error = connectTo(path, 0, fd); error != 0) {
    // A path too long for a socket address cannot have a listener either, so it counts as no
    // instance.
    if (nobodyListens(error) || error == ENAMETOOLONG) return {Outcome::noInstance, {}};
    // EAGAIN is what a blocking Unix connect gives when its send timeout runs out.
    if (error == EAGAIN || error == EINPROGRESS || error == ETIMEDOUT) {
      return {Outcome::noAnswer, QStringLiteral("it did not take the connection within %1 s").arg(answerTimeoutMs / 1000)};
    }
    return {Outcome::noAnswer,
            QStringLiteral("its socket could not be reached: %1").arg(QString::fromLocal8Bit(std::strerror(error)))};
  }
  // Stands unless a full line arrives or the time runs out.
  HandOff result{Outcome::noAnswer, QStringLiteral("it closed the connection without answering")};
  if (writeAllBytes(fd, encodeArguments(arguments))) {
    // One line back, within the time limit as a whole.
    QByteArray reply;
    QDeadlineTimer deadline(answerTimeoutMs);
    bool timedOut = false;
    // Also gives up on a reply that reaches 512 bytes without a newline; the outcome then stays
    // noAnswer.
    while (!reply.contains('\n') && reply.size() < 512) {
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(deadline.remainingTime()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) timedOut = true;
      if (ready <= 0) break;
      char buffer[256];
      const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      reply.append(buffer, n);
    }
    if (reply.contains('\n')) {
      const QByteArray line = reply.left(reply.indexOf('\n'));
      if (line == "ok") {
        result = {Outcome::taken, {}};
      } else {
        // "error malformed message" loses its first 5 characters and the space, leaving "malformed
        // message"; a line without the prefix is passed on whole.
        const QByteArray why = line.startsWith("error") ? line.mid(5).trimmed() : line;
        result = {Outcome::refused, why.isEmpty() ? QStringLiteral("no reason given") : QString::fromUtf8(why)};
      }
    } else if (timedOut) {
      result.reason = QStringLiteral("it did not answer within %1 s").arg(answerTimeoutMs / 1000);
    }
  }
  ::close(fd);
  return result;
}

bool SingleInstance::listen(const QString& path) {
  AppPaths::ensureDir(QFileInfo(path).absolutePath());
  // Only a socket file that refuses connections is stale: one that takes
  // them is a live instance's, however slow it is to answer. Asked first,
  // as Qt's listen puts its socket in place over whatever is there.
  int fd = -1;
  // Non-blocking, so a listener with a full backlog gives EAGAIN at once, which counts as in use.
  const int error = connectTo(path, SOCK_NONBLOCK, fd);
  if (fd >= 0) ::close(fd);
  // A connection made (0) and an unclear error such as EACCES both stop here: the path is taken
  // over only when the error shows that nobody listens.
  if (!nobodyListens(error)) {
    singleInstanceLog().error(QStringLiteral("INSTANCE_SOCKET_IN_USE%1")
                                  .arg(error == 0 ? QString()
                                                  : QStringLiteral(" error=") + QString::fromLocal8Bit(std::strerror(error))));
    return false;
  }
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(path)) {
    // Clears a leftover socket file for a second try. This must stay after the trial connection,
    // as it would remove a live instance's socket just the same.
    QLocalServer::removeServer(path);
    if (!server_->listen(path)) {
      singleInstanceLog().error(QStringLiteral("INSTANCE_LISTEN_FAILED error=%1").arg(server_->errorString()));
      return false;
    }
  }
  connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
  return true;
}

void SingleInstance::acceptConnections() {
  // One signal may stand for several waiting connections, so all of them are taken.
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    const auto answer = [socket](const QByteArray& line) {
      socket->write(line + '\n');
      socket->flush();
      socket->disconnectFromServer();
    };
    if (!peerIsSameUser(socket->socketDescriptor())) {
      singleInstanceLog().error(QStringLiteral("INSTANCE_PEER_REJECTED"));
      answer("error another user's instance");
      continue;
    }
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, answer] {
      // A message may arrive in pieces: until its newline is there, this returns and waits for the
      // next readyRead, up to 65536 bytes.
      if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > 64 * 1024) {
          QObject::disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
          answer("error message too long");
        }
        return;
      }
      // One message per connection: whatever the peer sends after its first line is not read.
      QObject::disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
      // Answered before the arguments run: their actions may take a while.
      const std::optional<QStringList> arguments = decodeArguments(socket->readLine());
      if (!arguments) {
        singleInstanceLog().error(QStringLiteral("INSTANCE_MESSAGE_MALFORMED"));
        answer("error malformed message");
        return;
      }
      answer("ok");
      Q_EMIT argumentsReceived(*arguments);
    });
  }
}
