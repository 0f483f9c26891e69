#include "meetings/record/meet_audio_janitor.h"

#include "core/notification_names.h"
#include "core/uuid_text.h"
#include "meetings/config/meet_config_settings.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/record/meet_disk_usage.h"
#include "meetings/store/meet_item.h"
#include "meetings/store/meet_paths.h"
#include "meetings/store/meeting_database.h"
#include "tests/meetings/record/track_test_support.h"
#include "platform/base/shared_instances.h"
#include "tests/support/manual_clock.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

template <class T>
T finishedJanitorFuture(QFuture<T> future) {
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return future.isFinished(); }));
  if constexpr (!std::is_void_v<T>) return future.result();
}

// Sets a file's or folder's modification time, as an old recording would have it.
void setModified(const QString& path, const QDateTime& when) {
  const qint64 ms = when.toMSecsSinceEpoch();
  const timespec time{.tv_sec = ms / 1000, .tv_nsec = (ms % 1000) * 1'000'000};
  const timespec times[2] = {time, time};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << path.toStdString();
}

class MeetAudioJanitorTest : public ::testing::Test {
 protected:
  MeetAudioJanitorTest() : clock(installManualClock()) {
    // Ready audio stays a day; failed audio stays for ever.
    MeetConfigSettings::shared().setCachedPayload(
        R"({"retention":{"success_hours":24,"delete_failed_audio":false,"failure_hours":1,)"
        R"("janitor_interval_minutes":30,"db_backup_days":14}})");
    SharedInstances::install(std::make_unique<MeetConfigStore>()).loadCache();
  }

  QDateTime ago(std::chrono::milliseconds age) const { return clock.now().addMSecs(-age.count()); }

  // A session folder holding one track of `bytes`, everything in it last
  // changed `age` ago.
  QString session(const QUuid& id, std::chrono::seconds age, qint64 bytes = 1000) {
    const QString folder = MeetPaths::sessionDirectory(id);
    EXPECT_TRUE(QDir().mkpath(folder));
    const QString track = MeetPaths::trackURLs(id).first;
    QFile file(track);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(bytes, 'x'));
    file.close();
    setModified(track, ago(age));
    setModified(folder, ago(age));
    return folder;
  }

  MeetItem row(const QUuid& id, MeetItemStatus status, std::optional<std::chrono::seconds> finishedAgo) {
    MeetItem item{.id = id, .createdAt = ago(48h), .status = status, .title = QStringLiteral("Sync")};
    if (finishedAgo) item.finishedAt = ago(*finishedAgo);
    item.audioPath = MeetPaths::merged(id);
    EXPECT_TRUE(finishedJanitorFuture(MeetingDatabase::shared().upsert(item)).has_value());
    return item;
  }

  std::optional<MeetItem> stored(const QUuid& id) {
    return finishedJanitorFuture(MeetingDatabase::shared().fetchItem(id)).value();
  }

  static bool exists(const QString& path) { return QFileInfo::exists(path); }

  ManualClock& clock;
};

}  // namespace

