/*
 * Cuts an address down at its last "@" for logging.
 */
#include "account/log_redaction.h"

namespace LogRedaction {

QString email(const QString& address) {
  if (address.isEmpty()) return QStringLiteral("(none)");
  const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
  // Both "john" and "john@" end here.
  if (at < 0 || at == address.size() - 1) return QStringLiteral("***");
  // With nothing before the "@" there is no character to show: "@example.com" gives
  // "***@example.com".
  const QString first = at > 0 ? QString(address.front()) : QString();
  return first + QStringLiteral("***") + address.mid(at);
}

}  // namespace LogRedaction
