/*
 * Plugs sine sources into the PulseAudio server, changes their volumes with pactl and counts what
 * a watch reports. Since a missing report cannot be waited for, the test makes a second change
 * that must be reported and checks the counts once it has been.
 */
#include "platform/pulse/source_watch.h"

#include "tests/support/pulse_modules.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace std::chrono_literals;

namespace {

class SourceChangeWatchTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!PulseModules::serverAvailable()) GTEST_SKIP() << "needs the PulseAudio server of scripts/test";
  }

  // Gives the new source's name, or an empty string if the module did not load, which the caller
  // has to check. Each call takes a fresh name, so two sources can stand side by side.
  QString plugSine() {
    const QString name = PulseModules::uniqueName(QStringLiteral("zoved_watched_mic"));
    if (!modules.load(QStringLiteral("module-sine-source"), {"source_name=" + name})) return {};
    return name;
  }

  PulseModules modules;
};

TEST_F(SourceChangeWatchTest, ReportsChangesOfTheWatchedSourceOnly) {
  const QString watched = plugSine();
  const QString other = plugSine();
  ASSERT_FALSE(watched.isEmpty());
  ASSERT_FALSE(other.isEmpty());

  // The callback shares ownership of the counter, so it stays valid as long as the callback does;
  // atomic, so it may be raised from another thread.
  auto changes = std::make_shared<std::atomic<int>>(0);
  auto watch = SourceChangeWatch::watch(watched, [changes] { ++*changes; });
  ASSERT_NE(watch, nullptr);
  EXPECT_EQ(watch->sourceName(), watched);

  // The other source's change comes first: once the watched one's is seen,
  // the other's would have been too.
  ASSERT_TRUE(PulseModules::pactl({"set-source-volume", other, "40%"}));
  ASSERT_TRUE(PulseModules::pactl({"set-source-volume", watched, "40%"}));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return *changes >= 1; }, 10s));
  // A report of the other source's change would make this 2.
  EXPECT_EQ(*changes, 1);

  // After the watch goes nothing is reported.
  watch.reset();
  // Read after the reset, so reports that came before it are not held against the old watch.
  const int seen = *changes;
  ASSERT_TRUE(PulseModules::pactl({"set-source-volume", watched, "60%"}));
  // A fresh watch sees that change or a later one; the old one never does.
  auto changesAfter = std::make_shared<std::atomic<int>>(0);
  auto second = SourceChangeWatch::watch(watched, [changesAfter] { ++*changesAfter; });
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(PulseModules::pactl({"set-source-volume", watched, "70%"}));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return *changesAfter >= 1; }, 10s));
  EXPECT_EQ(*changes, seen);
}

TEST_F(SourceChangeWatchTest, NoWatchWithoutTheSource) {
  // The name is made up but no module is loaded for it, so the server has no such source.
  EXPECT_EQ(SourceChangeWatch::watch(PulseModules::uniqueName(QStringLiteral("zoved_absent_mic")), [] {}), nullptr);
  EXPECT_EQ(SourceChangeWatch::watch(QString(), [] {}), nullptr);
}

}  // namespace
