/*
 * Checks which processes the meetings socket lets in. A verifier is built for one helper file and
 * given an accepted connection; refusal() then returns a reason, or nothing when the peer is
 * admitted. The early tests take connections from a socket pair or a bare listener, with this
 * program, a forked child or a started peer program at the other end. The last one places the
 * verifier inside the real socket server and watches both outcomes from the client's side. What
 * counts is the state of the peer when refusal() runs, so a peer has to be kept alive until it has
 * been judged.
 */
#include "meetings/mcp/meet_mcp_helper_verifier.h"

#include "meetings/mcp/meet_mcp_socket_server.h"
#include "tests/meetings/mcp/mcp_socket_client.h"
#include "tests/support/test_environment.h"
#include "zoved_test_paths.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const QString kPeerProgram = QStringLiteral(ZOVED_TEST_MCP_PEER_PATH);

// Compares whole messages, so a record that merely contains the text does not count.
bool logged(const LogCapture& log, const QString& message) {
  for (const auto& record : log.records())
    if (record.message == message) return true;
  return false;
}

// A bare listening socket: the verifier judges what it accepts.
class Listener {
 public:
  Listener() : path_((TestEnvironment::homeDir() + QStringLiteral("/peer.sock")).toStdString()) {
    // Once listen() has been called the kernel queues connections, so a client in this same thread
    // can connect before accept() is called.
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    MeetMCPWire::withSocketAddress(path_, [&](const sockaddr* a, socklen_t l) { return ::bind(fd_, a, l); });
    ::listen(fd_, 4);
  }
  ~Listener() { ::close(fd_); }
  const std::string& path() const { return path_; }
  // The next connection's descriptor, or -1 when none comes in time.
  int accept() {
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, 10000) <= 0) return -1;
    // Close-on-exec keeps the accepted descriptor out of peer programs started later.
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  std::string path_;
  int fd_ = -1;
};

TEST(MeetMCPHelperVerifierTest, TheHelperLiesBesideTheRunningProgram) {
  EXPECT_EQ(MeetMCPHelperVerifier::installedHelperPath(),
            QCoreApplication::applicationDirPath() + QStringLiteral("/zoved-mcp"));
}

TEST(MeetMCPHelperVerifierTest, WithoutAHelperFileEveryPeerOfOurUserIsRefused) {
  // The capture has to exist before the verifier does, because the constructor is what logs the
  // missing file.
  LogCapture log;
  const MeetMCPHelperVerifier verifier(TestEnvironment::homeDir() + QStringLiteral("/zoved-mcp"));
  ASSERT_TRUE(logged(log, QStringLiteral("MEET_MCP_VERIFY setup=fail reason=no_self_signature")));
  EXPECT_EQ(log.records().back().level, Log::Level::Default);  // warn

  int pair[2];
  // Both ends belong to this process, so the user check passes and the missing helper file is the
  // reason left to give.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  EXPECT_EQ(verifier.refusal(pair[0]), "no_self_signature");
  ::close(pair[0]);
  ::close(pair[1]);
  // Not a connected socket: no peer credentials.
  EXPECT_EQ(verifier.refusal(-1), "uid");
}

// Admitted is the process whose executable is the helper file itself; the
// test program, or a byte-for-byte copy of the helper elsewhere, is not.
TEST(MeetMCPHelperVerifierTest, OnlyAProcessRunningTheHelperFileIsAdmitted) {
  LogCapture log;
  const MeetMCPHelperVerifier verifier(kPeerProgram);
  // A helper file that can be read leaves no setup message in the log.
  EXPECT_FALSE(log.contains(QStringLiteral("MEET_MCP_VERIFY")));
  // The copy has the same bytes but is another file, so admitting it would mean that content, not
  // the file itself, was being compared.
  const QString copy = TestEnvironment::homeDir() + QStringLiteral("/peer-copy");
  ASSERT_TRUE(QFile::copy(kPeerProgram, copy));
  ASSERT_TRUE(QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner));

  Listener listener;
  {
    McpSocketClient self(listener.path());
    const int accepted = listener.accept();
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(verifier.refusal(accepted), "signature");
    ::close(accepted);
  }
  struct Case {
    QString program;
    std::optional<std::string> refusal;
  };
  // Both programs behave alike: they connect to the path they are given and stay until the
  // connection ends. The file they were started from is the single difference.
  for (const Case& c : {Case{kPeerProgram, std::nullopt}, Case{copy, "signature"}}) {
    QProcess peer;
    peer.start(c.program, {QString::fromStdString(listener.path())});
    ASSERT_TRUE(peer.waitForStarted()) << c.program.toStdString();
    const int accepted = listener.accept();
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(verifier.refusal(accepted), c.refusal) << c.program.toStdString();
    ::close(accepted);  // the peer sees the end and exits
    EXPECT_TRUE(peer.waitForFinished());
  }
}

