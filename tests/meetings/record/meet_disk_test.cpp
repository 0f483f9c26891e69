/*
 * Checks the guard that ends a recording when the disk runs low, and the stored numbers about
 * failed recordings that take up space. The guard reads free space through a replaceable reader,
 * scripted here, and checks it on a manual clock, so each advance gives a known number of reads.
 * The usage numbers start from the user defaults, and publishing a change writes them back and
 * posts a settings notification. Sizes are in bytes, and megabytes are cut to whole ones before
 * they are reported.
 */
#include "meetings/record/meet_disk_monitor.h"
#include "meetings/record/meet_disk_usage.h"

#include "core/notification_names.h"
#include "meetings/record/meetrecord_settings.h"
#include "meetings/store/meet_free_space.h"
#include "platform/base/user_defaults.h"
#include "tests/support/manual_clock.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The free space the monitor reads, in bytes; none: the volume is unreadable.
struct ScriptedDisk {
  std::optional<qint64> freeBytes;
  // Tells a check that found no answer from a check that never took place.
  int reads = 0;

  // The reader keeps a pointer to this object, so it must stay where it is while checks can run.
  // The tests declare it before their monitor, which is thus destroyed first.
  ScriptedDisk() {
    MeetFreeSpace::setReaderForTesting([this](const QString&) {
      ++reads;
      return freeBytes;
    });
  }
};

// A decimal megabyte, not 1024 times 1024 bytes.
constexpr qint64 kMB = 1'000'000;

// Returns void because the ASSERT macros leave the function with a bare return. An existing file
// is truncated.
void writeBytes(const QString& path, qint64 size) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_TRUE(file.write(QByteArray(size, 'x')) == size);
}

}  // namespace

TEST(MeetDiskMonitorTest, BelowTheFloorReportsOnceAndStops) {
  ManualClock& clock = installManualClock();
  ScriptedDisk disk;
  // One byte short of 500 MB. Rounded it would read as 500 and pass the floor; truncated it is 499
  // and falls below.
  disk.freeBytes = 499 * kMB + 999'999;  // 499 MB, truncated
  std::vector<qint64> reports;
  LogCapture log;
  // The floor is in megabytes, the interval in seconds, and the handler is given the free space in
  // megabytes.
  MeetDiskMonitor monitor(500, 30, [&](qint64 free) { reports.push_back(free); });
  monitor.start();
  EXPECT_EQ(clock.activeTimerCount(30s, true), 1u);

  // No check at start: the first comes one interval later.
  clock.advance(29s);
  EXPECT_EQ(disk.reads, 0);
  EXPECT_TRUE(reports.empty());
  clock.advance(1s);
  EXPECT_EQ(reports, std::vector<qint64>{499});
  EXPECT_FALSE(monitor.isRunning());
  EXPECT_EQ(clock.activeTimerCount(), 0u);
  EXPECT_TRUE(log.contains("meet disk floor reached: 499 MB free"));
  // The text check above sees only the message, so the record itself is looked up for its category
  // and level.
  const auto records = log.records();
  const auto line = std::find_if(records.begin(), records.end(),
                                 [](const Log::Record& r) { return r.message.contains("meet disk floor reached"); });
  // Must end the test on failure, since the iterator is dereferenced next.
  ASSERT_NE(line, records.end());
  EXPECT_EQ(line->category, "meet.disk");
  EXPECT_EQ(line->level, Log::Level::Error);

  // Even started again, a monitor that reported never reports again.
  disk.freeBytes = 1 * kMB;
  monitor.start();
  // Ten intervals of 30 s, with the disk now at 1 MB, far below the floor.
  clock.advance(5min);
  EXPECT_EQ(reports.size(), 1u);
}

