#include "meetings/record/meet_session_recovery.h"

#include "core/uuid_text.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/record/meet_audio_janitor.h"
#include "meetings/record/meet_item_finisher.h"
#include "meetings/record/meet_live_coordinating.h"
#include "meetings/service/meet_balance.h"
#include "meetings/service/meet_network_watcher.h"
#include "meetings/service/meet_path_mirror.h"
#include "meetings/service/meet_ticket.h"
#include "meetings/service/meet_transcription_api.h"
#include "meetings/service/meet_upload_queue.h"
#include "meetings/store/meet_paths.h"
#include "meetings/store/meeting_database.h"
#include "platform/base/shared_instances.h"
#include "tests/meetings/service/meet_queue_install.h"
#include "tests/meetings/record/track_test_support.h"
#include "tests/meetings/store/meet_store_test_support.h"
#include "tests/support/scripted_network_path.h"
#include "tests/support/test_service.h"
#include "zoved_test_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace track_test;

namespace {

// A live road that only counts its launch resumptions.
class CountingLiveCoordinator : public MeetLiveCoordinating {
 public:
  void begin(const MeetItem&, std::chrono::milliseconds, std::function<void()>, std::function<void()>) override {}
  bool willFinishLive(const QUuid&) const override { return false; }
  QCoro::Task<> end(QUuid, double, QDateTime) override { co_return; }
  void dropForClassic(const QUuid&) override {}
  void park(const QUuid&) override {}
  void resumeAtLaunch() override { ++resumed; }
  void forget(const QUuid&) override {}
  void retrySummary(const QUuid&) override {}
  void resendPartial(const QUuid&) override {}

  int resumed = 0;
};

// Rows over the real meetings file with their session folders, the real
// finisher, and the process's upload queue talking to the test service.
class MeetSessionRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MeetPathMirror::write(MeetPathState::unknown);
    service_ = std::make_unique<TestService>();
    useMeetConfig(*service_, R"({"feature":{"enabled":true,"transcriber_enabled":true}})");
    MeetConfigStore::shared().loadCache();
    path_ = installUploadQueue().path;
  }

  // A row `seconds` after a fixed moment, with its (empty) session folder.
  static MeetItem item(int seconds, MeetItemStatus status) {
    MeetItem made = storedItem(MeetJobKind::meeting, seconds, status, QStringLiteral("Standup"));
    EXPECT_TRUE(MeetPaths::createSessionDirectory(made.id).has_value());
    return made;
  }

  static QString micOf(const MeetItem& item) { return MeetPaths::trackURLs(item.id).first; }
  static QString systemOf(const MeetItem& item) { return MeetPaths::trackURLs(item.id).second; }
  static QString idText(const MeetItem& item) { return upperUuidText(item.id); }

  static void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }

  static std::optional<MeetItem> row(const QUuid& id) {
    const auto fetched = finished(MeetingDatabase::shared().fetchItem(id));
    return fetched ? *fetched : std::nullopt;
  }

  static bool reaches(const QUuid& id, MeetItemStatus status) {
    return TestEnvironment::waitUntil(
        [&] {
          const auto stored = row(id);
          return stored && stored->status == status;
        },
        std::chrono::seconds(30));
  }

  std::unique_ptr<TestService> service_;
  ScriptedNetworkPath* path_ = nullptr;
  MeetItemFinisher finisher_;
};

}  // namespace

// ---- Launch recovery

