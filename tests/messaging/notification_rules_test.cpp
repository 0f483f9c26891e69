/*
 * Checks the notification rules one at a time, with no scheduler, clock or delivery involved. Each
 * test builds a table of rows, and a row pairs a rule with a function that adjusts a fresh context
 * and with the payload it should return, or none. A shared runner evaluates the rows in order and
 * compares the payload field by field. Dates are all counted back from one fixed moment, so
 * results don't depend on the day the tests run.
 */
#include "messaging/notifications/notification_rules.h"

#include "core/date_utils.h"
#include "tests/support/scoped_env.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Wednesday 11 March 2026, 09:00 in Berlin.
const QDateTime rulesNow(QDate(2026, 3, 11), QTime(9, 0), QTimeZone("Europe/Berlin"));

// Day key counted back from the fixed moment: 0 gives 2026-03-11, 1 gives 2026-03-10.
QString daysBack(int days) { return DateUtils::dayKey(rulesNow.addDays(-days)); }

NotificationContext freshContext() {
  NotificationContext context;
  context.now = rulesNow;
  // Thirty days is well past the one-day age the no-usage nudge waits for, so only rows that set
  // their own date test install age.
  context.installDate = rulesNow.addDays(-30);
  return context;
}

struct Expected {
  QString title;
  QString body;
  QString category;
  QVariantMap userInfo;
  bool bypassDailyCap = false;
};

struct RuleCase {
  const char* name;
  // Shared, because several rows use one rule and the braced table copies its rows into the
  // vector.
  std::shared_ptr<NotificationRule> rule;
  std::function<void(NotificationContext&)> prepare;
  std::optional<Expected> expected;  // none: the rule stays silent
};

void checkRuleCases(const std::vector<RuleCase>& cases) {
  for (const RuleCase& c : cases) {
    // A new context per row keeps one row's day entries and totals out of the next.
    NotificationContext context = freshContext();
    c.prepare(context);
    const std::optional<NotificationPayload> payload = c.rule->evaluate(context);
    if (!c.expected) {
      // The streamed title is read only when the check fails, which is exactly when a payload
      // exists, so the empty optional is never dereferenced.
      EXPECT_FALSE(payload) << c.name << ": " << payload->title.toStdString();
      continue;
    }
    // A missing payload ends this function, since the lines below dereference it; the remaining
    // rows of the table are then not run.
    ASSERT_TRUE(payload) << c.name;
    EXPECT_EQ(payload->title, c.expected->title) << c.name;
    EXPECT_EQ(payload->body, c.expected->body) << c.name;
    EXPECT_EQ(payload->category, c.expected->category) << c.name;
    EXPECT_EQ(payload->userInfo, c.expected->userInfo) << c.name;
    EXPECT_EQ(payload->bypassDailyCap, c.expected->bypassDailyCap) << c.name;
  }
}

class NotificationRulesTest : public ::testing::Test {
 protected:
  // Held for the whole of each test. The fixed moment is built earlier, at static initialisation,
  // and so names its zone itself.
  ScopedEnv tz_{"TZ", QByteArray("Europe/Berlin")};
};

}  // namespace

TEST_F(NotificationRulesTest, MilestonesAnnounceEachThresholdOnce) {
  auto m100 = std::make_shared<MilestoneRule>(QStringLiteral("milestone_100"), 100);
  auto m200 = std::make_shared<MilestoneRule>(QStringLiteral("milestone_200"), 200);
  const auto words = [](qint64 total, int highest, double minutes = 30) {
    // Captures by value: the returned function runs later, inside the runner, when the arguments
    // of this call are gone.
    return [=](NotificationContext& c) {
      c.totalWords = total;
      c.highestMilestoneNotified = highest;
      c.totalSavedMinutes = minutes;
    };
  };
  const Expected hundred{QStringLiteral("Milestone unlocked: 100 words!"),
                         QStringLiteral("You saved 30m by dictating. Keep going!"), QStringLiteral("MILESTONE"),
                         QVariantMap{{QStringLiteral("milestone"), 100}}, true};
  // Each rule compares the total with its own threshold and the highest announced mark with that
  // same threshold. With 1500 words and 100 announced, the 100 rule is silent while the 200 rule
  // speaks; with 1000 announced, 200 stays silent too. The saved time follows the minutes: 125
  // reads as 2h 5m and 0.4 as < 1 min.
  checkRuleCases({
      {"150 words, nothing announced: 100", m100, words(150, 0), hundred},
      {"150 words: not yet 200", m200, words(150, 0), std::nullopt},
      {"exactly the threshold", m100, words(100, 0), hundred},
      {"one short", m100, words(99, 0), std::nullopt},
      {"1500 words, 100 announced: not 100 again", m100, words(1500, 100), std::nullopt},
      {"1500 words, 100 announced: 200",
       m200,
       words(1500, 100, 125),
       Expected{QStringLiteral("Milestone unlocked: 200 words!"), QStringLiteral("You saved 2h 5m by dictating. Keep going!"),
                QStringLiteral("MILESTONE"), QVariantMap{{QStringLiteral("milestone"), 200}}, true}},
      {"all announced", m200, words(5000, 1000), std::nullopt},
      {"under a minute saved",
       m100,
       words(150, 0, 0.4),
       Expected{QStringLiteral("Milestone unlocked: 100 words!"), QStringLiteral("You saved < 1 min by dictating. Keep going!"),
                QStringLiteral("MILESTONE"), QVariantMap{{QStringLiteral("milestone"), 100}}, true}},
  });
}

