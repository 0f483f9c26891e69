#include "messaging/notifications/notification_manager.h"

#include "account/usage_stats_store.h"
#include "account/user_session_manager.h"
#include "core/date_utils.h"
#include "messaging/notifications/notification_state_store.h"
#include "platform/base/notification_center.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"
#include "platform/desktop/session_events.h"
#include "tests/support/fake_notification_server.h"
#include "tests/support/manual_clock.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_environment.h"

#include <QStringList>
#include <QTimeZone>

#include <unicode/locid.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

QDateTime berlinAt(int year, int month, int day, int hour, int minute = 0) {
  return QDateTime(QDate(year, month, day), QTime(hour, minute), QTimeZone("Europe/Berlin"));
}

class ScopedSchedulerLocale {
 public:
  explicit ScopedSchedulerLocale(const char* name) : old_(icu::Locale::getDefault()) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(name), status);
  }
  ~ScopedSchedulerLocale() {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(old_, status);
  }

 private:
  icu::Locale old_;
};

// The manager on a manual clock in Berlin. Delivery reports nothing back, so
// what was handed over shows in the "notifications" log and the state store.
class NotificationSchedulerTest : public ::testing::Test {
 protected:
  void startAt(const QDateTime& start) {
    clock_ = &SharedInstances::install<Clock>(std::make_unique<ManualClock>(start));
  }

  ManualClock& clock() { return static_cast<ManualClock&>(*clock_); }
  // The schedule's timers are hours away; other services' short timers come
  // and go while the test runs.
  std::size_t scheduleTimers() { return clock().activeOneShotTimerCountDueAfter(std::chrono::minutes(5)); }

  void advanceTo(const QDateTime& moment) {
    clock().advance(std::chrono::milliseconds(clock().now().msecsTo(moment)));
  }

  // "notifications" lines of the evaluation (not delivery's).
  QStringList lines() const {
    QStringList result;
    for (const Log::Record& record : logs_.records()) {
      if (record.category != QLatin1String("notifications")) continue;
      if (record.message.startsWith(QLatin1String("Preparing to post")) ||
          record.message.startsWith(QLatin1String("Daily cap reached")))
        result << record.message;
    }
    return result;
  }

  QStringList newLines() {
    const QStringList all = lines();
    const QStringList fresh = all.mid(mark_);
    mark_ = all.size();
    return fresh;
  }

  static void post(const QString& name) {
    NotificationCenter::defaultCenter().post(name);
    TestEnvironment::processEvents();
  }

  static void setWords(const QMap<QString, qint64>& words) { UsageStatsStore::shared().setDailyWords(words); }

  // Configured on Tuesday night, when the daily timer is 11 hours away; the
  // machine sleeps until `wakeAt` on Wednesday.
  void wakeOvernight(QTime wakeAt, bool evaluatesAtOnce) {
    startAt(berlinAt(2026, 3, 10, 22, 0));
    UsageStatsStore::shared().setInstallDate(berlinAt(2026, 3, 1, 12, 0));
    UserSessionManager::shared().setDictatedWords(10);
    NotificationManager::shared().configure();

    // Asleep: the wall clock moves on, the timers do not.
    const QDateTime wake(QDate(2026, 3, 11), wakeAt, QTimeZone("Europe/Berlin"));
    clock().setWallClock(wake);
    post(SessionEvents::didWakeNotification);
    EXPECT_EQ(newLines(), evaluatesAtOnce ? QStringList{"Preparing to post category=NUDGE"} : QStringList{});

    // The daily timer now aims at the next 09:00 after the wake, and the one
    // from before the sleep is gone (it would have come 11 hours in, and
    // logged the cap).
    const QDateTime next = DateUtils::nextOccurrence(9, 0, wake);
    clock().advance(std::chrono::milliseconds(wake.msecsTo(next) - 1));
    EXPECT_TRUE(newLines().isEmpty());
    clock().advance(1ms);
    EXPECT_EQ(newLines(), QStringList{"Preparing to post category=NUDGE"});
    EXPECT_EQ(state_.lastNotificationDateKeyed(), DateUtils::dayKey(next));
    clock().advance(12h);
    EXPECT_TRUE(newLines().isEmpty());
  }

  ScopedEnv tz_{"TZ", QByteArray("Europe/Berlin")};
  ScopedSchedulerLocale locale_{"de_DE"};
  LogCapture logs_;
  Clock* clock_ = nullptr;
  qsizetype mark_ = 0;
  NotificationStateStore& state_ = NotificationStateStore::shared();
};

}  // namespace

