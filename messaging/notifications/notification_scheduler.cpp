/*
 * Chooses when to look for an engagement notice and sends at most one per pass. Timers, wake and
 * unlock events, the debug entry points and the milestone check all end in evaluateAndSend, with a
 * scope that limits which rules take part. It gathers a usage snapshot, takes the first rule in
 * priority order whose notice passes the daily cap, hands it to postNotification and then records
 * it in NotificationStateStore. Those records are what the next pass and catchUpIfNeeded read, so
 * posting and recording belong together.
 */
#include "messaging/notifications/notification_manager.h"

#include "account/usage_stats_store.h"
#include "account/user_session_manager.h"
#include "core/date_utils.h"
#include "messaging/notifications/notification_state_store.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/desktop/session_events.h"

#include <QMetaType>

#include <algorithm>
#include <chrono>

namespace {

const Log& schedulerLog() {
  static const Log log(QStringLiteral("notifications"));
  return log;
}

// Engagement notices are considered at this local time of day.
constexpr int schedulerEvaluationHour = 9;

// Scope goes by the rule's class, not its id or category. A new rule class therefore joins the
// daily pass by default, and a class derived from MilestoneRule counts as a milestone. The daily
// pass includes milestones and leaves out only the weekly summary.
bool schedulerRuleInScope(const NotificationRule& rule, bool milestonesOnly, bool weeklyOnly) {
  const bool isMilestone = dynamic_cast<const MilestoneRule*>(&rule) != nullptr;
  const bool isWeekly = dynamic_cast<const WeeklySummaryRule*>(&rule) != nullptr;
  if (milestonesOnly) return isMilestone;
  if (weeklyOnly) return isWeekly;
  return !isWeekly;
}

std::optional<int> schedulerMilestoneOf(const NotificationPayload& payload) {
  // A missing key yields an invalid QVariant, whose type falls to the default branch and gives
  // none, so no mark of 0 is made up.
  const QVariant value = payload.userInfo.value(QStringLiteral("milestone"));
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
      return value.toInt();
    default:
      return std::nullopt;
  }
}

// A one-shot timer on the process clock that fires at `fireDate`. The clock's
// timers do not count time the machine was suspended, so a wake re-arms them.
std::unique_ptr<Timer> schedulerTimerAt(const QDateTime& fireDate, std::function<void()> fire) {
  Clock& clock = Clock::shared();
  // A date already past gives a negative distance, raised to 0 so that the timer is due at once.
  // The delay is fixed here: 09:00 seen from 08:30 becomes 1,800,000 ms.
  const qint64 delay = std::max<qint64>(0, clock.now().msecsTo(fireDate));
  // The caller must keep the returned timer, because its lifetime decides whether it can still
  // fire.
  return clock.after(std::chrono::milliseconds(delay), std::move(fire));
}

}  // namespace

void NotificationManager::configure() {
  // A second call would register the observers again and restart the timers, so it returns at
  // once.
  if (configured_) return;
  configured_ = true;
  registerCategories();
  // The first read fixes the install date.
  UsageStatsStore::shared().installDate();
  scheduleDailyEvaluation();
  scheduleWeeklyEvaluation();

  SessionEvents::shared().start();
  NotificationCenter& center = NotificationCenter::defaultCenter();
  // The observers deliver through the main queue, where a delivery may still be waiting when the
  // manager is destroyed. The weak reference then fails to lock, and the callback returns without
  // touching the captured manager.
  const std::weak_ptr<int> alive = schedulerAlive_;
  sessionActiveObserver_ =
      ObserverToken(center, center.addObserver(SessionEvents::sessionDidBecomeActiveNotification,
                                               NotificationCenter::Delivery::MainQueue, [this, alive](const Notification&) {
                                                 if (alive.lock()) handleSessionDidBecomeActive();
                                               }));
  wakeObserver_ = ObserverToken(center, center.addObserver(SessionEvents::didWakeNotification,
                                                           NotificationCenter::Delivery::MainQueue,
                                                           [this, alive](const Notification&) {
                                                             if (alive.lock()) handleWake();
                                                           }));
}

