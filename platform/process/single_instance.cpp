#include "platform/process/single_instance.h"

#include "platform/base/app_paths.h"
#include "platform/base/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QDeadlineTimer>
#include <QLocalSocket>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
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
  return QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact) + '\n';
}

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

// A reason travels on its line with its backslashes and line breaks
// escaped, and cut to a length a start reads whole.
QByteArray reasonLine(const QString& why) {
  QByteArray text = why.toUtf8();
  if (text.size() > SingleInstance::maxReasonBytes) {
    qsizetype end = SingleInstance::maxReasonBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text = text.left(end) + "\xE2\x80\xA6";  // …
  }
  QByteArray line;
  line.reserve(text.size() + 8);
  for (const char c : text) {
    if (c == '\\') line += "\\\\";
    else if (c == '\n') line += "\\n";
    else if (c == '\r') line += "\\r";
    else line += c;
  }
  return line;
}

QString reasonFromLine(const QByteArray& line) {
  QByteArray text;
  text.reserve(line.size());
  for (qsizetype i = 0; i < line.size(); ++i) {
    if (line[i] != '\\' || i + 1 == line.size()) {
      text += line[i];
      continue;
    }
    // Only these are escapes: an older instance's backslash stays.
    const char next = line[i + 1];
    if (next == 'n' || next == 'r' || next == '\\') {
      text += next == 'n' ? '\n' : next == 'r' ? '\r' : '\\';
      ++i;
    } else {
      text += line[i];
    }
  }
  return QString::fromUtf8(text);
}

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
  if (encodedPath.size() >= static_cast<qsizetype>(sizeof(address.sun_path))) return ENAMETOOLONG;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, encodedPath.constData(), static_cast<size_t>(encodedPath.size()));
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
  if (s < 0) return errno;
  const timeval limit{SingleInstance::answerTimeoutMs / 1000, (SingleInstance::answerTimeoutMs % 1000) * 1000};
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    const int error = errno;
    ::close(s);
    return error;
  }
  fd = s;
  return 0;
}

// Nobody can be listening at a path that refuses connections or is gone.
bool nobodyListens(int error) { return error == ENOENT || error == ECONNREFUSED || error == ENOTDIR; }

// Held by a start while it finds out whether an instance listens and, if
// none does, puts its socket in place; the lock goes with its holder, even
// one that crashed. Waited for at most the answer's time limit: the holder
// only makes two system calls under it.
class StartLock {
 public:
  explicit StartLock(const QString& socketPath) {
    const QFileInfo socket(socketPath);
    const QByteArray path = QFile::encodeName(socket.dir().filePath(socket.completeBaseName() + ".lock"));
    fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    const QDeadlineTimer deadline(SingleInstance::answerTimeoutMs);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      if (error == EINTR) continue;
      if (error != EWOULDBLOCK || deadline.hasExpired()) {
        error_ = error;
        ::close(fd_);
        fd_ = -1;
        return;
      }
      ::usleep(5000);
    }
  }
  ~StartLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  StartLock(const StartLock&) = delete;
  StartLock& operator=(const StartLock&) = delete;

  bool held() const { return fd_ >= 0; }
  // Another start holds it: that one is becoming the instance.
  bool busy() const { return !held() && error_ == EWOULDBLOCK; }
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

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
    if (nobodyListens(error) || error == ENAMETOOLONG) return {Outcome::noInstance, {}};
    if (error == EAGAIN || error == EINPROGRESS || error == ETIMEDOUT) {
      return {Outcome::noAnswer, QStringLiteral("it did not take the connection within %1 s").arg(answerTimeoutMs / 1000)};
    }
    return {Outcome::noAnswer,
            QStringLiteral("its socket could not be reached: %1").arg(QString::fromLocal8Bit(std::strerror(error)))};
  }
  HandOff result{Outcome::noAnswer, QStringLiteral("it closed the connection without answering")};
  if (writeAllBytes(fd, encodeArguments(arguments))) {
    // One line back, within the time limit as a whole.
    QByteArray reply;
    QDeadlineTimer deadline(answerTimeoutMs);
    bool timedOut = false;
    while (!reply.contains('\n') && reply.size() < maxAnswerBytes) {
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(deadline.remainingTime()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) timedOut = true;
      if (ready <= 0) break;
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      reply.append(buffer, n);
    }
    const qsizetype end = reply.indexOf('\n');
    const QByteArray line = end >= 0 ? reply.left(end) : reply.left(maxAnswerBytes);
    if (end >= 0 && line == "ready") {
      // Still waiting: the command may run now. Having given up, the
      // socket is closed instead, and the instance runs nothing.
      result = writeAllBytes(fd, "go\n")
                   ? HandOff{Outcome::taken, {}}
                   : HandOff{Outcome::noAnswer, QStringLiteral("it closed the connection before running the command")};
    } else if (end >= 0 && line == "ok") {
      // An instance of the version before this answer, which runs the
      // command as it answers.
      result = {Outcome::taken, {}};
    } else if (line.startsWith("error")) {
      // A reason longer than a line should be is still a refusal.
      QByteArray rest = line.mid(5);
      if (rest.startsWith(' ')) rest.remove(0, 1);
      QString why = reasonFromLine(rest);
      if (end < 0 && !why.isEmpty()) {
        if (why.endsWith(QChar::ReplacementCharacter)) why.chop(1);  // a character cut in two
        why += QChar(0x2026);
      }
      result = {Outcome::refused, why.isEmpty() ? QStringLiteral("no reason given") : why};
    } else if (end >= 0) {
      result = {Outcome::refused, line.isEmpty() ? QStringLiteral("no reason given") : QString::fromUtf8(line)};
    } else if (timedOut) {
      result.reason = QStringLiteral("it did not answer within %1 s").arg(answerTimeoutMs / 1000);
    }
  }
  ::close(fd);
  return result;
}

