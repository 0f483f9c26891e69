#pragma once

#include "mcpwire/meet_mcp_wire.h"

#include <expected>
#include <string>
#include <variant>

// A refused MCP tool call: a wire code and one sentence for the AI
// application. Refusals are answers, never thrown across the socket.
struct MeetMCPError {
  MeetMCPWire::ErrorCode code = MeetMCPWire::ErrorCode::internalError;
  std::string message;
  bool operator==(const MeetMCPError&) const = default;

  static MeetMCPError invalidArgument(std::string message);
  // What the AI application hears when the meetings could not be read.
  static MeetMCPError internal();
};

// A failure underneath a query (the meetings database, the encoder), named
// by its type for telemetry; the controller answers it with `internal`.
struct MeetMCPSourceFailure {
  std::string typeName;
  bool operator==(const MeetMCPSourceFailure&) const = default;
};

// A tool's answer: the result JSON bytes, or why there is none.
using MeetMCPAnswer = std::expected<std::string, MeetMCPError>;
// What the query service gives: the bytes, a refusal, or a source failure.
using MeetMCPQueryResult = std::expected<std::string, std::variant<MeetMCPError, MeetMCPSourceFailure>>;
