#include "ui/meetsettings/meet_mcp_setup_memory.h"

#include "platform/base/user_defaults.h"

#include <QMap>
#include <QVariantMap>

#include <algorithm>

namespace MeetMCPSetupMemory {

namespace {

// The stored dictionary; anything but a dictionary of strings (another
// version's shape, a hand edit) counts as nothing remembered.
QMap<QString, QString> mcpMemoryStored() {
  const std::optional<QVariantMap> stored = UserDefaults::standard().dictionary(key);
  if (!stored) return {};
  QMap<QString, QString> paths;
  for (auto it = stored->cbegin(); it != stored->cend(); ++it) {
    if (it.value().typeId() != QMetaType::QString) return {};
    paths.insert(it.key(), it.value().toString());
  }
  return paths;
}

}  // namespace

void remember(const QString& rowID, const QString& helperPath) {
  QMap<QString, QString> paths = mcpMemoryStored();
  paths.insert(rowID, helperPath);
  QVariantMap stored;
  for (auto it = paths.cbegin(); it != paths.cend(); ++it) stored.insert(it.key(), it.value());
  UserDefaults::standard().set(key, stored);
}

QStringList movedRows(const QString& helperPath) {
  const QMap<QString, QString> paths = mcpMemoryStored();
  QStringList moved;
  for (auto it = paths.cbegin(); it != paths.cend(); ++it) {
    if (it.value() != helperPath) moved << it.key();
  }
  // Sorted by code point, not by locale.
  std::sort(moved.begin(), moved.end());
  return moved;
}

}  // namespace MeetMCPSetupMemory