TEST_F(MeetSessionRecoveryTest, EachInterruptedRowTakesItsRoadAndTheOthersAreLeftAlone) {
  // Crashed while recording: both tracks written, half a mix left behind.
  const MeetItem tracks = insert(item(0, MeetItemStatus::recording));
  writeTrack(micOf(tracks), tone(2));
  writeTrack(systemOf(tracks), tone(2, 0.3, 900));
  // The finisher removes both tracks once they are mixed.
  const qint64 micBytes = QFileInfo(micOf(tracks)).size();
  const qint64 systemBytes = QFileInfo(systemOf(tracks)).size();
  writeBytes(MeetPaths::mergedTemp(tracks.id), "half a mix");

  // Parked by a shutdown after the mix was complete.
  MeetItem mergedItem = item(1, MeetItemStatus::mixing);
  mergedItem.stopReason = rawValue(MeetStopReason::shutdown);
  insert(mergedItem);
  writeTrack(MeetPaths::merged(mergedItem.id), tone(3));
  writeTrack(micOf(mergedItem), tone(3));
  writeBytes(MeetPaths::mergedTemp(mergedItem.id), "half a mix");

  // Interrupted before anything reached the disk.
  const MeetItem empty = insert(item(2, MeetItemStatus::recording));

  // Owned by the live road, which resumes it itself.
  MeetItem liveOwned = item(3, MeetItemStatus::recording);
  liveOwned.live = MeetLiveRecord{.phase = MeetLiveRecord::Phase::open, .meetingID = QStringLiteral("live-1")};
  insert(liveOwned);
  writeTrack(micOf(liveOwned), tone(1));

  // The upload queue's own.
  MeetItem queued = item(4, MeetItemStatus::queued);
  queued.audioPath = MeetPaths::merged(queued.id);
  insert(queued);
  writeTrack(MeetPaths::merged(queued.id), tone(1));

  // Tracks that are there but hold no readable audio: the mix fails.
  const MeetItem broken = insert(item(5, MeetItemStatus::recording));
  writeBytes(micOf(broken), "not audio");

  KeptTelemetry telemetry;
  LogCapture logs;
  CountingLiveCoordinator live;
  MeetSessionRecovery recovery(finisher_, [&] { return static_cast<MeetLiveCoordinating*>(&live); });

  ASSERT_TRUE(runTask(recovery.recoverNow(), std::chrono::seconds(60)));

  // Recording with tracks: mixed by the finisher and handed on.
  EXPECT_TRUE(logs.contains(QStringLiteral("MEET_RECOVER id=%1 from=recording route=tracks mic_b=%2 sys_b=%3")
                                .arg(idText(tracks))
                                .arg(micBytes)
                                .arg(systemBytes)));
  EXPECT_TRUE(reaches(tracks.id, MeetItemStatus::ready));
  EXPECT_EQ(row(tracks.id)->stopReason, QStringLiteral("meet_app_quit"));
  EXPECT_EQ(row(tracks.id)->audioPath, MeetPaths::merged(tracks.id));

  // Mixing with a merged file: queued as it is, tracks untouched.
  EXPECT_TRUE(logs.contains(
      QStringLiteral("MEET_RECOVER id=%1 from=mixing route=merged dur_s=3").arg(idText(mergedItem))));
  EXPECT_TRUE(reaches(mergedItem.id, MeetItemStatus::ready));
  const MeetItem merged = *row(mergedItem.id);
  EXPECT_EQ(merged.audioPath, MeetPaths::merged(mergedItem.id));
  EXPECT_EQ(merged.stopReason, QStringLiteral("meet_shutdown"));
  EXPECT_TRUE(QFile::exists(micOf(mergedItem)));

  // An empty folder: failed, folder gone.
  const MeetItem failed = *row(empty.id);
  EXPECT_EQ(failed.status, MeetItemStatus::failed);
  EXPECT_EQ(failed.failureReason, QStringLiteral("meet_interrupted"));
  EXPECT_EQ(failed.stopReason, QStringLiteral("meet_app_quit"));
  EXPECT_TRUE(failed.finishedAt.has_value());
  EXPECT_FALSE(QDir(MeetPaths::sessionDirectory(empty.id)).exists());
  EXPECT_TRUE(logs.contains(QStringLiteral("MEET_FAIL id=%1 reason=meet_interrupted").arg(idText(empty))));

  // Unreadable tracks: the mix fails and the item says so.
  EXPECT_TRUE(logs.contains(QStringLiteral("MEET_RECOVER id=%1 from=recording route=tracks mic_b=9 sys_b=0")
                                .arg(idText(broken))));
  const MeetItem mixFailed = *row(broken.id);
  EXPECT_EQ(mixFailed.status, MeetItemStatus::failed);
  EXPECT_EQ(mixFailed.failureReason, QStringLiteral("meet_mix_failed"));
  EXPECT_EQ(mixFailed.stopReason, QStringLiteral("meet_app_quit"));

  // Live-owned and queued rows are left to their own roads.
  EXPECT_EQ(row(liveOwned.id), liveOwned);
  EXPECT_TRUE(QFile::exists(micOf(liveOwned)));
  EXPECT_EQ(row(queued.id), queued);
  for (const MeetItem& untouched : {liveOwned, queued}) {
    EXPECT_FALSE(logs.contains(QStringLiteral("MEET_RECOVER id=%1").arg(idText(untouched))));
  }
  EXPECT_EQ(live.resumed, 0);  // only the launch call resumes the live road

  for (const MeetItem& each : {tracks, mergedItem, empty, liveOwned, queued, broken}) {
    EXPECT_FALSE(QFile::exists(MeetPaths::mergedTemp(each.id))) << idText(each).toStdString();
  }

  // One event per recovered item, none for the empty one.
  const auto events = telemetry.of(EventType::meetingRecovered);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], (QVariantMap{{"from", "recording"}, {"route", "tracks"}}));
  EXPECT_EQ(events[1], (QVariantMap{{"from", "mixing"}, {"route", "merged"}}));
  EXPECT_EQ(events[2], (QVariantMap{{"from", "recording"}, {"route", "tracks"}}));
}

