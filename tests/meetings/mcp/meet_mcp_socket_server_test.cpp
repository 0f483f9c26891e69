/*
 * Runs a MeetMCPSocketServer on a Unix socket under the test home folder and talks to it through
 * McpSocketClient, checking exact reply text, log lines and the files on disk. The fixture
 * supplies what the server asks for through callbacks: the verdict on a peer, the limits, the tool
 * answers and the time. Tests change limits and time while the server runs, so those sit behind a
 * mutex and an atomic, while a replacement tool is set before the start. A connection passes the
 * peer check, then hello, then tool requests, and the tests follow it on to stopping, restarting
 * and failed starts.
 */
#include "meetings/mcp/meet_mcp_socket_server.h"

#include "tests/meetings/mcp/mcp_socket_client.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <atomic>
#include <algorithm>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using MeetMCPWire::ErrorCode;
using MeetMCPWire::Op;

// Its id is 1, so replies to it carry id 1 and tests number their own requests from 2 where both
// appear.
constexpr std::string_view kHello = R"({"id":1,"op":"hello","args":{"wire_version":2}})";

class AdmitAll : public MeetMCPPeerVerifier {
 public:
  // An empty optional admits the peer; a string refuses it.
  std::optional<std::string> refusal(int) const override { return std::nullopt; }
};

class RefuseAll : public MeetMCPPeerVerifier {
 public:
  // The returned word ends up in the log as "MEET_MCP_REJECT reason=uid".
  std::optional<std::string> refusal(int) const override { return "uid"; }
};

// Pastes op and args in unescaped, so args must already be JSON text. No newline is added: callers
// that join requests for send() put it in themselves.
std::string request(std::int64_t id, std::string_view op, std::string_view args = "{}") {
  return R"({"id":)" + std::to_string(id) + R"(,"op":")" + std::string(op) + R"(","args":)" + std::string(args) + "}";
}

// Compares the whole message, so "conn=1" is not satisfied by a line for "conn=10". It looks once,
// which suits lines that must already be there when the client has its reply.
bool socketLogged(const LogCapture& log, const QString& message) {
  for (const auto& record : log.records())
    if (record.message == message) return true;
  return false;
}

// For lines the server may write only after the client has seen the effect, such as the close of a
// connection.
bool eventuallyLogged(const LogCapture& log, const QString& message) {
  return TestEnvironment::waitUntil([&] { return socketLogged(log, message); }, 10s);
}

// The inode tells whether the file at the path is still the same one, which a mere existence check
// could not. Empty when stat fails, for example because nothing is there.
std::optional<ino_t> inodeOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info.st_ino;
}

// A socket bound at `path` by someone else, listening or (when closed) stale.
struct ForeignSocket {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The member initializer has already created fd when this body runs, so bind has a descriptor to
  // work on.
  explicit ForeignSocket(const std::string& path, bool listening = true) {
    QDir().mkpath(QString::fromStdString(path.substr(0, path.rfind('/'))));
    MeetMCPWire::withSocketAddress(path, [&](const sockaddr* a, socklen_t l) { return ::bind(fd, a, l); });
    // Without listen the file exists but a connect to it is refused, just as with the file of a
    // program that has ended.
    if (listening) ::listen(fd, 4);
  }
  // Closing the descriptor does not remove the bound file; that leftover is what the stale socket
  // test relies on.
  ~ForeignSocket() { ::close(fd); }
};

class MeetMCPSocketServerTest : public ::testing::Test {
 protected:
  // 100 calls a minute is well above what a test sends, so the rate limit shows only where a test
  // lowers it.
  void SetUp() override {
    mcp.maxCallsPerMinute = 100;
    mcp.requestTimeoutMs = 25000;
  }

