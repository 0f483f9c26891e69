#pragma once

#include "mcpwire/meet_mcp_wire.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// The helper's one connection to the running application's socket. It
// connects and greets on first use, sends one request line at a time, waits
// for the reply with the same id and reconnects once when the connection is
// lost during a request. Used from one thread only.
class AppLink {
 public:
  // A call that got no answer to pass on: a code and the sentence the AI
  // application shows its user.
  struct Failure {
    std::string code;
    std::string sentence;
    bool operator==(const Failure&) const = default;
  };

  // No application around the helper, so no socket path.
  static const Failure moved;
  // Nothing listens, or the connection was lost while greeting or twice in
  // one request.
  static const Failure notRunning;

  AppLink(std::optional<std::string> socketPath, std::string helperVersion);
  ~AppLink();
  AppLink(const AppLink&) = delete;
  AppLink& operator=(const AppLink&) = delete;

  // Blocks until the application answered or the link gave up. Success is
  // the reply's "result" object.
  std::expected<nlohmann::json, Failure> request(std::string_view op, const MeetMCPWire::Args& args);

  // The sentence for a wire error body (none: the application answered
  // without one).
  static std::string sentence(const std::optional<MeetMCPWire::ErrorBody>& body);

  // Bytes moved within the read buffer so far (each kept byte counts each
  // time it moves): what a stream of lines costs beyond reading it.
  std::size_t bytesShifted() const { return shifted_; }
  // Lines handed to the JSON parser so far.
  std::size_t linesParsed() const { return parsed_; }

 private:
  struct ConnectionLost {};
  using Exchange = std::variant<std::expected<nlohmann::json, Failure>, ConnectionLost>;

  std::optional<Failure> connectAndGreet();
  Exchange exchange(std::string_view op, const MeetMCPWire::Args& args);
  void disconnect();

  std::optional<std::string> socketPath_;
  std::string helperVersion_;
  int fd_ = -1;
  std::int64_t nextID_ = 1;
  std::string pending_;
  std::size_t shifted_ = 0;
  std::size_t parsed_ = 0;
  std::int64_t timeoutMs_ = 5000;
};