TEST_F(MeetAudioJanitorTest, SweepReclaimsWhatTheRulesAllowAndKeepsWhatIsInUse) {
  MeetAudioJanitor janitor;
  // Everything below is written since the process started.
  clock.advance(3h);
  const QUuid orphan = QUuid::createUuid();
  const QString orphanFolder = session(orphan, 2h);
  const QString freshOrphan = session(QUuid::createUuid(), 30min);
  // Old folder, but a track in it was written a minute ago.
  const QUuid growing = QUuid::createUuid();
  const QString growingFolder = session(growing, 3h);
  const QString newPiece = QDir(growingFolder).filePath(QStringLiteral("system.m4a"));
  QFile(newPiece).open(QIODevice::WriteOnly);
  setModified(newPiece, ago(1min));
  setModified(growingFolder, ago(3h));
  // The running recording whose row is not there (its insert failed).
  const QUuid active = QUuid::createUuid();
  const QString activeFolder = session(active, 5h);
  janitor.protectedItems = [active] { return QSet<QUuid>{active}; };
  const QUuid recording = QUuid::createUuid();
  const QString recordingFolder = session(recording, 30h);
  row(recording, MeetItemStatus::recording, std::nullopt);
  // Not sessions: never touched, however old.
  const QString notes = QDir(MeetPaths::audioRoot()).filePath(QStringLiteral("notes"));
  QDir().mkpath(notes);
  setModified(notes, ago(1000h));
  const QString braced =
      QDir(MeetPaths::audioRoot()).filePath(QUuid::createUuid().toString(QUuid::WithBraces));
  QDir().mkpath(braced);
  setModified(braced, ago(1000h));

  const QUuid ready = QUuid::createUuid();
  const QString readyFolder = session(ready, 30h);
  row(ready, MeetItemStatus::ready, 23h);
  const QUuid failed = QUuid::createUuid();
  const QString failedFolder = session(failed, 100h, 2'500'000);
  row(failed, MeetItemStatus::failed, 100h);

  PostCounter history(NotificationName::meetingHistoryDidChange);
  LogCapture log;
  finishedJanitorFuture(janitor.sweep());

  EXPECT_FALSE(exists(orphanFolder));
  for (const QString& kept : {freshOrphan, growingFolder, activeFolder, recordingFolder, notes, braced, readyFolder,
                              failedFolder}) {
    EXPECT_TRUE(exists(kept)) << kept.toStdString();
  }
  EXPECT_EQ(MeetDiskUsage::failedCount(), 1);
  EXPECT_EQ(MeetDiskUsage::failedBytes(), 2'500'000);
  EXPECT_TRUE(log.contains("MEET_JANITOR cleaned=1 kept_failed=1 failed_mb=2"));
  EXPECT_TRUE(log.contains("meet janitor reclaimed 1 sessions, kept 1 failed (2 MB)"));
  EXPECT_EQ(history.count, 1);
  EXPECT_TRUE(stored(ready)->audioPath.has_value());

  // A day after it finished, the ready item's audio goes and its row
  // forgets the path; the rest of the row stays.
  clock.advance(1h);
  finishedJanitorFuture(janitor.sweep());
  EXPECT_FALSE(exists(readyFolder));
  const std::optional<MeetItem> after = stored(ready);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->audioPath, std::nullopt);
  EXPECT_EQ(after->status, MeetItemStatus::ready);
  EXPECT_EQ(after->title, QStringLiteral("Sync"));
  EXPECT_EQ(history.count, 2);
  EXPECT_TRUE(exists(failedFolder));
  EXPECT_TRUE(exists(activeFolder));
  EXPECT_TRUE(exists(recordingFolder));

  // Row-less folders go once everything in them has been still an hour.
  clock.advance(1h);
  finishedJanitorFuture(janitor.sweep());
  EXPECT_FALSE(exists(freshOrphan));
  EXPECT_FALSE(exists(growingFolder));
  EXPECT_TRUE(exists(activeFolder));
}

// Audio whose row cannot be read might belong to an item that exists: it
// stays, and the numbers of a sweep that could not see everything are not
// published.
TEST_F(MeetAudioJanitorTest, AnUnreadableDatabaseReclaimsNothing) {
  MeetDiskUsage::publish(3, 5'000'000);
  // Its folder is never made, so it never opens.
  MeetingDatabase broken(QDir(TestEnvironment::homeDir()).filePath(QStringLiteral("missing/meetings.sqlite")));
  MeetAudioJanitor janitor(broken);
  const QString orphanFolder = session(QUuid::createUuid(), 200h);
  PostCounter history(NotificationName::meetingHistoryDidChange);
  LogCapture log;

  finishedJanitorFuture(janitor.sweep());

  EXPECT_TRUE(exists(orphanFolder));
  EXPECT_TRUE(log.contains("meet janitor skipped 1 sessions: item lookup failed"));
  EXPECT_FALSE(log.contains("MEET_JANITOR"));
  EXPECT_EQ(history.count, 0);
  EXPECT_EQ(MeetDiskUsage::failedCount(), 3);
  EXPECT_EQ(MeetDiskUsage::failedBytes(), 5'000'000);
}

