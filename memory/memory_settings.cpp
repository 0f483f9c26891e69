/*
 * Reads and writes two byte values in user defaults under separate keys. Writing the list emits
 * entriesDataChanged on the shared object when StoredSetting::write returns true.
 */
#include "memory/memory_settings.h"

#include "core/stored_setting.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"

namespace {
const QString entriesKey = QStringLiteral("zoved.memory.entries");
const QString unreadableEntriesKey = QStringLiteral("zoved.memory.entries.unreadable");
}  // namespace

MemorySettings::MemorySettings() { StoredSetting::adoptMainThread(this); }

MemorySettings& MemorySettings::shared() { return SharedInstances::get<MemorySettings>(); }

std::optional<QByteArray> MemorySettings::entriesData() { return UserDefaults::standard().data(entriesKey); }

void MemorySettings::setEntriesData(const QByteArray& data) {
  if (StoredSetting::write(entriesKey, QVariant(data))) Q_EMIT shared().entriesDataChanged();
}

std::optional<QByteArray> MemorySettings::unreadableEntriesData() {
  return UserDefaults::standard().data(unreadableEntriesKey);
}

void MemorySettings::setUnreadableEntriesData(const QByteArray& data) {
  // The result is ignored because this value has no change signal. There is one key, so a newly
  // kept value replaces the one kept before.
  StoredSetting::write(unreadableEntriesKey, QVariant(data));
}
