#include "platform/wayland_focus.h"

#include "platform/wayland_tools.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace {

constexpr int swayTimeoutMs = 2000;
constexpr quint32 swayRunCommand = 0;
constexpr quint32 swayGetTree = 4;
const QByteArray swayMagic = QByteArrayLiteral("i3-ipc");

bool sendAll(int fd, const QByteArray& data) {
  qsizetype sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.constData() + sent, static_cast<size_t>(data.size() - sent), MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += n;
  }
  return true;
}

// Within `deadline` in all, however the answer trickles in.
bool receiveExactly(int fd, char* into, size_t size, std::chrono::steady_clock::time_point deadline) {
  size_t got = 0;
  while (got < size) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
    const ssize_t n = ::recv(fd, into + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

std::optional<RunningApplication> describeSwayNode(const QJsonObject& node) {
  RunningApplication app;
  const QJsonValue pid = node.value("pid");
  if (pid.isDouble() && pid.toInteger() > 0) app.processIdentifier = pid.toInteger();
  const QString appId = node.value("app_id").toString();
  const QJsonObject x11 = node.value("window_properties").toObject();
  if (!appId.isEmpty()) {
    // A native window names itself by its desktop-file id.
    app.instanceName = appId;
    app.className = appId;
    app.desktopFileId = appId;
  } else {
    app.instanceName = x11.value("instance").toString();
    app.className = x11.value("class").toString();
  }
  const QString title = node.value("name").toString();
  if (!title.isEmpty()) app.windowTitle = title;
  app.windowId = static_cast<quint64>(node.value("id").toInteger());
  return app;
}

std::optional<QJsonObject> focusedNode(const QJsonObject& node) {
  if (node.value("focused").toBool()) return node;
  for (const char* list : {"nodes", "floating_nodes"}) {
    for (const QJsonValue& child : node.value(list).toArray()) {
      if (auto found = focusedNode(child.toObject())) return found;
    }
  }
  return std::nullopt;
}

// The front window's title when it is `app`'s: the same process, or the
// same window when the process is unknown.
std::optional<QString> titleIfSame(const std::optional<RunningApplication>& front, const RunningApplication& app) {
  if (!front) return std::nullopt;
  const bool same = app.processIdentifier ? front->processIdentifier == app.processIdentifier
                                          : front->windowId == app.windowId;
  return same ? front->windowTitle : std::nullopt;
}

}  // namespace

SwayFocusedWindow::SwayFocusedWindow(QString socketPath) : socketPath_(std::move(socketPath)) {}

std::optional<QByteArray> SwayFocusedWindow::request(const QString& socketPath, quint32 type,
                                                     const QByteArray& payload) {
  const QByteArray path = QFile::encodeName(socketPath);
  sockaddr_un address{};
  if (path.isEmpty() || path.size() >= static_cast<qsizetype>(sizeof(address.sun_path))) return std::nullopt;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<QByteArray> answer;
  QByteArray message = swayMagic;
  const auto length = static_cast<quint32>(payload.size());
  message.append(reinterpret_cast<const char*>(&length), 4);
  message.append(reinterpret_cast<const char*>(&type), 4);
  message.append(payload);
  char header[14];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(swayTimeoutMs);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && sendAll(fd, message) &&
      receiveExactly(fd, header, sizeof(header), deadline) && QByteArray(header, 6) == swayMagic) {
    quint32 size = 0;
    std::memcpy(&size, header + 6, 4);
    if (size <= maxAnswer) {
      QByteArray body(static_cast<qsizetype>(size), Qt::Uninitialized);
      if (receiveExactly(fd, body.data(), size, deadline)) answer = body;
    }
  }
  ::close(fd);
  return answer;
}

std::optional<RunningApplication> SwayFocusedWindow::focusedInTree(const QJsonObject& tree) {
  const std::optional<QJsonObject> node = focusedNode(tree);
  // A focused workspace or output has no window of any application.
  if (!node || (node->value("type").toString() != QLatin1String("con") &&
                node->value("type").toString() != QLatin1String("floating_con"))) {
    return std::nullopt;
  }
  return describeSwayNode(*node);
}

std::optional<RunningApplication> SwayFocusedWindow::frontmostApplication() {
  const std::optional<QByteArray> tree = request(socketPath_, swayGetTree);
  if (!tree) return std::nullopt;
  return focusedInTree(QJsonDocument::fromJson(*tree).object());
}

std::optional<QString> SwayFocusedWindow::windowTitle(const RunningApplication& app) {
  return titleIfSame(frontmostApplication(), app);
}

bool SwayFocusedWindow::activate(const RunningApplication& app) {
  if (app.windowId == 0) return false;
  const std::optional<QByteArray> answer =
      request(socketPath_, swayRunCommand, QStringLiteral("[con_id=%1] focus").arg(app.windowId).toUtf8());
  if (!answer) return false;
  const QJsonArray results = QJsonDocument::fromJson(*answer).array();
  return !results.isEmpty() && results.first().toObject().value("success").toBool();
}

std::optional<RunningApplication> HyprlandFocusedWindow::fromActiveWindow(const QJsonObject& window) {
  const QString address = window.value("address").toString();
  if (address.isEmpty()) return std::nullopt;  // "{}": nothing has the focus
  RunningApplication app;
  const QJsonValue pid = window.value("pid");
  if (pid.isDouble() && pid.toInteger() > 0) app.processIdentifier = pid.toInteger();
  const QString className = window.value("class").toString();
  const QString initialClass = window.value("initialClass").toString();
  app.className = className.isEmpty() ? initialClass : className;
  app.instanceName = initialClass.isEmpty() ? app.className : initialClass;
  // XWayland windows carry their X11 class here; native ones their app_id.
  if (!window.value("xwayland").toBool() && !app.className.isEmpty()) app.desktopFileId = app.className;
  const QString title = window.value("title").toString();
  if (!title.isEmpty()) app.windowTitle = title;
  bool ok = false;
  app.windowId = address.startsWith(QLatin1String("0x")) ? address.mid(2).toULongLong(&ok, 16) : 0;
  return app;
}

std::optional<RunningApplication> HyprlandFocusedWindow::frontmostApplication() {
  const ToolRun result = ToolRun::run(QStringLiteral("hyprctl"), {"activewindow", "-j"}, {}, {},
                                      std::chrono::milliseconds(swayTimeoutMs));
  if (!result.ok()) return std::nullopt;
  return fromActiveWindow(QJsonDocument::fromJson(result.output).object());
}

std::optional<QString> HyprlandFocusedWindow::windowTitle(const RunningApplication& app) {
  return titleIfSame(frontmostApplication(), app);
}

bool HyprlandFocusedWindow::activate(const RunningApplication& app) {
  if (app.windowId == 0) return false;
  const ToolRun result = ToolRun::run(QStringLiteral("hyprctl"),
                                      {"dispatch", "focuswindow", QStringLiteral("address:0x%1").arg(app.windowId, 0, 16)},
                                      {}, {}, std::chrono::milliseconds(swayTimeoutMs));
  return result.ok();
}