TEST_F(MeetAudioJanitorTest, QuietSweepsPublishZerosAndNoRootPublishesNothing) {
  MeetAudioJanitor janitor;
  MeetDiskUsage::publish(3, 5'000'000);
  PostCounter history(NotificationName::meetingHistoryDidChange);
  PostCounter settings(NotificationName::appSettingsDidChange);
  // An old copy of the database from before a migration, and a newer one.
  const QString dbFolder = QFileInfo(MeetingDatabase::defaultPath()).path();
  QDir().mkpath(dbFolder);
  const QString oldCopy = MeetingDatabase::defaultPath() + QStringLiteral(".bak-v3");
  const QString newCopy = MeetingDatabase::defaultPath() + QStringLiteral(".bak-v4");
  for (const QString& copy : {oldCopy, newCopy}) QFile(copy).open(QIODevice::WriteOnly);
  setModified(oldCopy, ago(15 * 24h));
  setModified(newCopy, ago(13 * 24h));

  {
    LogCapture log;
    ASSERT_FALSE(exists(MeetPaths::audioRoot()));
    finishedJanitorFuture(janitor.sweep());
    EXPECT_TRUE(log.contains("MEET_DB_BACKUP_REMOVED n=1"));
    EXPECT_FALSE(log.contains("MEET_JANITOR"));
    EXPECT_EQ(MeetDiskUsage::failedCount(), 3);
    EXPECT_EQ(settings.count, 0);
    EXPECT_FALSE(exists(oldCopy));
    EXPECT_TRUE(exists(newCopy));
  }
  {
    // Only an unfinished recording: nothing to say, but the numbers are new.
    const QUuid queued = QUuid::createUuid();
    session(queued, 500h);
    row(queued, MeetItemStatus::queued, std::nullopt);
    LogCapture log;
    finishedJanitorFuture(janitor.sweep());
    EXPECT_FALSE(log.contains("MEET_JANITOR"));
    EXPECT_FALSE(log.contains("MEET_DB_BACKUP_REMOVED"));
    EXPECT_EQ(MeetDiskUsage::failedCount(), 0);
    EXPECT_EQ(MeetDiskUsage::failedBytes(), 0);
    EXPECT_EQ(settings.count, 1);
    EXPECT_EQ(history.count, 0);
  }
}

// Reclaiming failed audio, when switched on, and a partial live result
// counted as failed audio; cancelled audio goes at once.
TEST_F(MeetAudioJanitorTest, FailedPartialAndCancelledAudioFollowTheirRules) {
  MeetConfigSettings::shared().setCachedPayload(
      R"({"retention":{"success_hours":1,"delete_failed_audio":true,"failure_hours":48,)"
      R"("janitor_interval_minutes":30,"db_backup_days":14}})");
  SharedInstances::install(std::make_unique<MeetConfigStore>()).loadCache();
  MeetAudioJanitor janitor;

  struct Case {
    const char* name;
    MeetItemStatus status;
    std::chrono::seconds finishedAgo;
    bool partial;
    bool reclaimed;
  };
  const std::vector<Case> cases = {
      {"failed, young", MeetItemStatus::failed, 47h, false, false},
      {"failed, old", MeetItemStatus::failed, 48h, false, true},
      {"partial ready, past the success hours", MeetItemStatus::ready, 47h, true, false},
      {"partial ready, old", MeetItemStatus::ready, 49h, true, true},
      {"cancelled just now", MeetItemStatus::cancelled, 0s, false, true},
  };
  std::vector<QString> folders;
  for (const Case& c : cases) {
    const QUuid id = QUuid::createUuid();
    folders.push_back(session(id, 100h));
    MeetItem item = row(id, c.status, c.finishedAgo);
    if (c.partial) {
      MeetLiveRecord live;
      live.phase = MeetLiveRecord::Phase::done;
      live.complete = false;
      ASSERT_TRUE(finishedJanitorFuture(MeetingDatabase::shared().setLive(id, live)).has_value());
    }
  }
  finishedJanitorFuture(janitor.sweep());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(exists(folders[i]), !cases[i].reclaimed) << cases[i].name;
  }
}

