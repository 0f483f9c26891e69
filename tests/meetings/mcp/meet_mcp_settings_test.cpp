/*
 * Checks the on/off switch, the last-use time and the per-day call counts behind MeetMCPSettings.
 * The tests write raw values straight into the standard user defaults and read them back through
 * the class, or call the class and inspect what it stored, so both the stored format and the
 * public results are pinned. That store is shared state, and some tests open with checks that hold
 * only while their key is absent. Times are passed in rather than taken from the clock, which
 * makes the day and minute limits exact.
 */
#include "meetings/mcp/meet_mcp_settings.h"

#include "core/notification_names.h"
#include "platform/base/notification_center.h"
#include "platform/base/user_defaults.h"
#include "tests/support/test_environment.h"

#include <QDate>
#include <QCoreApplication>
#include <QThread>
#include <QTime>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

UserDefaults& defaults() { return UserDefaults::standard(); }

// Noon local time keeps every day step clear of midnight.
QDateTime localNoon(const QDate& day) { return QDateTime(day, QTime(12, 0)); }

// An absent dictionary reads as an empty map here, so tests can compare contents without checking
// for presence first.
QVariantMap storedCounts() { return defaults().dictionary(MeetMCPSettings::dailyCallsKey).value_or(QVariantMap()); }

double storedLastUse() { return defaults().doubleValue(MeetMCPSettings::lastUsedKey); }

// Keeps the millisecond part as a fraction, matching the stored unit: 1500 ms becomes 1.5.
double seconds(const QDateTime& at) { return static_cast<double>(at.toMSecsSinceEpoch()) / 1000.0; }

}  // namespace

TEST(MeetMCPSettingsTest, DayKeysNameTheLocalCalendarDay) {
  EXPECT_EQ(MeetMCPSettings::dayKey(QDateTime(QDate(2026, 3, 7), QTime(0, 5))), "2026-03-07");
  EXPECT_EQ(MeetMCPSettings::dayKey(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59))), "2026-12-31");
  // The year is padded to four digits, so keys keep one width.
  EXPECT_EQ(MeetMCPSettings::dayKey(QDateTime(QDate(987, 1, 2), QTime(12, 0))), "0987-01-02");
  // The same instant written in UTC still reads as the local day.
  const QDateTime local(QDate(2026, 6, 1), QTime(0, 30));
  // This matters east of UTC: at UTC+2, 00:30 on 1 June is 22:30 on 31 May in UTC, and a key built
  // from the UTC date would name the wrong day.
  EXPECT_EQ(MeetMCPSettings::dayKey(local.toUTC()), "2026-06-01");
  // An invalid time still gives a key of the usual shape, one that matches no real day.
  EXPECT_EQ(MeetMCPSettings::dayKey(QDateTime()), "0000-00-00");
}

TEST(MeetMCPSettingsTest, TheSwitchFollowsTheDefaultUntilABooleanIsStored) {
  EXPECT_TRUE(MeetMCPSettings::isEnabled(true));
  EXPECT_FALSE(MeetMCPSettings::isEnabled(false));

  // Another type counts as absent, even one that reads as true elsewhere.
  defaults().setString(MeetMCPSettings::enabledKey, "true");
  // Each fallback is the opposite of what the stored value would convert to, so a pass shows that
  // the value was ignored and not converted.
  EXPECT_FALSE(MeetMCPSettings::isEnabled(false));
  defaults().setInteger(MeetMCPSettings::enabledKey, 0);
  EXPECT_TRUE(MeetMCPSettings::isEnabled(true));

  PostCounter changes(NotificationName::meetingSettingsDidChange);
  MeetMCPSettings::setEnabled(false);
  // The count is read without running the event loop, so setEnabled must post before it returns.
  EXPECT_EQ(changes.count, 1);
  EXPECT_FALSE(MeetMCPSettings::isEnabled(true));
  MeetMCPSettings::setEnabled(true);
  EXPECT_EQ(changes.count, 2);
  EXPECT_TRUE(MeetMCPSettings::isEnabled(false));
}