// Can be called again at any time: the old timer is dropped first, so there is never more than one
// daily timer. The wake handler depends on this.
void NotificationManager::scheduleDailyEvaluation() {
  dailyTimer_.reset();
  // Worked out afresh on each call and not by adding 24 hours, so the notice stays at 09:00 when a
  // day is longer or shorter.
  const QDateTime fireDate =
      DateUtils::nextOccurrence(schedulerEvaluationHour, 0, Clock::shared().now());
  // The timer belongs to the manager: it goes, and never fires, with it.
  dailyTimer_ = schedulerTimerAt(fireDate, [this] {
    evaluateAndSend(Clock::shared().now(), Scope::allButWeekly);
    scheduleDailyEvaluation();
  });
}

void NotificationManager::scheduleWeeklyEvaluation() {
  weeklyTimer_.reset();
  const QDateTime fireDate = DateUtils::nextMondayAt(schedulerEvaluationHour, 0, Clock::shared().now());
  // Same pattern as the daily timer: a one-shot that evaluates and then arms its successor.
  // Without that last step the weekly summary would come only once per run.
  weeklyTimer_ = schedulerTimerAt(fireDate, [this] {
    evaluateAndSend(Clock::shared().now(), Scope::weeklyOnly);
    scheduleWeeklyEvaluation();
  });
}

void NotificationManager::runDailyEvaluation(const QDateTime& now) { evaluateAndSend(now, Scope::allButWeekly); }

void NotificationManager::runWeeklyEvaluation(const QDateTime& now) { evaluateAndSend(now, Scope::weeklyOnly); }

// Restricted to milestones, so recording a dictation cannot set off a summary or a nudge in the
// middle of the day.
void NotificationManager::checkMilestonesIfNeeded(const QDateTime& now) { evaluateAndSend(now, Scope::milestonesOnly); }

void NotificationManager::buildRules() {
  rules_.clear();
  // The thresholds are added in ascending order, and that order decides between them. A user who
  // jumps from 0 to 250 words gets the 100 notice in one pass and the 200 notice in a later one,
  // once the mark has moved to 100.
  rules_.push_back(std::make_unique<MilestoneRule>(QStringLiteral("milestone_100"), 100));
  rules_.push_back(std::make_unique<MilestoneRule>(QStringLiteral("milestone_200"), 200));
  rules_.push_back(std::make_unique<MilestoneRule>(QStringLiteral("milestone_500"), 500));
  rules_.push_back(std::make_unique<MilestoneRule>(QStringLiteral("milestone_1000"), 1000));
  rules_.push_back(std::make_unique<DailySummaryRule>(1000));
  rules_.push_back(std::make_unique<WeeklySummaryRule>());
  rules_.push_back(std::make_unique<NudgeNoUsageRule>());
  rules_.push_back(std::make_unique<NudgeLowUsageRule>());
  // The sort has to be stable: the milestone rules share one priority, and a plain sort could put
  // 1000 before 100. Sending 1000 first would raise the mark and silence the smaller ones.
  std::stable_sort(rules_.begin(), rules_.end(),
                   [](const auto& a, const auto& b) { return a->priority() > b->priority(); });
}

