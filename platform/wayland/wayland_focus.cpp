/*
 * Tells which window sway or Hyprland has in focus, and asks the compositor to focus another.
 * FocusFollower runs one thread that waits on the compositor's event socket, fetches the focused
 * window after each burst of events and keeps it under a mutex. Calls on the main thread read that
 * kept window or post work to the thread; calls on other threads ask the compositor directly and
 * block. Sway is asked over its IPC socket with a new connection for each request, Hyprland by
 * running hyprctl. The events are never parsed: they only say that the kept window may be out of
 * date.
 */
#include "platform/wayland/wayland_focus.h"

#include "platform/base/main_queue.h"
#include "platform/wayland/wayland_tools.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

constexpr int swayTimeoutMs = 2000;
constexpr quint32 swayRunCommand = 0;
constexpr quint32 swaySubscribe = 2;
constexpr quint32 swayGetTree = 4;
const QByteArray swayMagic = QByteArrayLiteral("i3-ipc");

// A stream socket connected to `socketPath`, or -1.
int connectTo(const QString& socketPath) {
  const QByteArray path = QFile::encodeName(socketPath);
  sockaddr_un address{};
  // A path that fills sun_path would leave no room for the ending zero, so with Linux's 108 bytes
  // the longest path taken is 107. The zeroed address supplies that ending. An empty path, as from
  // a missing Hyprland signature, ends here too.
  if (path.isEmpty() || path.size() >= static_cast<qsizetype>(sizeof(address.sun_path))) return -1;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Builds one i3-ipc message: the 6 magic bytes, the payload's length and the type as 4 bytes each
// in the host's byte order, then the payload. `["window","workspace"]` is 22 bytes, so its
// subscription is 6 + 4 + 4 + 22 = 36 bytes long.
QByteArray swayMessage(quint32 type, const QByteArray& payload) {
  QByteArray message = swayMagic;
  const auto length = static_cast<quint32>(payload.size());
  message.append(reinterpret_cast<const char*>(&length), 4);
  message.append(reinterpret_cast<const char*>(&type), 4);
  message.append(payload);
  return message;
}

bool sendAll(int fd, const QByteArray& data) {
  qsizetype sent = 0;
  while (sent < data.size()) {
    // A stream socket may take only part of the data, so the loop goes on from what was sent.
    // MSG_NOSIGNAL turns a connection the compositor has closed into an error here instead of a
    // SIGPIPE that would end the process.
    const ssize_t n = ::send(fd, data.constData() + sent, static_cast<size_t>(data.size() - sent), MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += n;
  }
  return true;
}

// Within `deadline` in all, however the answer trickles in, unless
// `cancel` turns readable first.
bool receiveExactly(int fd, char* into, size_t size, std::chrono::steady_clock::time_point deadline, int cancel) {
  size_t got = 0;
  while (got < size) {
    // The time left is worked out again for each piece. With 2000 ms in all and a first piece
    // after 1500 ms, the next poll gets at most 500 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p[2] = {{fd, POLLIN, 0}, {cancel, POLLIN, 0}};
    // When only `cancel` is readable, poll returns above zero but the socket has no event, and the
    // read is given up. A hang-up is let through, since data may still be there ahead of the end;
    // recv then returns 0 once it is used up.
    if (::poll(p, cancel >= 0 ? 2 : 1, static_cast<int>(left.count())) <= 0 || !(p[0].revents & (POLLIN | POLLHUP))) {
      return false;
    }
    const ssize_t n = ::recv(fd, into + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

std::optional<RunningApplication> describeSwayNode(const QJsonObject& node) {
  RunningApplication app;
  const QJsonValue pid = node.value("pid");
  // The process stays unset unless sway gives a positive number; titleIfSame then compares window
  // ids instead.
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

// Searches depth first: the node itself, then its tiled children, then its floating ones. The
// first node marked focused wins, and it may be a workspace or an output, which focusedInTree
// sorts out.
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
  // With a known process, any front window of that process counts as the same, so the title may
  // come from another of its windows. `app` decides which comparison is used, not the front
  // window.
  const bool same = app.processIdentifier ? front->processIdentifier == app.processIdentifier
                                          : front->windowId == app.windowId;
  return same ? front->windowTitle : std::nullopt;
}

}  // namespace

SwayFocusedWindow::SwayFocusedWindow(QString socketPath) : socketPath_(std::move(socketPath)) {
  // Each window's focus, title and closing, and a focus moving to an empty
  // workspace.
  follower_ = std::make_unique<FocusFollower>(
      [path = socketPath_] {
        const int fd = connectTo(path);
        // Sway's reply to the subscription is not read here. It makes the socket readable like an
        // event, so the follower drains it and at most looks at the window once more.
        if (fd >= 0 && !sendAll(fd, swayMessage(swaySubscribe, R"(["window","workspace"])"))) {
          ::close(fd);
          return -1;
        }
        return fd;
      },
      [this](int cancel) { return askSway(cancel); });
}

// The follower's thread uses this object: it goes first.
SwayFocusedWindow::~SwayFocusedWindow() { follower_.reset(); }

// Opens a connection for this request alone, so the first message that comes back is its answer
// and no event can get in between. One deadline covers the header and the body together.
std::optional<QByteArray> SwayFocusedWindow::request(const QString& socketPath, quint32 type, const QByteArray& payload,
                                                     int cancel) {
  const int fd = connectTo(socketPath);
  if (fd < 0) return std::nullopt;
  std::optional<QByteArray> answer;
  // 6 bytes of magic, 4 of body length, 4 of type; the length therefore starts at offset 6.
  char header[14];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(swayTimeoutMs);
  if (sendAll(fd, swayMessage(type, payload)) && receiveExactly(fd, header, sizeof(header), deadline, cancel) &&
      QByteArray(header, 6) == swayMagic) {
    quint32 size = 0;
    std::memcpy(&size, header + 6, 4);
    // Checked before the body is allocated, so a length over 16 MiB costs no memory. A length of 0
    // is a valid answer with an empty body, distinct from no answer.
    if (size <= maxAnswer) {
      QByteArray body(static_cast<qsizetype>(size), Qt::Uninitialized);
      if (receiveExactly(fd, body.data(), size, deadline, cancel)) answer = body;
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

// An answer that is not a JSON object parses to an empty one, in which focusedInTree finds no
// focused node; so bad JSON also gives no window.
std::optional<RunningApplication> SwayFocusedWindow::askSway(int cancel) const {
  const std::optional<QByteArray> tree = request(socketPath_, swayGetTree, {}, cancel);
  if (!tree) return std::nullopt;
  return focusedInTree(QJsonDocument::fromJson(*tree).object());
}

bool SwayFocusedWindow::focus(const RunningApplication& app, int cancel) const {
  // Window id 12 is sent as `[con_id=12] focus`. The id must be one that sway gave in its tree.
  const std::optional<QByteArray> answer =
      request(socketPath_, swayRunCommand, QStringLiteral("[con_id=%1] focus").arg(app.windowId).toUtf8(), cancel);
  if (!answer) return false;
  // Sway answers with an array holding a result for each command; one command is sent, so the
  // first result decides.
  const QJsonArray results = QJsonDocument::fromJson(*answer).array();
  return !results.isEmpty() && results.first().toObject().value("success").toBool();
}

std::optional<RunningApplication> SwayFocusedWindow::frontmostApplication() {
  // The kept window may be none until the follower's first fetch is done, and while the compositor
  // is away.
  if (MainQueue::isMainThread()) return follower_->focused();
  return askSway(-1);
}

std::optional<QString> SwayFocusedWindow::windowTitle(const RunningApplication& app) {
  return titleIfSame(frontmostApplication(), app);
}

// Off the main thread the result is sway's own answer. On the main thread true means only that the
// request was queued: its outcome is dropped, and the new focus shows up later through the events.
// Id 0 stands for no known window and is refused.
bool SwayFocusedWindow::activate(const RunningApplication& app) {
  if (app.windowId == 0) return false;
  if (!MainQueue::isMainThread()) return focus(app, -1);
  // `app` is captured by value because the work runs after this call has returned.
  follower_->post([this, app](int cancel) { focus(app, cancel); });
  return true;
}

std::optional<RunningApplication> HyprlandFocusedWindow::fromActiveWindow(const QJsonObject& window) {
  const QString address = window.value("address").toString();
  if (address.isEmpty()) return std::nullopt;  // "{}": nothing has the focus
  RunningApplication app;
  const QJsonValue pid = window.value("pid");
  if (pid.isDouble() && pid.toInteger() > 0) app.processIdentifier = pid.toInteger();
  const QString className = window.value("class").toString();
  const QString initialClass = window.value("initialClass").toString();
  // The class and the initial class stand in for each other when one is empty, so both names are
  // empty only if Hyprland gave neither.
  app.className = className.isEmpty() ? initialClass : className;
  app.instanceName = initialClass.isEmpty() ? app.className : initialClass;
  // XWayland windows carry their X11 class here; native ones their app_id.
  if (!window.value("xwayland").toBool() && !app.className.isEmpty()) app.desktopFileId = app.className;
  const QString title = window.value("title").toString();
  if (!title.isEmpty()) app.windowTitle = title;
  bool ok = false;
  // The address is read as hexadecimal: "0x1f" gives 31. Without the prefix, or if the digits do
  // not parse, the id is 0, which activate() refuses.
  app.windowId = address.startsWith(QLatin1String("0x")) ? address.mid(2).toULongLong(&ok, 16) : 0;
  return app;
}

namespace {

std::optional<RunningApplication> askHyprland() {
  const ToolRun result = ToolRun::run(QStringLiteral("hyprctl"), {"activewindow", "-j"}, {}, {},
                                      std::chrono::milliseconds(swayTimeoutMs));
  if (!result.ok()) return std::nullopt;
  return HyprlandFocusedWindow::fromActiveWindow(QJsonDocument::fromJson(result.output).object());
}

bool focusInHyprland(const RunningApplication& app) {
  // Turns the id back into the form fromActiveWindow read it from: 31 becomes `address:0x1f`.
  const ToolRun result = ToolRun::run(QStringLiteral("hyprctl"),
                                      {"dispatch", "focuswindow", QStringLiteral("address:0x%1").arg(app.windowId, 0, 16)},
                                      {}, {}, std::chrono::milliseconds(swayTimeoutMs));
  return result.ok();
}

}  // namespace

QString HyprlandFocusedWindow::eventSocketPath() {
  const QString signature = qEnvironmentVariable("HYPRLAND_INSTANCE_SIGNATURE");
  if (signature.isEmpty()) return {};
  const QString name = QStringLiteral("hypr/%1/.socket2.sock").arg(signature);
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  // The runtime directory is used only if the socket exists there now. The /tmp path is returned
  // unchecked; if nothing is there, connecting fails and the follower tries again later.
  if (!runtime.isEmpty() && QFile::exists(QDir(runtime).filePath(name))) return QDir(runtime).filePath(name);
  return QStringLiteral("/tmp/") + name;
}

HyprlandFocusedWindow::HyprlandFocusedWindow() {
  // The path is worked out once, here, and used for every reconnection. Hyprland's event socket
  // sends events without a subscription, so connecting is enough. Neither function uses this
  // object, so the default destructor will do.
  follower_ = std::make_unique<FocusFollower>([path = eventSocketPath()] { return connectTo(path); },
                                              [](int) { return askHyprland(); });
}

HyprlandFocusedWindow::~HyprlandFocusedWindow() = default;

std::optional<RunningApplication> HyprlandFocusedWindow::frontmostApplication() {
  if (MainQueue::isMainThread()) return follower_->focused();
  return askHyprland();
}

std::optional<QString> HyprlandFocusedWindow::windowTitle(const RunningApplication& app) {
  return titleIfSame(frontmostApplication(), app);
}

bool HyprlandFocusedWindow::activate(const RunningApplication& app) {
  if (app.windowId == 0) return false;
  if (!MainQueue::isMainThread()) return focusInHyprland(app);
  follower_->post([app](int) { focusInHyprland(app); });
  return true;
}

FocusFollower::FocusFollower(std::function<int()> connectEvents,
                             std::function<std::optional<RunningApplication>(int cancel)> fetch)
    : connectEvents_(std::move(connectEvents)),
      fetch_(std::move(fetch)),
      stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // Started in the body, once every member run() uses has been set up.
  thread_ = std::thread([this] { run(); });
}

FocusFollower::~FocusFollower() {
  const std::uint64_t one = 1;
  // Nothing ever reads stop_, so it stays readable: each later poll on it returns at once,
  // including those inside a fetch or a posted request that got it as `cancel`. The thread is
  // joined before the descriptors are closed because it polls both until it ends. Work still
  // queued when run() leaves is dropped.
  [[maybe_unused]] const ssize_t written = ::write(stop_, &one, sizeof(one));
  thread_.join();
  ::close(stop_);
  ::close(wake_);
}

std::optional<RunningApplication> FocusFollower::focused() const {
  const std::lock_guard lock(mutex_);
  return focused_;
}

void FocusFollower::post(std::function<void(int cancel)> work) {
  {
    const std::lock_guard lock(mutex_);
    posted_.push_back(std::move(work));
  }
  // Written after the work is queued, so the thread that wakes finds it. Several posts may add up
  // to a single wake-up, which is why runPosted empties the whole queue.
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof(one));
}

void FocusFollower::keep(std::optional<RunningApplication> focused) {
  const std::lock_guard lock(mutex_);
  focused_ = std::move(focused);
}

void FocusFollower::runPosted() {
  std::uint64_t count = 0;
  // The wake-up is cleared before the queue is emptied. Work posted in between makes wake_
  // readable again and costs at most one empty pass; clearing it afterwards could swallow the
  // wake-up of work that was just queued. The eventfd does not block, so this returns at once when
  // nothing was posted.
  [[maybe_unused]] const ssize_t read = ::read(wake_, &count, sizeof(count));
  for (;;) {
    std::function<void(int)> work;
    {
      const std::lock_guard lock(mutex_);
      if (posted_.empty()) return;
      work = std::move(posted_.front());
      posted_.pop_front();
    }
    // Run without the lock, so that focused() and post() on the main thread do not wait for the
    // compositor.
    work(stop_);
  }
}

bool FocusFollower::wait(int fd, int timeoutMs) {
  pollfd p[3] = {{stop_, POLLIN, 0}, {wake_, POLLIN, 0}, {fd, POLLIN, 0}};
  if (::poll(p, fd >= 0 ? 3 : 2, timeoutMs) <= 0) return false;
  if (p[1].revents & POLLIN) runPosted();
  // A hang-up or an error counts as readable too: the caller's recv then finds out that the
  // connection has ended. When stop_ woke the poll, callers learn it from their own stopping()
  // check.
  return fd >= 0 && (p[2].revents & (POLLIN | POLLHUP | POLLERR));
}

void FocusFollower::run() {
  const auto stopping = [this] {
    pollfd p{stop_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  };
  // A connection counts as the compositor's being back only once it has
  // lasted: one dropped at once waits as a refused one does, or a
  // compositor that drops every connection would get them (and a tree
  // read each) as fast as they can be made.
  constexpr auto lasting = std::chrono::seconds(5);
  int backOffMs = 100;
  // Waits 100, 200, 400, 800, 1600, 3200 and then 5000 ms on successive calls. wait() returns
  // early when work is posted, so the loop waits out the rest; posted requests thus still run
  // while there are no events.
  const auto pause = [&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(backOffMs);
    while (!stopping()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      wait(-1, static_cast<int>(left));
    }
    backOffMs = std::min(backOffMs * 2, 5000);
  };
  while (!stopping()) {
    const int events = connectEvents_();
    if (events < 0) {
      keep(std::nullopt);
      pause();
      continue;
    }
    const auto connected = std::chrono::steady_clock::now();
    bool stale = true;
    while (!stopping()) {
      runPosted();
      if (stale) {
        // Fetched after the events are drained, never before: an event that arrives during the
        // fetch stays in the socket and brings another fetch, so a change cannot be missed.
        keep(fetch_(stop_));
        stale = false;
        continue;
      }
      if (!wait(events, -1)) continue;
      // Every event already there, then one look at the window.
      char buffer[4096];
      ssize_t n = 0;
      // The bytes are thrown away. MSG_DONTWAIT ends the loop with EAGAIN once the socket is
      // empty, which tells a live connection from one that returned 0 or another error.
      while ((n = ::recv(events, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0) {
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;  // the compositor went
      stale = true;
    }
    ::close(events);
    // Without this the main thread would go on seeing the last window of a compositor that is no
    // longer connected.
    keep(std::nullopt);
    if (std::chrono::steady_clock::now() - connected >= lasting) {
      backOffMs = 100;
    } else {
      pause();
    }
  }
}