// A peer that has exited is refused: while it is a zombie its executable
// can't be read; once reaped it can't be pinned at all.
TEST(MeetMCPHelperVerifierTest, APeerThatHasExitedIsRefused) {
  // The test's own executable is taken as the helper file, so a forked child runs the right file
  // and can be refused only because it has exited.
  const MeetMCPHelperVerifier verifier(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
  Listener listener;
  const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child makes the connection itself, since the kernel records the credentials of the
    // process that calls connect.
    const bool connected = MeetMCPWire::withSocketAddress(listener.path(), [&](const sockaddr* a, socklen_t l) {
                             return ::connect(client, a, l) == 0;
                           }).value_or(false);
    ::_exit(connected ? 0 : 1);
  }
  ::close(client);
  const int accepted = listener.accept();
  ASSERT_GE(accepted, 0);
  siginfo_t info{};
  // WNOWAIT reports the exit but leaves the child a zombie, which is the first of the two states.
  // The waitpid below reaps it and brings about the second.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(verifier.refusal(accepted), "guest");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(verifier.refusal(accepted), "token");
  ::close(accepted);
}

TEST(MeetMCPHelperVerifierTest, TheServerServesTheHelperAndRefusesOtherProgramsOfTheUser) {
  LogCapture log;
  MeetConfigSnapshot::MCP mcp;
  mcp.maxCallsPerMinute = 10;
  mcp.requestTimeoutMs = 30000;
  const QString path = TestEnvironment::homeDir() + QStringLiteral("/data/mcp/zoved.sock");
  MeetMCPSocketServer server(
      path, std::make_shared<MeetMCPHelperVerifier>(kPeerProgram), [mcp] { return mcp; },
      [](MeetMCPWire::Op, const MeetMCPWire::Args&) -> MeetMCPAnswer { return std::string("{}"); });
  ASSERT_TRUE(server.start());

  // This client lives in the test program, which is not the helper file. It sends a proper hello,
  // yet the connection closes without a line in reply.
  McpSocketClient stranger(path.toStdString());
  stranger.sendLine(R"({"id":1,"op":"hello","args":{"wire_version":2}})");
  EXPECT_TRUE(stranger.closedByServer());
  EXPECT_EQ(stranger.readLine(0ms), std::nullopt);
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return logged(log, QStringLiteral("MEET_MCP_REJECT reason=signature")); }));

  QProcess helper;
  // With a second argument the peer program sends that line and prints what comes back, so its
  // output shows the server's reply.
  helper.start(kPeerProgram, {path, QStringLiteral(R"({"id":1,"op":"hello","args":{"wire_version":2}})")});
  ASSERT_TRUE(helper.waitForStarted());
  QByteArray output;
  while (!output.contains('\n') && helper.waitForReadyRead(10000)) output += helper.readAllStandardOutput();
  EXPECT_EQ(output, R"({"id":1,"ok":true,"result":{"request_timeout_ms":30000,"wire_version":2}})"
                    "\n");
  // The admitted helper is connection 1, so the refused stranger did not use up a number.
  EXPECT_TRUE(logged(log, QStringLiteral("MEET_MCP_ACCEPT conn=1")));
  server.stop(QStringLiteral("user_off"));
  EXPECT_TRUE(helper.waitForFinished());
}

}  // namespace
