/*
 * Serves newline-ended JSON requests on a Unix-domain socket from one thread that polls the
 * listener, the connections and an eventfd. That thread owns the descriptors and the connection
 * state; other threads reach them by posting closures, which the public calls also wait for. A
 * received line is decoded, rate-limited and, after a successful hello, run by the handler on a
 * small worker pool, whose answer is posted back to be written. Starting takes a lock file before
 * the socket path is touched, and stopping gives it up last. Destruction closes the connections,
 * drains the pool and then ends the loop, in that order.
 */
#include "meetings/mcp/meet_mcp_socket_server.h"

#include "core/diagnostics_log.h"

#include <QDir>
#include <QFileInfo>
#include <QThreadPool>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <fcntl.h>
#include <future>
#include <map>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace {

using Level = DiagnosticsLog::Level;
using SteadyTime = std::chrono::steady_clock::time_point;

constexpr std::size_t readChunkBytes = 16384;
// Compared with the bytes already waiting before a reply is added, so one large reply may take the
// outbox past it.
constexpr std::size_t maxOutboxBytes = 8 * 1024 * 1024;
constexpr auto rateWindow = std::chrono::seconds(60);
constexpr auto acceptPause = std::chrono::milliseconds(1000);
constexpr int listenBacklog = 16;
// At most four handler calls run at once; further ones wait in the pool's queue.
constexpr int toolWorkers = 4;
// Must be at least 15 characters long, because run() subtracts 15 from its length.
constexpr const char* threadLabel = "zoved.meet.mcp.socket";
constexpr const char* lockFileName = "zoved.lock";

void log(const QString& message, Level level) { DiagnosticsLog::event(message, level); }

QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

