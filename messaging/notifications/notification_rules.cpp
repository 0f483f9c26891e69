#include "messaging/notifications/notification_rules.h"

// Filled in with the engagement notices.
MilestoneRule::MilestoneRule(QString id, int threshold) : id_(std::move(id)), threshold_(threshold) {}
std::optional<NotificationPayload> MilestoneRule::evaluate(const NotificationContext&) const { return std::nullopt; }
DailySummaryRule::DailySummaryRule(int requiresMilestoneReached) : requiresMilestoneReached_(requiresMilestoneReached) {}
std::optional<NotificationPayload> DailySummaryRule::evaluate(const NotificationContext&) const { return std::nullopt; }
std::optional<NotificationPayload> WeeklySummaryRule::evaluate(const NotificationContext&) const { return std::nullopt; }
std::optional<NotificationPayload> NudgeNoUsageRule::evaluate(const NotificationContext&) const { return std::nullopt; }
std::optional<NotificationPayload> NudgeLowUsageRule::evaluate(const NotificationContext&) const { return std::nullopt; }