TEST_F(MeetAudioJanitorTest, StartSweepsNowAndThenOnTheConfiguredInterval) {
  MeetAudioJanitor janitor;
  const QString first = session(QUuid::createUuid(), 2h);
  janitor.start();
  EXPECT_TRUE(janitor.isScheduled());
  EXPECT_EQ(clock.activeTimerCount(30min, true), 1u);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !exists(first); }));

  const QString second = session(QUuid::createUuid(), 2h);
  clock.advance(29min);
  TestEnvironment::processEvents();
  EXPECT_TRUE(exists(second));
  clock.advance(1min);
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !exists(second); }));

  // Started again: one timer still.
  janitor.start();
  EXPECT_EQ(clock.activeTimerCount(30min, true), 1u);
}

// A link named like a session goes by the same rules, but only the link:
// what it points at lies outside the audio root.
TEST_F(MeetAudioJanitorTest, ALinkInTheRootGoesWithoutWhatItPointsAt) {
  MeetAudioJanitor janitor;
  const QString outside = QDir(TestEnvironment::homeDir()).filePath(QStringLiteral("Documents/keep"));
  ASSERT_TRUE(QDir().mkpath(outside));
  QFile precious(QDir(outside).filePath(QStringLiteral("thesis.txt")));
  ASSERT_TRUE(precious.open(QIODevice::WriteOnly));
  precious.close();
  setModified(precious.fileName(), ago(300h));
  setModified(outside, ago(300h));
  ASSERT_TRUE(QDir().mkpath(MeetPaths::audioRoot()));
  const QString link = MeetPaths::sessionDirectory(QUuid::createUuid());
  ASSERT_TRUE(QFile::link(outside, link));

  finishedJanitorFuture(janitor.sweep());

  EXPECT_FALSE(QFileInfo(link).isSymLink());
  EXPECT_TRUE(QFileInfo::exists(precious.fileName()));
}

// A power cut took a finished meeting's row but not its files: a folder no
// row claims that holds audio, the mix or only the tracks, becomes a
// meeting in the list again, in status mixing for the launch recovery,
// never reclaimed unseen.
TEST_F(MeetAudioJanitorTest, AFolderOfAudioThatNoRowClaimsIsRecoveredAsAMeeting) {
  struct Case {
    const char* name;
    bool withMix;
  };
  for (const Case& c : {Case{"mix", true}, Case{"tracks alone", false}}) {
    SCOPED_TRACE(c.name);
    MeetAudioJanitor janitor;
    const QUuid id = QUuid::createUuid();
    const QString folder = MeetPaths::sessionDirectory(id);
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto [mic, system] = MeetPaths::trackURLs(id);
    track_test::writeTrack(mic, track_test::tone(1));
    track_test::writeTrack(system, track_test::tone(1));
    if (c.withMix) track_test::writeTrack(MeetPaths::merged(id), track_test::tone(1));
    for (const QString& file : QDir(folder).entryList(QDir::Files)) setModified(QDir(folder).filePath(file), ago(3h));
    setModified(folder, ago(3h));
    PostCounter history(NotificationName::meetingHistoryDidChange);
    LogCapture log;
    QList<QUuid> handedOn;
    janitor.onRecovered = [&](const QUuid& found) {
      // Its row is there for the recovery it is handed to.
      EXPECT_TRUE(stored(found).has_value());
      handedOn.append(found);
    };

    finishedJanitorFuture(janitor.sweep());

    EXPECT_TRUE(exists(mic));
    EXPECT_TRUE(exists(system));
    const std::optional<MeetItem> recovered = stored(id);
    ASSERT_TRUE(recovered.has_value());
    EXPECT_EQ(recovered->kind, MeetJobKind::meeting);
    EXPECT_EQ(recovered->status, MeetItemStatus::mixing);
    // It began what its files hold (a second) before their last write.
    EXPECT_NEAR(double(recovered->createdAt.toMSecsSinceEpoch()), double(ago(3h).toMSecsSinceEpoch()) - 1000, 200);
    EXPECT_EQ(recovered->audioPath, c.withMix ? std::optional(MeetPaths::merged(id)) : std::nullopt);
    EXPECT_TRUE(log.contains(QStringLiteral("MEET_JANITOR_RECOVER id=%1").arg(upperUuidText(id))));
    EXPECT_EQ(history.count, 1);
    EXPECT_EQ(handedOn, QList<QUuid>{id});
    const auto page = finishedJanitorFuture(MeetingDatabase::shared().fetchPage(MeetJobKind::meeting, 50));
    ASSERT_TRUE(page.has_value());
    EXPECT_TRUE(std::ranges::any_of(*page, [&](const MeetItem& item) { return item.id == id; }));

    // The next sweep leaves the recovered meeting alone.
    clock.advance(2h);
    finishedJanitorFuture(janitor.sweep());
    EXPECT_TRUE(exists(mic));
    EXPECT_EQ(stored(id)->status, MeetItemStatus::mixing);
    EXPECT_EQ(handedOn.size(), 1);
  }
}