  // Builds a server on the current value of path without starting it, so tests can check a failing
  // start() or change path first. The path is handed over as a converted copy: a later change of
  // path needs a new server.
  std::unique_ptr<MeetMCPSocketServer> makeServer(std::shared_ptr<const MeetMCPPeerVerifier> verifier =
                                                      std::make_shared<AdmitAll>()) {
    auto made = std::make_unique<MeetMCPSocketServer>(
        QString::fromStdString(path), std::move(verifier),
        [this] {
          // The server may ask from a thread of its own while a test is in setLimits, so the copy
          // is made under the lock.
          std::lock_guard lock(mcpMutex);
          return mcp;
        },
        [this](Op op, const MeetMCPWire::Args& args) { return tool(op, args); });
    // Time stands still until a test moves clockOffsetMs, so the rate window never depends on how
    // long a test really takes.
    made->setClockForTesting([this] { return clockBase + std::chrono::milliseconds(clockOffsetMs.load()); });
    return made;
  }

  void startServer(std::shared_ptr<const MeetMCPPeerVerifier> verifier = std::make_shared<AdmitAll>()) {
    server = makeServer(std::move(verifier));
    ASSERT_TRUE(server->start());
  }

  // Also works on a running server, since the limits are fetched through the callback. Leaving out
  // timeoutMs sets it back to 25000 and does not keep the earlier value.
  void setLimits(std::int64_t callsPerMinute, std::int64_t timeoutMs = 25000) {
    std::lock_guard lock(mcpMutex);
    mcp.maxCallsPerMinute = callsPerMinute;
    mcp.requestTimeoutMs = timeoutMs;
  }

  // Returns once the hello reply has been read, so the connection is accepted and one call is
  // already used up. Uses EXPECT because the ASSERT macros need a function returning void.
  std::unique_ptr<McpSocketClient> greetedClient() {
    auto client = std::make_unique<McpSocketClient>(path);
    EXPECT_TRUE(client->connected());
    client->sendLine(kHello);
    const auto reply = client->readLine();
    EXPECT_TRUE(reply && reply->find(R"("ok":true)") != std::string::npos) << reply.value_or("(none)");
    return client;
  }

  std::string folder() const { return path.substr(0, path.rfind('/')); }

  // Defaults: list answers a fixed result, search is refused, get fails.
  std::function<MeetMCPAnswer(Op, const MeetMCPWire::Args&)> tool = [](Op op, const MeetMCPWire::Args&) -> MeetMCPAnswer {
    // One answer of each kind: a result, a named error and an internal error. The result has
    // unsorted keys and a blank inside the array, so parsing and rewriting it on the way would
    // show in the reply.
    switch (op) {
      case Op::listMeetings:
        return std::string(R"({"z":1,"a":[ ]})");
      case Op::searchMeetings:
        return std::unexpected(MeetMCPError{ErrorCode::notFound, "no such meeting"});
      default:
        return std::unexpected(MeetMCPError::internal());
    }
  };

  LogCapture log;
  std::string path = (TestEnvironment::homeDir() + QStringLiteral("/data/mcp/zoved.sock")).toStdString();
  std::mutex mcpMutex;
  MeetConfigSnapshot::MCP mcp;
  const std::chrono::steady_clock::time_point clockBase = std::chrono::steady_clock::now();
  std::atomic<std::int64_t> clockOffsetMs{0};
  // Declared last and so destroyed first: its callbacks use the tool, the mutex, the limits and
  // the clock above, which must outlive it.
  std::unique_ptr<MeetMCPSocketServer> server;
};

