#include "keyboard/key_activity_reporter.h"

#include "core/core_settings.h"
#include "core/notification_names.h"
#include "core/remote_config.h"
#include "keyboard/key_activity_engine.h"
#include "platform/base/notification_center.h"
#include "platform/base/user_defaults.h"
#include "tests/support/coro.h"
#include "tests/support/manual_clock.h"
#include "tests/support/private_display.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

const QByteArray enabledConfig = R"({"flags":{"typing_stats.enabled":true,"events.send_info":true}})";

class ReporterTest : public ::testing::Test {
 protected:
  void SetUp() override { TestEnvironment::useTestService(service); }

  static void writeStore(const KeyActivityStore& store) {
    const QString path = KeyActivityReporter::fileURL();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(store.toJson());
  }
  static KeyActivityStore finishedDayWithApps(const QStringList& apps) {
    KeyActivityStore store;
    for (const QString& app : apps) store.update({"2020-01-01", 0}, app, [](DailyAppCounts& c) { c.typingKeys = 5; });
    return store;
  }
  std::vector<QJsonObject> dailyEvents() const { return service.eventProperties("typing_dictation_daily"); }
  static void enable() {
    CoreSettings::shared().setRemoteConfigPayload(enabledConfig);
    UserDefaults::standard().setBool("zoved.events.send_info_cached", true);
  }
  bool hasDisplay() const { return !qEnvironmentVariableIsEmpty("DISPLAY"); }

  TestService service;
};

TEST_F(ReporterTest, WithoutTheRemoteSwitchNothingRunsAndOldCountsAreDeleted) {
  writeStore(finishedDayWithApps({"a"}));
  LogCapture logs;
  KeyActivityReporter& reporter = KeyActivityReporter::shared();
  reporter.start();
  reporter.start();
  EXPECT_FALSE(reporter.engine());
  EXPECT_FALSE(QFile::exists(KeyActivityReporter::fileURL()));
  EXPECT_EQ(UserDefaults::standard().storedBool("zoved.typingStats.running"), false);
  EXPECT_FALSE(logs.contains("KEYACT_STOP"));
  KeyActivityReporter::notePaste(QString("x"), "s", false);  // no engine: nothing
}

TEST_F(ReporterTest, RunsSendsFinishedDaysAndStopsWhenSharingIsSwitchedOff) {
  if (!hasDisplay()) GTEST_SKIP() << "needs the test session's X display";
  enable();
  writeStore(finishedDayWithApps({"org.example.a", "org.example.b", "org.example.c"}));
  service.script("POST", "/zoved/track-event",
                 {ScriptedAnswer::json(200, "{}"), ScriptedAnswer::json(500, "{}"), ScriptedAnswer::json(200, "{}")});
  LogCapture logs;
  KeyActivityReporter& reporter = KeyActivityReporter::shared();
  reporter.frontApplication = [] { return std::optional<QString>("org.example.front"); };
  reporter.start();
  ASSERT_TRUE(reporter.engine());
  EXPECT_TRUE(logs.contains("KEYACT_START result=ok"));
  EXPECT_EQ(UserDefaults::standard().storedBool("zoved.typingStats.running"), true);

  // One row failed: the day stays and is sent again in full.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return logs.contains("KEYACT_FLUSH date=2020-01-01 rows=3"); }));
  EXPECT_TRUE(logs.contains("KEYACT_FLUSH date=2020-01-01 rows=3 result=failed"));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !reporter.isFlushInFlight(); }));
  EXPECT_EQ(dailyEvents().size(), 3u);
  const QJsonObject row = dailyEvents().front();
  EXPECT_EQ(row.size(), 21);
  EXPECT_EQ(row.value("date"), "2020-01-01");
  EXPECT_FALSE(reporter.engine()->storeSnapshot().days.empty());

  NotificationCenter::defaultCenter().post(NotificationName::remoteConfigUpdated);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return logs.contains("rows=3 result=ok"); }));
  EXPECT_EQ(dailyEvents().size(), 6u);
  reporter.engine()->waitUntilIdle();
  EXPECT_TRUE(reporter.engine()->storeSnapshot().days.empty());

  // A dictation reported from anywhere reaches the engine.
  KeyActivityReporter::noteDictationStarted();
  KeyActivityReporter::notePaste(QString("org.example.front"), "s1", true);
  reporter.tickNow();
  reporter.engine()->closeAll();
  reporter.engine()->waitUntilIdle();
  EXPECT_TRUE(QFile::exists(KeyActivityReporter::fileURL()));

  UserDefaults::standard().setBool("zoved.shareUsageData", false);
  NotificationCenter::defaultCenter().post(NotificationName::appSettingsDidChange);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !reporter.engine(); }));
  EXPECT_TRUE(logs.contains("KEYACT_STOP reason=usage_off wiped=true"));
  EXPECT_FALSE(QFile::exists(KeyActivityReporter::fileURL()));
  EXPECT_EQ(UserDefaults::standard().storedBool("zoved.typingStats.running"), false);
  // Nothing about keys or characters in any line.
  for (const auto& record : logs.records()) {
    if (record.message.contains("KEYACT_")) {
      EXPECT_FALSE(record.message.contains("org.example")) << record.message.toStdString();
    }
  }
}

