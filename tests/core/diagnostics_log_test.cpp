/*
 * Checks what the diagnostics calls put into the log, and where they must put nothing. A
 * LogCapture collects the records made during its lifetime, and each test compares them, or a flag
 * set inside a callback, with what is expected.
 */
#include "core/diagnostics_log.h"

#include "core/notification_names.h"
#include "platform/base/notification_center.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

TEST(DiagnosticsLog, WritesTheMessageAloneWithTheLevelsLogType) {
  struct Case {
    // Without a level the call leaves the argument out, so the default level is tested as well.
    std::optional<DiagnosticsLog::Level> level;
    QString message;
    Log::Level written;
  };
  // Info and warn share the Default log type and only error gets its own. An empty message still
  // produces a record.
  const Case cases[] = {
      {std::nullopt, "MEET_START id=1", Log::Level::Default},
      {DiagnosticsLog::Level::warn, "upload failed", Log::Level::Default},
      {DiagnosticsLog::Level::error, "upload failed", Log::Level::Error},
      {DiagnosticsLog::Level::info, "", Log::Level::Default},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps earlier records out, so exactly one is expected.
    LogCapture logs;
    if (c.level) {
      DiagnosticsLog::event(c.message, *c.level);
    } else {
      DiagnosticsLog::event(c.message);
    }
    const auto records = logs.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].category, "diagnostics");
    EXPECT_EQ(records[0].subsystem, "com.zoved.radodar");
    EXPECT_EQ(records[0].message, c.message);
    EXPECT_EQ(records[0].level, c.written);
  }
}

TEST(DiagnosticsLog, LevelsFromTheirExactRawValues) {
  EXPECT_EQ(DiagnosticsLog::levelFromRawValue("WARN"), DiagnosticsLog::Level::warn);
  EXPECT_EQ(DiagnosticsLog::levelFromRawValue("ERROR"), DiagnosticsLog::Level::error);
  // Matching is case-sensitive, and unknown text gives no level instead of a fallback.
  EXPECT_FALSE(DiagnosticsLog::levelFromRawValue("warn"));
  EXPECT_FALSE(DiagnosticsLog::levelFromRawValue(""));
}

TEST(DiagnosticsLog, TracePointsNeverComputeTheirText) {
  bool computed = false;
  // The text is passed as a callable, so the flag would reveal any call to it. Both trace points
  // share that flag.
  DiagnosticsLog::verbose([&] {
    computed = true;
    return QString("x");
  });
  GoldenTrace::record("a", "b", [&] {
    computed = true;
    return QString("x");
  });
  EXPECT_FALSE(computed);
}

TEST(ModelConfigDiagnostics, ObservesOnceAndWritesNothing) {
  LogCapture logs;
  ModelConfigDiagnostics::startObserving();
  ModelConfigDiagnostics::startObserving();
  // The total stays at two after two starts, one of them on modelConfigUpdated. Registering again
  // would double it and handle each notification twice.
  EXPECT_EQ(ModelConfigDiagnostics::observerCount(), 2u);
  EXPECT_EQ(NotificationCenter::defaultCenter().observerCount(NotificationName::modelConfigUpdated), 1u);
  NotificationCenter::defaultCenter().post(NotificationName::appSettingsDidChange);
  NotificationCenter::defaultCenter().post(NotificationName::modelConfigUpdated);
  ModelConfigDiagnostics::emit("launch");
  // Runs pending events first, so a record written late would still be caught.
  TestEnvironment::processEvents();
  EXPECT_TRUE(logs.records().empty());
}