TEST(MeetMCPReplyLinesTest, AreOneLineOfJsonInTheWireOrder) {
  struct Case {
    std::string line;
    std::string expected;
  };
  // Keys come in alphabetical order, in the error object too. app_wire_version appears only when a
  // fourth argument is given, and ids may be negative or zero.
  const std::vector<Case> cases = {
      {MeetMCPSocketServer::okLine(7, "{}"), "{\"id\":7,\"ok\":true,\"result\":{}}\n"},
      // Result bytes pass as they are, not re-sorted or re-spaced.
      {MeetMCPSocketServer::okLine(-3, R"({"z":1, "a":"/"})"), "{\"id\":-3,\"ok\":true,\"result\":{\"z\":1, \"a\":\"/\"}}\n"},
      {MeetMCPSocketServer::errorLine(4, ErrorCode::rateLimited, "too many requests; wait a minute"),
       R"({"error":{"code":"rate_limited","message":"too many requests; wait a minute"},"id":4,"ok":false})"
       "\n"},
      {MeetMCPSocketServer::errorLine(9, ErrorCode::versionMismatch, "this Zoved speaks wire version 2", 2),
       R"({"error":{"app_wire_version":2,"code":"version_mismatch","message":"this Zoved speaks wire version 2"},"id":9,"ok":false})"
       "\n"},
      {MeetMCPSocketServer::errorLine(0, ErrorCode::internalError, "a/b \"q\""),
       R"({"error":{"code":"internal","message":"a/b \"q\""},"id":0,"ok":false})"
       "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.line, c.expected);
}

// The timeout is read afresh for each hello: 42000 first, then 9000 on the same connection after
// setLimits. The additional helper_version argument does no harm.
TEST_F(MeetMCPSocketServerTest, HelloIsAnsweredWithTheConfiguredTimeoutAndMayBeRepeated) {
  setLimits(100, 42000);
  startServer();
  McpSocketClient client(path);
  client.sendLine(kHello);
  EXPECT_EQ(client.readLine(), R"({"id":1,"ok":true,"result":{"request_timeout_ms":42000,"wire_version":2}})");
  setLimits(100, 9000);
  client.sendLine(request(2, "hello", R"({"wire_version":2,"helper_version":"1.0"})"));
  EXPECT_EQ(client.readLine(), R"({"id":2,"ok":true,"result":{"request_timeout_ms":9000,"wire_version":2}})");
  EXPECT_TRUE(socketLogged(log, QStringLiteral("MEET_MCP_ACCEPT conn=1")));
  EXPECT_FALSE(log.contains(QStringLiteral("MEET_MCP_REJECT")));
}

TEST_F(MeetMCPSocketServerTest, AHelloOfAnotherWireVersionIsAnsweredThenClosed) {
  struct Case {
    std::string args;
    QString logLine;
  };
  // A hello without wire_version is logged as helper=-1; older and newer versions are refused
  // alike.
  const std::vector<Case> cases = {
      {"{}", QStringLiteral("MEET_MCP_REJECT reason=version helper=-1")},
      {R"({"wire_version":1})", QStringLiteral("MEET_MCP_REJECT reason=version helper=1")},
      {R"({"wire_version":3})", QStringLiteral("MEET_MCP_REJECT reason=version helper=3")},
  };
  startServer();
  for (const auto& c : cases) {
    McpSocketClient client(path);
    // Both lines go out in one call, so a valid hello follows directly behind the refused one.
    client.sendLine(request(5, "hello", c.args) + "\n" + request(6, "hello", R"({"wire_version":2})"));
    EXPECT_EQ(client.readLine(), R"({"error":{"app_wire_version":2,"code":"version_mismatch",)"
                                 R"("message":"this Zoved speaks wire version 2"},"id":5,"ok":false})")
        << c.args;
    // The good hello behind it is never answered.
    EXPECT_TRUE(client.closedByServer());
    // A wait of zero is enough here, as the connection has already been closed and nothing more
    // can arrive.
    EXPECT_EQ(client.readLine(0ms), std::nullopt);
    EXPECT_TRUE(socketLogged(log, c.logLine)) << c.args;
  }
}

TEST_F(MeetMCPSocketServerTest, AToolRequestBeforeHelloIsRefusedAndCloses) {
  startServer();
  McpSocketClient client(path);
  client.sendLine(request(3, "list_meetings"));
  EXPECT_EQ(client.readLine(), R"({"error":{"code":"version_mismatch","message":"hello first"},"id":3,"ok":false})");
  EXPECT_TRUE(client.closedByServer());
  // The refused request still counts, hence calls=1. The close line may come after the client
  // notices the close, so this one is waited for.
  EXPECT_TRUE(eventuallyLogged(log, QStringLiteral("MEET_MCP_CLOSE conn=1 calls=1")));
}

