/*
 * Copies three meeting switches from the configuration into the cached settings, once at start and
 * again after a configuration or history notification. A settings-changed notice goes out only
 * when the cache reports a change. A separate check tells callers whether the meetings database is
 * worth opening.
 */
#include "meetstore/meet_snapshot_cache.h"

#include "core/meet_cache_settings.h"
#include "core/notification_names.h"
#include "meetconfig/meet_config.h"
#include "meetstore/meeting_database.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/shared_instances.h"

#include <QFileInfo>

#include <memory>
#include <vector>

namespace {

// The observers of start(), kept with the other services (tests reset them).
struct Observers {
  // Being non-empty also marks that start() has already run.
  std::vector<ObserverToken> tokens;
  // Refreshes queued before a reset find this gone and do nothing.
  std::shared_ptr<int> alive = std::make_shared<int>();
};

void refresh() {
  const MeetCacheSettings::Switches switches{MeetConfig::isFeatureEnabled(), MeetConfig::isTranscriberEnabled(),
                                             MeetConfig::isMeetingMCPEnabled()};
  if (MeetCacheSettings::shared().setSwitches(switches)) {
    NotificationCenter::defaultCenter().post(NotificationName::appSettingsDidChange);
  }
  // The item and chat counts join here with the meetings database.
}

}  // namespace

void MeetSnapshotCache::start() {
  Observers& observers = SharedInstances::get<Observers>();
  if (!observers.tokens.empty()) return;
  NotificationCenter& center = NotificationCenter::defaultCenter();
  // Held weakly, so a queued refresh cannot itself keep the observers' marker alive past a reset.
  const std::weak_ptr<int> alive = observers.alive;
  for (const QString& name : {NotificationName::meetConfigDidChange, NotificationName::meetingHistoryDidChange}) {
    observers.tokens.emplace_back(center, center.addObserver(name, NotificationCenter::Delivery::MainQueue,
                                                             [alive](const Notification&) {
                                                               MainQueue::async([alive] {
                                                                 if (alive.lock()) refresh();
                                                               });
                                                             }));
  }
  // Runs at once, so the switches are cached before start() returns.
  refresh();
}

// With both switches off, a database file left on disk still counts, so false means that neither a
// switch nor a file calls for it.
bool MeetSnapshotCache::mayTouchDatabase() {
  if (MeetConfig::isFeatureEnabled() || MeetConfig::isTranscriberEnabled()) return true;
  return QFileInfo::exists(databasePath());
}

QString MeetSnapshotCache::databasePath() { return MeetingDatabase::defaultPath(); }