// The window manager's switches, on a display of the test's own: the root
// window's _NET_ACTIVE_WINDOW set as a window manager sets it.
TEST_F(ReporterTest, ASwitchOfTheActiveWindowReachesTheCountsWithoutWaitingForATick) {
  PrivateDisplay server;
  const QByteArray name = server.start();
  if (name.isEmpty()) GTEST_SKIP() << "needs Xvfb";
  const QByteArray sessionDisplay = qgetenv("DISPLAY");
  qputenv("DISPLAY", name);
  Display* x = XOpenDisplay(name.constData());
  ASSERT_NE(x, nullptr);
  const Window root = DefaultRootWindow(x);
  auto window = [&](const char* instance) {
    const Window w = XCreateSimpleWindow(x, root, 0, 0, 100, 100, 0, 0, 0);
    XClassHint hint{const_cast<char*>(instance), const_cast<char*>("ZovedTest")};
    XSetClassHint(x, w, &hint);
    XMapWindow(x, w);
    return w;
  };
  auto activate = [&](Window w) {
    long value = static_cast<long>(w);
    XChangeProperty(x, root, XInternAtom(x, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&value), 1);
    XSync(x, False);
  };
  const Window alpha = window("zoved-alpha");
  const Window beta = window("zoved-beta");
  activate(alpha);

  installManualClock();  // the one-second tick never comes
  enable();
  KeyActivityReporter& reporter = KeyActivityReporter::shared();
  reporter.start();
  ASSERT_TRUE(reporter.engine());
  KeyActivityReporter::notePaste(QString("zoved-alpha"), "s1", false);
  activate(beta);
  // The switch closes the paste's watch in the application it was made in.
  const bool counted = TestEnvironment::waitUntil([&] {
    for (const DayRecord& day : reporter.engine()->storeSnapshot().days) {
      if (auto it = day.apps.find("zoved-alpha"); it != day.apps.end() && it->second.dictationsUntouched == 1) return true;
    }
    return false;
  });
  EXPECT_TRUE(counted);
  // Everything that reads the display stops before the display goes.
  UserDefaults::standard().setBool("zoved.shareUsageData", false);
  NotificationCenter::defaultCenter().post(NotificationName::appSettingsDidChange);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !reporter.engine(); }));
  XCloseDisplay(x);
  qputenv("DISPLAY", sessionDisplay);
}

TEST_F(ReporterTest, ADayWithoutRowsIsRemovedAtOnce) {
  if (!hasDisplay()) GTEST_SKIP() << "needs the test session's X display";
  enable();
  KeyActivityStore store;
  store.days.push_back(DayRecord{{"2020-01-02", 0}, {}});
  writeStore(store);
  LogCapture logs;
  KeyActivityReporter& reporter = KeyActivityReporter::shared();
  reporter.start();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return logs.contains("KEYACT_FLUSH date=2020-01-02 rows=0 result=ok"); }));
  reporter.engine()->waitUntilIdle();
  EXPECT_TRUE(reporter.engine()->storeSnapshot().days.empty());
  EXPECT_TRUE(dailyEvents().empty());


  // The remote switch goes off.
  service.script("GET", "/zoved/config", ScriptedAnswer::json(200, R"({"flags":{}})"));
  ASSERT_TRUE(runTask(RemoteConfig::shared().awaitRefresh()));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !reporter.engine(); }));
  EXPECT_TRUE(logs.contains("KEYACT_STOP reason=flag_off wiped=true"));
}

}  // namespace
