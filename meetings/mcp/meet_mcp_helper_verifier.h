#pragma once

#include "meetings/mcp/meet_mcp_socket_server.h"
#include "platform/process/peer_process.h"

#include <QString>

#include <optional>
#include <string>

// The socket server's peer check: a peer is admitted only when it runs as
// our user and its process's executable is the very helper file that lies
// beside this program (same device and inode), checked against a pinned
// process so that a recycled pid cannot pass.
class MeetMCPHelperVerifier : public MeetMCPPeerVerifier {
 public:
  // Takes the helper's identity now; logs the setup line when it can't.
  explicit MeetMCPHelperVerifier(QString helperPath);

  // <folder of /proc/self/exe>/zoved-mcp
  static QString installedHelperPath();

  // "uid", "no_self_signature", "token", "guest" or "signature"; none admits.
  std::optional<std::string> refusal(int peerFD) const override;

 private:
  std::optional<PeerProcess::FileIdentity> m_expected;
};
