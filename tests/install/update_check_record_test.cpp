/*
 * Turns the outcome of an update check into a record and tests three uses of it: the result word
 * chosen from two flags, the round trip through UserDefaults, and the text fields for a snapshot.
 * The records start from fixed epoch seconds, so the expected times can be literal. The storage
 * tests name their own files under the test home, and one of them also goes through the standard
 * defaults.
 */
#include "install/update_check_record.h"

#include "platform/base/user_defaults.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace {

QDateTime recordTestTime(double seconds) {
  // The cast cuts to whole milliseconds: 1'700'000'000.5 becomes 1700000000500, so the half second
  // reaches the record and can be compared after loading.
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(seconds * 1000), QTimeZone::utc());
}

}  // namespace

TEST(UpdateCheckRecordTest, ResultFollowsTheErrorAndItsKind) {
  EXPECT_EQ(UpdateCheckRecord::resultOf(false, false), "update_found");
  // Without an error the second flag changes nothing; it separates up_to_date from error once the
  // first flag is true.
  EXPECT_EQ(UpdateCheckRecord::resultOf(false, true), "update_found");
  EXPECT_EQ(UpdateCheckRecord::resultOf(true, true), "up_to_date");
  EXPECT_EQ(UpdateCheckRecord::resultOf(true, false), "error");
}

TEST(UpdateCheckRecordTest, SavesAndLoadsTheThreeKeys) {
  UserDefaults defaults(TestEnvironment::homeDir() + "/record-defaults.json");
  defaults.setString("unrelated", "kept");
  const UpdateCheckRecord record(recordTestTime(1'700'000'000.5), "up_to_date", "background");
  record.save(&defaults);

  EXPECT_DOUBLE_EQ(defaults.doubleValue("zoved.update.lastCheckAt"), 1'700'000'000.5);
  EXPECT_EQ(defaults.string("zoved.update.lastCheckResult"), "up_to_date");
  EXPECT_EQ(defaults.string("zoved.update.lastCheckKind"), "background");
  EXPECT_EQ(defaults.string("unrelated"), "kept");
  EXPECT_EQ(UpdateCheckRecord::load(&defaults), record);

  // The standard defaults when none are given.
  record.save();
  EXPECT_EQ(UpdateCheckRecord::load(), record);
}

TEST(UpdateCheckRecordTest, SnapshotFieldsUseWholeSecondsInUtc) {
  const UpdateCheckRecord record(recordTestTime(1'700'000'000), "update_found", "user");
  const std::map<QString, QString> expected{{"update_last_check_at", "2023-11-14T22:13:20Z"},
                                            {"update_last_check_result", "update_found"},
                                            {"update_last_check_kind", "user"}};
  EXPECT_EQ(record.snapshotFields(), expected);
  // A time in another zone and with a fraction reads the same.
  const UpdateCheckRecord local(recordTestTime(1'700'000'000.9).toTimeZone(QTimeZone("Asia/Tokyo")), "error", "info");
  // Rounding 1'700'000'000.9 would give 22:13:21, so this value shows that the fraction is cut.
  EXPECT_EQ(local.snapshotFields().at("update_last_check_at"), "2023-11-14T22:13:20Z");
}

TEST(UpdateCheckRecordTest, AnIncompleteRecordLoadsAsNone) {
  UserDefaults defaults(TestEnvironment::homeDir() + "/partial-defaults.json");
  EXPECT_FALSE(UpdateCheckRecord::load(&defaults));

  defaults.setDouble("zoved.update.lastCheckAt", 1'700'000'000);
  defaults.setString("zoved.update.lastCheckResult", "error");
  EXPECT_FALSE(UpdateCheckRecord::load(&defaults));  // no kind

  defaults.setString("zoved.update.lastCheckKind", "user");
  EXPECT_TRUE(UpdateCheckRecord::load(&defaults));

  for (const double at : {0.0, -5.0}) {
    // Result and kind are both still stored here, so the time alone makes the record count as
    // none.
    defaults.setDouble("zoved.update.lastCheckAt", at);
    EXPECT_FALSE(UpdateCheckRecord::load(&defaults)) << at;
  }
  defaults.setDouble("zoved.update.lastCheckAt", 1'700'000'000);
  defaults.remove("zoved.update.lastCheckResult");
  EXPECT_FALSE(UpdateCheckRecord::load(&defaults));
}
