// zoved-mcp: the MCP server an AI application starts over standard input and
// output. It reads one JSON-RPC message per line and carries tool calls to
// the running Zoved through its socket.

#include "mcphelper/app_link.h"
#include "mcphelper/mcp_server.h"
#include "mcphelper/owning_app.h"
#include "mcpwire/meet_mcp_wire.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// An AI application may hand over pipes in non-blocking mode; wait for them
// instead of taking "no data yet" for the end.
bool waitFor(int fd, short events) {
  pollfd ready{fd, events, 0};
  int n;
  do {
    n = ::poll(&ready, 1, -1);
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

// Most bytes of an unterminated line kept between reads.
constexpr std::size_t kMaxLineBytes = 1048576;
constexpr std::size_t kReadBytes = 65536;

// One log line on standard error, in one write; a failed write is ignored.
void logLine(const std::string& message) {
  const std::string line = "zoved-mcp: " + message + "\n";
  ssize_t n;
  do {
    n = ::write(STDERR_FILENO, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
}

// Standard output carries protocol messages only; once the AI application
// has closed its end there is nobody left to answer.
void writeOutput(const std::string& bytes) {
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(STDOUT_FILENO, POLLOUT)) continue;
    if (n <= 0) std::_Exit(0);
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<OwningApp> app = owningApp();

  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      writeOutput("zoved-mcp " + (app ? app->version : std::string("unknown")) + " for " +
                  (app ? app->bundleID : std::string("no Zoved app")) + " (wire " +
                  std::to_string(MeetMCPWire::version) + ")\n");
      return 0;
    }
  }
  if (!app) logLine("no Zoved app around this helper; every call will say so");

  // A write to a closed pipe or socket fails with an error instead of ending
  // the process.
  std::signal(SIGPIPE, SIG_IGN);

  const std::string helperVersion = app ? app->version : std::string("0");
  AppLink link(app ? std::optional(MeetMCPWire::socketPath(app->bundleID)) : std::nullopt, helperVersion);
  MCPServer server(link, MeetMCPWire::serverName(app ? std::string_view(app->bundleID) : MeetMCPWire::defaultBundleID),
                   helperVersion, writeOutput, logLine);

  std::string pending;
  bool discarding = false;
  char buffer[kReadBytes];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(STDIN_FILENO, POLLIN)) continue;
    if (n <= 0) return 0;
    pending.append(buffer, static_cast<std::size_t>(n));

    std::size_t start = 0;
    for (std::size_t newline; (newline = pending.find('\n', start)) != std::string::npos; start = newline + 1) {
      const std::string_view line(pending.data() + start, newline - start);
      if (discarding) {
        // The tail of an over-long message.
        discarding = false;
      } else if (!line.empty()) {
        server.handle(line);
      }
    }
    pending.erase(0, start);

    if (pending.size() > kMaxLineBytes) {
      logLine("dropped an over-long message");
      pending.clear();
      discarding = true;
    }
  }
}
