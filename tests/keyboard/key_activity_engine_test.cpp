/*
 * The engine is run as a whole here, with its key ring, its queued work, its file and, in one
 * test, a real key tap. Keys enter through the ring and other events through method calls; the
 * engine takes the waiting keys before it handles the next event. Work is queued, so tests call
 * waitUntilIdle before they look at the file or at callback results. The snapshot and the two
 * stopping calls need no such wait.
 */
#include "keyboard/key_activity_engine.h"

#include "keyboard/key_activity_clock.h"
#include "platform/x11/key_code_map.h"
#include "tests/keyboard/key_events.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <limits>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const DayStamp today{"2025-03-07", 60};

class EngineTest : public ::testing::Test {
 protected:
  QString file() const { return QDir(TestEnvironment::homeDir()).filePath("support/key_activity.json"); }
  // The same identifier is put on the excluded list and passed as the application's own, so keys
  // in its own windows land in the excluded bucket. "front.app" is the front application until
  // appChanged names another.
  std::unique_ptr<KeyActivityEngine> make(KeyActivityEngine::ApplicationForPID resolver = {}) {
    KeyActivitySettings settings = KeyActivitySettings::baked();
    settings.excludedApps.insert("com.zoved.radodar");
    return std::make_unique<KeyActivityEngine>(settings, today, file(), "com.zoved.radodar", "front.app",
                                               std::move(resolver));
  }
  void writeFile(const QByteArray& bytes) {
    // The folder has to exist before the file can be opened, since no engine has run yet to create
    // it.
    QDir().mkpath(QFileInfo(file()).absolutePath());
    QFile f(file());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // Gives nullopt both for a file that cannot be opened and for one that does not parse.
  std::optional<KeyActivityStore> readFile() {
    QFile f(file());
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    return KeyActivityStore::fromJson(f.readAll());
  }
  // Returns the counts from the first day that has the application, so it suits stores where the
  // application appears on one day.
  static DailyAppCounts counts(const KeyActivityStore& store, const QString& app) {
    for (const DayRecord& r : store.days) {
      if (auto it = r.apps.find(app); it != r.apps.end()) return it->second;
    }
    return {};
  }
};

TEST_F(EngineTest, CorruptFileIsReplacedAtTheFirstSave) {
  writeFile("{\"days\": [broken");
  auto engine = make();
  EXPECT_TRUE(engine->storeSnapshot().days.empty());
  EXPECT_FALSE(readFile());  // left in place until a save
  // A sent paste is counted complete, so there is something to save without waiting for a watch.
  engine->paste("org.example.app", "s", true, 1);
  engine->closeAll();
  engine->waitUntilIdle();
  const auto saved = readFile();
  ASSERT_TRUE(saved);
  EXPECT_EQ(counts(*saved, "org.example.app").dictationsSent, 1);
}

TEST_F(EngineTest, FileAndFolderAreTheOwnersOnly) {
  // A folder an older version (or another writer) left open to others.
  QDir().mkpath(QFileInfo(file()).absolutePath());
  QFile::setPermissions(QFileInfo(file()).absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                              QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                              QFile::ExeOther);
  auto engine = make();
  engine->paste("org.example.app", "s", true, 1);
  engine->closeAll();
  engine->waitUntilIdle();
  // Keeps the permission bits alone. A failed stat gives -1, which matches no mode, so a missing
  // file fails the check.
  auto mode = [](const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
  };
  EXPECT_EQ(mode(file()), 0600);
  EXPECT_EQ(mode(QFileInfo(file()).absolutePath()), 0700);
}

TEST_F(EngineTest, HugeCountsFromTheFileSaturate) {
  // The largest counts the file may hold, on two days of one application.
  const QByteArray huge = "9200000000000000000";
  QByteArray apps = "{";
  bool first = true;
  // The JSON is built from the field list itself, so a counter added there is covered without
  // touching this test.
  for (const auto& f : DailyAppCounts::fields()) {
    apps += QByteArray(first ? "" : ",") + '"' + f.fileKey + "\":" + huge;
    first = false;
  }
  apps += "}";
  writeFile(R"({"days":[{"day":{"date":"2025-03-06","tzOffsetMin":60},"apps":{"a":)" + apps +
            R"(}},{"day":{"date":"2025-03-07","tzOffsetMin":60},"apps":{"a":)" + apps + "}}]}");
  auto engine = make();
  const KeyActivityStore store = engine->storeSnapshot();
  ASSERT_EQ(store.days.size(), 2u);
  constexpr qint64 max = std::numeric_limits<qint64>::max();
  // Each count, 9.2e18, fits below the 64-bit maximum of about 9.22e18, but two of them make
  // 1.84e19. The sum has to stop at the maximum, as a signed overflow would be undefined
  // behaviour.
  DailyAppCounts sum = store.days[0].apps.at("a");
  sum.add(store.days[1].apps.at("a"));
  EXPECT_EQ(sum.typingKeys, max);
  EXPECT_EQ(sum.tapReenabled, max);
  EXPECT_EQ(store.days[1].apps.at("a").keyScore(), max);
  DailyAppCounts negative;
  // The lower end is held in the same way: twice min + 1 stops at min. Adding the object to itself
  // also requires that add copes with both sides being one object.
  negative.typingKeys = std::numeric_limits<qint64>::min() + 1;
  negative.add(negative);
  EXPECT_EQ(negative.typingKeys, std::numeric_limits<qint64>::min());
}

TEST_F(EngineTest, KeysGoToTheirApplicationsBeforeTheNextEvent) {
  // Atomic because the engine may resolve a process away from the test's thread, and declared
  // before the engine so that it outlives it.
  std::atomic<int> lookups = 0;
  auto engine = make([&](std::int32_t pid) -> std::optional<QString> {
    ++lookups;
    if (pid == 7) return std::nullopt;
    return QString("pid.app.%1").arg(pid);
  });
  const double t = KeyActivityClock::now();
  engine->ring().push({KeyKind::typed, 0, t});
  engine->ring().push({KeyKind::typed, ::getpid(), t + 0.1});  // our own windows: excluded
  engine->ring().push({KeyKind::typed, 7, t + 0.2});           // gone: the front application
  engine->ring().push({KeyKind::typed, 8, t + 0.3});
  engine->ring().push({KeyKind::typed, 8, t + 0.4});           // cached
  engine->closeAll();
  const KeyActivityStore store = engine->storeSnapshot();
  // Pid 0 goes to the front application, and the key in our own window ends that session. The
  // unresolved pid 7 opens a second one there, which the first key for pid 8 ends.
  EXPECT_EQ(counts(store, "front.app").shortTypingSessions, 2);  // interrupted by the switches
  EXPECT_EQ(counts(store, "pid.app.8").shortTypingSessions, 1);
  EXPECT_EQ(counts(store, "excluded").shortTypingSessions, 0);
  // One lookup each for 7 and 8. Pid 0 and our own pid are settled without asking.
  EXPECT_EQ(lookups, 2);

  for (int pid = 100; pid < 100 + 257; ++pid) engine->ring().push({KeyKind::typed, pid, t + 1});
  engine->closeAll();
  engine->waitUntilIdle();
  engine->ring().push({KeyKind::typed, 100, t + 2});  // the cache was emptied at the 257th
  engine->closeAll();
  engine->waitUntilIdle();
  // Two earlier lookups, one for each of the 257 new pids and one more for pid 100, which is no
  // longer cached: 260.
  EXPECT_EQ(lookups, 2 + 257 + 1);
}

TEST_F(EngineTest, TicksRollDaysCountSecureInputAndSaveEveryFiveMinutes) {
  auto engine = make();
  std::atomic<int> rolled = 0;
  const double t = KeyActivityClock::now();
  engine->appChanged("org.example.app", t);
  // The date stays the same and only the offset differs, so the day must not roll. Secure input is
  // on for the first two ticks, each worth one second.
  for (int i = 1; i <= 299; ++i) engine->tick(t + i, {"2025-03-07", 120}, i <= 2, [&] { ++rolled; });
  engine->waitUntilIdle();
  EXPECT_FALSE(QFile::exists(file()));
  EXPECT_EQ(rolled, 0);
  EXPECT_EQ(counts(engine->storeSnapshot(), "org.example.app").secureInputSeconds, 2);
  engine->tick(t + 300, today, false, [&] { ++rolled; });
  engine->waitUntilIdle();
  EXPECT_TRUE(QFile::exists(file()));

  QFile::remove(file());
  // A new date saves at once, one tick after the last save, and reports the roll through the
  // callback.
  engine->tick(t + 301, {"2025-03-08", 60}, false, [&] { ++rolled; });
  engine->waitUntilIdle();
  EXPECT_EQ(rolled, 1);
  EXPECT_TRUE(QFile::exists(file()));
  std::vector<DayRecord> finished;
  std::atomic<bool> done = false;
  // The callback runs as queued work. The plain vector is read after waitUntilIdle, once the
  // engine is done with it.
  engine->finishedDays([&](std::vector<DayRecord> days) {
    finished = std::move(days);
    done = true;
  });
  engine->waitUntilIdle();
  ASSERT_TRUE(done);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].day.date, "2025-03-07");
}