TEST_F(MeetSessionRecoveryTest, AMeetingKilledAtAnyMomentKeepsAllButItsLastTwoSecondsAndGoesUp) {
  // The recording process writes both tracks in real time with the shipped
  // fragment interval and is killed (SIGKILL) early and later on.
  const double fragmentSeconds = MeetConfigStore::shared().current().recording.fragmentSeconds;
  ASSERT_EQ(fragmentSeconds, 10) << "the shipped configuration";
  for (const auto killAfter : {std::chrono::seconds(3), std::chrono::seconds(25)}) {
    SCOPED_TRACE(killAfter.count());
    const MeetItem killed = insert(item(0, MeetItemStatus::recording));
    QProcess child;
    child.start(QStringLiteral(ZOVED_TEST_TRACK_WRITER_PATH),
                {QStringLiteral("live"), micOf(killed), systemOf(killed), QString::number(fragmentSeconds)});
    const auto launched = std::chrono::steady_clock::now();
    ASSERT_TRUE(child.waitForStarted());
    // The kill comes once the child has handed over that much audio: a
    // loaded machine may hold the child back, and what it never took was
    // never recorded.
    QByteArray said;
    const auto handedOver = [&] {
      said += child.readAllStandardOutput();
      const qsizetype last = said.lastIndexOf("took ");
      return last < 0 ? 0.0 : said.mid(last + 5).split('\n').first().toDouble();
    };
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return handedOver() >= double(killAfter.count()); },
                                           std::chrono::seconds(120)))
        << child.readAllStandardError().toStdString();
    child.kill();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - launched).count();
    ASSERT_TRUE(child.waitForFinished());
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit);
    const double recorded = handedOver();

    for (const QString& track : {micOf(killed), systemOf(killed)}) {
      const double kept = MeetingAudioMixer::measuredSeconds(track).value_or(0);
      EXPECT_GE(kept, recorded - 2) << track.toStdString() << " after " << recorded << " s handed over";
      // The track follows the wall clock from the session start.
      EXPECT_LE(kept, elapsed + 0.5) << track.toStdString();
    }

    MeetSessionRecovery recovery(finisher_, [] { return nullptr; });
    ASSERT_TRUE(runTask(recovery.recoverNow(), std::chrono::seconds(60)));
    EXPECT_TRUE(reaches(killed.id, MeetItemStatus::ready));
    const auto stored = row(killed.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->failureReason, std::nullopt);
    EXPECT_GE(stored->durationSeconds.value_or(0), recorded - 2);
  }
}

