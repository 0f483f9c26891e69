#include "account/user_session_manager.h"

#include "account/account_hooks.h"
#include "account/usage_statistics.h"
#include "core/event_type.h"
#include "platform/base/clock.h"

qint64 UserSessionManager::dictatedWords() const { return usage_->dictatedWords(); }
double UserSessionManager::savedMinutes() const { return usage_->savedMinutes(); }
qint64 UserSessionManager::dictatedWPM() const { return usage_->dictatedWPM(); }

void UserSessionManager::recordDictation(qint64 wordCount, double duration) {
  usage_->recordDictation(wordCount, duration);
  if (const auto& hook = AccountHooks::shared().dictationRecorded) hook(Clock::shared().now());
}

void UserSessionManager::setDictatedWords(qint64 words) { usage_->setDictatedWords(words); }

void UserSessionManager::syncUsageStats(SyncEventType eventType, Completion completion) {
  if (!isUsageDataSharingEnabled() || !isAuthenticated_ || userEmail_.isEmpty()) return;
  usage_->sync(eventType, userEmail_, std::move(completion));
}

void UserSessionManager::onSyncTick() {
  syncUsageStats(SyncEventType::periodic, [](std::expected<void, APIError>) {});
  validateSessionIfNeeded();
}
