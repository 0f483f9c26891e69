/*
 * Mirrors three switches and three counts in the standard user defaults and keeps no copy in the
 * object. The static getters read the store at each call, so they need no instance. The setters
 * are instance methods because they emit a signal; each first reads the stored group through its
 * getter and writes only when the new group differs.
 */
#include "core/meet_cache_settings.h"

#include "core/stored_setting.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"

namespace {
const QString enabledKey = QStringLiteral("zoved.meet.cache.enabled");
const QString transcriberEnabledKey = QStringLiteral("zoved.meet.cache.transcriberEnabled");
const QString meetingMcpEnabledKey = QStringLiteral("zoved.meet.cache.meetingMcpEnabled");
const QString meetingCountKey = QStringLiteral("zoved.meet.cache.meetingCount");
const QString transcriberCountKey = QStringLiteral("zoved.meet.cache.transcriberCount");
const QString chatThreadCountKey = QStringLiteral("zoved.meet.cache.chatThreads");

UserDefaults& meetCacheDefaults() { return UserDefaults::standard(); }
}  // namespace

MeetCacheSettings::MeetCacheSettings() { StoredSetting::adoptMainThread(this); }

MeetCacheSettings& MeetCacheSettings::shared() { return SharedInstances::get<MeetCacheSettings>(); }

bool MeetCacheSettings::meetingsEnabled() { return meetCacheDefaults().boolValue(enabledKey); }
bool MeetCacheSettings::transcriberEnabled() { return meetCacheDefaults().boolValue(transcriberEnabledKey); }
bool MeetCacheSettings::meetingMcpEnabled() { return meetCacheDefaults().boolValue(meetingMcpEnabledKey); }

MeetCacheSettings::Switches MeetCacheSettings::switches() {
  return {meetingsEnabled(), transcriberEnabled(), meetingMcpEnabled()};
}

bool MeetCacheSettings::setSwitches(const Switches& next) {
  // Absent keys read as false, so setting three false switches on an empty store writes nothing
  // and returns false.
  if (switches() == next) return false;
  // All three together, so the stored form is three Booleans however the
  // unchanged ones were stored before.
  meetCacheDefaults().setBool(enabledKey, next.meetingsEnabled);
  meetCacheDefaults().setBool(transcriberEnabledKey, next.transcriberEnabled);
  meetCacheDefaults().setBool(meetingMcpEnabledKey, next.meetingMcpEnabled);
  // Emitted after the last write, so a slot that calls switches() reads the complete new group.
  Q_EMIT switchesChanged();
  return true;
}

MeetCacheSettings::Counts MeetCacheSettings::counts() {
  return {meetCacheDefaults().integer(meetingCountKey), meetCacheDefaults().integer(transcriberCountKey),
          meetCacheDefaults().integer(chatThreadCountKey)};
}

bool MeetCacheSettings::setCounts(const Counts& next) {
  // Going from 3, 0, 2 to 3, 1, 2 rewrites all three counts and emits once; passing 3, 1, 2 again
  // does neither.
  if (counts() == next) return false;
  meetCacheDefaults().setInteger(meetingCountKey, next.meetings);
  meetCacheDefaults().setInteger(transcriberCountKey, next.transcriberItems);
  meetCacheDefaults().setInteger(chatThreadCountKey, next.chatThreads);
  Q_EMIT countsChanged();
  return true;
}
