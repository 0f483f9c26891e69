/*
 * Copies the meeting switches and the database counts into MeetCacheSettings and announces when
 * they changed. start() registers two observers and refreshes once; each later notification queues
 * another refresh. A refresh writes the switches at once and the counts later, after three
 * database queries, and posts separately for each.
 */
#include "meetings/store/meet_snapshot_cache.h"

#include "core/meet_cache_settings.h"
#include "core/notification_names.h"
#include "meetings/config/meet_config.h"
#include "meetings/store/meeting_database.h"
#include "platform/base/main_queue.h"
#include "platform/base/notification_center.h"
#include "platform/base/shared_instances.h"

#include <QFileInfo>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

namespace {

// The observers of start(), kept with the other services (tests reset them).
struct Observers {
  // Also serves as the started mark: start() returns early while this is not empty.
  std::vector<ObserverToken> tokens;
  // Refreshes queued before a reset find this gone and do nothing.
  std::shared_ptr<int> alive = std::make_shared<int>();
};

// A count the database cannot give counts as 0.
QCoro::Task<> refreshCounts(std::weak_ptr<int> alive) {
  // Each wait gives a reset the chance to drop the observers, so the mark is tested after every
  // one, before more queries or a write. The weak pointer is taken by value because the coroutine
  // outlives its caller's arguments.
  const auto meetings = co_await MeetingDatabase::shared().totalCount(MeetJobKind::meeting);
  if (!alive.lock()) co_return;
  const auto transcriber = co_await MeetingDatabase::shared().totalCount(MeetJobKind::transcriber);
  if (!alive.lock()) co_return;
  const auto threads = co_await MeetingDatabase::shared().totalChatThreadCount();
  if (!alive.lock()) co_return;
  const MeetCacheSettings::Counts counts{meetings.value_or(0), transcriber.value_or(0), threads.value_or(0)};
  if (MeetCacheSettings::shared().setCounts(counts)) {
    NotificationCenter::defaultCenter().post(NotificationName::appSettingsDidChange);
  }
}

// The task of refreshCounts() is dropped on purpose: a QCoro task starts at once and runs on
// without its handle.
void refresh(const std::weak_ptr<int>& alive) {
  const MeetCacheSettings::Switches switches{MeetConfig::isFeatureEnabled(), MeetConfig::isTranscriberEnabled(),
                                             MeetConfig::isMeetingMCPEnabled()};
  if (MeetCacheSettings::shared().setSwitches(switches)) {
    NotificationCenter::defaultCenter().post(NotificationName::appSettingsDidChange);
  }
  // Without meetings the counts stay as stored: counting would create the file.
  if (MeetSnapshotCache::mayTouchDatabase()) refreshCounts(alive);
}

}  // namespace

void MeetSnapshotCache::start() {
  Observers& observers = SharedInstances::get<Observers>();
  if (!observers.tokens.empty()) return;
  NotificationCenter& center = NotificationCenter::defaultCenter();
  const std::weak_ptr<int> alive = observers.alive;
  for (const QString& name : {NotificationName::meetConfigDidChange, NotificationName::meetingHistoryDidChange}) {
    observers.tokens.emplace_back(center, center.addObserver(name, NotificationCenter::Delivery::MainQueue,
                                                             [alive](const Notification&) {
                                                               // Captures the weak pointer, since a strong one
                                                               // would keep the mark alive past a reset.
                                                               MainQueue::async([alive] {
                                                                 if (alive.lock()) refresh(alive);
                                                               });
                                                             }));
  }
  refresh(alive);
}

// With both switches off, an existing file still gives true, so earlier meetings stay counted and
// readable.
bool MeetSnapshotCache::mayTouchDatabase() {
  if (MeetConfig::isFeatureEnabled() || MeetConfig::isTranscriberEnabled()) return true;
  return QFileInfo::exists(databasePath());
}

QString MeetSnapshotCache::databasePath() { return MeetingDatabase::defaultPath(); }
