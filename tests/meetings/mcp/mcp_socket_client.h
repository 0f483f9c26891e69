#pragma once

// A plain blocking client of the MCP socket for the server's tests: what the
// helper's side of the wire does, without the helper.

#include "mcpwire/meet_mcp_wire.h"

#include <cerrno>
#include <chrono>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

class McpSocketClient {
 public:
  McpSocketClient() : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  explicit McpSocketClient(const std::string& path) : McpSocketClient() { connect(path); }
  ~McpSocketClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  McpSocketClient(const McpSocketClient&) = delete;
  McpSocketClient& operator=(const McpSocketClient&) = delete;

  bool connect(const std::string& path) {
    connected_ = MeetMCPWire::withSocketAddress(path, [&](const sockaddr* address, socklen_t length) {
                   return ::connect(fd_, address, length) == 0;
                 }).value_or(false);
    return connected_;
  }
  bool connected() const { return connected_; }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (written <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }
  bool sendLine(std::string_view line) { return send(std::string(line) + "\n"); }

  // The next line without its newline; none when the server closes first or
  // nothing comes in time.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const auto newline = pending_.find('\n'); newline != std::string::npos) {
        std::string line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        return line;
      }
      if (!receive(deadline)) return std::nullopt;
    }
  }

  // True when the server closes the connection in time; whatever it sends
  // before is kept for readLine().
  bool closedByServer(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (receive(deadline)) {
    }
    return eof_;
  }

  // Waits briefly for bytes: true when some arrive or the server closes.
  bool anythingWithin(std::chrono::milliseconds wait) {
    pollfd entry{fd_, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(wait.count())) > 0;
  }

  int fd() const { return fd_; }

 private:
  bool receive(std::chrono::steady_clock::time_point deadline) {
    if (eof_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[65536];
    const ssize_t count = ::recv(fd_, buffer, sizeof(buffer), 0);
    if (count <= 0) {
      // End of stream, or a reset when the server closed with our bytes unread.
      eof_ = true;
      return false;
    }
    pending_.append(buffer, static_cast<std::size_t>(count));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool eof_ = false;
  std::string pending_;
};