// Junk, unknown operations and empty lines are answered (or skipped) without
// counting against the limit, and the connection stays usable.
TEST_F(MeetMCPSocketServerTest, BadLinesAreAnsweredUncountedOnAConnectionThatStaysOpen) {
  // With a single call allowed, one bad line that counted would turn the hello further down into a
  // rate_limited reply.
  setLimits(1);
  startServer();
  McpSocketClient client(path);
  const std::string notARequest = R"({"error":{"code":"invalid_argument","message":"not a request"},"id":0,"ok":false})";
  // In turn: no JSON, args missing, id missing, id as a string, and an array. The reply id is 0
  // for all of them, even where the line held a readable id 4.
  for (const std::string line : {"this is not json", R"({"id":4,"op":"hello"})", R"({"op":"hello","args":{}})",
                                 R"({"id":"4","op":"hello","args":{}})", "[1,2]"}) {
    client.sendLine(line);
    EXPECT_EQ(client.readLine(), notARequest) << line;
  }
  // The empty lines get no reply, so the next line read must be the one for id 9. An unknown op
  // keeps its id and, unlike a known tool request before hello, does not close the connection.
  client.send("\n\n" + request(9, "delete_meeting") + "\n\n\n");
  EXPECT_EQ(client.readLine(), R"({"error":{"code":"invalid_argument","message":"unknown op"},"id":9,"ok":false})");
  // Operation names are case-sensitive: "Hello" is unknown despite its valid arguments.
  client.sendLine(request(10, "Hello", R"({"wire_version":2})"));
  EXPECT_EQ(client.readLine(), R"({"error":{"code":"invalid_argument","message":"unknown op"},"id":10,"ok":false})");

  // With one call a minute, the first counted line is still free.
  client.sendLine(kHello);
  EXPECT_EQ(client.readLine(), R"({"id":1,"ok":true,"result":{"request_timeout_ms":25000,"wire_version":2}})");
  // The hello used the one call of this minute, so the second counted line is refused.
  client.sendLine(request(11, "list_meetings"));
  EXPECT_EQ(client.readLine(),
            R"({"error":{"code":"rate_limited","message":"too many requests; wait a minute"},"id":11,"ok":false})");
}

TEST_F(MeetMCPSocketServerTest, TheRateWindowCountsAMinuteFromEachAdmittedLine) {
  setLimits(3);
  startServer();
  McpSocketClient client(path);
  // True only for an ok reply; an error reply and no reply at all both give false.
  const auto call = [&](std::int64_t id, std::string_view op = "list_meetings", std::string_view args = "{}") {
    client.sendLine(request(id, op, args));
    const auto reply = client.readLine();
    return reply && reply->find(R"("ok":true)") != std::string::npos;
  };
  EXPECT_TRUE(call(1, "hello", R"({"wire_version":2})"));  // the hello counts
  clockOffsetMs = 10000;
  EXPECT_TRUE(call(2));
  clockOffsetMs = 20000;
  EXPECT_TRUE(call(3));
  // The three admitted lines are from 0, 10000 and 20000 ms. At 59999 the first is one millisecond
  // short of a minute old, so the window is still full.
  clockOffsetMs = 59999;
  client.sendLine(request(4, "list_meetings"));
  EXPECT_EQ(client.readLine(),
            R"({"error":{"code":"rate_limited","message":"too many requests; wait a minute"},"id":4,"ok":false})");
  clockOffsetMs = 60000;  // the hello leaves the window; the refused line left no trace
  EXPECT_TRUE(call(5));
  // The window now holds 10000, 20000 and 60000, three again. At 70000 the entry from 10000 drops
  // out, which makes room for call 7.
  EXPECT_FALSE(call(6));
  clockOffsetMs = 70000;
  EXPECT_TRUE(call(7));

  // Each connection has a window of its own.
  auto other = greetedClient();
  other->sendLine(request(8, "list_meetings"));
  EXPECT_EQ(other->readLine(), R"({"id":8,"ok":true,"result":{"z":1,"a":[ ]}})");
}

