#include "meetings/service/meet_network_watcher.h"

#include "meetings/service/meet_path_mirror.h"
#include "platform/base/notification_center.h"
#include "platform/desktop/application.h"
#include "platform/desktop/session_events.h"
#include "tests/support/scripted_network_path.h"
#include "tests/support/test_environment.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

class MeetNetworkWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One value for the process: earlier tests of this program moved it.
    MeetPathMirror::write(MeetPathState::unknown);
    auto source = std::make_unique<ScriptedNetworkPath>();
    path = source.get();
    watcher = std::make_unique<MeetNetworkWatcher>(std::move(source));
    watcher->onWorthTrying = [this](const QString& trigger) { triggers << trigger; };
  }

  // Delivers from a thread of its own, as the system source may, and lets
  // the main thread handle it.
  void deliver(bool satisfied, int interfaces) {
    std::thread sourceThread([&] { path->deliver(satisfied, interfaces); });
    sourceThread.join();
    TestEnvironment::processEvents();
  }

  static void post(const QString& name) {
    NotificationCenter::defaultCenter().post(name);
    TestEnvironment::processEvents();
  }

  QStringList networkLines() const {
    QStringList lines;
    for (const Log::Record& record : logs.records())
      if (record.category == QLatin1String("meet.network")) lines << record.message;
    return lines;
  }

  LogCapture logs;
  ScriptedNetworkPath* path = nullptr;
  std::unique_ptr<MeetNetworkWatcher> watcher;
  QStringList triggers;
};

}  // namespace

// Readers on other threads must see a new path at once, before the main
// thread has handled the update; the first satisfied update after an
// unsatisfied one is "network_back" even with nothing parked.
TEST_F(MeetNetworkWatcherTest, MirrorMovesOnTheSourceThreadAndTheNetworkComingBackAlwaysFires) {
  EXPECT_EQ(MeetNetworkWatcher::pathState(), MeetPathState::unknown);
  watcher->start();
  EXPECT_EQ(MeetNetworkWatcher::pathState(), MeetPathState::unknown);

  std::thread([&] { path->deliver(false, 0); }).join();
  EXPECT_EQ(MeetNetworkWatcher::pathState(), MeetPathState::unsatisfied);
  EXPECT_TRUE(networkLines().isEmpty()) << "the main thread's part ran on the source's thread";
  TestEnvironment::processEvents();
  EXPECT_EQ(networkLines(), QStringList{QStringLiteral("meet network path satisfied=0 interfaces=0")});
  EXPECT_TRUE(triggers.isEmpty());

  deliver(true, 2);
  EXPECT_EQ(MeetNetworkWatcher::pathState(), MeetPathState::satisfied);
  EXPECT_EQ(triggers, QStringList{QStringLiteral("network_back")});
  EXPECT_EQ(networkLines(), (QStringList{QStringLiteral("meet network path satisfied=0 interfaces=0"),
                                         QStringLiteral("meet network path satisfied=1 interfaces=2"),
                                         QStringLiteral("meet network worth a try: network_back")}));
}