// Only one instance runs per profile: a folder no row claims that was last
// written before this process started is nothing under way (a power cut
// took its row) and is a meeting again at the first sweep. One written
// since waits for the grace, also when the wall clock was set back after
// the start, so that it reads older than the start or lies in the future.
TEST_F(MeetAudioJanitorTest, OnlyAFolderWrittenSinceTheStartWaitsForItsRow) {
  struct Case {
    const char* name;
    std::chrono::seconds wallStep;    // the wall clock set by this, ten minutes after the start
    std::chrono::milliseconds writtenAgo;  // the last write, before the stepped clock's now
    bool isProtected;
    bool recoveredAtOnce;
  };
  const Case cases[] = {
      {"written before the start", 0s, 20min, false, true},
      // A restart right after a crash, on a file system with fine times.
      {"written a moment before the start", 0s, 10min + 250ms, false, true},
      // Whole seconds may be a coarse file system's rounding of a write since.
      {"written in whole seconds a moment before the start", 0s, 10min + 1s, false, false},
      {"written since the start", 0s, 5min, false, false},
      {"written since the clock went back two hours", -2h, 5min, false, false},
      {"written before the clock went back, in its future", -2h, -115min, false, false},
      {"the running recording, written before the start", 0s, 20min, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QUuid id = QUuid::createUuid();
    MeetAudioJanitor janitor;
    janitor.protectedItems = [&] { return c.isProtected ? QSet<QUuid>{id} : QSet<QUuid>{}; };
    clock.advance(10min);
    clock.setWallClock(clock.now().addSecs(c.wallStep.count()));
    const QString folder = MeetPaths::sessionDirectory(id);
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto [mic, system] = MeetPaths::trackURLs(id);
    track_test::writeTrack(mic, track_test::tone(1));
    track_test::writeTrack(system, track_test::tone(1));
    for (const QString& path : {mic, system, folder}) setModified(path, ago(c.writtenAgo));

    finishedJanitorFuture(janitor.sweep());
    const std::optional<MeetItem> first = stored(id);
    EXPECT_EQ(first.has_value(), c.recoveredAtOnce);
    if (first) {
      EXPECT_EQ(first->status, MeetItemStatus::mixing);
    }
    EXPECT_TRUE(exists(mic));

    // Still past the grace, whatever the clock did: only a protected
    // folder stays as it is.
    clock.advance(4h);
    finishedJanitorFuture(janitor.sweep());
    EXPECT_EQ(stored(id).has_value(), !c.isProtected);
    EXPECT_TRUE(exists(mic));
    EXPECT_TRUE(exists(system));
  }
}
