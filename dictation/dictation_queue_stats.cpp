#include "dictation/dictation_queue_stats.h"

#include "core/notification_names.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"

#include <QMetaType>

namespace DictationQueueStats {

void noteQueued(int depth) {
  UserDefaults& defaults = UserDefaults::standard();
  defaults.setInteger(queuedCountKey, defaults.integer(queuedCountKey) + 1);
  if (defaults.integer(maxDepthKey) < depth) defaults.setInteger(maxDepthKey, depth);
  NotificationCenter::defaultCenter().post(NotificationName::appSettingsDidChange);
}

void mirrorEnabled(bool enabled) {
  UserDefaults& defaults = UserDefaults::standard();
  if (defaults.storedBool(enabledMirrorKey) == enabled) return;
  defaults.setBool(enabledMirrorKey, enabled);
  NotificationCenter::defaultCenter().post(NotificationName::appSettingsDidChange);
}

void saveLost(const QStringList& stages) { UserDefaults::standard().setString(lostOnQuitKey, stages.join(u',')); }

void reportLostOnQuitIfAny(const Track& track) {
  UserDefaults& defaults = UserDefaults::standard();
  const QVariant stored = defaults.object(lostOnQuitKey);
  if (stored.typeId() != QMetaType::QString) return;
  const QString stages = stored.toString();
  if (stages.isEmpty()) return;
  // Removed before the report, so it is sent at most once.
  defaults.remove(lostOnQuitKey);
  const auto lost = stages.split(u',', Qt::SkipEmptyParts).size();
  track(EventType::dictationQueueLostOnQuit, {{"lost", qint64(lost)}, {"stages", stages}});
}

}  // namespace DictationQueueStats