TEST_F(MeetSessionRecoveryTest, AMeetingTheControllerStartedWhileTheFetchRanIsLeftRecording) {
  // A crash left one row in recording; the other is a meeting started from
  // the tray after launch, already in the meetings file as recording when
  // the fetch read it, with its tracks growing.
  const MeetItem crashed = insert(item(0, MeetItemStatus::recording));
  writeTrack(micOf(crashed), tone(2));
  const MeetItem recording = insert(item(1, MeetItemStatus::recording));
  writeTrack(micOf(recording), tone(2));
  writeTrack(systemOf(recording), tone(2));
  QSet<QUuid> held;
  MeetSessionRecovery recovery(finisher_, [] { return nullptr; }, [&] { return held; });
  LogCapture logs;

  auto recovering = recovery.recoverNow();
  held.insert(recording.id);  // the start happens while the fetch is out
  ASSERT_TRUE(runTask(std::move(recovering), std::chrono::seconds(60)));

  EXPECT_TRUE(reaches(crashed.id, MeetItemStatus::ready));
  EXPECT_EQ(row(recording.id), recording);
  EXPECT_TRUE(QFile::exists(micOf(recording)) && QFile::exists(systemOf(recording)));
  EXPECT_FALSE(QFile::exists(MeetPaths::merged(recording.id)));
  EXPECT_FALSE(logs.contains(QStringLiteral("MEET_RECOVER id=%1").arg(idText(recording))));
}

// A power cut took a meeting's row but not its tracks: the janitor's sweep
// writes the row again, and the meeting is mixed and goes up in the same
// session rather than showing "mixing" until the next start.
// A power cut took the row and left the tracks: the folder becomes a
// meeting again that starts what its files hold before their last write,
// and is mixed whole. Its start was taken for the files' last write, so
// the length bound cut a long meeting's mix to its minute of slack, and a
// mix cut so was uploaded with the whole tracks left beside it.
TEST_F(MeetSessionRecoveryTest, AFolderTheJanitorGivesARowAgainIsFinishedWholeInTheSameSession) {
  struct Case {
    const char* name;
    double trackSeconds;
    double mixSeconds;  // 0: no mix
  };
  const Case cases[] = {
      {"two seconds of tracks", 2, 0},
      {"150 s of tracks", 150, 0},
      {"150 s of tracks beside a mix cut at 60 s", 150, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QUuid id = QUuid::createUuid();
    ASSERT_TRUE(MeetPaths::createSessionDirectory(id).has_value());
    const auto [mic, system] = MeetPaths::trackURLs(id);
    writeTrack(mic, tone(c.trackSeconds));
    writeTrack(system, tone(c.trackSeconds, 0.3, 900));
    if (c.mixSeconds > 0) writeTrack(MeetPaths::merged(id), tone(c.mixSeconds));
    // A loaded machine may pad what it wrote slower than real time.
    const double recorded = std::max(MeetingAudioMixer::measuredSeconds(mic).value_or(0),
                                     MeetingAudioMixer::measuredSeconds(system).value_or(0));
    ASSERT_GE(recorded, c.trackSeconds);
    // Still for longer than a recording whose row is yet to come.
    const qint64 lastWrite = ::time(nullptr) - 3 * 3600;
    const timespec hoursAgo{.tv_sec = lastWrite, .tv_nsec = 0};
    const timespec times[2] = {hoursAgo, hoursAgo};
    for (const QString& path : {mic, system, MeetPaths::merged(id), MeetPaths::sessionDirectory(id)}) {
      if (QFileInfo::exists(path)) ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    }
    MeetSessionRecovery recovery(finisher_, [] { return nullptr; });
    MeetAudioJanitor janitor;
    std::optional<MeetItem> recoveredRow;
    janitor.onRecovered = [&](const QUuid& found) {
      recoveredRow = row(found);
      recovery.recoverItem(found);
    };
    LogCapture logs;

    QFuture<void> sweep = janitor.sweep();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return sweep.isFinished(); }));

    ASSERT_TRUE(recoveredRow);
    EXPECT_NEAR(double(recoveredRow->createdAt.toSecsSinceEpoch()), double(lastWrite) - recorded, 2);
    EXPECT_TRUE(reaches(id, MeetItemStatus::ready));
    EXPECT_TRUE(logs.contains(QStringLiteral("MEET_RECOVER id=%1 from=mixing route=tracks").arg(upperUuidText(id))));
    EXPECT_FALSE(logs.contains(QStringLiteral("MEET_MIX_SHORT")));
    EXPECT_NEAR(MeetingAudioMixer::measuredSeconds(MeetPaths::merged(id)).value_or(0), recorded, 0.1);
    EXPECT_FALSE(QFile::exists(mic));
  }
}

