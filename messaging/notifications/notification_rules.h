/*
 * Defines what the engagement rules see, what they answer and how they are ranked. The scheduler
 * fills one NotificationContext, walks the rules from the highest priority down and sends the
 * first NotificationPayload that the scope and the daily cap let through. Rules share no state and
 * do not change themselves in evaluate, so they can be run again over the same context with the
 * same result.
 */
#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <optional>

// One snapshot of the user's usage that the engagement rules judge.
struct NotificationContext {
  // The moment being judged; "yesterday" and the days since installation are counted from here.
  QDateTime now;
  QDateTime installDate;
  qint64 totalWords = 0;
  double totalSavedMinutes = 0;
  // A day may be missing, which the rules treat as no words.
  QMap<QString, qint64> dailyWords;    // by day key
  QMap<QString, double> dailyMinutes;  // by day key
  // The largest threshold already announced, 0 for none; milestone rules at or below it stay
  // silent.
  int highestMilestoneNotified = 0;
  std::optional<QString> lastNotificationDayKey;
  std::optional<QString> lastNotificationType;
};

// The notice a rule asks for.
struct NotificationPayload {
  QString title;
  QString body;
  QString category;
  QVariantMap userInfo;
  // Lets the notice through even when one was already recorded for today. Sending it is still
  // recorded like any other.
  bool bypassDailyCap = false;
};

namespace NotificationCategories {
// These strings tie three places together: the rules set them, registerCategories attaches buttons
// by them, and the scheduler compares them to decide what to record. A new category has to be
// added to the registration to get its buttons.
inline const QString nudge = QStringLiteral("NUDGE");
inline const QString milestone = QStringLiteral("MILESTONE");
inline const QString daily = QStringLiteral("DAILY");
inline const QString weekly = QStringLiteral("WEEKLY");
inline const QString meetingReady = QStringLiteral("MEETING_READY");
}  // namespace NotificationCategories

// A pure rule over the context: the notice to send, or none.
class NotificationRule {
 public:
  virtual ~NotificationRule() = default;
  // Names the rule in the log line written when the daily cap skips it.
  virtual QString id() const = 0;
  // Larger goes first. Rules with equal priority keep the order in which buildRules added them.
  virtual int priority() const = 0;
  virtual std::optional<NotificationPayload> evaluate(const NotificationContext& context) const = 0;
};

class MilestoneRule : public NotificationRule {
 public:
  MilestoneRule(QString id, int threshold);
  QString id() const override { return id_; }
  // Shared by all milestone rules and above the other rules' values, so a milestone due now is
  // chosen before any summary or nudge.
  int priority() const override { return 100; }
  int threshold() const { return threshold_; }
  std::optional<NotificationPayload> evaluate(const NotificationContext& context) const override;

 private:
  QString id_;
  int threshold_;
};

class DailySummaryRule : public NotificationRule {
 public:
  explicit DailySummaryRule(int requiresMilestoneReached);
  QString id() const override { return QStringLiteral("daily_summary"); }
  // Ranks above the nudges: with 1,200 words in total, 30 of them yesterday and no milestone due,
  // both this rule and the low-usage nudge match, and the summary is sent.
  int priority() const override { return 50; }
  std::optional<NotificationPayload> evaluate(const NotificationContext& context) const override;

 private:
  // Total words needed before daily summaries begin; compared with the word count itself, not with
  // the milestone mark.
  int requiresMilestoneReached_;
};

class WeeklySummaryRule : public NotificationRule {
 public:
  QString id() const override { return QStringLiteral("weekly_summary"); }
  int priority() const override { return 40; }
  std::optional<NotificationPayload> evaluate(const NotificationContext& context) const override;
};

class NudgeNoUsageRule : public NotificationRule {
 public:
  QString id() const override { return QStringLiteral("nudge_no_usage"); }
  int priority() const override { return 30; }
  std::optional<NotificationPayload> evaluate(const NotificationContext& context) const override;

 private:
  int minDaysAfterInstall_ = 1;
  // Total words at which the user counts as started; from 50 on, this nudge no longer matches.
  qint64 threshold_ = 50;
};

class NudgeLowUsageRule : public NotificationRule {
 public:
  QString id() const override { return QStringLiteral("nudge_low_usage"); }
  int priority() const override { return 20; }
  std::optional<NotificationPayload> evaluate(const NotificationContext& context) const override;

 private:
  // Exclusive upper limit on yesterday's words, so 49 still matches and 50 does not.
  qint64 dailyThreshold_ = 50;
};