TEST_F(MeetMCPSocketServerTest, ALimitOfZeroRefusesEvenTheHelloButKeepsTheConnection) {
  setLimits(0);
  startServer();
  McpSocketClient client(path);
  // The second round shows that the first refusal left the connection open.
  for (int i = 0; i < 2; ++i) {
    client.sendLine(kHello);
    EXPECT_EQ(client.readLine(),
              R"({"error":{"code":"rate_limited","message":"too many requests; wait a minute"},"id":1,"ok":false})");
  }
  // The raised limit reaches the connection that is already open, without a new connect.
  setLimits(5);
  client.sendLine(kHello);
  EXPECT_EQ(client.readLine(), R"({"id":1,"ok":true,"result":{"request_timeout_ms":25000,"wire_version":2}})");
}

TEST_F(MeetMCPSocketServerTest, ToolAnswersAreWrittenAndLogged) {
  MeetMCPWire::Args seen;
  std::mutex seenMutex;
  // base copies the default tool before the assignment replaces it; calling tool itself from
  // inside would recurse without end. The mutex is there because the server, not the test thread,
  // makes the call.
  tool = [&, base = tool](Op op, const MeetMCPWire::Args& args) {
    std::lock_guard lock(seenMutex);
    seen = args;
    return base(op, args);
  };
  startServer();
  auto client = greetedClient();
  client->sendLine(request(2, "list_meetings", R"({"limit":5,"cursor":"c/1"})"));
  EXPECT_EQ(client->readLine(), R"({"id":2,"ok":true,"result":{"z":1,"a":[ ]}})");
  {
    std::lock_guard lock(seenMutex);
    EXPECT_EQ(seen.limit, 5);
    EXPECT_EQ(seen.cursor, "c/1");
  }
  client->sendLine(request(3, "search_meetings", R"({"query":"x"})"));
  EXPECT_EQ(client->readLine(), R"({"error":{"code":"not_found","message":"no such meeting"},"id":3,"ok":false})");
  client->sendLine(request(4, "get_meeting", R"({"id":"x"})"));
  const auto internal = MeetMCPSocketServer::errorLine(4, ErrorCode::internalError, MeetMCPError::internal().message);
  // errorLine ends in a newline and readLine returns the line without it, so the last character is
  // cut off.
  EXPECT_EQ(client->readLine(), internal.substr(0, internal.size() - 1));

  const QString all = log.allText();
  // bytes=15 is the length of {"z":1,"a":[ ]}. The pattern ends in a newline, so nothing may
  // follow the status; the failed calls below have no bytes field.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("MEET_MCP_CALL conn=1 op=list_meetings ms=\\d+ bytes=15 status=ok\n"))
                  .match(all)
                  .hasMatch())
      << all.toStdString();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("MEET_MCP_CALL conn=1 op=search_meetings ms=\\d+ status=not_found\n"))
                  .match(all)
                  .hasMatch());
  EXPECT_TRUE(QRegularExpression(QStringLiteral("MEET_MCP_CALL conn=1 op=get_meeting ms=\\d+ status=internal\n"))
                  .match(all)
                  .hasMatch());
  const auto records = log.records();
  const auto internalRecord = std::find_if(records.begin(), records.end(), [](const Log::Record& r) {
    return r.message.contains(QStringLiteral("op=get_meeting"));
  });
  ASSERT_NE(internalRecord, records.end());
  // An internal failure has to stand out in the log, so its level is checked as well as its text.
  EXPECT_EQ(internalRecord->level, Log::Level::Error);
}