TEST_F(MeetSessionRecoveryTest, TheLaunchCallResumesTheLiveRoadFirstAndWorksWithoutOne) {
  for (const bool withLive : {true, false}) {
    SCOPED_TRACE(withLive ? "live road set" : "no live road");
    const MeetItem interrupted = insert(item(0, MeetItemStatus::mixing));
    CountingLiveCoordinator live;
    MeetSessionRecovery recovery(finisher_, [&]() -> MeetLiveCoordinating* { return withLive ? &live : nullptr; });

    recovery.recoverInterruptedSessionsAtLaunch();

    EXPECT_EQ(live.resumed, withLive ? 1 : 0);
    EXPECT_TRUE(reaches(interrupted.id, MeetItemStatus::failed));
    EXPECT_EQ(row(interrupted.id)->failureReason, QStringLiteral("meet_interrupted"));
  }
}

TEST_F(MeetSessionRecoveryTest, AMergedFileKeepsTheLongerOfItsLengthAndTheStoredDuration) {
  // Offline, so the queue leaves the stored length alone.
  path_->deliver(false, 0);
  const std::optional<double> noDuration;
  const std::pair<std::optional<double>, double> cases[] = {{noDuration, 3.0}, {95.0, 95.0}, {1.0, 3.0}};
  for (const auto& [stored, expected] : cases) {
    SCOPED_TRACE(stored.value_or(-1));
    MeetItem parked = item(0, MeetItemStatus::mixing);
    parked.durationSeconds = stored;
    insert(parked);
    writeTrack(MeetPaths::merged(parked.id), tone(3));
    MeetSessionRecovery recovery(finisher_, [] { return nullptr; });

    ASSERT_TRUE(runTask(recovery.recoverNow()));

    EXPECT_NEAR(row(parked.id)->durationSeconds.value_or(0), expected, 0.1);
    EXPECT_EQ(row(parked.id)->audioPath, MeetPaths::merged(parked.id));
    EXPECT_FALSE(row(parked.id)->stopReason.has_value());  // only a recording row gets one
  }
}

TEST_F(MeetSessionRecoveryTest, ATimestampClaimingTwentyHoursIsDamageInAMeetingOfSeconds) {
  // A meeting of a few seconds two days ago, whose last fragment's header
  // says 20 hours: under the reader's day, so only the recording's own
  // length (its start to its files' last write) tells it is damage.
  path_->deliver(false, 0);  // offline: the queue leaves the row as recovery wrote it
  const QDateTime startedAt = QDateTime::currentDateTimeUtc().addDays(-2);
  const quint64 twentyHours = quint64(20) * 3600 * rate;
  struct Case {
    const char* name;
    bool merged;  // a merged file, else the two tracks
  };
  for (const Case c : {Case{"merged file", true}, Case{"tracks", false}}) {
    SCOPED_TRACE(c.name);
    MeetItem crashed = item(0, MeetItemStatus::mixing);
    crashed.createdAt = startedAt;
    insert(crashed);
    const QStringList files =
        c.merged ? QStringList{MeetPaths::merged(crashed.id)} : QStringList{micOf(crashed), systemOf(crashed)};
    for (const QString& file : files) {
      writeTrack(file, tone(3));
      setFragmentTime(file, fragmentCount(file) - 1, twentyHours);
      setLastWrite(file, startedAt.addSecs(4));
    }
    MeetSessionRecovery recovery(finisher_, [] { return nullptr; });
    LogCapture logs;

    ASSERT_TRUE(runTask(recovery.recoverNow(), std::chrono::seconds(60)));

    const auto stored = row(crashed.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->audioPath, MeetPaths::merged(crashed.id));
    EXPECT_GT(stored->durationSeconds.value_or(0), 1.5);
    EXPECT_LT(stored->durationSeconds.value_or(0), 3.5);
    EXPECT_FALSE(logLines(logs, QStringLiteral("meet.mixer")).filter(QStringLiteral("damaged")).isEmpty());
  }
}

// ---- Retry