TEST_F(NotificationRulesTest, DailySummaryNeedsTheMilestoneAndWordsYesterday) {
  auto daily = std::make_shared<DailySummaryRule>(1000);
  const auto with = [](qint64 total, std::optional<qint64> yesterdayWords, std::optional<double> yesterdayMinutes) {
    return [=](NotificationContext& c) {
      c.totalWords = total;
      // An empty optional leaves the day without an entry, which is a different input from an
      // entry of zero.
      if (yesterdayWords) c.dailyWords.insert(daysBack(1), *yesterdayWords);
      if (yesterdayMinutes) c.dailyMinutes.insert(daysBack(1), *yesterdayMinutes);
      // Today's and older figures are not yesterday's.
      c.dailyWords.insert(daysBack(0), 7777);
      c.dailyWords.insert(daysBack(2), 8888);
    };
  };
  // The payload names the day summarised, not the day of the evaluation.
  const QVariantMap day{{QStringLiteral("day"), QStringLiteral("2026-03-10")}};
  checkRuleCases({
      {"999 lifetime words", daily, with(999, 1200, 12.0), std::nullopt},
      {"no entry for yesterday", daily, with(1000, std::nullopt, std::nullopt), std::nullopt},
      {"zero yesterday", daily, with(1000, 0, 0.0), std::nullopt},
      {"words without minutes",
       daily,
       with(1000, 1200, std::nullopt),
       Expected{QStringLiteral("Yesterday: 1200 words"), QStringLiteral("You saved < 1 min. View your stats for more."),
                QStringLiteral("DAILY"), day, false}},
      {"words and minutes",
       daily,
       with(1500, 200, 12.0),
       Expected{QStringLiteral("Yesterday: 200 words"), QStringLiteral("You saved 12m. View your stats for more."),
                QStringLiteral("DAILY"), day, false}},
  });
}

TEST_F(NotificationRulesTest, WeeklySummaryAddsTheSevenDaysEndingYesterday) {
  auto weekly = std::make_shared<WeeklySummaryRule>();
  const auto days = [](std::vector<std::tuple<int, qint64, double>> entries) {
    return [=](NotificationContext& c) {
      for (const auto& [back, words, minutes] : entries) {
        c.dailyWords.insert(daysBack(back), words);
        c.dailyMinutes.insert(daysBack(back), minutes);
      }
    };
  };
  // Yesterday is Tuesday 10 March: week 11 in German weeks.
  const QVariantMap weekKey{{QStringLiteral("weekKey"), QStringLiteral("2026-W11")}};
  // The window is 4 to 10 March, one to seven days back. In the last row 100 + 20 + 30 gives 150
  // words and 10 + 0.5 + 1.5 gives 12 minutes; cutting each day to whole minutes first would give
  // 11. The window touches two calendar weeks, and the key is that of its last day.
  checkRuleCases({
      {"only today", weekly, days({{0, 500, 20.0}}), std::nullopt},
      {"eight days ago is outside", weekly, days({{8, 300, 20.0}}), std::nullopt},
      {"the window's ends count, today and the eighth day do not",
       weekly,
       days({{0, 1000, 50.0}, {1, 100, 10.0}, {4, 20, 0.5}, {7, 30, 1.5}, {8, 4000, 60.0}}),
       Expected{QStringLiteral("Last week: 150 words"), QStringLiteral("You saved 12m. See your trends."),
                QStringLiteral("WEEKLY"), weekKey, false}},
  });
}

TEST_F(NotificationRulesTest, NudgesWatchInstallAgeAndLowUsage) {
  auto noUsage = std::make_shared<NudgeNoUsageRule>();
  auto lowUsage = std::make_shared<NudgeLowUsageRule>();
  const auto installed = [](QDateTime when, qint64 total) {
    return [=](NotificationContext& c) {
      c.installDate = when;
      c.totalWords = total;
    };
  };
  const auto yesterdayWords = [](std::optional<qint64> words) {
    return [=](NotificationContext& c) {
      if (words) c.dailyWords.insert(daysBack(1), *words);
      // Ten words would fall in the low-usage range, so a rule that looked at today would break
      // the rows expecting silence.
      c.dailyWords.insert(daysBack(0), 10);  // today's words are not judged
    };
  };
  const Expected gettingStarted{QStringLiteral("Need help getting started with Zoved?"),
                                QStringLiteral("We can set you up in minutes."), QStringLiteral("NUDGE"), {}, false};
  const Expected notClicking{QStringLiteral("Is Zoved not clicking for you yet?"),
                             QString::fromUtf8("Tell us what\u2019s missing."), QStringLiteral("NUDGE"), {}, false};
  // The no-usage nudge needs a full 24 hours since install and fewer than 50 lifetime words; 86340
  // seconds is still too early, and a future install date gives a negative age. The low-usage
  // nudge speaks for 1 to 49 words yesterday, so zero is treated like a missing entry.
  checkRuleCases({
      {"installed a minute less than a day ago", noUsage, installed(rulesNow.addSecs(-86400 + 60), 0), std::nullopt},
      {"a full day, 49 words", noUsage, installed(rulesNow.addDays(-1), 49), gettingStarted},
      {"a full day, 50 words", noUsage, installed(rulesNow.addDays(-1), 50), std::nullopt},
      {"installed in the future", noUsage, installed(rulesNow.addDays(3), 0), std::nullopt},
      {"49 words yesterday", lowUsage, yesterdayWords(49), notClicking},
      {"1 word yesterday", lowUsage, yesterdayWords(1), notClicking},
      {"50 words yesterday", lowUsage, yesterdayWords(50), std::nullopt},
      {"0 words yesterday", lowUsage, yesterdayWords(0), std::nullopt},
      {"no entry yesterday", lowUsage, yesterdayWords(std::nullopt), std::nullopt},
  });
}