// A slow tool call does not hold up the lines behind it; each reply carries
// its own id.
TEST_F(MeetMCPSocketServerTest, RepliesComeInCompletionOrderWithTheirIds) {
  auto release = std::make_shared<std::promise<void>>();
  // The tool is held in a std::function, which must be copyable. A shared_future can be captured
  // that way, a plain future cannot.
  std::shared_future<void> released = release->get_future().share();
  tool = [released, base = tool](Op op, const MeetMCPWire::Args& args) -> MeetMCPAnswer {
    if (op == Op::getMeeting) {
      released.wait();
      return std::string(R"({"slow":true})");
    }
    return base(op, args);
  };
  startServer();
  auto client = greetedClient();
  // The slow request goes first and in the same write, so a server working strictly in order could
  // not answer 22 before the promise is set.
  client->send(request(21, "get_meeting", R"({"id":"a"})") + "\n" + request(22, "list_meetings") + "\n");
  EXPECT_EQ(client->readLine(), R"({"id":22,"ok":true,"result":{"z":1,"a":[ ]}})");
  release->set_value();
  EXPECT_EQ(client->readLine(), R"({"id":21,"ok":true,"result":{"slow":true}})");
}

TEST_F(MeetMCPSocketServerTest, AnUnterminatedLineMayFillTheBufferButNotExceedIt) {
  startServer();
  // 65536 bytes without a newline stay; the newline that follows completes a
  // request that is served.
  {
    std::string line(kHello);
    // Trailing blanks are legal after a JSON value, so the padded hello is exactly at the size
    // limit and still a valid request.
    line.resize(MeetMCPWire::maxRequestBytes, ' ');
    McpSocketClient client(path);
    client.send(line);
    EXPECT_FALSE(client.anythingWithin(200ms));
    client.send("\n");
    EXPECT_EQ(client.readLine(), R"({"id":1,"ok":true,"result":{"request_timeout_ms":25000,"wire_version":2}})");
  }
  // One byte more and the connection closes unanswered.
  {
    McpSocketClient client(path);
    client.send(std::string(MeetMCPWire::maxRequestBytes + 1, ' '));
    EXPECT_TRUE(client.closedByServer());
    EXPECT_EQ(client.readLine(0ms), std::nullopt);
  }
}

TEST_F(MeetMCPSocketServerTest, APeerThatStopsReadingIsDisconnected) {
  // A JSON string of 1 MiB plus its two quotes, so the bytes can pass as a result.
  const std::string big = "\"" + std::string(1 << 20, 'x') + "\"";
  tool = [big](Op, const MeetMCPWire::Args&) -> MeetMCPAnswer { return big; };
  startServer();
  auto client = greetedClient();
  std::string burst;
  // Ids 2 to 15 give 14 requests and about 14 MiB of replies. With the hello that makes 15 calls,
  // well below the limit of 100, so rate limiting cannot be what ends the connection.
  for (int id = 2; id < 16; ++id) burst += request(id, "list_meetings") + "\n";
  client->send(burst);
  // The wait watches the log and leaves the client's socket unread, since reading would let the
  // server get rid of its replies.
  EXPECT_TRUE(eventuallyLogged(log, QStringLiteral("MEET_MCP_CLOSE conn=1 reason=not_reading")));
  EXPECT_TRUE(client->closedByServer());
}

TEST_F(MeetMCPSocketServerTest, ARefusedPeerIsClosedBeforeAnyByteAndTakesNoConnectionNumber) {
  auto verifier = std::make_shared<RefuseAll>();
  startServer(verifier);
  McpSocketClient refused(path);
  refused.sendLine(kHello);
  EXPECT_TRUE(refused.closedByServer());
  EXPECT_EQ(refused.readLine(0ms), std::nullopt);
  EXPECT_TRUE(eventuallyLogged(log, QStringLiteral("MEET_MCP_REJECT reason=uid")));
  EXPECT_FALSE(log.contains(QStringLiteral("MEET_MCP_ACCEPT")));
}

