#include "meetmcp/meet_mcp_helper_verifier.h"

#include "core/diagnostics_log.h"
#include "mcpwire/meet_mcp_wire.h"
#include "platform/peer_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

MeetMCPHelperVerifier::MeetMCPHelperVerifier(QString helperPath) {
  if (auto identity = PeerProcess::fileIdentity(helperPath)) {
    m_expected = Identity{identity->device, identity->inode};
  } else {
    DiagnosticsLog::event(QStringLiteral("MEET_MCP_VERIFY setup=fail reason=no_self_signature"),
                          DiagnosticsLog::Level::warn);
  }
}

QString MeetMCPHelperVerifier::installedHelperPath() {
  // The running program's own file, not argv[0], which the starter chooses.
  const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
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
  const PeerProcess::FileIdentity expected{m_expected->device, m_expected->inode};
  if (*executable != expected || !pinned->isAlive()) return "signature";
  return std::nullopt;
}