TEST_F(NotificationSchedulerTest, StateStoreReadsDefaultsAndWritesThroughUserDefaults) {
  EXPECT_EQ(state_.highestMilestoneNotified(), 0);
  EXPECT_EQ(state_.lastNotificationDateKeyed(), std::nullopt);
  EXPECT_EQ(state_.lastNotificationType(), std::nullopt);
  EXPECT_EQ(state_.lastWeeklyKeySent(), std::nullopt);

  state_.markNotificationSent(QStringLiteral("DAILY"), QStringLiteral("2026-03-10"));
  state_.setHighestMilestoneNotified(500);
  state_.setLastWeeklyKeySent(QStringLiteral("2026-W11"));
  // Another reader of the same file sees the values: nothing stays in memory.
  UserDefaults& defaults = UserDefaults::standard();
  defaults.reload();
  EXPECT_EQ(defaults.string(QStringLiteral("zoved.last_notification_type")), QStringLiteral("DAILY"));
  EXPECT_EQ(defaults.string(QStringLiteral("zoved.last_notification_date")), QStringLiteral("2026-03-10"));
  EXPECT_EQ(defaults.integer(QStringLiteral("zoved.highest_milestone_notified")), 500);
  EXPECT_EQ(defaults.string(QStringLiteral("zoved.last_weekly_key")), QStringLiteral("2026-W11"));
  EXPECT_EQ(state_.lastNotificationType(), QStringLiteral("DAILY"));

  state_.setLastNotificationDateKeyed(std::nullopt);
  state_.setLastWeeklyKeySent(std::nullopt);
  EXPECT_FALSE(defaults.contains(QStringLiteral("zoved.last_notification_date")));
  EXPECT_FALSE(defaults.contains(QStringLiteral("zoved.last_weekly_key")));
  EXPECT_EQ(state_.lastNotificationType(), QStringLiteral("DAILY"));
}

TEST_F(NotificationSchedulerTest, RulesRunByPriorityKeepingCreationOrder) {
  QStringList ids;
  for (const auto& rule : NotificationManager::shared().rules()) ids << rule->id();
  EXPECT_EQ(ids, (QStringList{"milestone_100", "milestone_200", "milestone_500", "milestone_1000", "daily_summary",
                              "weekly_summary", "nudge_no_usage", "nudge_low_usage"}));
}

// 1,500 lifetime words and nothing announced: one milestone per evaluation,
// lowest first, each written at hand-over.
TEST_F(NotificationSchedulerTest, MilestonesGoOutOnePerEvaluation) {
  startAt(berlinAt(2026, 3, 10, 8, 0));
  UserSessionManager::shared().setDictatedWords(1500);
  NotificationManager& manager = NotificationManager::shared();

  for (int expected : {100, 200, 500, 1000}) {
    manager.checkMilestonesIfNeeded(clock().now());
    EXPECT_EQ(newLines(), QStringList{"Preparing to post category=MILESTONE"}) << expected;
    EXPECT_EQ(state_.highestMilestoneNotified(), expected);
    EXPECT_EQ(state_.lastNotificationType(), QStringLiteral("MILESTONE"));
    EXPECT_EQ(state_.lastNotificationDateKeyed(), QStringLiteral("2026-03-10"));
  }
  manager.checkMilestonesIfNeeded(clock().now());
  EXPECT_TRUE(newLines().isEmpty());
  EXPECT_EQ(state_.highestMilestoneNotified(), 1000);
}