TEST_F(MeetMCPSocketServerTest, TheSocketIsOwnerOnlyInAnOwnerOnlyFolder) {
  // A folder that already exists is tightened too.
  QDir().mkpath(QString::fromStdString(folder()));
  ::chmod(folder().c_str(), 0755);
  startServer();
  struct stat socketInfo {}, folderInfo {}, lockInfo {};
  ASSERT_EQ(::stat(path.c_str(), &socketInfo), 0);
  ASSERT_EQ(::stat(folder().c_str(), &folderInfo), 0);
  ASSERT_EQ(::stat((folder() + "/zoved.lock").c_str(), &lockInfo), 0);
  EXPECT_TRUE(S_ISSOCK(socketInfo.st_mode));
  // The mask drops the file type bits but keeps setuid, setgid and sticky, so none of those may be
  // set either.
  EXPECT_EQ(socketInfo.st_mode & 07777, 0600u);
  EXPECT_EQ(folderInfo.st_mode & 07777, 0700u);
  EXPECT_EQ(lockInfo.st_mode & 07777, 0600u);
  EXPECT_TRUE(socketLogged(log, QStringLiteral("MEET_MCP_LISTEN on")));
}

TEST_F(MeetMCPSocketServerTest, AStaleSocketFileIsReplaced) {
  { ForeignSocket stale(path, /*listening=*/false); }
  ASSERT_TRUE(inodeOf(path));
  McpSocketClient refused(path);
  // Confirms that the leftover file has no listener before the server is asked to replace it.
  ASSERT_FALSE(refused.connected());
  startServer();
  greetedClient();
}

TEST_F(MeetMCPSocketServerTest, AnotherLiveListenerKeepsItsSocket) {
  ForeignSocket other(path);
  const auto otherInode = inodeOf(path);
  server = makeServer();
  EXPECT_FALSE(server->start());
  EXPECT_TRUE(socketLogged(log, QStringLiteral("MEET_MCP_LISTEN result=fail reason=in_use")));
  // The same inode means the other program's file was neither removed nor bound anew.
  EXPECT_EQ(inodeOf(path), otherInode);
  McpSocketClient client(path);
  EXPECT_TRUE(client.connected());
  server->stop(QStringLiteral("user_off"));  // never listened: nothing to stop
  EXPECT_FALSE(log.contains(QStringLiteral("MEET_MCP_LISTEN off")));
}

TEST_F(MeetMCPSocketServerTest, ASecondServerForTheSameFolderStopsAtTheLock) {
  startServer();
  auto second = makeServer();
  EXPECT_FALSE(second->start());
  EXPECT_TRUE(socketLogged(log, QStringLiteral("MEET_MCP_LISTEN result=fail reason=in_use")));
  // Destroying the server that never got to listen must leave the first one's socket alone; the
  // greeting that follows proves it.
  second.reset();
  greetedClient();

  // Once the first stops, the lock is free again.
  server->stop(QStringLiteral("user_off"));
  second = makeServer();
  EXPECT_TRUE(second->start());
}

TEST_F(MeetMCPSocketServerTest, StoppingClosesConnectionsAndRemovesOnlyOurOwnFile) {
  startServer();
  auto client = greetedClient();
  server->stop(QStringLiteral("user_off"));
  EXPECT_TRUE(client->closedByServer());
  // The greeting was the only request, hence calls=1.
  EXPECT_TRUE(socketLogged(log, QStringLiteral("MEET_MCP_CLOSE conn=1 calls=1")));
  EXPECT_TRUE(socketLogged(log, QStringLiteral("MEET_MCP_LISTEN off reason=user_off")));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));

  // Started again, it serves; connection numbers go on.
  ASSERT_TRUE(server->start());
  auto again = greetedClient();
  EXPECT_TRUE(socketLogged(log, QStringLiteral("MEET_MCP_ACCEPT conn=2")));

  // Another instance replaced the file meanwhile: stopping leaves it.
  ::unlink(path.c_str());
  // The server is still listening on its own socket, but the path now leads to a file someone else
  // bound. A stop that simply removed the path would delete that one.
  ForeignSocket other(path);
  const auto otherInode = inodeOf(path);
  server->stop(QStringLiteral("feature_off"));
  EXPECT_EQ(inodeOf(path), otherInode);
}

