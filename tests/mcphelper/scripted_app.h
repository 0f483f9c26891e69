#pragma once

// A stand-in for the application's end of the socket: it listens where the
// helper looks, records every line it receives and answers as the test's
// script says.

#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace HelperTest {

class ScriptedApp {
 public:
  struct Received {
    int connection;  // counted from 0 in accept order
    std::string line;
    nlohmann::json request;
  };
  // Lines to write back (each gets its newline); `close` ends the
  // connection after them. No lines and no close: the app stays silent.
  struct Reply {
    std::vector<std::string> lines;
    bool close = false;
  };
  using Script = std::function<Reply(int connection, const nlohmann::json& request)>;

  ScriptedApp(const std::string& socketPath, Script script) : script_(std::move(script)) {
    std::filesystem::create_directories(std::filesystem::path(socketPath).parent_path());
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ::unlink(socketPath.c_str());
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << socketPath;
    EXPECT_EQ(::listen(listener_, 4), 0);
    EXPECT_EQ(::pipe2(stop_, O_CLOEXEC), 0);
    thread_ = std::thread([this] { serve(); });
  }

  ~ScriptedApp() {
    char byte = 0;
    (void)!::write(stop_[1], &byte, 1);
    thread_.join();
    ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

  std::vector<Received> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

  int connections() const {
    std::lock_guard lock(mutex_);
    return accepted_;
  }

  static std::string success(std::int64_t id, const nlohmann::json& result) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"result\":" + result.dump() + "}";
  }

  static std::string failure(std::int64_t id, const nlohmann::json& error) {
    return nlohmann::json{{"id", id}, {"ok", false}, {"error", error}}.dump();
  }

  static std::string hello(std::int64_t id, std::int64_t requestTimeoutMs) {
    return success(id, {{"request_timeout_ms", requestTimeoutMs}, {"wire_version", 2}});
  }

  // Answers every hello with `requestTimeoutMs` and leaves the rest to
  // `tools`.
  static Script greeting(std::int64_t requestTimeoutMs, Script tools) {
    return [requestTimeoutMs, tools](int connection, const nlohmann::json& request) {
      if (request.value("op", "") == "hello") return Reply{{hello(request["id"].get<std::int64_t>(), requestTimeoutMs)}};
      return tools(connection, request);
    };
  }

 private:
  // Waits for `fd` or the stop pipe; false once the app is stopping.
  bool wait(int fd) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
    return !(fds[1].revents & POLLIN);
  }

  void serve() {
    for (int connection = 0;; ++connection) {
      if (!wait(listener_)) return;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      {
        std::lock_guard lock(mutex_);
        ++accepted_;
      }
      const bool stopping = !talk(connection, fd);
      ::close(fd);
      if (stopping) return;
    }
  }

  // One connection, until either side ends it; false once the app is
  // stopping.
  bool talk(int connection, int fd) {
    std::string pending;
    for (;;) {
      if (!wait(fd)) return false;
      char chunk[65536];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return true;
      pending.append(chunk, static_cast<std::size_t>(n));
      for (auto newline = pending.find('\n'); newline != std::string::npos; newline = pending.find('\n')) {
        const std::string line = pending.substr(0, newline);
        pending.erase(0, newline + 1);
        const auto request = nlohmann::json::parse(line, nullptr, false);
        {
          std::lock_guard lock(mutex_);
          received_.push_back({connection, line, request});
        }
        const Reply reply = script_(connection, request);
        for (const std::string& out : reply.lines) {
          const std::string framed = out + "\n";
          (void)!::send(fd, framed.data(), framed.size(), MSG_NOSIGNAL);
        }
        if (reply.close) return true;
      }
    }
  }

  Script script_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Received> received_;
  int accepted_ = 0;
};

}  // namespace HelperTest
