#pragma once

#include "mcpwire/meet_mcp_wire.h"
#include "meetings/mcp/meet_mcp_error.h"
#include "platform/base/notification_center.h"

#include <QMetaObject>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class MeetMCPSocketServer;

// Turns the access inputs into the wire code that refuses a tool call.
namespace MeetMCPAccessPolicy {

struct Inputs {
  bool featureEnabled = false;  // the meeting configuration's MCP feature
  bool userEnabled = false;     // the user's switch
  bool signedIn = false;
  bool operator==(const Inputs&) const = default;
};

// unavailable unless the feature and the switch are both on; then
// signed_out while nobody is signed in; else none.
std::optional<MeetMCPWire::ErrorCode> refusal(const Inputs& inputs);

}  // namespace MeetMCPAccessPolicy

// Keeps the MCP socket server running exactly while the meeting MCP feature
// and the user's switch are both on, and answers the tool calls the server
// hands over. start(), apply() and shutdown() are main-thread only; answer()
// runs on the server's worker threads.
class MeetMCPController {
 public:
  MeetMCPController();
  ~MeetMCPController();
  MeetMCPController(const MeetMCPController&) = delete;
  MeetMCPController& operator=(const MeetMCPController&) = delete;

  static MeetMCPController& shared();

  // The bundle's identifier (or the default one).
  static QString bundleID();
  // <application support>/mcp/zoved.sock
  static QString socketPath();

  // Once: follows meetConfigDidChange, meetingSettingsDidChange and the
  // account session, then applies the current state. Later calls do nothing.
  void start();
  // Starts or stops the server to match the feature and the switch.
  void apply();
  // Stops a running server with "quit".
  void shutdown();

  // Applies the access rules, runs the query service and counts the call
  // when it succeeds. Never blocks on the main thread: the signed-in state
  // is read from a mirror that the main thread keeps.
  static MeetMCPAnswer answer(MeetMCPWire::Op op, const MeetMCPWire::Args& args);

  bool isServing() const { return server_ != nullptr; }
  // The helper program peers must be; MeetMCPHelperVerifier's installed
  // path unless set (tests point it at a program of their own).
  QString helperPath() const;
  void setHelperPath(QString path) { helperPath_ = std::move(path); }

 private:
  static MeetMCPAnswer answer(MeetMCPWire::Op op, const MeetMCPWire::Args& args, bool signedIn);
  void followSession();

  std::unique_ptr<MeetMCPSocketServer> server_;
  std::vector<ObserverToken> observers_;
  QMetaObject::Connection sessionConnection_;
  // Shared with the server's handler, which may outlive a stop for the
  // calls still in flight.
  std::shared_ptr<std::atomic<bool>> signedIn_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<QString> helperPath_;
};
