#include "keyboard/daily_summary.h"
#include "keyboard/key_activity_settings.h"
#include "keyboard/key_activity_store.h"

#include <QCryptographicHash>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>
#include <time.h>

namespace {

DailyAppCounts withScore(qint64 keys, qint64 dictations) {
  DailyAppCounts c;
  c.typingKeys = keys;
  c.dictations = dictations;
  return c;
}

QStringList appsOf(const std::vector<QVariantMap>& rows) {
  QStringList out;
  for (const QVariantMap& row : rows) out << row.value("app").toString();
  return out;
}

// Sets TZ for one scope; the system time zone follows it.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* zone) : old_(qgetenv("TZ")), had_(qEnvironmentVariableIsSet("TZ")) {
    qputenv("TZ", zone);
    tzset();
  }
  ~ScopedTZ() {
    if (had_) {
      qputenv("TZ", old_);
    } else {
      qunsetenv("TZ");
    }
    tzset();
  }

 private:
  QByteArray old_;
  bool had_;
};

TEST(KeyActivityStore, UpdateKeepsOneRecordPerDateInOrder) {
  KeyActivityStore store;
  store.update({"2025-03-07", 60}, "a", [](DailyAppCounts& c) { c.dictations += 1; });
  store.update({"2025-03-07", -300}, "a", [](DailyAppCounts& c) { c.dictations += 1; });
  store.update({"2025-03-01", 60}, "b", [](DailyAppCounts& c) { c.imeKeys += 2; });
  ASSERT_EQ(store.days.size(), 2u);
  EXPECT_EQ(store.days[0].day.date, "2025-03-01");
  EXPECT_EQ(store.days[1].day.tzOffsetMin, 60);
  EXPECT_EQ(store.days[1].apps.at("a").dictations, 2);
  store.remove("2025-01-01");
  EXPECT_EQ(store.days.size(), 2u);
}

TEST(KeyActivityStore, PruneKeepsTheNewestFourteen) {
  KeyActivityStore store;
  for (int d = 1; d <= 15; ++d) {
    store.update({QString::asprintf("2025-03-%02d", d), 0}, "a", [](DailyAppCounts&) {});
  }
  store.prune();
  ASSERT_EQ(store.days.size(), 14u);
  EXPECT_EQ(store.days.front().day.date, "2025-03-02");
  store.prune();
  EXPECT_EQ(store.days.size(), 14u);
}

TEST(KeyActivityStore, JsonRoundTripAndStrictDecoding) {
  KeyActivityStore store;
  store.update({"2025-03-07", 330}, "org.example.editor", [](DailyAppCounts& c) {
    c.typingKeys = 42;
    c.tapReenabled = 1;
  });
  const QByteArray json = store.toJson();
  EXPECT_FALSE(json.contains('\n'));
  EXPECT_EQ(KeyActivityStore::fromJson(json), store);

  QByteArray missing = json;
  missing.replace("\"tapReenabled\":1,", "");
  missing.replace(",\"tapReenabled\":1", "");
  EXPECT_EQ(KeyActivityStore::fromJson(missing), std::nullopt);
  EXPECT_EQ(KeyActivityStore::fromJson("{\"days\":[{\"day\":{\"date\":\"2025-03-07\"},\"apps\":{}}]}"), std::nullopt);
  EXPECT_EQ(KeyActivityStore::fromJson("not json"), std::nullopt);
  EXPECT_EQ(KeyActivityStore::fromJson(R"({"days":[],"extra":1})"), KeyActivityStore{});
}

TEST(DayStamp, OffsetsAndDatesFollowTheZone) {
  const QDateTime instant(QDate(2025, 3, 7), QTime(20, 0), Qt::UTC);
  {
    ScopedTZ zone("Asia/Kolkata");
    const DayStamp stamp = DayStamp::of(instant, QTimeZone::systemTimeZone());
    EXPECT_EQ(stamp.tzOffsetMin, 330);
    EXPECT_EQ(stamp.date, "2025-03-08");  // 01:30 the next day there
  }
  {
    ScopedTZ zone("America/St_Johns");
    const DayStamp stamp = DayStamp::of(instant, QTimeZone::systemTimeZone());
    EXPECT_EQ(stamp.tzOffsetMin, -210);
    EXPECT_EQ(stamp.date, "2025-03-07");
  }
}