TEST(MeetMCPSettingsTest, AStoredLastUseOfZeroOrLessIsNone) {
  EXPECT_FALSE(MeetMCPSettings::lastUsedAt().has_value());
  for (const double stored : {0.0, -5.0}) {
    defaults().setDouble(MeetMCPSettings::lastUsedKey, stored);
    EXPECT_FALSE(MeetMCPSettings::lastUsedAt().has_value()) << stored;
  }
  // Half a second is exact in a double, so the comparison in milliseconds needs no tolerance.
  defaults().setDouble(MeetMCPSettings::lastUsedKey, 1'767'225'600.5);
  EXPECT_EQ(MeetMCPSettings::lastUsedAt(), QDateTime::fromMSecsSinceEpoch(1'767'225'600'500, Qt::UTC));
}

TEST(MeetMCPSettingsTest, OnlyTheLastSevenDaysAreCountedAndKept) {
  const QDate today(2026, 4, 15);
  const QDateTime now = localNoon(today);
  QVariantMap counts;
  // Eight days, 1 call today up to 8 calls seven days back.
  for (int back = 0; back < 8; ++back) counts.insert(MeetMCPSettings::dayKey(localNoon(today.addDays(-back))), back + 1);
  counts.insert(MeetMCPSettings::dayKey(localNoon(today.addDays(-2))), 3);
  counts.insert("not a day", 50);
  defaults().set(MeetMCPSettings::dailyCallsKey, counts);

  // The eighth day and the odd key are ignored even before the next call.
  EXPECT_EQ(MeetMCPSettings::callsLast7Days(now), 1 + 2 + 3 + 4 + 5 + 6 + 7);

  MeetMCPSettings::recordCall(now);
  const QVariantMap kept = storedCounts();
  // Recording a call also prunes the map: the day seven back and the odd key go, while today rises
  // from 1 to 2.
  EXPECT_EQ(kept.size(), 7);
  EXPECT_FALSE(kept.contains(MeetMCPSettings::dayKey(localNoon(today.addDays(-7)))));
  EXPECT_FALSE(kept.contains("not a day"));
  EXPECT_EQ(kept.value(MeetMCPSettings::dayKey(now)).toLongLong(), 2);
  EXPECT_EQ(MeetMCPSettings::callsLast7Days(now), 1 + 2 + 3 + 4 + 5 + 6 + 7 + 1);

  // A week later only the newest of those days is still in range.
  EXPECT_EQ(MeetMCPSettings::callsLast7Days(localNoon(today.addDays(6))), 2);
  // The window now runs from 16 to 22 April, so the 2 calls of 15 April have just dropped out.
  EXPECT_EQ(MeetMCPSettings::callsLast7Days(localNoon(today.addDays(7))), 0);
}

TEST(MeetMCPSettingsTest, StoredCountsOfTheWrongTypeCountAsAbsent) {
  const QDateTime now = localNoon(QDate(2026, 4, 15));
  const QString today = MeetMCPSettings::dayKey(now);
  const QString yesterday = MeetMCPSettings::dayKey(now.addDays(-1));

  defaults().setString(MeetMCPSettings::dailyCallsKey, "{\"2026-04-15\": 4}");
  EXPECT_EQ(MeetMCPSettings::callsLast7Days(now), 0);
  MeetMCPSettings::recordCall(now);
  // The text is not parsed as JSON; the call replaces it with a new map, giving 1 and not 5.
  EXPECT_EQ(storedCounts(), (QVariantMap{{today, qint64{1}}}));

  // One entry of another type is left out; the others stay.
  defaults().set(MeetMCPSettings::dailyCallsKey, QVariantMap{{today, "9"}, {yesterday, 2}});
  EXPECT_EQ(MeetMCPSettings::callsLast7Days(now), 2);
  MeetMCPSettings::recordCall(now);
  // Today's text "9" is dropped before counting, so today restarts at 1 instead of reaching 10.
  EXPECT_EQ(storedCounts(), (QVariantMap{{today, qint64{1}}, {yesterday, qint64{2}}}));
}

TEST(MeetMCPSettingsTest, TheLastUseIsWrittenAtMostOnceAMinuteAndAnnouncedOnTheMainThread) {
  const QDateTime first = localNoon(QDate(2026, 4, 15));
  // The stored use is 61 s old, just past the one-minute limit, so the first call has to write.
  defaults().setDouble(MeetMCPSettings::lastUsedKey, seconds(first) - 61);

  NotificationCenter& center = NotificationCenter::defaultCenter();
  std::vector<bool> onMainThread;
  std::vector<bool> lockWasFree;
  // PostingThread delivery runs the callback on whichever thread posts, which is what lets it
  // record that thread. The token is declared after both vectors and so is destroyed before them.
  ObserverToken token(center, center.addObserver(NotificationName::appSettingsDidChange,
                                                 NotificationCenter::Delivery::PostingThread, [&](const Notification&) {
                                                   onMainThread.push_back(QThread::currentThread() ==
                                                                          qApp->thread());
                                                   // Trying the lock without waiting records whether it
                                                   // was free at the moment of delivery.
                                                   std::unique_lock held(MeetMCPSettings::countLock(),
                                                                         std::try_to_lock);
                                                   lockWasFree.push_back(held.owns_lock());
                                                 }));

  // Two calls 30 s apart on a tool worker: one write, one notice.
  std::thread([&] {
    MeetMCPSettings::recordCall(first);
    MeetMCPSettings::recordCall(first.addSecs(30));
  }).join();
  // The join comes first, so the vectors are read only after the worker has finished. The notice
  // is still queued for the main thread and arrives when events are processed.
  EXPECT_TRUE(onMainThread.empty()) << "delivered on the worker";
  TestEnvironment::processEvents();
  EXPECT_EQ(onMainThread, std::vector<bool>{true});
  EXPECT_EQ(lockWasFree, std::vector<bool>{true});
  EXPECT_EQ(storedLastUse(), seconds(first));
  // The one-minute limit applies to the last-use time only; both calls are counted.
  EXPECT_EQ(MeetMCPSettings::callsLast7Days(first), 2);

  // From the main thread the notice comes at once, still outside the lock.
  MeetMCPSettings::recordCall(first.addSecs(59));
  EXPECT_EQ(onMainThread.size(), 1u);
  // The minute is measured from the last stored time, not the last call: 59 s after it nothing is
  // written, while exactly 60 s is enough, though a call came 1 s earlier.
  MeetMCPSettings::recordCall(first.addSecs(60));
  EXPECT_EQ(onMainThread.size(), 2u);
  EXPECT_EQ(lockWasFree, (std::vector<bool>{true, true}));
  EXPECT_EQ(storedLastUse(), seconds(first.addSecs(60)));
  EXPECT_EQ(MeetMCPSettings::callsLast7Days(first), 4);
}

TEST(MeetMCPSettingsTest, ConcurrentCallsAddExactlyOneEach) {
  const QDateTime now = localNoon(QDate(2026, 4, 15));
  constexpr int threads = 8;
  constexpr int callsEach = 25;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    // The lambda captures locals by reference, so every worker must be joined before the test
    // returns.
    workers.emplace_back([&] {
      for (int i = 0; i < callsEach; ++i) MeetMCPSettings::recordCall(now);
    });
  }
  for (std::thread& worker : workers) worker.join();
  // A lost update between reading and writing the map would leave the total below 8 * 25 = 200.
  EXPECT_EQ(MeetMCPSettings::callsLast7Days(now), threads * callsEach);
  // Delivers notices the workers queued for the main thread, so that none is left pending when the
  // test ends.
  TestEnvironment::processEvents();
}
