#include "platform/process/relaunch.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Waits for `pid` to exit: through a pidfd when there is one (an exited but
// unreaped process counts as gone), else by probing it every 0.1 s.
// Async-signal-safe only: it runs between fork and exec.
void waitForExit(pid_t pid, int pidfd) {
  if (pidfd >= 0) {
    pollfd entry{pidfd, POLLIN, 0};
    for (;;) {
      const int ready = poll(&entry, 1, 100);
      if (ready > 0) return;
      if (ready < 0 && errno != EINTR) break;  // fall back to probing
    }
  }
  const timespec tenth{0, 100'000'000};
  while (kill(pid, 0) == 0 || errno == EPERM) nanosleep(&tenth, nullptr);
}

}  // namespace

namespace Relaunch {

QString currentExecutable() {
  QString path = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
  // An executable replaced on disk while running reads with this suffix.
  static const QString deleted = QStringLiteral(" (deleted)");
  if (path.endsWith(deleted) && !QFileInfo::exists(path)) path.chop(deleted.size());
  return path;
}

std::expected<void, QString> startAfterExit(pid_t pid, const QString& program, const QStringList& arguments) {
  const QFileInfo info(program);
  if (program.isEmpty() || !info.isAbsolute()) return std::unexpected(QStringLiteral("The program path is not absolute."));
  if (!info.exists()) return std::unexpected(QStringLiteral("The program does not exist."));
  if (!info.isFile() || !info.isExecutable()) return std::unexpected(QStringLiteral("The program is not an executable file."));

  // Everything the waiter needs is made before fork: after it only
  // async-signal-safe calls may run.
  std::vector<QByteArray> storage;
  storage.push_back(QFile::encodeName(program));
  for (const QString& argument : arguments) storage.push_back(argument.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& bytes : storage) argv.push_back(bytes.data());
  argv.push_back(nullptr);
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  sigset_t empty;
  sigemptyset(&empty);
  const long openMax = sysconf(_SC_OPEN_MAX);

  const pid_t intermediate = fork();
  if (intermediate < 0) {
    const int error = errno;
    if (pidfd >= 0) close(pidfd);
    return std::unexpected(QStringLiteral("Could not start the relaunch process: %1").arg(QString::fromLocal8Bit(std::strerror(error))));
  }
  if (intermediate == 0) {
    // The intermediate child exits at once, so the waiter is adopted by init
    // (or the session's subreaper) and reaped there.
    setsid();
    const pid_t waiter = fork();
    if (waiter != 0) _exit(waiter < 0 ? 1 : 0);
    sigprocmask(SIG_SETMASK, &empty, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
    }
    waitForExit(pid, pidfd);
    // None of this process's descriptors belong to the new one.
    if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
      for (long fd = 3; fd < openMax; ++fd) close(static_cast<int>(fd));
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pidfd >= 0) close(pidfd);
  int status = 0;
  while (waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected(QStringLiteral("Could not start the relaunch process."));
  }
  return {};
}

}  // namespace Relaunch
