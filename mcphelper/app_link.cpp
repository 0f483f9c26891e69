#include "mcphelper/app_link.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace {

using nlohmann::json;

constexpr std::size_t kReadBufferBytes = 65536;

const AppLink::Failure kTimeout{"timeout", "Zoved did not answer in time. Try again."};
const AppLink::Failure kTooLarge{"internal",
                                 "Zoved's answer was too large to pass on. Ask for fewer meetings or a smaller part "
                                 "of the meeting."};
const AppLink::Failure kCannotSend{"internal", "Zoved could not send that request."};

// The shortest reply there is: an object with an id and an ok flag.
constexpr std::string_view kShortestReply = R"({"id":0,"ok":true})";

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether a line may be a reply at all, looked at without the parser: a
// JSON object at least as long as the shortest reply. Starting the parser
// costs about a microsecond, so a stream of short lines that are not
// replies would cost that a line; one that may be a reply costs the parser
// about what its bytes cost.
bool mayBeReply(std::string_view line) {
  while (!line.empty() && isJsonSpace(line.front())) line.remove_prefix(1);
  while (!line.empty() && isJsonSpace(line.back())) line.remove_suffix(1);
  return line.size() >= kShortestReply.size() && line.front() == '{' && line.back() == '}';
}

}  // namespace

const AppLink::Failure AppLink::moved{
    "moved",
    "Zoved has moved or was removed from this computer. Open Zoved and add it to this AI app again from Meetings, "
    "then Settings, Zoved Meeting MCP."};

const AppLink::Failure AppLink::notRunning{
    "unreachable",
    "Zoved isn't reachable. Open the Zoved app on this computer and ask again. If Zoved is open, turn on Zoved "
    "Meeting MCP in Zoved (Meetings, then Settings)."};

AppLink::AppLink(std::optional<std::string> socketPath, std::string helperVersion)
    : socketPath_(std::move(socketPath)), helperVersion_(std::move(helperVersion)) {}

AppLink::~AppLink() { disconnect(); }

void AppLink::disconnect() {
  if (fd_ != -1) ::close(fd_);
  fd_ = -1;
  pending_.clear();
}

std::expected<json, AppLink::Failure> AppLink::request(std::string_view op, const MeetMCPWire::Args& args) {
  if (!socketPath_) return std::unexpected(moved);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    if (fd_ == -1) {
      // A failure while connecting or greeting is never retried.
      if (auto failure = connectAndGreet()) return std::unexpected(*failure);
    }
    Exchange outcome = exchange(op, args);
    if (auto* answered = std::get_if<0>(&outcome)) return std::move(*answered);
    disconnect();
  }
  return std::unexpected(notRunning);
}

std::optional<AppLink::Failure> AppLink::connectAndGreet() {
  if (!socketPath_) return moved;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd == -1) return notRunning;
  const auto connected = MeetMCPWire::withSocketAddress(*socketPath_, [fd](const sockaddr* address, socklen_t length) {
    int result;
    do {
      result = ::connect(fd, address, length);
    } while (result == -1 && errno == EINTR);
    return result == 0;
  });
  if (!connected || !*connected) {
    ::close(fd);
    return notRunning;
  }
  // Linux has no per-socket guard against SIGPIPE: the process ignores the
  // signal and every send passes MSG_NOSIGNAL.
  fd_ = fd;

  MeetMCPWire::Args hello;
  hello.wireVersion = MeetMCPWire::version;
  hello.helperVersion = helperVersion_;
  Exchange outcome = exchange(MeetMCPWire::rawValue(MeetMCPWire::Op::hello), hello);
  auto* answered = std::get_if<0>(&outcome);
  if (!answered) {
    disconnect();
    return notRunning;
  }
  if (!answered->has_value()) {
    disconnect();
    return answered->error();
  }
  if (auto greeting = MeetMCPWire::decodeHello(**answered); greeting && greeting->requestTimeoutMs >= 1)
    timeoutMs_ = greeting->requestTimeoutMs;
  return std::nullopt;
}

