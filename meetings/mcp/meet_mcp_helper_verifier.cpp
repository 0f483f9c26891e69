#include "meetings/mcp/meet_mcp_helper_verifier.h"

#include "core/diagnostics_log.h"
#include "mcpwire/meet_mcp_wire.h"
#include "platform/process/peer_process.h"
#include "platform/process/relaunch.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

MeetMCPHelperVerifier::MeetMCPHelperVerifier(QString helperPath) {
  m_expected = PeerProcess::fileIdentity(helperPath);
  if (!m_expected) {
    DiagnosticsLog::event(QStringLiteral("MEET_MCP_VERIFY setup=fail reason=no_self_signature"),
                          DiagnosticsLog::Level::warn);
  }
}

QString MeetMCPHelperVerifier::installedHelperPath() {
  // The running program's own file, not argv[0], which the starter chooses.
  const QString self = Relaunch::currentExecutable();
  if (self.isEmpty()) return {};
  return QFileInfo(self).absoluteDir().filePath(QString::fromUtf8(MeetMCPWire::helperFileName));
}

std::optional<std::string> MeetMCPHelperVerifier::refusal(int peerFD) const {
  const auto peer = PeerProcess::credentials(peerFD);
  if (!peer || peer->uid != ::getuid()) return "uid";
  if (!m_expected) return "no_self_signature";
  // Pin the process first: the executable is read through its pid, and the
  // pin tells afterwards whether that pid still named the peer then.
  auto pinned = PeerProcess::Pinned::open(peer->pid);
  if (!pinned) return "token";
  const auto executable = pinned->executable();
  if (!executable) return "guest";
  if (*executable != *m_expected || !pinned->isAlive()) return "signature";
  return std::nullopt;
}
