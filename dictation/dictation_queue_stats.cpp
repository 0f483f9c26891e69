/*
 * Keeps the queue's counters and switch mirror in the shared settings, posting a settings-changed
 * notification after each counter or mirror update. Stages lost at quit travel as one comma-joined
 * string: saveLost writes it, and a later reportLostOnQuitIfAny reads it, clears it and passes it
 * to the caller's callback.
 */
#include "dictation/dictation_queue_stats.h"

#include "core/notification_names.h"
#include "dictation/dictation_settings.h"
#include "platform/base/notification_center.h"

namespace DictationQueueStats {

void noteQueued(int depth) {
  DictationSettings& settings = DictationSettings::shared();
  settings.setQueuedCount(settings.queuedCount() + 1);
  // A high-water mark: with 3 stored, a depth of 5 replaces it and a depth of 2 leaves it.
  if (settings.queueMaxDepth() < depth) settings.setQueueMaxDepth(depth);
  NotificationCenter::defaultCenter().post(NotificationName::appSettingsDidChange);
}

void mirrorEnabled(bool enabled) {
  DictationSettings& settings = DictationSettings::shared();
  // An unchanged value returns early, so listeners get no needless notification.
  if (settings.storedQueueEnabledMirror() == enabled) return;
  settings.setQueueEnabledMirror(enabled);
  NotificationCenter::defaultCenter().post(NotificationName::appSettingsDidChange);
}

void saveLost(const QStringList& stages) { DictationSettings::shared().setLostOnQuit(stages.join(u',')); }

void reportLostOnQuitIfAny(const Track& track) {
  DictationSettings& settings = DictationSettings::shared();
  const std::optional<QString> stored = settings.lostOnQuit();
  if (!stored || stored->isEmpty()) return;
  const QString stages = *stored;
  // Removed before the report, so it is sent at most once.
  settings.clearLostOnQuit();
  // Empty parts are not counted: "a,,b" gives 2.
  const auto lost = stages.split(u',', Qt::SkipEmptyParts).size();
  track(EventType::dictationQueueLostOnQuit, {{"lost", qint64(lost)}, {"stages", stages}});
}

}  // namespace DictationQueueStats