bool SingleInstance::listen(const QString& path) {
  AppPaths::ensureDir(QFileInfo(path).absolutePath());
  // Without the lock Qt's listen would put a second socket over the first's.
  const StartLock lock(path);
  if (lock.busy()) {
    singleInstanceLog().error(QStringLiteral("INSTANCE_START_LOCK_BUSY"));
    return false;
  }
  if (!lock.held()) {
    singleInstanceLog().error(
        QStringLiteral("INSTANCE_START_LOCK_FAILED error=%1").arg(QString::fromLocal8Bit(std::strerror(lock.error()))));
  }
  // Only a socket file that refuses connections is stale: one that takes
  // them is a live instance's, however slow it is to answer. Asked first,
  // as Qt's listen puts its socket in place over whatever is there.
  int fd = -1;
  const int error = connectTo(path, SOCK_NONBLOCK, fd);
  if (fd >= 0) ::close(fd);
  if (!nobodyListens(error)) {
    singleInstanceLog().error(QStringLiteral("INSTANCE_SOCKET_IN_USE%1")
                                  .arg(error == 0 ? QString()
                                                  : QStringLiteral(" error=") + QString::fromLocal8Bit(std::strerror(error))));
    return false;
  }
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(path)) {
    QLocalServer::removeServer(path);
    if (!server_->listen(path)) {
      singleInstanceLog().error(QStringLiteral("INSTANCE_LISTEN_FAILED error=%1").arg(server_->errorString()));
      return false;
    }
  }
  connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
  return true;
}

namespace {

void refuse(QLocalSocket* socket, const QString& why) {
  QObject::disconnect(socket, &QLocalSocket::readyRead, nullptr, nullptr);
  socket->write("error " + reasonLine(why) + '\n');
  socket->flush();
  socket->disconnectFromServer();
}

}  // namespace

void SingleInstance::acceptConnections() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!peerIsSameUser(socket->socketDescriptor())) {
      singleInstanceLog().error(QStringLiteral("INSTANCE_PEER_REJECTED"));
      refuse(socket, QStringLiteral("another user's instance"));
      continue;
    }
    auto answered = std::make_shared<std::optional<QStringList>>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, answered] { readLines(socket, answered); });
  }
}

void SingleInstance::readLines(QLocalSocket* socket, std::shared_ptr<std::optional<QStringList>> answered) {
  while (socket->canReadLine()) {
    const QByteArray line = socket->readLine();
    if (*answered) {
      QObject::disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
      socket->disconnectFromServer();
      if (line != "go\n") {
        singleInstanceLog().error(QStringLiteral("INSTANCE_MESSAGE_MALFORMED"));
        return;
      }
      // The start has had its answer and is gone: the actions may take a while.
      const QStringList arguments = **answered;
      Q_EMIT argumentsReceived(arguments);
      return;
    }
    const std::optional<QStringList> arguments = decodeArguments(line);
    if (!arguments) {
      singleInstanceLog().error(QStringLiteral("INSTANCE_MESSAGE_MALFORMED"));
      refuse(socket, QStringLiteral("malformed message"));
      return;
    }
    // The reason names the arguments, which may hold a sign-in token: not logged.
    if (const std::optional<QString> why = check_ ? check_(*arguments) : std::nullopt) {
      singleInstanceLog().error(QStringLiteral("INSTANCE_ARGUMENTS_REFUSED"));
      refuse(socket, *why);
      return;
    }
    *answered = *arguments;
    socket->write("ready\n");
    socket->flush();
  }
  if (socket->bytesAvailable() > 64 * 1024) refuse(socket, QStringLiteral("message too long"));
}
