#include "account/user_session_manager.h"

#include "core/event_type.h"
#include "account/log_redaction.h"
#include "account/usage_stats_store.h"
#include "core/notification_names.h"
#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"

#include <QJsonDocument>

#include <cmath>

namespace {

const Log& log() { return UserSessionManager::log(); }

constexpr std::chrono::seconds syncInterval{3600};

// Words per minute, truncated; 0 without a positive duration or when the
// rate does not fit.
qint64 wordsPerMinute(qint64 words, double seconds) {
  if (!(seconds > 0)) return 0;
  const double rate = static_cast<double>(words) / (seconds / 60.0);
  if (!std::isfinite(rate) || std::fabs(rate) >= 9.2e18) return 0;
  return static_cast<qint64>(rate);
}

QCoro::Task<> postUsageStats(HttpRequest request, QString email, UserSessionManager::Completion completion) {
  const HttpResponse response = co_await HttpClient::shared().send(std::move(request));
  std::expected<void, APIError> result;
  if (!response.ok()) {
    result = std::unexpected(APIError::networkError(response.errorDescription));
  } else if (response.status >= 200 && response.status <= 299) {
    log().debug(QStringLiteral("Usage stats synced successfully for %1").arg(LogRedaction::email(email)));
  } else {
    result = std::unexpected(APIError::invalidResponse());
  }
  if (completion) completion(result);
}

}  // namespace

void UserSessionManager::recordDictation(qint64 wordCount, double duration) {
  setField(dictatedWords_, dictatedWords_ + wordCount);
  totalDictationDuration_ += duration;
  const double minutesSaved = 3.0 * duration / 60.0;
  setField(savedMinutes_, savedMinutes_ + minutesSaved);
  UsageStatsStore::shared().addToToday(wordCount, minutesSaved, Clock::shared().now());
  setField(dictatedWPM_, wordsPerMinute(dictatedWords_, totalDictationDuration_));

  UserDefaults& defaults = UserDefaults::standard();
  defaults.setInteger(QStringLiteral("dictated_words"), dictatedWords_);
  defaults.setDouble(QStringLiteral("saved_minutes"), savedMinutes_);
  defaults.setInteger(QStringLiteral("dictated_wpm"), dictatedWPM_);
  defaults.setDouble(QStringLiteral("total_dictation_duration"), totalDictationDuration_);

  NotificationCenter::defaultCenter().post(NotificationName::statsUpdated);
  log().debug(QStringLiteral("Dictation recorded - Words: %1, Duration: %2s, WPM: %3")
                  .arg(wordCount)
                  .arg(duration, 0, 'f', 1)
                  .arg(wordsPerMinute(wordCount, duration)));
}

void UserSessionManager::setDictatedWords(qint64 words) { setField(dictatedWords_, words); }

void UserSessionManager::syncUsageStats(SyncEventType eventType, Completion completion) {
  if (!isUsageDataSharingEnabled() || !isAuthenticated_ || userEmail_.isEmpty()) return;

  auto url = HttpClient::urlFromString(apiURL(QStringLiteral("/zoved/sync-stats")));
  if (!url) {
    if (completion) completion(std::unexpected(APIError::invalidURL()));
    return;
  }
  // JSON has no NaN or infinity; a serialiser would refuse the body.
  if (!std::isfinite(savedMinutes_)) {
    if (completion) MainQueue::async([completion] { completion(std::unexpected(APIError::networkError())); });
    return;
  }

  const QVariantMap body = {
      {QStringLiteral("email"), userEmail_},
      {QStringLiteral("dictated_words"), dictatedWords_},
      {QStringLiteral("saved_minutes"), savedMinutes_},
      {QStringLiteral("dictated_wpm"), dictatedWPM_},
      {QStringLiteral("event_type"), syncEventTypeRawValue(eventType)},
  };
  HttpRequest request = identifiedJsonPost(*url, body);
  postUsageStats(std::move(request), userEmail_, std::move(completion));
}

void UserSessionManager::setupSyncTimer() {
  syncTimer_ = Clock::shared().makeTimer();
  QPointer<UserSessionManager> self(this);
  syncTimer_->onTimeout = [self] {
    if (self) self->onSyncTick();
  };
  syncTimer_->start(syncInterval, true);
}

void UserSessionManager::onSyncTick() {
  syncUsageStats(SyncEventType::periodic, [](std::expected<void, APIError>) {});
  validateSessionIfNeeded();
}