TEST_F(NotificationSchedulerTest, DailyCapDropsCappedRulesButNotMilestones) {
  startAt(berlinAt(2026, 3, 10, 12, 0));
  NotificationManager& manager = NotificationManager::shared();
  UsageStatsStore::shared().setInstallDate(berlinAt(2026, 3, 1, 12, 0));
  state_.markNotificationSent(QStringLiteral("DAILY"), QStringLiteral("2026-03-10"));

  // A new user: the no-usage nudge is due but the day is taken.
  UserSessionManager::shared().setDictatedWords(10);
  manager.runDailyEvaluation(clock().now());
  EXPECT_EQ(newLines(), QStringList{"Daily cap reached; skipping nudge_no_usage"});
  EXPECT_EQ(state_.lastNotificationType(), QStringLiteral("DAILY"));

  // Past the milestones, with 30 words yesterday: both the summary and the
  // low-usage nudge are dropped, one line each.
  UserSessionManager::shared().setDictatedWords(1500);
  state_.setHighestMilestoneNotified(1000);
  setWords({{QStringLiteral("2026-03-09"), 30}});
  manager.runDailyEvaluation(clock().now());
  EXPECT_EQ(newLines(), (QStringList{"Daily cap reached; skipping daily_summary",
                                     "Daily cap reached; skipping nudge_low_usage"}));

  // A milestone ignores the cap and marks the day again.
  state_.setHighestMilestoneNotified(500);
  manager.runDailyEvaluation(clock().now());
  EXPECT_EQ(newLines(), QStringList{"Preparing to post category=MILESTONE"});
  EXPECT_EQ(state_.lastNotificationType(), QStringLiteral("MILESTONE"));
  EXPECT_EQ(state_.highestMilestoneNotified(), 1000);

  // Clearing the day (the debug items) lifts the cap.
  state_.setLastNotificationDateKeyed(std::nullopt);
  manager.runDailyEvaluation(clock().now());
  EXPECT_EQ(newLines(), QStringList{"Preparing to post category=DAILY"});
  EXPECT_EQ(state_.lastNotificationDateKeyed(), QStringLiteral("2026-03-10"));
}

TEST_F(NotificationSchedulerTest, ScopesKeepToTheirRules) {
  startAt(berlinAt(2026, 3, 10, 12, 0));
  NotificationManager& manager = NotificationManager::shared();
  // Everything but a milestone is due: a daily summary, a weekly summary and
  // the low-usage nudge.
  UserSessionManager::shared().setDictatedWords(1500);
  state_.setHighestMilestoneNotified(1000);
  setWords({{QStringLiteral("2026-03-09"), 30}, {QStringLiteral("2026-03-05"), 300}});

  manager.checkMilestonesIfNeeded(clock().now());
  EXPECT_TRUE(newLines().isEmpty());
  EXPECT_EQ(state_.lastNotificationDateKeyed(), std::nullopt);

  // The weekly scope sends the weekly summary alone and marks its week.
  manager.runWeeklyEvaluation(clock().now());
  EXPECT_EQ(newLines(), QStringList{"Preparing to post category=WEEKLY"});
  EXPECT_EQ(state_.lastNotificationType(), QStringLiteral("WEEKLY"));
  EXPECT_EQ(state_.lastWeeklyKeySent(), QStringLiteral("2026-W11"));

  // The rest of the rules wait for the next day.
  state_.setLastNotificationDateKeyed(std::nullopt);
  manager.runDailyEvaluation(clock().now());
  EXPECT_EQ(newLines(), QStringList{"Preparing to post category=DAILY"});
}

// The 09:00 timer fires, re-arms for the next day, and a milestone sent
// before it takes the day.
TEST_F(NotificationSchedulerTest, DailyEvaluationFiresAtNineAndReArms) {
  startAt(berlinAt(2026, 3, 10, 7, 0));  // a Tuesday
  UsageStatsStore::shared().setInstallDate(berlinAt(2026, 3, 1, 12, 0));
  UserSessionManager::shared().setDictatedWords(10);
  NotificationManager& manager = NotificationManager::shared();
  const std::size_t otherTimers = scheduleTimers();
  manager.configure();
  // The daily and the weekly timer, and only those.
  EXPECT_EQ(scheduleTimers(), otherTimers + 2);

  advanceTo(berlinAt(2026, 3, 10, 8, 59));
  EXPECT_TRUE(newLines().isEmpty());
  advanceTo(berlinAt(2026, 3, 10, 9, 0));
  EXPECT_EQ(newLines(), QStringList{"Preparing to post category=NUDGE"});
  EXPECT_EQ(state_.lastNotificationDateKeyed(), QStringLiteral("2026-03-10"));

  // Wednesday: a milestone at 08:00 takes the day before the timer comes.
  UserSessionManager::shared().setDictatedWords(120);
  UsageStatsStore::shared().setInstallDate(berlinAt(2026, 3, 10, 12, 0));
  setWords({{QStringLiteral("2026-03-10"), 20}});
  advanceTo(berlinAt(2026, 3, 11, 8, 0));
  manager.checkMilestonesIfNeeded(clock().now());
  EXPECT_EQ(newLines(), QStringList{"Preparing to post category=MILESTONE"});
  advanceTo(berlinAt(2026, 3, 11, 8, 59));
  EXPECT_TRUE(newLines().isEmpty());
  advanceTo(berlinAt(2026, 3, 11, 9, 0));
  EXPECT_EQ(newLines(), QStringList{"Daily cap reached; skipping nudge_low_usage"});
  EXPECT_EQ(state_.lastNotificationType(), QStringLiteral("MILESTONE"));

  // Thursday 09:00 again, now free.
  advanceTo(berlinAt(2026, 3, 12, 9, 0));
  EXPECT_TRUE(newLines().isEmpty());  // nothing yesterday, and 120 words
}

