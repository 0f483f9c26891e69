#pragma once

#include <QString>

#include <optional>
#include <sys/types.h>

// The process at the other end of a connected Unix-domain socket, as far as
// Linux tells: its credentials, and its executable checked against a pinned
// process so that a pid recycled meanwhile cannot pass as the peer.
namespace PeerProcess {

struct Credentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The identity of a file: same device and inode means the same file,
// whatever path reached it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What the peer's kernel-kept credentials say (taken at connect time); none
// when the socket has no peer or is not a Unix-domain socket.
std::optional<Credentials> credentials(int socketFD);

// The file `path` names (symbolic links followed); none when it can't be read.
std::optional<FileIdentity> fileIdentity(const QString& path);

// A process held by a pidfd: the descriptor keeps naming this process even
// after it exits and its pid is reused.
class Pinned {
 public:
  // None when the process is gone (reaped) or pidfds are unavailable.
  static std::optional<Pinned> open(pid_t pid);

  Pinned(Pinned&& other) noexcept;
  Pinned& operator=(Pinned&& other) noexcept;
  Pinned(const Pinned&) = delete;
  Pinned& operator=(const Pinned&) = delete;
  ~Pinned();

  pid_t pid() const { return m_pid; }
  // The identity of /proc/<pid>/exe; none when it can't be read (an exited
  // process, a kernel thread, another user's process). Read through the pid,
  // so trust it only when isAlive() still holds afterwards.
  std::optional<FileIdentity> executable() const;
  // True until the pinned process has been reaped: until then its pid can't
  // name another process, so what was read through the pid was its own.
  bool isAlive() const;

 private:
  Pinned(pid_t pid, int fd) : m_pid(pid), m_fd(fd) {}
  pid_t m_pid = 0;
  int m_fd = -1;
};

}  // namespace PeerProcess