TEST(MeetDiskMonitorTest, AtTheFloorOrUnreadableTheRecordingGoesOn) {
  ManualClock& clock = installManualClock();
  ScriptedDisk disk;
  std::vector<qint64> reports;
  MeetDiskMonitor monitor(500, 10, [&](qint64 free) { reports.push_back(free); });
  monitor.start();

  // Exactly the floor is still enough: only less than 500 MB is reported.
  disk.freeBytes = 500 * kMB;
  clock.advance(10s);
  disk.freeBytes = std::nullopt;
  clock.advance(30s);
  // One read at the floor and three in the 30 s without an answer. An unreadable volume neither
  // counts as full nor ends the checks.
  EXPECT_EQ(disk.reads, 4);
  EXPECT_TRUE(reports.empty());
  EXPECT_TRUE(monitor.isRunning());

  // Checks go on after an unreadable one.
  disk.freeBytes = 12 * kMB;
  clock.advance(10s);
  EXPECT_EQ(reports, std::vector<qint64>{12});
}

TEST(MeetDiskMonitorTest, StopEndsTheChecksAndTheHandlerMayDropTheMonitor) {
  ManualClock& clock = installManualClock();
  ScriptedDisk disk;
  // Zero bytes is a known answer below the floor, unlike an empty one, so any check made here
  // would report.
  disk.freeBytes = 0;
  int reports = 0;
  {
    MeetDiskMonitor monitor(100, 10, [&](qint64) { ++reports; });
    monitor.start();
    monitor.stop();
    clock.advance(1min);
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(disk.reads, 0);
  }

  // The recording ends from the handler and drops its monitor there.
  std::unique_ptr<MeetDiskMonitor> owned;
  owned = std::make_unique<MeetDiskMonitor>(100, 10, [&](qint64) {
    // Counted before the reset, because dropping the monitor may destroy this very closure and its
    // captures. For the same reason the monitor must not touch its own members once the handler
    // has returned.
    ++reports;
    owned.reset();
  });
  owned->start();
  clock.advance(10s);
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(owned, nullptr);
  clock.advance(1min);
  EXPECT_EQ(reports, 1);
}

TEST(MeetDiskMonitorTest, FreeMegabytesReadTheVolumeOfTheMeetingAudio) {
  // The real volume: known and plausible in the test's home.
  const std::optional<qint64> real = MeetDiskMonitor::freeMegabytes();
  ASSERT_TRUE(real.has_value());
  EXPECT_GE(*real, 0);

  QString askedFor;
  MeetFreeSpace::setReaderForTesting([&](const QString& folder) -> std::optional<qint64> {
    askedFor = folder;
    return 2'999'999;
  });
  // Truncated as in the monitor's checks: 2,999,999 bytes are 2 MB, not 3.
  EXPECT_EQ(MeetDiskMonitor::freeMegabytes(), 2);
  // The question goes to the data folder under the home, not to one session's folder.
  EXPECT_EQ(askedFor, TestEnvironment::homeDir() + "/.local/share");
  MeetFreeSpace::setReaderForTesting([](const QString&) { return std::optional<qint64>(); });
  // Unknown stays empty and does not become 0, which a caller would take for a full disk.
  EXPECT_EQ(MeetDiskMonitor::freeMegabytes(), std::nullopt);
  // An empty function brings the real reader back.
  MeetFreeSpace::setReaderForTesting({});
  EXPECT_TRUE(MeetDiskMonitor::freeMegabytes().has_value());
}

