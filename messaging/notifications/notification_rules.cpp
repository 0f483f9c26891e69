/*
 * Decides which engagement notice, if any, a usage snapshot deserves, and writes its text. Each
 * evaluate first returns none for the cases that do not qualify, then builds a payload from the
 * same numbers it tested. Days are worked out from the snapshot's own time and looked up by day
 * key, so a result depends on the context and the rule's thresholds and not on the system clock.
 * The rules remember nothing between calls; repeats are held back by the milestone mark in the
 * context and by the scheduler's daily cap.
 */
#include "messaging/notifications/notification_rules.h"

#include "core/date_utils.h"

namespace {

QString rulesSaved(double minutes) { return DateUtils::formatSavedTime(minutes); }

// Uses the context's time, so an evaluation run for a chosen moment looks at the day before that
// moment.
QString rulesYesterdayKey(const NotificationContext& context) {
  return DateUtils::dayKey(DateUtils::yesterday(context.now));
}

}  // namespace

MilestoneRule::MilestoneRule(QString id, int threshold) : id_(std::move(id)), threshold_(threshold) {}

std::optional<NotificationPayload> MilestoneRule::evaluate(const NotificationContext& context) const {
  // Needs the threshold reached and not yet announced. With 250 words and a mark of 100, the 100
  // rule fails on the mark, the 200 rule passes and the 500 rule fails on the words.
  if (context.totalWords < threshold_ || context.highestMilestoneNotified >= threshold_) return std::nullopt;
  // The "milestone" entry must stay an integer under this key: the scheduler reads it back to
  // raise the stored mark, and without it the same milestone would match again. The final true
  // exempts the notice from the daily cap.
  return NotificationPayload{
      QStringLiteral("Milestone unlocked: ") + QString::number(threshold_) + QStringLiteral(" words!"),
      QStringLiteral("You saved ") + rulesSaved(context.totalSavedMinutes) + QStringLiteral(" by dictating. Keep going!"),
      NotificationCategories::milestone,
      QVariantMap{{QStringLiteral("milestone"), threshold_}},
      true};
}

DailySummaryRule::DailySummaryRule(int requiresMilestoneReached) : requiresMilestoneReached_(requiresMilestoneReached) {}

std::optional<NotificationPayload> DailySummaryRule::evaluate(const NotificationContext& context) const {
  // Reaching the limit exactly is enough: with a limit of 1000, a total of 999 gives none and 1000
  // goes on.
  if (context.totalWords < requiresMilestoneReached_) return std::nullopt;
  const QString day = rulesYesterdayKey(context);
  const auto words = context.dailyWords.constFind(day);
  // A day without an entry and a day with zero words both mean there is nothing to sum up.
  if (words == context.dailyWords.constEnd() || *words < 1) return std::nullopt;
  return NotificationPayload{
      QStringLiteral("Yesterday: ") + QString::number(*words) + QStringLiteral(" words"),
      QStringLiteral("You saved ") + rulesSaved(context.dailyMinutes.value(day, 0.0)) +
          QStringLiteral(". View your stats for more."),
      NotificationCategories::daily,
      QVariantMap{{QStringLiteral("day"), day}},
      false};
}

// The seven days ending yesterday; today is not part of the summary.
std::optional<NotificationPayload> WeeklySummaryRule::evaluate(const NotificationContext& context) const {
  const QDateTime yesterday = DateUtils::yesterday(context.now);
  qint64 words = 0;
  double minutes = 0;
  // Evaluated on a Monday, this adds up the previous Monday to Sunday. Days without an entry count
  // as zero, so gaps in the usage do no harm.
  for (const QDateTime& date : DateUtils::lastNDates(yesterday, 7)) {
    const QString day = DateUtils::dayKey(date);
    words += context.dailyWords.value(day, 0);
    minutes += context.dailyMinutes.value(day, 0.0);
  }
  if (words < 1) return std::nullopt;
  // The week key comes from yesterday and not from now, so on a Monday it belongs to the week
  // being summed up.
  return NotificationPayload{
      QStringLiteral("Last week: ") + QString::number(words) + QStringLiteral(" words"),
      QStringLiteral("You saved ") + rulesSaved(minutes) + QStringLiteral(". See your trends."),
      NotificationCategories::weekly,
      QVariantMap{{QStringLiteral("weekKey"), DateUtils::weekKey(yesterday)}},
      false};
}

std::optional<NotificationPayload> NudgeNoUsageRule::evaluate(const NotificationContext& context) const {
  // Gives a new user one whole day before offering help.
  if (DateUtils::wholeDaysBetween(context.installDate, context.now) < minDaysAfterInstall_) return std::nullopt;
  if (context.totalWords >= threshold_) return std::nullopt;
  return NotificationPayload{QStringLiteral("Need help getting started with Zoved?"),
                             QStringLiteral("We can set you up in minutes."), NotificationCategories::nudge, {}, false};
}

std::optional<NotificationPayload> NudgeLowUsageRule::evaluate(const NotificationContext& context) const {
  const auto words = context.dailyWords.constFind(rulesYesterdayKey(context));
  // Matches 1 to 49 words yesterday. A day without use is left out on purpose of the range, since
  // the question is meant for someone who did dictate a little.
  if (words == context.dailyWords.constEnd() || *words <= 0 || *words >= dailyThreshold_) return std::nullopt;
  return NotificationPayload{QStringLiteral("Is Zoved not clicking for you yet?"),
                             QStringLiteral("Tell us what\u2019s missing."), NotificationCategories::nudge, {}, false};
}
