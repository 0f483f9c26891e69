#pragma once

#include "mcphelper/app_link.h"

#include <nlohmann/json.hpp>

#include <array>
#include <functional>
#include <string>
#include <string_view>

// The texts and definitions of the three read-only tools.
namespace Tools {

extern const std::string_view instructions;
inline constexpr std::string_view retiredGetTranscript = "get_transcript";

// Schema pieces the tools share.
const nlohmann::json& date();
const nlohmann::json& cursor();
const nlohmann::json& limit();

// list_meetings, search_meetings, get_meeting, in the wire's order.
const nlohmann::json& definitions();

}  // namespace Tools

// The MCP server over JSON-RPC 2.0: answers the handshake, discovery, ping
// and the tool list itself and carries tool calls to the application through
// the app link. It keeps no state between messages.
class MCPServer {
 public:
  using Output = std::function<void(const std::string& framed)>;
  using Log = std::function<void(const std::string& message)>;

  // The versions "initialize" agrees to.
  static constexpr std::array<std::string_view, 4> legacyVersions{"2025-11-25", "2025-06-18", "2025-03-26",
                                                                  "2024-11-05"};
  // The only version accepted per request in "_meta".
  static constexpr std::array<std::string_view, 1> modernVersions{"2026-07-28"};

  MCPServer(AppLink& link, std::string serverName, std::string serverVersion, Output output, Log log);

  // One non-empty input line; writes zero or one message, and returns after
  // writing it (for a tool call, after the application answered or the link
  // gave up).
  void handle(std::string_view line);

 private:
  void write(const nlohmann::json& message) const;
  void reply(const nlohmann::json& id, nlohmann::json result) const;
  void error(const nlohmann::json& id, int code, const char* message, nlohmann::json data = nullptr) const;
  nlohmann::json call(const nlohmann::json& params);
  static nlohmann::json toolError(const std::string& sentence, const std::string& code);
  nlohmann::json serverInfo() const;

  AppLink& link_;
  const std::string serverName_;
  const std::string serverVersion_;
  const Output output_;
  const Log log_;
};