// Which updates fire what: a satisfied path after a satisfied one (and the
// first one after start) matters only to parked work.
TEST_F(MeetNetworkWatcherTest, PathUpdatesFireByTheirPredecessorAndParkedWork) {
  struct Case {
    const char* name;
    bool parked;
    std::vector<bool> updates;
    QStringList fired;
  };
  const Case cases[] = {
      {"first satisfied, nothing parked", false, {true}, {}},
      {"first satisfied, parked", true, {true}, {QStringLiteral("path_change")}},
      {"satisfied twice, nothing parked", false, {true, true}, {}},
      {"down, up, up, parked", true, {false, true, true},
       {QStringLiteral("network_back"), QStringLiteral("path_change")}},
      {"down twice then up, nothing parked", false, {false, false, true}, {QStringLiteral("network_back")}},
      {"up then down, parked", true, {true, false}, {QStringLiteral("path_change")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    LogCapture caseLogs;
    watcher->setHasParkedWork(c.parked);
    watcher->start();
    for (bool satisfied : c.updates) deliver(satisfied, 1);
    EXPECT_EQ(triggers, c.fired);
    int pathLines = 0;
    int tryLines = 0;
    for (const Log::Record& record : caseLogs.records()) {
      if (record.category != QLatin1String("meet.network")) continue;
      EXPECT_EQ(record.level, Log::Level::Info);
      if (record.message.startsWith(QLatin1String("meet network path "))) ++pathLines;
      if (record.message.startsWith(QLatin1String("meet network worth a try: "))) ++tryLines;
    }
    EXPECT_EQ(pathLines, static_cast<int>(c.updates.size()));
    EXPECT_EQ(tryLines, c.fired.size());
    triggers.clear();
  }
}

// Wake and activation only matter to parked work; without it they leave
// no trace at all.
TEST_F(MeetNetworkWatcherTest, WakeAndActivationFireOnlyWithParkedWork) {
  watcher->start();
  deliver(true, 1);
  post(SessionEvents::didWakeNotification);
  post(Application::didBecomeActiveNotification);
  EXPECT_TRUE(triggers.isEmpty());
  EXPECT_FALSE(logs.contains(QStringLiteral("worth a try")));

  watcher->setHasParkedWork(true);
  post(SessionEvents::didWakeNotification);
  post(Application::didBecomeActiveNotification);
  post(SessionEvents::didWakeNotification);
  EXPECT_EQ(triggers, (QStringList{QStringLiteral("wake"), QStringLiteral("active"), QStringLiteral("wake")}));
  EXPECT_TRUE(logs.contains(QStringLiteral("meet network worth a try: wake")));
  EXPECT_TRUE(logs.contains(QStringLiteral("meet network worth a try: active")));
}

// The verbose line of a trigger reads the mirror; wake and activation have
// no interface count.
TEST(MeetNetworkWatcherLine, NamesTriggerPathAndInterfaces) {
  EXPECT_EQ(MeetNetworkWatcher::triggerLine(QStringLiteral("wake"), MeetPathState::satisfied, -1),
            QStringLiteral("MEET_NETWORK_TRIGGER trigger=wake satisfied=1 ifaces=-1"));
  EXPECT_EQ(MeetNetworkWatcher::triggerLine(QStringLiteral("network_back"), MeetPathState::unknown, 3),
            QStringLiteral("MEET_NETWORK_TRIGGER trigger=network_back satisfied=0 ifaces=3"));
}

TEST_F(MeetNetworkWatcherTest, StartingTwiceStartsOneSourceAndOnePairOfObservers) {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  const std::size_t wakeObservers = center.observerCount(SessionEvents::didWakeNotification);
  const std::size_t activeObservers = center.observerCount(Application::didBecomeActiveNotification);
  watcher->start();
  watcher->start();
  EXPECT_EQ(path->starts(), 1);
  EXPECT_EQ(center.observerCount(SessionEvents::didWakeNotification), wakeObservers + 1);
  EXPECT_EQ(center.observerCount(Application::didBecomeActiveNotification), activeObservers + 1);

  watcher->setHasParkedWork(true);
  post(SessionEvents::didWakeNotification);
  EXPECT_EQ(triggers, QStringList{QStringLiteral("wake")});
}

// An update already on its way to the main thread, or a wake, finds the
// watcher gone: nothing runs, nothing crashes, and its observers are gone
// with it.
TEST_F(MeetNetworkWatcherTest, AWatcherGoneBeforeItsWorkRunsIsLeftAlone) {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  const std::size_t wakeObservers = center.observerCount(SessionEvents::didWakeNotification);
  bool called = false;
  watcher->onWorthTrying = [&called](const QString&) { called = true; };
  watcher->setHasParkedWork(true);
  watcher->start();
  path->deliver(true, 1);
  watcher.reset();
  TestEnvironment::processEvents();
  EXPECT_EQ(MeetNetworkWatcher::pathState(), MeetPathState::satisfied);
  EXPECT_EQ(center.observerCount(SessionEvents::didWakeNotification), wakeObservers);
  post(SessionEvents::didWakeNotification);
  EXPECT_FALSE(called);
  EXPECT_FALSE(logs.contains(QStringLiteral("meet network path")));
}