TEST(MeetDiskUsageTest, NumbersStartFromTheStoredOnesAndPublishWritesOnlyChanges) {
  // Stored before the first read, since these are the values the usage numbers start from.
  UserDefaults::standard().setInteger("zoved.meet.cache.failedRecordings", 4);
  UserDefaults::standard().setInteger("zoved.meet.cache.failedAudioBytes", 7 * kMB);
  EXPECT_EQ(MeetDiskUsage::failedCount(), 4);
  EXPECT_EQ(MeetDiskUsage::failedMegabytes(), 7);

  PostCounter changes(NotificationName::appSettingsDidChange);
  MeetDiskUsage::publish(2, 3 * kMB);
  EXPECT_EQ(changes.count, 1);
  EXPECT_EQ(UserDefaults::standard().object("zoved.meet.cache.failedRecordings"), QVariant(qint64(2)));
  EXPECT_EQ(UserDefaults::standard().object("zoved.meet.cache.failedAudioBytes"), QVariant(qint64(3 * kMB)));

  // The same numbers again: nothing is written (the stored value someone
  // else changed stays) and nothing is posted.
  UserDefaults::standard().setInteger("zoved.meet.cache.failedRecordings", 99);
  MeetDiskUsage::publish(2, 3 * kMB);
  EXPECT_EQ(changes.count, 1);
  EXPECT_EQ(MeetRecordSettings::failedRecordingCount(), 99);
  // The usage numbers answer from their own copy, while the settings read what is stored, so the
  // two differ here.
  EXPECT_EQ(MeetDiskUsage::failedCount(), 2);

  // One of the two changing is a change.
  MeetDiskUsage::publish(2, 3 * kMB + 1);
  // One byte more is a change, although both sizes read as 3 MB.
  EXPECT_EQ(changes.count, 2);
  // Both values are written even when only the bytes changed, which replaces the planted 99.
  EXPECT_EQ(MeetRecordSettings::failedRecordingCount(), 2);
  EXPECT_EQ(MeetRecordSettings::failedAudioBytes(), 3 * kMB + 1);
}

TEST(MeetDiskUsageTest, ReclaimableFromOneFailedRecordingHoldingAMegabyte) {
  EXPECT_EQ(MeetDiskUsage::failedCount(), 0) << "nothing stored reads as 0";
  EXPECT_FALSE(MeetDiskUsage::hasReclaimableFailures());
  struct Case {
    qint64 count, bytes;
    bool reclaimable;
    qint64 megabytes;
  };
  // Both conditions are needed. Three recordings with 999,999 bytes make 0 whole megabytes, so
  // there is nothing to offer; 50 MB with a count of 0 is not offered either, though the megabytes
  // still read 50.
  for (const Case& c : {Case{3, 999'999, false, 0}, Case{3, 2'500'000, true, 2}, Case{1, 1'000'000, true, 1},
                        Case{0, 50 * kMB, false, 50}}) {
    MeetDiskUsage::publish(c.count, c.bytes);
    EXPECT_EQ(MeetDiskUsage::hasReclaimableFailures(), c.reclaimable) << c.count << " with " << c.bytes;
    EXPECT_EQ(MeetDiskUsage::failedMegabytes(), c.megabytes) << c.bytes;
  }
}

TEST(MeetDiskUsageTest, AFolderMeasuresItsOwnFilesOnly) {
  const QString folder = TestEnvironment::homeDir() + "/session";
  QDir().mkpath(folder + "/chunks");
  writeBytes(folder + "/chunks/chunk_000.m4a", 4000);
  // Subfolders are not entered, so the 4000 bytes of the chunk do not count.
  EXPECT_EQ(MeetDiskUsage::directorySize(folder), 0) << "only the chunks folder";

  writeBytes(folder + "/mic.m4a", 1000);
  writeBytes(folder + "/system.m4a", 2000);
  writeBytes(folder + "/.merged.m4a.tmp", 30);
  writeBytes(folder + "/empty", 0);
  // 1000 + 2000 + 30 + 0. The 30 bytes are in a dot file, which QDir leaves out of a listing
  // unless hidden files are asked for.
  EXPECT_EQ(MeetDiskUsage::directorySize(folder), 3030);

  // A link counts nothing: what it points at may lie elsewhere.
  ASSERT_TRUE(QFile::link(folder + "/mic.m4a", folder + "/linked.m4a"));
  // Following the link would add the 1000 bytes of mic.m4a a second time and give 4030.
  EXPECT_EQ(MeetDiskUsage::directorySize(folder), 3030);

  EXPECT_EQ(MeetDiskUsage::directorySize(TestEnvironment::homeDir() + "/missing"), 0);
  // The path exists and holds 1000 bytes, but the result is 0 as for a missing folder, with no
  // error to tell the cases apart.
  EXPECT_EQ(MeetDiskUsage::directorySize(folder + "/mic.m4a"), 0) << "a file is no folder";
}
