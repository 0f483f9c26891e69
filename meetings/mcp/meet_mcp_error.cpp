/*
 * Builds ready-made MCP errors: one carries the caller's own sentence, the other a fixed one.
 */
#include "meetings/mcp/meet_mcp_error.h"

MeetMCPError MeetMCPError::invalidArgument(std::string message) {
  return {MeetMCPWire::ErrorCode::invalidArgument, std::move(message)};
}

MeetMCPError MeetMCPError::internal() {
  return {MeetMCPWire::ErrorCode::internalError, "Zoved could not read its meetings just now"};
}