// A suspended machine's timers stand still: the wake re-arms them and does
// what the sleep missed.
TEST_F(NotificationSchedulerTest, WakeBeforeNineWaitsForTheReArmedTimer) { wakeOvernight(QTime(7, 30), false); }
TEST_F(NotificationSchedulerTest, WakeAfterAMissedNineEvaluatesAtOnce) { wakeOvernight(QTime(10, 0), true); }

TEST_F(NotificationSchedulerTest, SessionBecomingActiveCatchesUpTheDay) {
  startAt(berlinAt(2026, 3, 10, 8, 0));
  UsageStatsStore::shared().setInstallDate(berlinAt(2026, 3, 1, 12, 0));
  UserSessionManager::shared().setDictatedWords(10);
  NotificationManager::shared().configure();

  // Unlocked before nine: nothing yet.
  post(SessionEvents::sessionDidBecomeActiveNotification);
  EXPECT_TRUE(newLines().isEmpty());
  // Locked through nine with the day free: at once; again that day: nothing.
  clock().setWallClock(berlinAt(2026, 3, 10, 11, 0));
  post(SessionEvents::sessionDidBecomeActiveNotification);
  EXPECT_EQ(newLines(), QStringList{"Preparing to post category=NUDGE"});
  post(SessionEvents::sessionDidBecomeActiveNotification);
  EXPECT_TRUE(newLines().isEmpty());
}

// One weekly summary per Monday-to-Monday week whatever the locale's first
// weekday: the Monday 09:00 summary is neither pre-empted by a Sunday
// catch-up nor repeated by a Wednesday one.
TEST_F(NotificationSchedulerTest, OneWeeklySummaryPerWeek) {
  ScopedSchedulerLocale sundayFirst("en_US");
  startAt(berlinAt(2026, 3, 7, 10, 0));  // Saturday
  // Steady use below every daily rule: 100 words a day, 600 in all, the
  // milestones up to 500 announced.
  QMap<QString, qint64> words;
  for (int day = 1; day <= 20; ++day) words.insert(QStringLiteral("2026-03-%1").arg(day, 2, 10, QLatin1Char('0')), 100);
  setWords(words);
  UserSessionManager::shared().setDictatedWords(600);
  state_.setHighestMilestoneNotified(500);
  // Last Monday's summary went out.
  state_.setLastWeeklyKeySent(QStringLiteral("2026-W10"));
  state_.markNotificationSent(QStringLiteral("WEEKLY"), QStringLiteral("2026-03-02"));
  NotificationManager::shared().configure();

  // Sunday evening: a new week for en_US, not yet for the summary.
  advanceTo(berlinAt(2026, 3, 8, 20, 0));
  post(SessionEvents::sessionDidBecomeActiveNotification);
  EXPECT_TRUE(newLines().isEmpty());

  advanceTo(berlinAt(2026, 3, 9, 9, 0));
  EXPECT_EQ(newLines(), QStringList{"Preparing to post category=WEEKLY"});
  EXPECT_EQ(state_.lastWeeklyKeySent(), QStringLiteral("2026-W11"));
  EXPECT_EQ(state_.lastNotificationDateKeyed(), QStringLiteral("2026-03-09"));

  // Wednesday, nothing sent that day: the daily part runs, the weekly part
  // finds this week's mark.
  advanceTo(berlinAt(2026, 3, 11, 12, 0));
  post(SessionEvents::didWakeNotification);
  post(SessionEvents::sessionDidBecomeActiveNotification);
  EXPECT_TRUE(newLines().isEmpty());

  // The next Monday brings the next one.
  advanceTo(berlinAt(2026, 3, 16, 9, 0));
  EXPECT_EQ(newLines(), QStringList{"Preparing to post category=WEEKLY"});
  EXPECT_EQ(state_.lastWeeklyKeySent(), QStringLiteral("2026-W12"));
}

