#include "messaging/notifications/notification_state_store.h"

#include "platform/shared_instances.h"

// Filled in with the engagement notices.
NotificationStateStore& NotificationStateStore::shared() { return SharedInstances::get<NotificationStateStore>(); }
int NotificationStateStore::highestMilestoneNotified() const { return 0; }
void NotificationStateStore::setHighestMilestoneNotified(int) {}
std::optional<QString> NotificationStateStore::lastNotificationDateKeyed() const { return std::nullopt; }
void NotificationStateStore::setLastNotificationDateKeyed(const std::optional<QString>&) {}
std::optional<QString> NotificationStateStore::lastNotificationType() const { return std::nullopt; }
void NotificationStateStore::setLastNotificationType(const std::optional<QString>&) {}
std::optional<QString> NotificationStateStore::lastWeeklyKeySent() const { return std::nullopt; }
void NotificationStateStore::setLastWeeklyKeySent(const std::optional<QString>&) {}
void NotificationStateStore::markNotificationSent(const QString&, const QString&) {}
