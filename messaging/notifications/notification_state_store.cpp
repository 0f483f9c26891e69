/*
 * Keeps four values in the standard user defaults, so what one launch records the next can read
 * back. The text values go through a pair of helpers that turn an absent optional into an absent
 * key, while the milestone is kept as an integer. The object has no state of its own, so a getter
 * returns whatever the defaults hold at that moment.
 */
#include "messaging/notifications/notification_state_store.h"

#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"

#include <algorithm>
#include <limits>

namespace {

std::optional<QString> stateStoreText(const QString& key) { return UserDefaults::standard().string(key); }

// An empty string is written as a value; only nullopt deletes the key.
void stateStoreSetText(const QString& key, const std::optional<QString>& value) {
  if (value) {
    UserDefaults::standard().setString(key, *value);
  } else {
    UserDefaults::standard().remove(key);
  }
}

}  // namespace

NotificationStateStore& NotificationStateStore::shared() { return SharedInstances::get<NotificationStateStore>(); }

int NotificationStateStore::highestMilestoneNotified() const {
  const qint64 stored = UserDefaults::standard().integer(highestMilestoneKey);
  // The stored integer has 64 bits, so it is clamped before narrowing: 3000000000 reads as
  // 2147483647 instead of wrapping to a negative number.
  return static_cast<int>(std::clamp<qint64>(stored, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

void NotificationStateStore::setHighestMilestoneNotified(int milestone) {
  UserDefaults::standard().setInteger(highestMilestoneKey, milestone);
}

std::optional<QString> NotificationStateStore::lastNotificationDateKeyed() const {
  return stateStoreText(lastNotificationDateKey);
}

void NotificationStateStore::setLastNotificationDateKeyed(const std::optional<QString>& dayKey) {
  stateStoreSetText(lastNotificationDateKey, dayKey);
}

std::optional<QString> NotificationStateStore::lastNotificationType() const {
  return stateStoreText(lastNotificationTypeKey);
}

void NotificationStateStore::setLastNotificationType(const std::optional<QString>& type) {
  stateStoreSetText(lastNotificationTypeKey, type);
}

std::optional<QString> NotificationStateStore::lastWeeklyKeySent() const { return stateStoreText(lastWeeklyKey); }

void NotificationStateStore::setLastWeeklyKeySent(const std::optional<QString>& weekKey) {
  stateStoreSetText(lastWeeklyKey, weekKey);
}

// Plain strings in, so this can record both values but not clear them; the weekly key and the
// milestone stay as they were.
void NotificationStateStore::markNotificationSent(const QString& type, const QString& dayKey) {
  setLastNotificationType(type);
  setLastNotificationDateKeyed(dayKey);
}