// On a Monday whose daily summary took the day the weekly one stays unsent
// and unmarked, so a later catch-up that week still sends it, once.
TEST_F(NotificationSchedulerTest, CappedWeeklySummaryIsCaughtUpLaterThatWeek) {
  startAt(berlinAt(2026, 3, 9, 8, 0));  // Monday
  UserSessionManager::shared().setDictatedWords(1500);
  state_.setHighestMilestoneNotified(1000);
  setWords({{QStringLiteral("2026-03-08"), 200}});
  NotificationManager::shared().configure();

  advanceTo(berlinAt(2026, 3, 9, 9, 0));
  EXPECT_EQ(newLines(), (QStringList{"Preparing to post category=DAILY", "Daily cap reached; skipping weekly_summary"}));
  EXPECT_EQ(state_.lastWeeklyKeySent(), std::nullopt);

  // Tuesday's 09:00 finds nothing from Monday to summarise daily.
  advanceTo(berlinAt(2026, 3, 10, 12, 0));
  EXPECT_TRUE(newLines().isEmpty());
  post(SessionEvents::sessionDidBecomeActiveNotification);
  EXPECT_EQ(newLines(), QStringList{"Preparing to post category=WEEKLY"});
  EXPECT_EQ(state_.lastWeeklyKeySent(), QStringLiteral("2026-W11"));

  advanceTo(berlinAt(2026, 3, 12, 12, 0));
  post(SessionEvents::sessionDidBecomeActiveNotification);
  EXPECT_TRUE(newLines().isEmpty());
}

TEST_F(NotificationSchedulerTest, ConfigureFixesTheInstallDateOnce) {
  startAt(berlinAt(2026, 3, 10, 8, 0));
  const std::size_t otherTimers = scheduleTimers();
  NotificationManager::shared().configure();
  EXPECT_EQ(UserDefaults::standard().string(UsageStatsStore::installDateKey), QStringLiteral("2026-03-10T07:00:00Z"));
  // A second call adds no timers or observers.
  NotificationManager::shared().configure();
  EXPECT_EQ(scheduleTimers(), otherTimers + 2);
  EXPECT_EQ(NotificationCenter::defaultCenter().observerCount(SessionEvents::didWakeNotification), 1u);
}

// An evaluation's notice on the desktop: the DAILY summary carries "View
// Stats", which shows the dashboard; without a server nothing is shown, and
// the day still counts as done.
TEST_F(NotificationSchedulerTest, TheDailySummaryReachesTheDesktopWithItsViewStatsButton) {
  startAt(berlinAt(2026, 3, 11, 9, 0));
  UserSessionManager::shared().setDictatedWords(1500);
  NotificationStateStore::shared().setHighestMilestoneNotified(1000);
  setWords({{QStringLiteral("2026-03-10"), 1200}});
  int dashboards = 0;
  NotificationManager::shared().setRoutes({{}, [&] { ++dashboards; }});
  NotificationManager::shared().configure();  // the launch registers the buttons

  {
    FakeNotificationServer server;
    ASSERT_TRUE(server.registered());
    NotificationManager::shared().runDailyEvaluation(clock().now());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return server.received.size() == 1; }));
    const FakeNotificationServer::Received& notice = server.received.front();
    EXPECT_EQ(notice.summary, QStringLiteral("Yesterday: 1200 words"));
    EXPECT_TRUE(notice.actions.contains(QStringLiteral("VIEW_STATS")));
    EXPECT_TRUE(notice.actions.contains(QStringLiteral("View Stats")));
    server.invokeAction(notice.id, QStringLiteral("VIEW_STATS"));
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return dashboards == 1; }));
  }

  // No server the next day: nothing shown, the day marked all the same.
  state_.setLastNotificationDateKeyed(std::nullopt);
  advanceTo(berlinAt(2026, 3, 12, 9, 0));
  setWords({{QStringLiteral("2026-03-11"), 800}});
  NotificationManager::shared().runDailyEvaluation(clock().now());
  EXPECT_EQ(state_.lastNotificationDateKeyed(), QStringLiteral("2026-03-12"));
  EXPECT_EQ(state_.lastNotificationType(), QStringLiteral("DAILY"));
}
