#include "account/usage_statistics.h"

#include "account/account_api_client.h"
#include "account/account_settings.h"
#include "account/usage_stats_store.h"
#include "core/event_type.h"
#include "core/notification_names.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/main_queue.h"
#include "platform/base/notification_center.h"

#include <cmath>

namespace {

const Log& usageStatisticsLog() {
  static const Log l(QStringLiteral("UserSession"));
  return l;
}

constexpr std::chrono::seconds syncInterval{3600};

// Words per minute, truncated; 0 without a positive duration or when the
// rate does not fit.
qint64 wordsPerMinute(qint64 words, double seconds) {
  if (!(seconds > 0)) return 0;
  const double rate = static_cast<double>(words) / (seconds / 60.0);
  if (!std::isfinite(rate) || std::fabs(rate) >= 9.2e18) return 0;
  return static_cast<qint64>(rate);
}

QCoro::Task<> deliverUsage(QCoro::Task<std::expected<void, APIError>> call, UsageStatistics::Completion completion) {
  auto result = co_await std::move(call);
  if (completion) completion(result);
}

}  // namespace

UsageStatistics::UsageStatistics(const AccountAPIClient& client) : client_(client) {}

UsageStatistics::~UsageStatistics() = default;

void UsageStatistics::load() {
  setCounter(dictatedWords_, AccountSettings::dictatedWords());
  setCounter(savedMinutes_, AccountSettings::savedMinutes());
  setCounter(dictatedWPM_, AccountSettings::dictatedWPM());
  totalDictationDuration_ = AccountSettings::totalDictationDuration();
}

void UsageStatistics::recordDictation(qint64 wordCount, double duration) {
  setCounter(dictatedWords_, dictatedWords_ + wordCount);
  totalDictationDuration_ += duration;
  const double minutesSaved = 3.0 * duration / 60.0;
  setCounter(savedMinutes_, savedMinutes_ + minutesSaved);
  UsageStatsStore::shared().addToToday(wordCount, minutesSaved, Clock::shared().now());
  setCounter(dictatedWPM_, wordsPerMinute(dictatedWords_, totalDictationDuration_));

  AccountSettings::shared().setDictationCounters(dictatedWords_, savedMinutes_, dictatedWPM_, totalDictationDuration_);

  NotificationCenter::defaultCenter().post(NotificationName::statsUpdated);
  usageStatisticsLog().debug(QStringLiteral("Dictation recorded - Words: %1, Duration: %2s, WPM: %3")
                  .arg(wordCount)
                  .arg(duration, 0, 'f', 1)
                  .arg(wordsPerMinute(wordCount, duration)));
}

void UsageStatistics::setDictatedWords(qint64 words) { setCounter(dictatedWords_, words); }

void UsageStatistics::sync(SyncEventType eventType, const QString& email, Completion completion) {
  // JSON has no NaN or infinity; a serialiser would refuse the body.
  if (!std::isfinite(savedMinutes_)) {
    if (completion) MainQueue::async([completion] { completion(std::unexpected(APIError::networkError())); });
    return;
  }
  const QVariantMap body = {
      {QStringLiteral("email"), email},
      {QStringLiteral("dictated_words"), dictatedWords_},
      {QStringLiteral("saved_minutes"), savedMinutes_},
      {QStringLiteral("dictated_wpm"), dictatedWPM_},
      {QStringLiteral("event_type"), syncEventTypeRawValue(eventType)},
  };
  deliverUsage(client_.syncUsageStats(body, email), std::move(completion));
}

void UsageStatistics::startHourlyTimer(std::function<void()> onTick) {
  syncTimer_ = Clock::shared().makeTimer();
  syncTimer_->onTimeout = std::move(onTick);
  syncTimer_->start(syncInterval, true);
}
