#pragma once

// The built zoved-mcp as a child process, driven over its standard input and
// output the way an AI application drives it; its standard error goes to a
// file in the test's home.

#include "tests/support/test_environment.h"
#include "zoved_test_paths.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace HelperTest {

using nlohmann::json;
using namespace std::chrono_literals;

inline std::filesystem::path home() { return TestEnvironment::homeDir().toStdString(); }

// A copy of the built helper at `dir/zoved-mcp`, with an app-info file in
// the resources folder beside it when `appInfo` is given (written as is).
inline std::filesystem::path placeHelper(const std::filesystem::path& dir,
                                         const std::optional<std::string>& appInfo = std::nullopt,
                                         const std::filesystem::path& resourcesBase = {}) {
  std::filesystem::create_directories(dir);
  const auto program = dir / "zoved-mcp";
  std::filesystem::copy_file(ZOVED_MCP_HELPER_PATH, program, std::filesystem::copy_options::overwrite_existing);
  if (appInfo) {
    const auto resources = (resourcesBase.empty() ? dir : resourcesBase) / "share" / "zoved";
    std::filesystem::create_directories(resources);
    std::ofstream(resources / "app-info.json", std::ios::binary) << *appInfo;
  }
  return program;
}

class HelperProcess {
 public:
  explicit HelperProcess(const std::string& program = ZOVED_MCP_HELPER_PATH, std::vector<std::string> args = {},
                         std::optional<std::string> argv0 = std::nullopt, bool nonBlockingInput = false) {
    static int count = 0;
    // A helper that has gone must fail the write, not end the test program.
    ::signal(SIGPIPE, SIG_IGN);
    errorPath_ = home() / ("helper-stderr-" + std::to_string(++count) + ".log");
    int in[2];
    int out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    if (nonBlockingInput) ::fcntl(in[0], F_SETFL, ::fcntl(in[0], F_GETFL) | O_NONBLOCK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> words{argv0.value_or(program)};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0) << program;
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }

  ~HelperProcess() {
    closeInput();
    closeOutput();
    if (!exitStatus_ && pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  void send(std::string_view bytes) {
    ASSERT_NE(input_, -1);
    for (std::size_t sent = 0; sent < bytes.size();) {
      const ssize_t n = ::write(input_, bytes.data() + sent, bytes.size() - sent);
      if (n < 0 && errno == EINTR) continue;
      ASSERT_GT(n, 0) << "the helper stopped reading";
      sent += static_cast<std::size_t>(n);
    }
  }

  void sendMessage(const json& message) { send(message.dump() + "\n"); }

  // The next line the helper wrote, without its newline; none at end of
  // output or when nothing came in time.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const auto newline = buffered_.find('\n'); newline != std::string::npos) {
        std::string line = buffered_.substr(0, newline);
        buffered_.erase(0, newline + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms || output_ == -1) return std::nullopt;
      pollfd ready{output_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      const ssize_t n = ::read(output_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      buffered_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The next message, parsed; a null value when none came.
  json next(std::chrono::milliseconds timeout = 10s) {
    const auto line = readLine(timeout);
    if (!line) return nullptr;
    json message = json::parse(*line, nullptr, false);
    EXPECT_FALSE(message.is_discarded()) << *line;
    return message;
  }

  // Sends one request and returns the message that answers it.
  json ask(const json& message, std::chrono::milliseconds timeout = 10s) {
    sendMessage(message);
    return next(timeout);
  }

  void closeInput() {
    if (input_ != -1) ::close(input_);
    input_ = -1;
  }

  void closeOutput() {
    if (output_ != -1) ::close(output_);
    output_ = -1;
  }

  // The exit status, or none when the helper is still running after
  // `timeout` (or ended by a signal: -signal).
  std::optional<int> waitForExit(std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exitStatus_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(5ms);
    }
    return exitStatus_;
  }

  std::string errors() const {
    std::ifstream in(errorPath_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Waits until standard error holds `text` `times` times.
  bool waitForError(std::string_view text, int times = 1, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (occurrences(errors(), text) >= times) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
  }

  static int occurrences(const std::string& haystack, std::string_view needle) {
    int count = 0;
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size()))
      ++count;
    return count;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffered_;
  std::filesystem::path errorPath_;
  std::optional<int> exitStatus_;
};

inline json request(const json& id, const std::string& method, const json& params = json::object()) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
}

inline json toolCall(const json& id, const std::string& name, const json& arguments = json::object()) {
  return request(id, "tools/call", {{"name", name}, {"arguments", arguments}});
}

// The result of a tool call that failed with this code and sentence.
inline json toolError(const std::string& code, const std::string& sentence) {
  return json{{"content", json::array({{{"type", "text"}, {"text", sentence}}})},
              {"structuredContent", {{"code", code}}},
              {"isError", true}};
}

inline const std::string kMovedSentence =
    "Zoved has moved or was removed from this computer. Open Zoved and add it to this AI app again from Meetings, "
    "then Settings, Zoved Meeting MCP.";
inline const std::string kUnreachableSentence =
    "Zoved isn't reachable. Open the Zoved app on this computer and ask again. If Zoved is open, turn on Zoved "
    "Meeting MCP in Zoved (Meetings, then Settings).";

}  // namespace HelperTest