TEST_F(MeetMCPSocketServerTest, DestroyingAListeningServerStopsItForQuit) {
  startServer();
  auto client = greetedClient();
  // No stop() is called first: the destructor alone must disconnect the client, remove the file
  // and log the reason "quit".
  server.reset();
  EXPECT_TRUE(client->closedByServer());
  EXPECT_TRUE(socketLogged(log, QStringLiteral("MEET_MCP_LISTEN off reason=quit")));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
}

TEST_F(MeetMCPSocketServerTest, StartFailuresLeaveNothingListening) {
  // Too long a path.
  path = (TestEnvironment::homeDir() + "/" + QString(120, QLatin1Char('p')) + "/zoved.sock").toStdString();
  // The 120 letters alone exceed the 108 bytes Linux has for a socket path, so the length of the
  // home folder does not matter. The log gives the size of the full path.
  server = makeServer();
  EXPECT_FALSE(server->start());
  EXPECT_TRUE(socketLogged(log, QStringLiteral("MEET_MCP_LISTEN result=fail reason=path_too_long bytes=") +
                              QString::number(path.size())));
  // A file where the folder should be.
  path = (TestEnvironment::homeDir() + "/blocked/mcp/zoved.sock").toStdString();
  // With a plain file named "blocked" in the way, the folder "blocked/mcp" cannot be created.
  QFile blocker(TestEnvironment::homeDir() + "/blocked");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  server = makeServer();
  EXPECT_FALSE(server->start());
  EXPECT_TRUE(socketLogged(log, QStringLiteral("MEET_MCP_LISTEN result=fail reason=mkdir")));
}

// Out of descriptors, the server stops accepting for a second instead of
// spinning, keeps serving the connections it has, then accepts again.
TEST_F(MeetMCPSocketServerTest, AcceptingPausesWhileDescriptorsRunOut) {
  startServer();
  auto open = greetedClient();
  open->sendLine(request(2, "list_meetings"));  // the tool worker now exists
  ASSERT_TRUE(open->readLine());
  McpSocketClient waiting;  // its descriptor taken before they run out

  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  rlimit lowered = original;
  // Caps the soft limit at 1024 so that using up the descriptors takes few steps. An unlimited
  // value is the largest rlim_t, so min handles it too.
  lowered.rlim_cur = std::min<rlim_t>(original.rlim_cur, 1024);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> filler;
  // Duplicates descriptor 0 until the call fails, which leaves no free descriptor in the process,
  // and so none for accept in the server.
  for (int fd; (fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0;) filler.push_back(fd);
  // Has to run before anything that needs a new descriptor; the handles are kept in filler so that
  // exactly these are closed.
  const auto release = [&] {
    for (int fd : filler) ::close(fd);
    filler.clear();
    ::setrlimit(RLIMIT_NOFILE, &original);
  };

  // No event loop meanwhile: it wants descriptors of its own.
  const bool connected = waiting.connect(path);
  bool paused = false;
  // Polls for at most 500 times 10 ms, about five seconds, with plain sleeps.
  for (int i = 0; i < 500 && !paused; ++i) {
    std::this_thread::sleep_for(10ms);
    paused = socketLogged(log, QStringLiteral("MEET_MCP_ACCEPT paused reason=no_fds"));
  }
  open->sendLine(request(3, "list_meetings"));
  const auto served = open->readLine();
  // Results are kept in locals and checked only after this, because eventuallyLogged below waits
  // through the test environment and the server needs a descriptor to accept again.
  release();

  EXPECT_TRUE(connected);
  EXPECT_TRUE(paused);
  EXPECT_EQ(served, R"({"id":3,"ok":true,"result":{"z":1,"a":[ ]}})");
  // The client that waited in the backlog becomes connection 2 without connecting again, and its
  // hello is then answered.
  EXPECT_TRUE(eventuallyLogged(log, QStringLiteral("MEET_MCP_ACCEPT conn=2")));
  waiting.sendLine(kHello);
  EXPECT_TRUE(waiting.readLine());
}

}  // namespace