TEST_F(MeetSessionRecoveryTest, ARetryRemixesWhenNoAudioCanBeUsedAndOtherwiseAsksTheQueue) {
  struct Case {
    const char* name;
    std::optional<QString> jobID;
    bool audioUploaded;
    bool keptMix;  // "merged.m4a" on disk and stored as the audio path
    bool remix;
  };
  const Case cases[] = {
      {"tracks only", std::nullopt, false, false, true},
      {"a job whose upload never finished", QStringLiteral("job-7"), false, false, true},
      {"an uploaded job, mix gone", QStringLiteral("job-9"), true, false, false},
      {"a kept mix, no job", std::nullopt, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_->clearRequests();
    MeetItem failed = item(0, MeetItemStatus::failed);
    failed.failureReason = QStringLiteral("meet_upload_failed");
    failed.finishedAt = QDateTime::fromSecsSinceEpoch(1'800'000'100);
    failed.remoteJobID = c.jobID;
    failed.audioUploaded = c.audioUploaded;
    writeTrack(micOf(failed), tone(2));
    writeTrack(systemOf(failed), tone(2, 0.3, 900));
    if (c.keptMix) {
      failed.audioPath = MeetPaths::merged(failed.id);
      writeTrack(*failed.audioPath, tone(2));
    }
    insert(failed);
    LogCapture logs;
    MeetSessionRecovery recovery(finisher_, [] { return nullptr; });

    ASSERT_TRUE(runTask(recovery.retryNow(failed.id), std::chrono::seconds(30)));

    EXPECT_TRUE(reaches(failed.id, MeetItemStatus::ready));
    EXPECT_EQ(logs.contains(QStringLiteral("MEET_RETRY_REMIX id=%1").arg(idText(failed))), c.remix);
    EXPECT_EQ(diagnostics(logs, QStringLiteral("MEET_MIX ")).size(), c.remix ? 1 : 0);
    EXPECT_NE(logs.contains(QStringLiteral("MEET_RETRY_REQUESTED id=%1").arg(idText(failed))), c.remix);
    EXPECT_FALSE(row(failed.id)->failureReason.has_value());
    // An uploaded job is collected, never uploaded again.
    const bool uploads = c.remix || c.keptMix;
    EXPECT_EQ(service_->requestCount(TestService::createJobPath) > 0, uploads);
  }
}

TEST_F(MeetSessionRecoveryTest, ARetryOfAnItemWithNothingToRetryFromDoesNothing) {
  MeetItem bare = item(0, MeetItemStatus::failed);
  bare.failureReason = QStringLiteral("meet_interrupted");
  insert(bare);
  MeetItem ready = item(1, MeetItemStatus::ready);
  insert(ready);
  writeTrack(micOf(ready), tone(1));
  MeetSessionRecovery recovery(finisher_, [] { return nullptr; });
  LogCapture logs;

  for (const MeetItem& each : {bare, ready}) {
    ASSERT_TRUE(runTask(recovery.retryNow(each.id)));
    ASSERT_TRUE(runTask(recovery.retryNow(QUuid::createUuid())));
  }
  TestEnvironment::processEvents();

  EXPECT_EQ(row(bare.id), bare);
  EXPECT_EQ(row(ready.id), ready);
  EXPECT_TRUE(diagnostics(logs, QStringLiteral("MEET_RETRY")).isEmpty());
  EXPECT_EQ(service_->requestCount(TestService::ticketPath), 0u);
}

TEST_F(MeetSessionRecoveryTest, ARemixThatFailsLeavesTheItemFailedWithItsTracks) {
  MeetItem failed = item(0, MeetItemStatus::failed);
  failed.failureReason = QStringLiteral("meet_upload_failed");
  insert(failed);
  writeBytes(micOf(failed), "not audio");
  MeetSessionRecovery recovery(finisher_, [] { return nullptr; });

  recovery.retry(failed.id);

  // The finisher lets go of the item once the failure is stored.
  EXPECT_TRUE(TestEnvironment::waitUntil([&] {
    const auto stored = row(failed.id);
    return stored->status == MeetItemStatus::failed && stored->failureReason == "meet_mix_failed" &&
           !finisher_.isInFlight(failed.id);
  }));
  EXPECT_TRUE(QFile::exists(micOf(failed)));
}
