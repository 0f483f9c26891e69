/*
 * Checks that a DefaultOutputWatch reports a change of the PulseAudio server's default sink, and
 * nothing else, until it is stopped. Tests load null sinks, switch defaults through pactl and wait
 * for the watch's callback to record a name. The default sink is shared server state, so the
 * fixture sets it to a known one before and after each test.
 */
#include "platform/pulse/default_output_watch.h"

#include "tests/support/pulse_modules.h"
#include "tests/support/pulse_test_support.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

class DefaultOutputWatchTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!PulseModules::serverAvailable()) GTEST_SKIP() << "needs the PulseAudio server of scripts/test";
    ASSERT_TRUE(PulseTest::pactl({QStringLiteral("set-default-sink"), QString::fromUtf8(PulseTest::sinkName())}));
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp skipped the test, so the server has to be checked
    // again here.
    if (PulseModules::serverAvailable()) {
      PulseTest::pactl({QStringLiteral("set-default-sink"), QString::fromUtf8(PulseTest::sinkName())});
    }
  }

  // Returns the new sink's name, or an empty string when the module did not load, which callers
  // can assert on.
  QString plugSink() {
    const QString name = PulseModules::uniqueName(QStringLiteral("zoved_watch_sink"));
    return modules.load(QStringLiteral("module-null-sink"), {"sink_name=" + name}) ? name : QString();
  }

  void record(const QByteArray& name) {
    // Lets the callback append from another thread while the test polls reported(), which returns
    // a copy taken under the same lock.
    std::lock_guard lock(mutex);
    seen << QString::fromUtf8(name);
  }
  QStringList reported() {
    std::lock_guard lock(mutex);
    return seen;
  }

  PulseModules modules;
  std::mutex mutex;
  QStringList seen;
};

TEST_F(DefaultOutputWatchTest, ReportsOnlyANewDefaultSinkName) {
  DefaultOutputWatch watch;
  ASSERT_TRUE(watch.start([this](const QByteArray& name) { record(name); }));
  const QString first = plugSink();
  const QString second = plugSink();
  ASSERT_FALSE(second.isEmpty());

  // Setting the default it already is, changing the default source and new
  // sinks are not changes of the default output; the last step is, and marks
  // that every earlier event has been handled.
  ASSERT_TRUE(PulseTest::pactl({QStringLiteral("set-default-sink"), QString::fromUtf8(PulseTest::sinkName())}));
  ASSERT_TRUE(PulseTest::pactl({QStringLiteral("set-default-source"), first + QStringLiteral(".monitor")}));
  ASSERT_TRUE(PulseTest::pactl({QStringLiteral("set-default-sink"), first}));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !reported().isEmpty(); }));
  // The second switch waits for the first report, so two quick changes cannot be seen as one.
  ASSERT_TRUE(PulseTest::pactl({QStringLiteral("set-default-sink"), second}));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return reported().size() >= 2; }));
  EXPECT_EQ(reported(), (QStringList{first, second}));
  PulseTest::pactl({QStringLiteral("set-default-source"), QString::fromUtf8(qgetenv("ZOVED_TEST_PULSE_SOURCE"))});
}

TEST_F(DefaultOutputWatchTest, NothingIsReportedAfterStop) {
  DefaultOutputWatch watch;
  ASSERT_TRUE(watch.start([this](const QByteArray& name) { record(name); }));
  EXPECT_TRUE(watch.isWatching());
  watch.stop();
  EXPECT_FALSE(watch.isWatching());

  // Silence proves nothing until the change has had time to arrive. This second watch receives the
  // same change, so its report marks the moment when the stopped one can be checked.
  DefaultOutputWatch witness;
  QStringList witnessed;
  std::mutex witnessMutex;
  ASSERT_TRUE(witness.start([&](const QByteArray& name) {
    std::lock_guard lock(witnessMutex);
    witnessed << QString::fromUtf8(name);
  }));
  const QString other = plugSink();
  ASSERT_TRUE(PulseTest::pactl({QStringLiteral("set-default-sink"), other}));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] {
    std::lock_guard lock(witnessMutex);
    return !witnessed.isEmpty();
  }));
  EXPECT_TRUE(reported().isEmpty());
}

}  // namespace
