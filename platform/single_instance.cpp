#include "platform/single_instance.h"

#include "platform/app_paths.h"
#include "platform/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {

const Log& singleInstanceLog() {
  static const Log l(QStringLiteral("SingleInstance"));
  return l;
}

constexpr int handOffTimeoutMs = 3000;

// Messages are one line of JSON: an array of the arguments. The server
// answers "ok\n" once it has taken them.
QByteArray encodeArguments(const QStringList& arguments) {
  return QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact) + '\n';
}

bool writeAllBytes(int fd, const QByteArray& data) {
  qsizetype sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.constData() + sent, static_cast<size_t>(data.size() - sent), MSG_NOSIGNAL);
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

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
}

QString SingleInstance::socketPath() { return QDir(AppPaths::runtimeDir()).filePath("instance.sock"); }

bool SingleInstance::handOff(const QStringList& arguments, const QString& path) {
  const QByteArray encodedPath = QFile::encodeName(path);
  sockaddr_un address{};
  if (encodedPath.size() >= static_cast<qsizetype>(sizeof(address.sun_path))) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, encodedPath.constData(), static_cast<size_t>(encodedPath.size()));

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool taken = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      writeAllBytes(fd, encodeArguments(arguments))) {
    pollfd p{fd, POLLIN, 0};
    char reply[3] = {};
    if (::poll(&p, 1, handOffTimeoutMs) == 1 && ::recv(fd, reply, sizeof(reply), 0) == 3) {
      taken = std::memcmp(reply, "ok\n", 3) == 0;
    }
  }
  ::close(fd);
  return taken;
}

bool SingleInstance::listen(const QString& path) {
  AppPaths::ensureDir(QFileInfo(path).absolutePath());
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(path)) {
    // Nobody answered handOff, so a socket file left here is stale.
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
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!peerIsSameUser(socket->socketDescriptor())) {
      singleInstanceLog().error(QStringLiteral("INSTANCE_PEER_REJECTED"));
      socket->abort();
      continue;
    }
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > 64 * 1024) socket->abort();  // not one of ours
        return;
      }
      const QByteArray line = socket->readLine();
      const QJsonDocument doc = QJsonDocument::fromJson(line);
      socket->write("ok\n");
      socket->flush();
      socket->disconnectFromServer();
      if (!doc.isArray()) return;
      QStringList arguments;
      for (const QJsonValue& v : doc.array()) arguments.append(v.toString());
      Q_EMIT argumentsReceived(arguments);
    });
  }
}
