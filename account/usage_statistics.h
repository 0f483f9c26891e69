#pragma once

#include "account/api_error.h"

#include <QObject>
#include <QString>

#include <expected>
#include <functional>
#include <memory>

class AccountAPIClient;
class Timer;
enum class SyncEventType : int;

// The lifetime dictation counters (words, minutes saved, words per minute),
// the per-day figures of UsageStatsStore, and their upload to the account
// service. Main thread only; `changed()` announces every counter change.
class UsageStatistics : public QObject {
  Q_OBJECT

 public:
  using Completion = std::function<void(std::expected<void, APIError>)>;

  // `client` must outlive the statistics.
  explicit UsageStatistics(const AccountAPIClient& client);
  ~UsageStatistics() override;

  // Takes over the stored counters.
  void load();

  qint64 dictatedWords() const { return dictatedWords_; }
  double savedMinutes() const { return savedMinutes_; }
  qint64 dictatedWPM() const { return dictatedWPM_; }

  void recordDictation(qint64 wordCount, double duration);
  // The published count only; what is stored changes with the next dictation.
  void setDictatedWords(qint64 words);

  // Uploads the counters for `email`; the caller has checked consent and
  // sign-in.
  void sync(SyncEventType eventType, const QString& email, Completion completion);

  // Runs `onTick` every hour from now on.
  void startHourlyTimer(std::function<void()> onTick);

 Q_SIGNALS:
  void changed();

 private:
  template <typename T>
  void setCounter(T& counter, T value) {
    if (counter == value) return;
    counter = value;
    Q_EMIT changed();
  }

  const AccountAPIClient& client_;
  qint64 dictatedWords_ = 0;
  double savedMinutes_ = 0;
  qint64 dictatedWPM_ = 0;
  double totalDictationDuration_ = 0;
  std::unique_ptr<Timer> syncTimer_;
};