void NotificationManager::evaluateAndSend(const QDateTime& now, Scope scope) {
  NotificationStateStore& state = NotificationStateStore::shared();
  UsageStatsStore& stats = UsageStatsStore::shared();
  const UserSessionManager& session = UserSessionManager::shared();

  // Totals come from the user session, the per-day figures and install date from the usage store,
  // and the marks from the notification state. The rules see just this copy.
  NotificationContext context;
  context.now = now;
  context.installDate = stats.installDate();
  context.totalWords = session.dictatedWords();
  context.totalSavedMinutes = session.savedMinutes();
  context.dailyWords = stats.dailyWords();
  context.dailyMinutes = stats.dailySavedMinutes();
  context.highestMilestoneNotified = state.highestMilestoneNotified();
  context.lastNotificationDayKey = state.lastNotificationDateKeyed();
  context.lastNotificationType = state.lastNotificationType();

  const QString today = DateUtils::dayKey(now);
  std::optional<NotificationPayload> chosen;
  for (const auto& rule : rules_) {
    if (!schedulerRuleInScope(*rule, scope == Scope::milestonesOnly, scope == Scope::weeklyOnly)) continue;
    std::optional<NotificationPayload> payload = rule->evaluate(context);
    if (!payload) continue;
    // Read again: the day may have been taken since the context was built.
    if (!payload->bypassDailyCap && state.lastNotificationDateKeyed() == today) {
      schedulerLog().info(QStringLiteral("Daily cap reached; skipping %1").arg(rule->id()));
      // Moves on instead of stopping, so a capped notice does not keep a later rule that may
      // bypass the cap from being considered.
      continue;
    }
    chosen = std::move(payload);
    break;
  }
  // Nothing is recorded when no rule matched, which leaves the day free for a later pass.
  if (!chosen) return;

  schedulerLog().info(QStringLiteral("Preparing to post category=%1").arg(chosen->category));
  postNotification(*chosen);

  // Recorded at hand-over, whether or not the desktop shows the notice.
  if (chosen->category == NotificationCategories::milestone) {
    if (const std::optional<int> milestone = schedulerMilestoneOf(*chosen)) {
      // The maximum keeps the mark from ever going down: 200 over a stored 100 gives 200, while
      // 200 over a stored 500 leaves 500.
      state.setHighestMilestoneNotified(std::max(*milestone, state.highestMilestoneNotified()));
    }
  }
  // Runs for milestones too, although they were exempt from the cap themselves. The day is taken
  // from the evaluation's time, so a run for another moment is recorded under that moment's day.
  state.markNotificationSent(chosen->category, today);
  if (chosen->category == NotificationCategories::weekly) {
    // The week's mark, Monday-first: a later catch-up that week finds it.
    state.setLastWeeklyKeySent(DateUtils::weeklySummaryKey(now));
  }
}

void NotificationManager::catchUpIfNeeded() {
  NotificationStateStore& state = NotificationStateStore::shared();
  const QDateTime now = Clock::shared().now();
  const QString today = DateUtils::dayKey(now);
  // Today's 09:00 has passed when the next one falls on another day.
  const bool dailyDue = DateUtils::dayKey(DateUtils::nextOccurrence(schedulerEvaluationHour, 0, now)) != today;
  // At 08:30 the next 09:00 is still today, so nothing is due and the timer will handle it; at
  // 10:15 it is tomorrow, so the daily pass is made up for unless a notice was already recorded
  // today.
  if (dailyDue && state.lastNotificationDateKeyed() != today) evaluateAndSend(now, Scope::allButWeekly);

  const std::optional<QString> lastWeekly = state.lastWeeklyKeySent();
  // Runs after the daily pass, so a notice just sent there can use up the day and hold the weekly
  // one back. The week's key is then not stored, and the next wake or unlock tries again.
  if (!lastWeekly || *lastWeekly != DateUtils::weeklySummaryKey(now)) evaluateAndSend(now, Scope::weeklyOnly);
}

// The timers stood still while the machine slept: aim them anew, then do
// what the sleep made us miss.
void NotificationManager::handleWake() {
  scheduleDailyEvaluation();
  scheduleWeeklyEvaluation();
  catchUpIfNeeded();
}

// Leaves the timers as they are; only a wake aims them anew. Repeated unlocks on one day do not
// repeat a capped notice, because the state store already holds today's key.
void NotificationManager::handleSessionDidBecomeActive() { catchUpIfNeeded(); }
