#pragma once

#include "mcpwire/meet_mcp_wire.h"
#include "meetings/config/meet_config_snapshot.h"
#include "meetings/mcp/meet_mcp_error.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Decides, for each freshly accepted socket, whether its peer may talk to us.
class MeetMCPPeerVerifier {
 public:
  virtual ~MeetMCPPeerVerifier() = default;
  // None admits; a short reason ("uid", "signature", ...) refuses.
  virtual std::optional<std::string> refusal(int peerFD) const = 0;
};

// The application's end of the helper's Unix-domain socket: admits peers
// through the verifier, reads newline-delimited request lines, enforces the
// hello and the per-connection rate limit, hands tool operations to the
// handler and writes one reply line per answered request.
//
// All socket work runs on one thread of its own ("zoved.meet.mcp.socket");
// tool operations run on a small worker pool and their replies come back to
// that thread to be written.
class MeetMCPSocketServer {
 public:
  // Called from any thread, afresh for every request line.
  using Bounds = std::function<MeetConfigSnapshot::MCP()>;
  // Runs on a worker thread (never the socket thread); may block.
  using Handler = std::function<MeetMCPAnswer(MeetMCPWire::Op, const MeetMCPWire::Args&)>;
  // The time the rate window reads; steady by default, injectable by tests.
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  MeetMCPSocketServer(QString socketPath, std::shared_ptr<const MeetMCPPeerVerifier> verifier,
                      Bounds bounds, Handler handler);
  ~MeetMCPSocketServer();  // stops (reason "quit") if still listening, joins its thread

  MeetMCPSocketServer(const MeetMCPSocketServer&) = delete;
  MeetMCPSocketServer& operator=(const MeetMCPSocketServer&) = delete;

  // Synchronous; true when listening (also when it already was). Not to be
  // called on the socket thread.
  bool start();
  // Synchronous; closes every connection, removes the socket file when it is
  // still ours, releases the folder's lock. Does nothing when not listening.
  void stop(const QString& reason);

  QString socketPath() const;
  // Replaces the rate window's clock; call before start().
  void setClockForTesting(Clock clock);

  // Reply lines. Each is one line of compact JSON ending in exactly one "\n".
  // {"id":N,"ok":true,"result":<result bytes unchanged>}\n
  static std::string okLine(std::int64_t id, std::string_view result);
  // {"error":{["app_wire_version":V,]"code":C,"message":M},"id":N,"ok":false}\n
  static std::string errorLine(std::int64_t id, MeetMCPWire::ErrorCode code, std::string_view message,
                               std::optional<std::int64_t> appWireVersion = std::nullopt);

 private:
  struct Impl;
  std::shared_ptr<Impl> d;
};