// mkdir -p, each folder it creates owner-only.
bool makeFolder(const QString& folder) {
  const QString cleaned = QDir::cleanPath(QDir(folder).absolutePath());
  QString prefix;
  for (const QString& part : cleaned.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    prefix += QLatin1Char('/') + part;
    // For /a/b/c this makes /a, /a/b and /a/b/c in turn. A folder that already exists keeps its
    // mode.
    if (::mkdir(prefix.toUtf8().constData(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat info {};
  // EEXIST is also what mkdir gives for a plain file of that name, so only this check proves that
  // the result is a folder.
  return ::stat(cleaned.toUtf8().constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

void setNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Is another process serving this path? A full backlog also means someone
// listens; a non-blocking probe can't hang on it.
bool someoneListens(const std::string& path) {
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  const bool listening = MeetMCPWire::withSocketAddress(path, [&](const sockaddr* address, socklen_t length) {
                           return ::connect(probe, address, length) == 0 || errno == EAGAIN;
                         }).value_or(false);
  ::close(probe);
  return listening;
}

// State of one client, read and changed on the socket thread only; a worker merely carries the
// shared pointer along. Nothing here closes fd on destruction, so a connection has to end through
// Impl::close.
struct Connection {
  Connection(std::int64_t id, int fd) : id(id), fd(fd) {}

  const std::int64_t id;
  int fd;
  std::string buffer;       // received bytes not yet cut into lines
  std::string outbox;       // reply bytes; those before outboxSent are written
  std::size_t outboxSent = 0;
  bool closed = false;
  std::deque<SteadyTime> recentCalls;  // admitted lines of the last minute
  std::int64_t calls = 0;
  bool greeted = false;

  // Needs outboxSent to stay at or below the outbox size, as the unsigned difference would wrap
  // round otherwise. flush and close change the two together.
  std::size_t unwritten() const { return outbox.size() - outboxSent; }

  // A sliding window, not a fixed minute. With a limit of 2 and calls at 0 s and 30 s, one at 59 s
  // is refused and one at 60 s is admitted, since the first has dropped out. Refused calls are not
  // recorded, so retrying does not lengthen the wait; a limit of 0 or less refuses all calls.
  bool admitCall(std::int64_t limitPerMinute, SteadyTime now) {
    while (!recentCalls.empty() && now - recentCalls.front() >= rateWindow) recentCalls.pop_front();
    if (static_cast<std::int64_t>(recentCalls.size()) >= limitPerMinute) return false;
    recentCalls.push_back(now);
    ++calls;
    return true;
  }
};

}  // namespace

// startLocked, stopLocked and the connection methods take no mutex: they rely on running on the
// socket thread, which runSync and post arrange.
struct MeetMCPSocketServer::Impl {
  // pathBytes is made from the member and not from the parameter, which has been moved from by
  // then; path must therefore stay declared before it.
  Impl(QString path, std::shared_ptr<const MeetMCPPeerVerifier> verifier, Bounds bounds, Handler handler)
      : path(std::move(path)),
        pathBytes(this->path.toUtf8().toStdString()),
        verifier(std::move(verifier)),
        bounds(std::move(bounds)),
        handler(std::move(handler)),
        clock([] { return std::chrono::steady_clock::now(); }) {
    workers.setMaxThreadCount(toolWorkers);
    wakeFD = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Started in the body, after wakeFD is made, because run() at once uses members declared below
    // the thread, which an initialiser would start too early.
    thread = std::thread([this] { run(); });
    threadID = thread.get_id();
  }

  // The thread must have been joined before this runs: it polls wakeFD, and destroying a joinable
  // std::thread ends the process.
  ~Impl() {
    if (wakeFD >= 0) ::close(wakeFD);
  }

  const QString path;
  const std::string pathBytes;
  const std::shared_ptr<const MeetMCPPeerVerifier> verifier;
  const Bounds bounds;
  const Handler handler;
  Clock clock;  // touched on the socket thread only once it runs

  // Handing closures to the socket thread.
  int wakeFD = -1;
  // Guards the queue of posted closures and nothing else.
  std::mutex postMutex;
  std::deque<std::function<void()>> posted;
  std::thread thread;
  std::thread::id threadID;
  QThreadPool workers;

  // Socket-thread state.
  bool running = true;
  // At or above 0 exactly while serving; startLocked and stopLocked use it as their test for
  // having nothing to do.
  int listenFD = -1;
  int lockFD = -1;
  bool acceptPaused = false;
  SteadyTime resumeAcceptAt;
  // Identifies the socket file this server made, so that stopping does not remove one that has
  // since taken its path.
  std::optional<ino_t> boundInode;
  std::map<std::int64_t, std::shared_ptr<Connection>> connections;
  // Ids are not reused, whereas the system hands closed descriptor numbers out again, so an id
  // noted before poll cannot come to mean a newer connection.
  std::int64_t nextConnectionID = 1;

  void post(std::function<void()> closure) {
    {
      std::lock_guard lock(postMutex);
      posted.push_back(std::move(closure));
    }
    // Written after the closure is queued, so the woken loop finds it. If the counter is too full
    // to take the write, a wake is pending already and the failure does no harm.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFD, &one, sizeof(one));
  }

  // Runs `body` on the socket thread and waits for its result.
  template <typename Body>
  std::invoke_result_t<Body> runSync(Body body) {
    using Result = std::invoke_result_t<Body>;
    // Waiting here on the socket thread itself would never end, since that thread has to run the
    // closure.
    if (std::this_thread::get_id() == threadID) return body();
    std::promise<Result> promise;
    std::future<Result> future = promise.get_future();
    // Capturing by reference works because the caller stays blocked on the future until the result
    // is set. The body must not throw, as run() catches nothing.
    post([&] {
      if constexpr (std::is_void_v<Result>) {
        body();
        promise.set_value();
      } else {
        promise.set_value(body());
      }
    });
    return future.get();
  }

  void run() {
    // Thread names hold 15 bytes; the label's tail is the telling part.
    const std::string label = threadLabel;
    // The label has 21 characters, so the cut starts at 6 and leaves "meet.mcp.socket", exactly
    // 15.
    pthread_setname_np(pthread_self(), label.substr(label.size() - 15).c_str());
    std::vector<pollfd> fds;
    std::vector<std::int64_t> ids;
    while (running) {
      fds.clear();
      ids.clear();
      fds.push_back({wakeFD, POLLIN, 0});
      const bool watchListener = listenFD >= 0 && !acceptPaused;
      if (watchListener) fds.push_back({listenFD, POLLIN, 0});
      // The entries before this index are the wake descriptor and, if watched, the listener. From
      // here on, fds[firstConnection + i] belongs to ids[i].
      const std::size_t firstConnection = fds.size();
      for (const auto& [id, connection] : connections) {
        // Writability matters only while replies wait to be written.
        const short events = POLLIN | (connection->unwritten() > 0 ? POLLOUT : 0);
        fds.push_back({connection->fd, events, 0});
        ids.push_back(id);
      }
      int timeout = -1;
      if (acceptPaused) {
        // Rounded up, so that 0.4 ms left waits 1 ms; rounding down would give 0 and make poll
        // spin until the pause is over.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(resumeAcceptAt - std::chrono::steady_clock::now());
        // A negative timeout means no limit to poll, so a pause that has already run out must
        // become 0.
        timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
      }
      const int ready = ::poll(fds.data(), fds.size(), timeout);

      if (ready > 0) {
        if (watchListener && fds[1].revents != 0) acceptPending();
        for (std::size_t i = 0; i < ids.size(); ++i) {
          const short revents = fds[firstConnection + i].revents;
          if (revents == 0) continue;
          const auto found = connections.find(ids[i]);
          // Something handled earlier in this pass may have closed this connection and taken it
          // out of the map.
          if (found == connections.end()) continue;
          // Our own reference keeps the object alive when close() erases the map entry in the
          // middle of flush or readFrom.
          const std::shared_ptr<Connection> connection = found->second;
          if ((revents & POLLOUT) && !connection->closed) flush(*connection);
          // A hang-up also goes through recv, which still delivers bytes sent before it and then
          // reports the end. The closed test is repeated because flush may have closed the
          // connection.
          if ((revents & (POLLIN | POLLHUP | POLLERR)) && !connection->closed) readFrom(connection);
        }
      }
      if (acceptPaused && std::chrono::steady_clock::now() >= resumeAcceptAt) acceptPaused = false;

      std::uint64_t wakes = 0;
      // Emptied before the queue is taken: a closure posted in between leaves the counter raised
      // and costs at most one idle pass. The other way round, its wake could be swallowed while it
      // still waits in the queue.
      [[maybe_unused]] const auto drained = ::read(wakeFD, &wakes, sizeof(wakes));
      std::deque<std::function<void()>> batch;
      {
        std::lock_guard lock(postMutex);
        // Swapped out so the closures run without the mutex; one that calls post() would otherwise
        // block on it.
        batch.swap(posted);
      }
      for (auto& closure : batch) closure();
    }
  }

  bool startLocked() {
    // Starting a running server succeeds and changes nothing.
    if (listenFD >= 0) return true;
    if (pathBytes.size() > MeetMCPWire::maxSocketPathBytes) {
      log(QStringLiteral("MEET_MCP_LISTEN result=fail reason=path_too_long bytes=") + QString::number(pathBytes.size()),
          Level::error);
      return false;
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (!makeFolder(folder)) {
      log(QStringLiteral("MEET_MCP_LISTEN result=fail reason=mkdir"), Level::error);
      return false;
    }
    // makeFolder leaves the mode of an existing folder alone, so owner-only access is set here for
    // that case too.
    const QByteArray folderBytes = folder.toUtf8();
    ::chmod(folderBytes.constData(), 0700);

    // Held while serving: a second instance starting at the same moment
    // stops here instead of probing, unlinking and binding over ours.
    const QByteArray lockPath = folderBytes + '/' + lockFileName;
    // Close-on-exec matters because the lock belongs to the open file: a program started from here
    // would inherit it and keep it held. A symbolic link in the lock file's place makes the open
    // fail.
    const int lock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) {
      log(QStringLiteral("MEET_MCP_LISTEN result=fail reason=lock errno=") + QString::number(errno), Level::error);
      return false;
    }
    // The probe also finds a listener that does not hold this lock file. Closing the descriptor
    // releases the lock; the file itself stays for the next start.
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0 || someoneListens(pathBytes)) {
      ::close(lock);
      log(QStringLiteral("MEET_MCP_LISTEN result=fail reason=in_use"), Level::warn);
      return false;
    }

    ::unlink(pathBytes.c_str());  // a stale socket of an earlier run
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      // Saved first, since the close below may overwrite errno before it is logged.
      const int error = errno;
      ::close(lock);
      log(QStringLiteral("MEET_MCP_LISTEN result=fail reason=socket errno=") + QString::number(error), Level::error);
      return false;
    }
    const bool bound = MeetMCPWire::withSocketAddress(pathBytes, [&](const sockaddr* address, socklen_t length) {
                         return ::bind(fd, address, length) == 0;
                       }).value_or(false);
    // The mode is set between bind and listen, so no client can connect while the file still has
    // its default permissions.
    if (!bound || ::chmod(pathBytes.c_str(), 0600) != 0 || ::listen(fd, listenBacklog) != 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(pathBytes.c_str());
      ::close(lock);
      log(QStringLiteral("MEET_MCP_LISTEN result=fail reason=bind errno=") + QString::number(error), Level::error);
      return false;
    }
    // acceptPending loops until accept reports that nothing is left; on a blocking listener that
    // last call would stall the whole thread.
    setNonBlocking(fd);
    listenFD = fd;
    lockFD = lock;
    struct stat info {};
    if (::stat(pathBytes.c_str(), &info) == 0) boundInode = info.st_ino;
    acceptPaused = false;
    log(QStringLiteral("MEET_MCP_LISTEN on"), Level::info);
    return true;
  }

  void stopLocked(const QString& reason) {
    if (listenFD < 0) return;
    // close() erases from the map, which would invalidate an iterator walking it, so the
    // connections are copied out first.
    std::vector<std::shared_ptr<Connection>> open;
    for (const auto& [id, connection] : connections) open.push_back(connection);
    for (const auto& connection : open) close(*connection);
    connections.clear();
    ::close(listenFD);
    listenFD = -1;
    acceptPaused = false;
    if (boundInode) {
      // Only our own file: another instance may have replaced it meanwhile.
      struct stat info {};
      if (::stat(pathBytes.c_str(), &info) == 0 && info.st_ino == *boundInode) ::unlink(pathBytes.c_str());
      boundInode.reset();
    }
    // Given up after the socket file is gone, so an instance waiting for the lock cannot bind a
    // new file that this stop would then have to tell from its own.
    if (lockFD >= 0) {
      ::close(lockFD);
      lockFD = -1;
    }
    log(QStringLiteral("MEET_MCP_LISTEN off reason=") + reason, Level::info);
  }

  void acceptPending() {
    for (;;) {
      const int fd = ::accept4(listenFD, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if ((errno == EMFILE || errno == ENFILE) && !acceptPaused) {
          // The listener stays readable while descriptors are out; stop
          // watching it for a while instead of spinning.
          acceptPaused = true;
          resumeAcceptAt = std::chrono::steady_clock::now() + acceptPause;
          log(QStringLiteral("MEET_MCP_ACCEPT paused reason=no_fds"), Level::warn);
        }
        return;
      }
      // Writes pass MSG_NOSIGNAL, so a vanished peer gives an error, not SIGPIPE.
      const std::optional<std::string> refusal =
          verifier ? verifier->refusal(fd) : std::optional<std::string>("no_verifier");
      // Checked before a Connection exists, so a refused peer gets no reply and none of its bytes
      // are read. Without a verifier each peer is refused.
      if (refusal) {
        ::close(fd);
        log(QStringLiteral("MEET_MCP_REJECT reason=") + text(*refusal), Level::warn);
        continue;
      }
      const std::int64_t id = nextConnectionID++;
      connections.emplace(id, std::make_shared<Connection>(id, fd));
      log(QStringLiteral("MEET_MCP_ACCEPT conn=") + QString::number(id), Level::info);
    }
  }

  void readFrom(const std::shared_ptr<Connection>& connection) {
    char chunk[readChunkBytes];
    // One read for each pass lets a busy client share the thread with the others; poll reports the
    // descriptor again while bytes remain.
    const ssize_t count = ::recv(connection->fd, chunk, sizeof(chunk), 0);
    if (count < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) close(*connection);
      return;
    }
    if (count == 0) {
      close(*connection);
      return;
    }
    connection->buffer.append(chunk, static_cast<std::size_t>(count));
    // The length cap applies only while no newline is buffered, so a line
    // completed by this read may exceed it by up to one read.
    while (!connection->closed) {
      // After "A\nB\nC" has arrived, A and B are handled in order and C stays in the buffer until
      // its newline comes.
      const std::size_t newline = connection->buffer.find('\n');
      if (newline == std::string::npos) {
        if (connection->buffer.size() > MeetMCPWire::maxRequestBytes) close(*connection);
        break;
      }
      // Copied out before it is handled, because handling may close the connection and clear the
      // buffer.
      std::string line = connection->buffer.substr(0, newline);
      connection->buffer.erase(0, newline + 1);
      if (line.empty()) continue;
      handle(line, connection);
    }
  }

  // The order of the checks decides what is counted: lines that cannot be decoded and unknown ops
  // are answered before admitCall and use up no allowance, while a hello does.
  void handle(const std::string& line, const std::shared_ptr<Connection>& connection) {
    using MeetMCPWire::ErrorCode;
    const std::optional<MeetMCPWire::Request> request = MeetMCPWire::decodeRequest(line);
    if (!request) {
      // No id could be read from the line, so the reply carries 0.
      send(*connection, errorLine(0, ErrorCode::invalidArgument, "not a request"));
      return;
    }
    const std::optional<MeetMCPWire::Op> op = MeetMCPWire::opFromRawValue(request->op);
    if (!op) {
      send(*connection, errorLine(request->id, ErrorCode::invalidArgument, "unknown op"));
      return;
    }
    // The bounds are asked for again at each request, so a changed limit applies to connections
    // that are already open.
    if (!connection->admitCall(bounds().maxCallsPerMinute, clock())) {
      send(*connection, errorLine(request->id, ErrorCode::rateLimited, "too many requests; wait a minute"));
      return;
    }
    if (*op != MeetMCPWire::Op::hello) {
      if (!connection->greeted) {
        send(*connection, errorLine(request->id, ErrorCode::versionMismatch, "hello first"));
        // send has already tried to write the error; whatever the socket did not take at once is
        // dropped with the outbox.
        close(*connection);
        return;
      }
      startTool(connection, request->id, *op, request->args);
      return;
    }
    const std::optional<std::int64_t> helperVersion = request->args.wireVersion;
    // A hello without a version compares unequal as well and is refused; the log then shows -1.
    if (helperVersion != MeetMCPWire::version) {
      send(*connection, errorLine(request->id, ErrorCode::versionMismatch,
                                  "this Zoved speaks wire version " + std::to_string(MeetMCPWire::version),
                                  MeetMCPWire::version));
      log(QStringLiteral("MEET_MCP_REJECT reason=version helper=") + QString::number(helperVersion.value_or(-1)),
          Level::warn);
      close(*connection);
      return;
    }
    connection->greeted = true;
    const MeetMCPWire::Hello hello{MeetMCPWire::version, bounds().requestTimeoutMs};
    std::string result;
    // An exception leaving this thread would end the process, so a failed encoding is answered
    // with an empty object.
    try {
      result = MeetMCPWire::encode(MeetMCPWire::toJSON(hello));
    } catch (...) {
      result = "{}";
    }
    send(*connection, okLine(request->id, result));
  }

  // Calls of one connection may run side by side and finish in another order, so a client has to
  // match replies by id. The captured pointer keeps the Connection alive even if it is closed
  // meanwhile.
  void startTool(const std::shared_ptr<Connection>& connection, std::int64_t id, MeetMCPWire::Op op,
                 const MeetMCPWire::Args& args) {
    // The pool is drained before this object goes, so `this` outlives the task.
    workers.start([this, connection, id, op, args] {
      const auto begin = std::chrono::steady_clock::now();
      // Runs on a pool thread, possibly several at a time, so the handler must allow concurrent
      // calls. The measured time leaves out the wait for a free worker.
      MeetMCPAnswer answer = handler(op, args);
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
      // The outbox belongs to the socket thread, so the answer is handed over instead of being
      // sent from here.
      post([this, connection, id, op, answer = std::move(answer), ms] {
        reply(*connection, id, op, answer, ms.count());
      });
    });
  }

  // Logs the call even when the client has gone, in which case send does nothing. The log line
  // holds the size or the error code, not the content.
  void reply(Connection& connection, std::int64_t id, MeetMCPWire::Op op, const MeetMCPAnswer& answer,
             std::int64_t ms) {
    const QString head = QStringLiteral("MEET_MCP_CALL conn=") + QString::number(connection.id) +
                         QStringLiteral(" op=") + text(MeetMCPWire::rawValue(op)) + QStringLiteral(" ms=") +
                         QString::number(ms);
    if (answer) {
      log(head + QStringLiteral(" bytes=") + QString::number(answer->size()) + QStringLiteral(" status=ok"),
          Level::info);
      send(connection, okLine(id, *answer));
      return;
    }
    const MeetMCPError& error = answer.error();
    log(head + QStringLiteral(" status=") + text(MeetMCPWire::rawValue(error.code)),
        error.code == MeetMCPWire::ErrorCode::internalError ? Level::error : Level::info);
    send(connection, errorLine(id, error.code, error.message));
  }

  void send(Connection& connection, const std::string& bytes) {
    if (connection.closed) return;
    // A client that sends requests without reading replies is cut off here, before its waiting
    // bytes can grow without limit.
    if (connection.unwritten() > maxOutboxBytes) {
      log(QStringLiteral("MEET_MCP_CLOSE conn=") + QString::number(connection.id) +
              QStringLiteral(" reason=not_reading"),
          Level::warn);
      close(connection);
      return;
    }
    connection.outbox += bytes;
    flush(connection);
  }

  // Writes as much as the socket takes now and leaves the rest to the next POLLOUT. It may close
  // the connection, so callers have to test closed afterwards.
  void flush(Connection& connection) {
    while (!connection.closed && connection.unwritten() > 0) {
      const ssize_t written = ::send(connection.fd, connection.outbox.data() + connection.outboxSent,
                                     connection.unwritten(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (written > 0) {
        connection.outboxSent += static_cast<std::size_t>(written);
        continue;
      }
      if (written < 0 && errno == EINTR) continue;
      // The loop watches for writability while bytes remain.
      if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      close(connection);
      return;
    }
    if (connection.unwritten() == 0) {
      connection.outbox.clear();
      connection.outboxSent = 0;
    } else if (connection.outboxSent > connection.outbox.size() / 2) {
      // The written front is cut off only once it is more than half: with 100 bytes, 40 sent are
      // left in place, while 60 sent are erased and 40 bytes move forward. This keeps small writes
      // from shifting a large reply each time.
      connection.outbox.erase(0, connection.outboxSent);
      connection.outboxSent = 0;
    }
  }

  // Repeated calls do nothing. Unsent replies and half-received lines are discarded, and a tool
  // call still running finishes with its reply dropped by send.
  void close(Connection& connection) {
    if (connection.closed) return;
    connection.closed = true;
    connection.outbox.clear();
    connection.outbox.shrink_to_fit();
    connection.outboxSent = 0;
    connection.buffer.clear();
    ::close(connection.fd);
    connection.fd = -1;
    const auto found = connections.find(connection.id);
    if (found != connections.end() && found->second.get() == &connection) {
      log(QStringLiteral("MEET_MCP_CLOSE conn=") + QString::number(connection.id) + QStringLiteral(" calls=") +
              QString::number(connection.calls),
          Level::info);
      connections.erase(found);  // callers hold their own reference
    }
  }
};

MeetMCPSocketServer::MeetMCPSocketServer(QString socketPath, std::shared_ptr<const MeetMCPPeerVerifier> verifier,
                                         Bounds bounds, Handler handler)
    : d(std::make_shared<Impl>(std::move(socketPath), std::move(verifier), std::move(bounds), std::move(handler))) {}

// Closing the connections first keeps new tool calls from starting while the pool drains. The loop
// has to run until the workers are done, because they post their answers to it; only then is it
// told to end and joined.
MeetMCPSocketServer::~MeetMCPSocketServer() {
  d->runSync([this] { d->stopLocked(QStringLiteral("quit")); });
  // Running tool calls finish; their replies meet closed connections.
  d->workers.clear();
  d->workers.waitForDone();
  d->runSync([this] { d->running = false; });
  d->thread.join();
}

bool MeetMCPSocketServer::start() {
  return d->runSync([this] { return d->startLocked(); });
}

// Returns after the listener and the connections are closed, so the reference to the caller's
// reason stays valid throughout.
void MeetMCPSocketServer::stop(const QString& reason) {
  d->runSync([this, &reason] { d->stopLocked(reason); });
}

QString MeetMCPSocketServer::socketPath() const { return d->path; }

// Swapped on the socket thread, where handle reads it. It drives the rate limit only; the accept
// pause and the call times use the steady clock directly.
void MeetMCPSocketServer::setClockForTesting(Clock clock) {
  d->runSync([this, &clock] { d->clock = std::move(clock); });
}

// The result must be JSON without a raw newline, since a newline ends the reply. Id 7 with {}
// gives {"id":7,"ok":true,"result":{}} and a newline.
std::string MeetMCPSocketServer::okLine(std::int64_t id, std::string_view result) {
  // Concatenated, not encoded: the keys keep the order id, ok, result and
  // the result's bytes pass unchanged.
  std::string line;
  // The fixed text takes 28 bytes and a 64-bit id at most 20 with its sign, so the line is built
  // without growing again.
  line.reserve(result.size() + 48);
  line += "{\"id\":";
  line += std::to_string(id);
  line += ",\"ok\":true,\"result\":";
  line += result;
  line += "}\n";
  return line;
}

std::string MeetMCPSocketServer::errorLine(std::int64_t id, MeetMCPWire::ErrorCode code, std::string_view message,
                                           std::optional<std::int64_t> appWireVersion) {
  try {
    nlohmann::json envelope = nlohmann::json::object();
    envelope["id"] = id;
    envelope["ok"] = false;
    envelope["error"] = MeetMCPWire::toJSON(MeetMCPWire::ErrorBody{code, std::string(message), appWireVersion});
    return MeetMCPWire::encode(envelope) + "\n";
  } catch (...) {
    // If building or encoding the envelope throws, the client still gets a line with its id and
    // does not wait for a reply that never comes.
    return "{\"id\":" + std::to_string(id) + ",\"ok\":false}\n";
  }
}