TEST(DailySummary, RowsOrderLimitOtherAndExcluded) {
  DayRecord record{{"2025-03-07", 60}, {}};
  record.apps["first"] = withScore(10, 1);
  record.apps["second"] = withScore(10, 3);
  record.apps["third"] = withScore(5, 9);
  record.apps["excluded"] = withScore(7, 7);
  auto rows = DailySummary::rows(record, "device", 2);
  EXPECT_EQ(appsOf(rows), (QStringList{"second", "first", "other", "excluded"}));
  EXPECT_EQ(rows[2].value("dictations").toLongLong(), 9);
  EXPECT_EQ(rows[0].size(), 21);
  EXPECT_EQ(rows[0].value("date"), "2025-03-07");
  EXPECT_EQ(rows[0].value("tz_offset_min").toInt(), 60);
  EXPECT_EQ(rows[0].value("summary_id"), DailySummary::summaryID("device", "2025-03-07", "second"));

  rows = DailySummary::rows(record, "device", 0);
  EXPECT_EQ(appsOf(rows), (QStringList{"other", "excluded"}));
  EXPECT_EQ(rows[0].value("typing_keys").toLongLong(), 25);

  DayRecord ties{{"2025-03-07", 0}, {}};
  ties.apps["b.app"] = withScore(1, 1);
  ties.apps["a.app"] = withScore(1, 1);
  EXPECT_EQ(appsOf(DailySummary::rows(ties, "d", 30)), (QStringList{"a.app", "b.app"}));

  DayRecord many{{"2025-03-07", 0}, {}};
  for (int i = 0; i < 31; ++i) many.apps[QString::asprintf("app%02d", i)] = withScore(100 - i, 0);
  rows = DailySummary::rows(many, "d", 30);
  ASSERT_EQ(rows.size(), 31u);
  EXPECT_EQ(rows.back().value("app"), "other");
  EXPECT_EQ(rows.back().value("typing_keys").toLongLong(), 70);

  DayRecord onlyExcluded{{"2025-03-07", 0}, {{"excluded", DailyAppCounts{}}}};
  EXPECT_EQ(appsOf(DailySummary::rows(onlyExcluded, "d", 30)), QStringList{"excluded"});
  EXPECT_TRUE(DailySummary::rows(DayRecord{{"2025-03-07", 0}, {}}, "d", 30).empty());
}

TEST(DailySummary, SummaryIdIsTheHalfSha256OfTheJoinedFields) {
  // sha256("dev|2025-03-07|app"), first 16 bytes.
  const QString id = DailySummary::summaryID("dev", "2025-03-07", "app");
  EXPECT_EQ(id.size(), 32);
  EXPECT_EQ(id, QString::fromLatin1(QCryptographicHash::hash("dev|2025-03-07|app", QCryptographicHash::Sha256)
                                        .left(16)
                                        .toHex()));
  EXPECT_NE(id, DailySummary::summaryID("dev", "2025-03-07", "other"));
}

TEST(KeyActivitySettings, ResolveAndParse) {
  const KeyActivitySettings baked = KeyActivitySettings::resolve({}, {}, {}, {}, {}, {});
  EXPECT_EQ(baked, KeyActivitySettings::baked());
  EXPECT_EQ(baked.excludedApps.size(), 5);

  const KeyActivitySettings own = KeyActivitySettings::resolve(0, -5, 45, 2, {}, QString("com.zoved.radodar"));
  EXPECT_EQ(own.sessionGapSeconds, 30.0);
  EXPECT_EQ(own.shortSessionKeys, 20);
  EXPECT_EQ(own.correctionWindowSeconds, 45.0);
  EXPECT_EQ(own.maxAppsPerDay, 2);
  EXPECT_TRUE(own.excludedApps.contains("com.zoved.radodar"));
  EXPECT_EQ(own.excludedApps.size(), 6);
  EXPECT_EQ(KeyActivitySettings::resolve(45, {}, {}, {}, {}, QString()).sessionGapSeconds, 45.0);
  EXPECT_EQ(KeyActivitySettings::resolve({}, {}, {}, {}, {}, QString()).excludedApps.size(), 5);

  EXPECT_EQ(KeyActivitySettings::parseExcluded(QString(" a.b ,, \n c.d\t,, ")), (QSet<QString>{"a.b", "c.d"}));
  EXPECT_EQ(KeyActivitySettings::parseExcluded(QString("")), KeyActivitySettings::bakedExcludedApps());
  EXPECT_EQ(KeyActivitySettings::parseExcluded(QString(" , ,")), KeyActivitySettings::bakedExcludedApps());
  EXPECT_EQ(KeyActivitySettings::parseExcluded(std::nullopt), KeyActivitySettings::bakedExcludedApps());
  EXPECT_EQ(KeyActivitySettings::parseExcluded(QString("A.B")), QSet<QString>{"A.B"});
}

}  // namespace