AppLink::Exchange AppLink::exchange(std::string_view op, const MeetMCPWire::Args& args) {
  const std::int64_t id = nextID_++;
  std::string line;
  try {
    line = MeetMCPWire::encode(MeetMCPWire::toJSON(MeetMCPWire::Request{id, std::string(op), args}));
  } catch (const std::exception&) {
    return std::expected<json, Failure>(std::unexpected(kCannotSend));
  }
  line.push_back('\n');

  for (std::size_t sent = 0; sent < line.size();) {
    const ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ConnectionLost{};
    sent += static_cast<std::size_t>(n);
  }

  // Each single read waits at most this long.
  timeval wait{};
  wait.tv_sec = static_cast<time_t>(timeoutMs_ / 1000);
  wait.tv_usec = static_cast<suseconds_t>((timeoutMs_ % 1000) * 1000);
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

  char buffer[kReadBufferBytes];
  // Lines are taken from `start` on and the taken bytes dropped once per
  // read, not once per line: a stream of short lines costs what its bytes
  // cost. Bytes of pending_ up to `searched` hold no newline, so each byte is
  // looked at once, however many reads a long line takes.
  std::size_t start = 0;
  std::size_t searched = 0;
  const auto dropTaken = [this, &start, &searched] {
    if (start == 0) return;
    shifted_ += pending_.size() - start;
    pending_.erase(0, start);
    searched -= start;
    start = 0;
  };
  for (;;) {
    const auto newline = pending_.find('\n', searched);
    if (std::min(newline, pending_.size()) - start > MeetMCPWire::maxResponseBytes) {
      // Refused whether or not it has ended: the rest of an unfinished line
      // would keep arriving on this connection, so the connection goes too.
      disconnect();
      return std::expected<json, Failure>(std::unexpected(kTooLarge));
    }
    if (newline != std::string::npos) {
      const std::string_view reply(pending_.data() + start, newline - start);
      start = newline + 1;
      searched = start;
      if (!mayBeReply(reply)) continue;
      // Lines that do not read, and answers to earlier requests, are not
      // this request's answer. Parsed once: a page of a long transcript is
      // tens of kilobytes.
      ++parsed_;
      auto value = MeetMCPWire::parse(reply);
      const auto response = value ? MeetMCPWire::decodeParsedResponse(*value) : std::nullopt;
      if (!response || response->id != id) continue;
      dropTaken();
      if (response->ok) return std::expected<json, Failure>(MeetMCPWire::takeResultObject(std::move(*value)));
      const std::string code =
          response->error ? std::string(MeetMCPWire::rawValue(response->error->code)) : std::string("internal");
      return std::expected<json, Failure>(std::unexpected(Failure{code, sentence(response->error)}));
    }
    searched = pending_.size();
    dropTaken();
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      pending_.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return ConnectionLost{};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A late reply is dropped with the connection; the next request
      // reconnects.
      disconnect();
      return std::expected<json, Failure>(std::unexpected(kTimeout));
    }
    return ConnectionLost{};
  }
}

std::string AppLink::sentence(const std::optional<MeetMCPWire::ErrorBody>& body) {
  using MeetMCPWire::ErrorCode;
  if (!body) return "Zoved could not read its meetings just now. Try again.";
  switch (body->code) {
    case ErrorCode::notFound:
    case ErrorCode::notReady:
    case ErrorCode::invalidArgument:
      return "Zoved: " + body->message + ".";
    case ErrorCode::signedOut:
      return "Sign in to Zoved to let your AI app read your meetings.";
    case ErrorCode::rateLimited:
      return "Too many requests to Zoved in the last minute. Wait a moment and try again.";
    case ErrorCode::versionMismatch:
      if (body->appWireVersion && *body->appWireVersion > MeetMCPWire::version)
        return "Zoved was updated. Restart this AI app so it uses the new version, then ask again.";
      return "This AI app uses a newer Zoved helper than the Zoved that is running. Quit and reopen Zoved, then ask "
             "again.";
    case ErrorCode::unavailable:
      return "Zoved Meeting MCP is turned off in Zoved. Turn it on in Zoved (Meetings, then Settings) and ask again.";
    case ErrorCode::internalError:
      break;
  }
  return "Zoved could not read its meetings just now. Try again.";
}
