/*
 * Identifies a socket's peer and its executable without being fooled by a reused pid. The expected
 * order is credentials, Pinned::open on the pid, executable, then isAlive: only that last check
 * shows that the /proc entry read in between belonged to the pinned process.
 */
#include "platform/process/peer_process.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace PeerProcess {

std::optional<Credentials> credentials(int socketFD) {
  ucred cred{};
  socklen_t length = sizeof(cred);
  if (::getsockopt(socketFD, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof(cred)) {
    return std::nullopt;
  }
  // A socket without a connected peer reports pid 0.
  if (cred.pid <= 0) return std::nullopt;
  return Credentials{cred.pid, cred.uid, cred.gid};
}

namespace {

// stat follows links, so two paths to one file compare equal.
std::optional<FileIdentity> identityOf(const char* path) {
  struct stat info {};
  if (::stat(path, &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

}  // namespace

std::optional<FileIdentity> fileIdentity(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  return identityOf(QFile::encodeName(path).constData());
}

std::optional<Pinned> Pinned::open(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  // Debian 12's glibc has no wrapper for these two calls.
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) return std::nullopt;
  return Pinned(pid, static_cast<int>(fd));
}

// The source gives up its descriptor by taking -1, which the destructor skips; otherwise both
// objects would close the same number.
Pinned::Pinned(Pinned&& other) noexcept : m_pid(other.m_pid), m_fd(other.m_fd) { other.m_fd = -1; }

Pinned& Pinned::operator=(Pinned&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed before it is overwritten, or it would leak.
    if (m_fd >= 0) ::close(m_fd);
    m_pid = other.m_pid;
    m_fd = other.m_fd;
    other.m_fd = -1;
  }
  return *this;
}

Pinned::~Pinned() {
  if (m_fd >= 0) ::close(m_fd);
}

std::optional<FileIdentity> Pinned::executable() const {
  const std::string path = "/proc/" + std::to_string(m_pid) + "/exe";
  return identityOf(path.c_str());
}

// A zombie still counts as alive here, since its pid stays taken until it is reaped.
bool Pinned::isAlive() const {
  // Signal 0 checks without sending; a reaped process gives ESRCH.
  return ::syscall(SYS_pidfd_send_signal, m_fd, 0, nullptr, 0) == 0;
}

}  // namespace PeerProcess
