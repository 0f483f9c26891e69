/*
 * Checks how a process at the other end of a socket is identified: by its pid, uid and gid, by a
 * pin on the process, and by the identity of its executable file. The test process serves as its
 * own peer, and a forked child is taken through running, zombie and reaped to show what a pin
 * still gives at each stage.
 */
#include "platform/process/peer_process.h"

#include <gtest/gtest.h>

#include <QFile>

#include <csignal>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Both descriptors start at -1, so if socketpair fails the destructor closes nothing.
struct SocketPair {
  int fds[2] = {-1, -1};
  SocketPair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds); }
  ~SocketPair() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
};

TEST(PeerProcessTest, CredentialsNameTheConnectedProcess) {
  SocketPair pair;
  // This process created both ends, so the peer's credentials are its own.
  const auto credentials = PeerProcess::credentials(pair.fds[0]);
  ASSERT_TRUE(credentials);
  EXPECT_EQ(credentials->pid, ::getpid());
  EXPECT_EQ(credentials->uid, ::getuid());
  EXPECT_EQ(credentials->gid, ::getgid());

  const int unconnected = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_FALSE(PeerProcess::credentials(unconnected));
  ::close(unconnected);
  EXPECT_FALSE(PeerProcess::credentials(-1));
}

TEST(PeerProcessTest, PinnedExecutableIsTheProgramFileWhateverPathReachedIt) {
  auto self = PeerProcess::Pinned::open(::getpid());
  ASSERT_TRUE(self);
  EXPECT_TRUE(self->isAlive());
  const auto executable = self->executable();
  ASSERT_TRUE(executable);
  // The path the link names and the link itself must give one identity, so the comparison is by
  // file and not by path text.
  EXPECT_EQ(executable, PeerProcess::fileIdentity(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))));
  EXPECT_EQ(executable, PeerProcess::fileIdentity(QStringLiteral("/proc/self/exe")));
  EXPECT_NE(executable, PeerProcess::fileIdentity(QStringLiteral("/bin/sh")));
  EXPECT_FALSE(PeerProcess::fileIdentity(QStringLiteral("/no/such/file")));
  EXPECT_FALSE(PeerProcess::fileIdentity(QString()));
}

// An exited process keeps its pin until it is reaped; its executable can't
// be read from the moment it exits; once reaped the pin no longer names a
// live pid and a new pin can't be taken.
TEST(PeerProcessTest, AnExitedProcessLosesItsExecutableThenItsPin) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must never return into the test runner, or it would go on running tests as a second
  // process. It sleeps until it is killed.
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  auto pinned = PeerProcess::Pinned::open(child);
  ASSERT_TRUE(pinned);
  EXPECT_TRUE(pinned->executable());

  ::kill(child, SIGKILL);
  siginfo_t info{};
  // WNOWAIT waits for the exit but leaves the child unreaped, which keeps its pid taken. Without
  // it the zombie checks would run on a pid already gone, and the waitpid below would fail.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);  // a zombie now
  EXPECT_FALSE(pinned->executable());
  EXPECT_TRUE(PeerProcess::Pinned::open(child));

  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(pinned->isAlive());
  EXPECT_FALSE(PeerProcess::Pinned::open(child));
  EXPECT_FALSE(PeerProcess::Pinned::open(0));
}

}  // namespace