TEST_F(EngineTest, StopAndSaveWritesOnceAndWipeAlwaysDeletes) {
  auto engine = make();
  engine->paste("org.example.app", "s", false, KeyActivityClock::now());
  engine->stopAndSaveNow();
  const auto saved = readFile();
  ASSERT_TRUE(saved);
  EXPECT_EQ(counts(*saved, "org.example.app").dictationsUntouched, 1);  // the watch was closed
  // With the file removed, a second write by the next call would show. That call must leave
  // nothing, as the engine has already stopped.
  QFile::remove(file());
  engine->stopAndSaveNow();
  EXPECT_FALSE(QFile::exists(file()));
  // Puts a file back so that the wipe has something to delete although the engine stopped before.
  writeFile("{}");
  engine->stopAndWipe();
  EXPECT_FALSE(QFile::exists(file()));
}

TEST_F(EngineTest, NothingStaysOnDiskAfterWipeEvenWithASaveQueued) {
  auto engine = make();
  const double t = KeyActivityClock::now();
  engine->paste("org.example.app", "s", true, t);
  engine->removeDay("2020-01-01");  // queues a save
  engine->stopAndWipe();
  // Late calls may still arrive after a wipe. Neither closing nor a tick with a new date, which
  // would normally save, may bring the file or its counts back.
  engine->closeAll();
  engine->tick(t + 1, {"2025-03-09", 0}, false, {});
  engine->waitUntilIdle();
  EXPECT_FALSE(QFile::exists(file()));
  EXPECT_TRUE(engine->storeSnapshot().days.empty());
}

TEST_F(EngineTest, KeysTheApplicationInjectsAreNeverCounted) {
  // The injection below needs an X server, so the test is skipped where there is none.
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs the test session's X display";
  auto engine = make();
  ASSERT_TRUE(engine->startTap());
  EXPECT_TRUE(engine->startTap());  // once
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  for (std::int64_t code : {TestKeys::Code::a, TestKeys::Code::d, TestKeys::Code::space}) {
    XTestFakeKeyEvent(display, *KeyCodeMap::toX11(code), True, 0);
    XTestFakeKeyEvent(display, *KeyCodeMap::toX11(code), False, 0);
  }
  // Waits until the server has processed the injected keys before the connection is closed.
  XSync(display, False);
  XCloseDisplay(display);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the tap thread see them
  engine->closeAll();
  engine->stopAndSaveNow();
  const auto saved = readFile();
  ASSERT_TRUE(saved);
  // The save is written even with nothing counted, so the empty list comes from a real file and
  // not from a missing one.
  EXPECT_TRUE(saved->days.empty());
}

}  // namespace
