#pragma once

#include <QString>

#include <optional>

// What the engagement notices already did, across launches: the highest
// milestone announced, the day and category of the last notice (the daily
// cap) and the week key of the last weekly summary. Read and written
// straight through the standard user defaults; nothing is cached.
class NotificationStateStore {
 public:
  static inline const QString highestMilestoneKey = QStringLiteral("zoved.highest_milestone_notified");
  static inline const QString lastNotificationDateKey = QStringLiteral("zoved.last_notification_date");
  static inline const QString lastNotificationTypeKey = QStringLiteral("zoved.last_notification_type");
  static inline const QString lastWeeklyKey = QStringLiteral("zoved.last_weekly_key");

  static NotificationStateStore& shared();

  int highestMilestoneNotified() const;
  void setHighestMilestoneNotified(int milestone);
  // None removes the value.
  std::optional<QString> lastNotificationDateKeyed() const;
  void setLastNotificationDateKeyed(const std::optional<QString>& dayKey);
  std::optional<QString> lastNotificationType() const;
  void setLastNotificationType(const std::optional<QString>& type);
  std::optional<QString> lastWeeklyKeySent() const;
  void setLastWeeklyKeySent(const std::optional<QString>& weekKey);

  // The category first, then the day.
  void markNotificationSent(const QString& type, const QString& dayKey);
};
