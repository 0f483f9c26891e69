#include "messaging/notifications/notification_manager.h"

// Filled in with the engagement notices.
void NotificationManager::configure() { configured_ = true; }
void NotificationManager::scheduleDailyEvaluation() {}
void NotificationManager::scheduleWeeklyEvaluation() {}
void NotificationManager::runDailyEvaluation(const QDateTime& now) { evaluateAndSend(now, Scope::allButWeekly); }
void NotificationManager::runWeeklyEvaluation(const QDateTime& now) { evaluateAndSend(now, Scope::weeklyOnly); }
void NotificationManager::checkMilestonesIfNeeded(const QDateTime& now) { evaluateAndSend(now, Scope::milestonesOnly); }
void NotificationManager::buildRules() {}
void NotificationManager::evaluateAndSend(const QDateTime&, Scope) {}
void NotificationManager::catchUpIfNeeded() {}
void NotificationManager::handleWake() { catchUpIfNeeded(); }
void NotificationManager::handleSessionDidBecomeActive() { catchUpIfNeeded(); }
