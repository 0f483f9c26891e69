// zoved-mcp's link to the application (AppLink) reading 8 MB of lines that
// are no answer before each answer, as a broken or hostile peer may send
// them: one-letter lines ("x"), bare carriage returns (a "\r\n" stream),
// empty lines and short objects ("{}"). A line goes to the JSON parser only
// when it may be a reply; starting the parser costs about a microsecond, so
// a stream of short lines would otherwise cost that a line (8 MB of "x\n":
// 3.8 s). Goal: such a stream costs what its bytes cost, under 100 ms for
// the 8 MB with their sending through the socket (about 12 ns a byte; the
// empty lines, one a byte, are the most lines there can be).

#include "mcphelper/app_link.h"
#include "mcpwire/meet_mcp_wire.h"

#include <nlohmann/json.hpp>

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using nlohmann::json;

constexpr std::size_t kStreamBytes = 8 * 1024 * 1024;
constexpr double kGoalMs = 100;

std::string reply(std::int64_t id, const json& result) {
  return "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"result\":" + result.dump() + "}\n";
}

// The application's end of the socket: greets, then answers each request
// after `junk`. One connection at a time, until the link goes.
class LineFlood {
 public:
  explicit LineFlood(std::string junk) : junk_(std::move(junk)) {
    char folder[] = "/tmp/zoved-mcp-link-XXXXXX";
    if (!::mkdtemp(folder)) std::abort();
    folder_ = folder;
    path_ = folder_ + "/app.sock";
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 1) != 0)
      std::abort();
    thread_ = std::thread([this] { serve(); });
  }
  ~LineFlood() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    std::filesystem::remove_all(folder_);
  }
  LineFlood(const LineFlood&) = delete;
  LineFlood& operator=(const LineFlood&) = delete;

  const std::string& path() const { return path_; }

 private:
  void serve() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::string pending;
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      pending.append(chunk, static_cast<std::size_t>(n));
      for (auto newline = pending.find('\n'); newline != std::string::npos; newline = pending.find('\n')) {
        const json request = json::parse(pending.substr(0, newline), nullptr, false);
        pending.erase(0, newline + 1);
        const std::int64_t id = request.value("id", std::int64_t{0});
        const std::string out = request.value("op", "") == "hello"
                                    ? reply(id, {{"request_timeout_ms", 60000}, {"wire_version", MeetMCPWire::version}})
                                    : junk_ + reply(id, {{"n", id}});
        for (std::size_t sent = 0; sent < out.size();) {
          const ssize_t put = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
          if (put <= 0) break;
          sent += static_cast<std::size_t>(put);
        }
      }
    }
    ::close(fd);
  }

  std::string junk_;
  std::string folder_;
  std::string path_;
  int listener_ = -1;
  std::thread thread_;
};

std::string repeated(const std::string& unit) {
  std::string out;
  out.reserve(kStreamBytes);
  while (out.size() + unit.size() <= kStreamBytes) out += unit;
  return out;
}

void streamBeforeTheAnswer(benchmark::State& state, const std::string& unit) {
  LineFlood app(repeated(unit));
  AppLink link(app.path(), "bench");
  for (auto _ : state) {
    const auto answer = link.request("list_meetings", {});
    if (!answer) {
      state.SkipWithError(answer.error().sentence.c_str());
      return;
    }
    benchmark::DoNotOptimize(*answer);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStreamBytes));
  state.counters["goal_ms"] = kGoalMs;
}

}  // namespace

BENCHMARK_CAPTURE(streamBeforeTheAnswer, one_letter_lines, std::string("x\n"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(streamBeforeTheAnswer, carriage_returns, std::string("\r\n"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(streamBeforeTheAnswer, empty_lines, std::string("\n"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(streamBeforeTheAnswer, short_objects, std::string("{}\n"))->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
