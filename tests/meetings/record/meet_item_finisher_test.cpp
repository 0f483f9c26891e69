/*
 * Checks what finishing a recorded meeting leaves behind in four places: the returned outcome, the
 * stored row, the session folder and the log lines. A test writes tracks into the item's folder,
 * calls finish with the item and a source label, and drives the returned task with runTask. The
 * order under test is mix first, then the row, then removal of the tracks, so that a failure at
 * one step leaves enough on disk for another attempt. Tests that need something to happen halfway
 * hold the task, change the row, the database or the free space, and then run it to its end. The
 * last tests cover mixForKeeping, which stores a mix without handing the item to the upload queue.
 */
#include "meetings/record/meet_item_finisher.h"

#include "core/uuid_text.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/service/meet_balance.h"
#include "meetings/service/meet_network_watcher.h"
#include "meetings/service/meet_path_mirror.h"
#include "meetings/service/meet_ticket.h"
#include "meetings/service/meet_transcription_api.h"
#include "meetings/service/meet_upload_queue.h"
#include "meetings/store/meet_free_space.h"
#include "meetings/store/meet_paths.h"
#include "meetings/store/meeting_database.h"
#include "platform/base/shared_instances.h"
#include "tests/meetings/service/meet_queue_install.h"
#include "tests/meetings/record/track_test_support.h"
#include "tests/meetings/store/meet_store_test_support.h"
#include "tests/support/manual_clock.h"
#include "tests/support/scripted_network_path.h"
#include "tests/support/test_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace track_test;

namespace {

// A recorded meeting's folder and row over the real meetings file, and the
// process's upload queue talking to the test service.
class MeetItemFinisherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The steps build on one another: the service must exist before the configuration is written
    // for it, and the configuration is loaded before the queue is installed. The path state is
    // reset first so that a value left by an earlier test does not carry over.
    MeetPathMirror::write(MeetPathState::unknown);
    service_ = std::make_unique<TestService>();
    useMeetConfig(*service_, R"({"feature":{"enabled":true,"transcriber_enabled":true}})");
    MeetConfigStore::shared().loadCache();
    queue_ = installUploadQueue().queue;
  }

  // A row as the recorder leaves it at stop, with its session folder.
  MeetItem recordedItem(std::optional<double> durationSeconds = std::nullopt,
                        MeetItemStatus status = MeetItemStatus::mixing) {
    // The returned item is both what the tests hand to the finisher and the key to its files,
    // since the track and mix paths are derived from its id. A missing duration stands for a row
    // that does not know how long the recording ran. The folder is made before the row is
    // inserted, so the tests can write tracks straight away.
    MeetItem item = storedItem(MeetJobKind::meeting, 0, status, QStringLiteral("Standup"));
    item.durationSeconds = durationSeconds;
    EXPECT_TRUE(MeetPaths::createSessionDirectory(item.id).has_value());
    return insert(item);
  }

  static QString micOf(const MeetItem& item) { return MeetPaths::trackURLs(item.id).first; }
  static QString systemOf(const MeetItem& item) { return MeetPaths::trackURLs(item.id).second; }

  // Two layers are folded into one here: the fetch itself can fail, and a fetch that works can
  // find no row. Both come back as nullopt, so a test that expects a deleted row cannot tell it
  // from a failed read.
  static std::optional<MeetItem> row(const QUuid& id) {
    const auto fetched = finished(MeetingDatabase::shared().fetchItem(id));
    return fetched ? *fetched : std::nullopt;
  }

  // The queue took the item: its audio reached the test service.
  bool uploaded() {
    // Looks through the requests the service has kept, for whichever item they belong to. A test
    // that finishes several items would have to clear the requests in between for the answer to
    // speak of the latest one.
    return TestEnvironment::waitUntil([&] {
      for (const RecordedRequest& request : service_->requests()) {
        if (request.path.startsWith(QStringLiteral("/upload/"))) return true;
      }
      return false;
    });
  }

  // Log lines carry the id in this upper-case form, so expected lines must be built with it; the
  // default text of a QUuid would not match.
  static QString idText(const MeetItem& item) { return upperUuidText(item.id); }

  // The fixture is built anew for each test, so the finisher starts with no item in flight.
  // Members are destroyed in reverse order, which means the finisher goes before the service. The
  // queue pointer does not own what it points to.
  std::unique_ptr<TestService> service_;
  MeetUploadQueue* queue_ = nullptr;
  MeetItemFinisher finisher_;
};

}  // namespace

// ---- The whole road

TEST_F(MeetItemFinisherTest, TwoTracksBecomeOneMixAQueuedRowAndAnUpload) {
  // The row says 2 s, the microphone track holds 3 s and the system track 2 s. The mix runs as
  // long as the longer track, and the stored duration grows from 2 to 3 because the measured mix
  // is longer than what the row had.
  const MeetItem item = recordedItem(2.0);
  writeTrack(micOf(item), tone(3, 0.3, 440));
  writeTrack(systemOf(item), tone(2, 0.3, 1000));
  LogCapture logs;

  const auto outcome = runTask(finisher_.finish(item, QStringLiteral("stop")), std::chrono::seconds(30));

  EXPECT_EQ(outcome, MeetFinishOutcome::queued());
  const auto stored = row(item.id);
  ASSERT_TRUE(stored);
  // Stored queued; the queue may already have moved it on.
  EXPECT_TRUE(QSet<MeetItemStatus>({MeetItemStatus::queued, MeetItemStatus::uploading, MeetItemStatus::processing})
                  .contains(stored->status))
      << rawValue(stored->status).toStdString();
  EXPECT_EQ(stored->audioPath, MeetPaths::merged(item.id));
  ASSERT_TRUE(stored->durationSeconds);
  EXPECT_NEAR(*stored->durationSeconds, 3.0, 0.1);
  EXPECT_NEAR(MeetingAudioMixer::measuredSeconds(MeetPaths::merged(item.id)).value_or(0), 3.0, 0.1);
  EXPECT_FALSE(QFile::exists(MeetPaths::mergedTemp(item.id)));
  // The mix covers both tracks, so they go.
  EXPECT_FALSE(QFile::exists(micOf(item)));
  EXPECT_FALSE(QFile::exists(systemOf(item)));
  // The trailing space in the searched text matters: it picks the plain mix line and leaves out
  // relatives such as MEET_MIX_PARTIAL, which are checked on their own.
  const QStringList mixLines = diagnostics(logs, QStringLiteral("MEET_MIX "));
  ASSERT_EQ(mixLines.size(), 1);
  EXPECT_TRUE(mixLines[0].startsWith(QStringLiteral("MEET_MIX id=%1 source=stop mix_ms=").arg(idText(item))))
      << mixLines[0].toStdString();
  // The skew is the distance between the two track lengths, 3.0 - 2.0 = 1.0, while the merged
  // length follows the longer one.
  EXPECT_TRUE(mixLines[0].contains(QStringLiteral(" mic=1 sys=1 mic_s=3.0 sys_s=2.0 merged_s=3.0 skew_s=1.0")))
      << mixLines[0].toStdString();
  EXPECT_TRUE(diagnostics(logs, QStringLiteral("MEET_MIX_PARTIAL")).isEmpty());
  EXPECT_FALSE(finisher_.isInFlight(item.id));
  EXPECT_TRUE(uploaded());
}

TEST_F(MeetItemFinisherTest, AnEarlierMixIsReplacedAndTheLongerRecordedDurationKept) {
  // The row's 95 s stand against a mix of about 2 s, so the stored value must win here, the
  // reverse of the case where the mix is longer. A finish therefore never shortens a duration the
  // row already had in either test. The files planted below are not readable audio; a measured
  // length of 2 s shows that the old mix was really replaced and not reused.
  const MeetItem item = recordedItem(95.0, MeetItemStatus::recording);
  writeTrack(micOf(item), tone(2));
  writeTrack(systemOf(item), tone(2, 0.2, 700));
  {
    QFile old(MeetPaths::merged(item.id));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an interrupted attempt");
  }
  {
    // The braces close the file before the finish starts, so the bytes are written out and no
    // handle of the test is still open on the path the mixer is about to use.
    QFile stale(MeetPaths::mergedTemp(item.id));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("left by a crash");
  }

  const auto outcome = runTask(finisher_.finish(item, QStringLiteral("recovery")), std::chrono::seconds(30));

  EXPECT_EQ(outcome, MeetFinishOutcome::queued());
  EXPECT_NEAR(MeetingAudioMixer::measuredSeconds(MeetPaths::merged(item.id)).value_or(0), 2.0, 0.1);
  EXPECT_FALSE(QFile::exists(MeetPaths::mergedTemp(item.id)));
  EXPECT_EQ(row(item.id)->durationSeconds, 95.0);
}

// ---- One finish per item

TEST_F(MeetItemFinisherTest, ASecondFinishWhileTheFirstMixesIsSkippedAndALaterOneRunsAgain) {
  const MeetItem item = recordedItem();
  writeTrack(micOf(item), tone(2));
  writeTrack(systemOf(item), tone(2));
  LogCapture logs;

  // The first suspends in the mix; the second arrives meanwhile.
  auto first = finisher_.finish(item, QStringLiteral("stop"));
  // No event loop has run since the call, so the guard must be set in the part of finish that runs
  // before its first suspension. If it were set later, a second call made right away would slip
  // past it and two mixes would write the same files.
  EXPECT_TRUE(finisher_.isInFlight(item.id));
  // The skipped call finishes by itself while the first task is still held, so it does not wait
  // for the running mix. Its own source, retry, goes into the skip line, which tells the two
  // callers apart in the log.
  const auto second = runTask(finisher_.finish(item, QStringLiteral("retry")));

  EXPECT_EQ(second, MeetFinishOutcome::skipped(QStringLiteral("inflight")));
  EXPECT_TRUE(logs.contains(QStringLiteral("MEET_FINISH_SKIP id=%1 reason=inflight source=retry").arg(idText(item))));
  EXPECT_EQ(runTask(std::move(first), std::chrono::seconds(30)), MeetFinishOutcome::queued());
  EXPECT_EQ(diagnostics(logs, QStringLiteral("MEET_MIX ")).size(), 1);

  // Once the first is done the guard is open again: this one mixes, and
  // finds the row already queued.
  writeTrack(micOf(item), tone(2));
  // The first finish removed both tracks, so the microphone track was written again to give this
  // call something to mix. The row's status is examined after the mix, which is why a second mix
  // line appears even though the outcome is a skip.
  const auto later = runTask(finisher_.finish(item, QStringLiteral("retry")), std::chrono::seconds(30));
  EXPECT_EQ(later, MeetFinishOutcome::skipped(QStringLiteral("moved")));
  EXPECT_EQ(diagnostics(logs, QStringLiteral("MEET_MIX ")).size(), 2);
}

TEST_F(MeetItemFinisherTest, ARowDeletedOrCancelledWhileMixingIsNeverQueued) {
  for (const bool deleted : {true, false}) {
    SCOPED_TRACE(deleted ? "deleted" : "cancelled");
    // Both rounds use the same service, and the round ends by counting ticket requests, so what
    // came before must not be counted.
    service_->clearRequests();
    MeetItem item = recordedItem();
    writeTrack(micOf(item), tone(2));
    writeTrack(systemOf(item), tone(2));
    LogCapture logs;

    // The task is held after its first suspension, and the row is changed behind its back. The
    // finisher still has its own copy of the item with status mixing, so it can notice the change
    // only by checking the stored row when it writes the result; storing its copy blindly would
    // revive a deleted or cancelled meeting.
    auto finishing = finisher_.finish(item, QStringLiteral("stop"));
    if (deleted) {
      ASSERT_TRUE(finished(MeetingDatabase::shared().deleteItem(item.id)).has_value());
    } else {
      MeetItem cancelled = item;
      cancelled.status = MeetItemStatus::cancelled;
      ASSERT_TRUE(finished(MeetingDatabase::shared().update(cancelled)).value_or(false));
    }
    const auto outcome = runTask(std::move(finishing), std::chrono::seconds(30));

    EXPECT_EQ(outcome, MeetFinishOutcome::skipped(QStringLiteral("moved")));
    EXPECT_TRUE(logs.contains(QStringLiteral("MEET_FINISH_SKIP id=%1 reason=moved source=stop").arg(idText(item))));
    if (deleted) {
      EXPECT_FALSE(row(item.id).has_value());
    } else {
      EXPECT_EQ(row(item.id)->status, MeetItemStatus::cancelled);
      EXPECT_FALSE(row(item.id)->audioPath.has_value());
    }
    // The mix stays on disk; nothing reaches the queue.
    EXPECT_TRUE(QFile::exists(MeetPaths::merged(item.id)));
    // An idle queue at this instant could still have work posted to the event loop, so the events
    // are processed before the requests are counted.
    EXPECT_TRUE(queue_->isIdle());
    QCoreApplication::processEvents();
    EXPECT_EQ(service_->requestCount(TestService::ticketPath), 0u);
    EXPECT_FALSE(finisher_.isInFlight(item.id));
  }
}

// ---- Mixes that fail

TEST_F(MeetItemFinisherTest, NothingToMixFailsTheItemAndLeavesNoTemporaryFile) {
  // The two cases reach the same failure from different states: with emptyTracks false there are
  // no track files, and with it true both files exist but hold no samples. Having files is thus
  // not enough for a mix.
  struct Case {
    const char* name;
    bool emptyTracks;
  };
  for (const Case& c : {Case{"no tracks", false}, Case{"empty tracks", true}}) {
    SCOPED_TRACE(c.name);
    const MeetItem item = recordedItem(12.0);
    if (c.emptyTracks) {
      writeTrack(micOf(item), {});
      writeTrack(systemOf(item), {});
    }
    {
      QFile stale(MeetPaths::mergedTemp(item.id));
      ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
      stale.write("left by a crash");
    }
    LogCapture logs;

    const auto outcome = runTask(finisher_.finish(item, QStringLiteral("wake")), std::chrono::seconds(30));

    EXPECT_EQ(outcome, MeetFinishOutcome::failed(QStringLiteral("meet_mix_failed")));
    const auto stored = row(item.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, MeetItemStatus::failed);
    EXPECT_EQ(stored->failureReason, QStringLiteral("meet_mix_failed"));
    EXPECT_TRUE(stored->finishedAt.has_value());
    EXPECT_FALSE(stored->audioPath.has_value());
    // A failure writes the status, the reason and the finish time but leaves the recorded length
    // as it was, 12 s here, since no mix exists to measure against it.
    EXPECT_EQ(stored->durationSeconds, 12.0);
    EXPECT_FALSE(QFile::exists(MeetPaths::mergedTemp(item.id)));
    EXPECT_FALSE(QFile::exists(MeetPaths::merged(item.id)));
    // Tracks there were stay for a retry.
    EXPECT_EQ(QFile::exists(micOf(item)), c.emptyTracks);
    EXPECT_TRUE(logs.contains(QStringLiteral("MEET_FAIL id=%1 reason=meet_mix_failed source=wake").arg(idText(item))));
    EXPECT_FALSE(logLines(logs, QStringLiteral("meet.finish")).filter(QStringLiteral("meet mix failed: ")).isEmpty());
    EXPECT_TRUE(queue_->isIdle());
  }
}

TEST_F(MeetItemFinisherTest, AFailedMixOfARowThatMovedOnIsSkippedWithoutAFailure) {
  // The finisher gets the older copy, which still says mixing, while the stored row is already
  // ready. There are no tracks, so the mix fails; recording that failure would overwrite a
  // finished meeting with a failed one. The row's present status therefore decides before the
  // failure is stored.
  const MeetItem item = recordedItem();
  MeetItem ready = item;
  ready.status = MeetItemStatus::ready;
  ASSERT_TRUE(finished(MeetingDatabase::shared().update(ready)).value_or(false));

  const auto outcome = runTask(finisher_.finish(item, QStringLiteral("retry")));

  EXPECT_EQ(outcome, MeetFinishOutcome::skipped(QStringLiteral("moved")));
  EXPECT_EQ(row(item.id)->status, MeetItemStatus::ready);
  EXPECT_FALSE(row(item.id)->failureReason.has_value());
}

// The database refuses the finished row for a while: the finish says so,
// keeps the mix and the tracks, and tries again; a row it never gets keeps
// both for the next start's recovery.
TEST_F(MeetItemFinisherTest, ARowTheDatabaseRefusesIsRetriedAndTheTracksStayUntilItIsStored) {
  for (const bool recovers : {true, false}) {
    SCOPED_TRACE(recovers ? "recovers" : "refuses for good");
    ManualClock& clock = installManualClock();
    const MeetItem item = recordedItem();
    writeTrack(micOf(item), tone(2));
    writeTrack(systemOf(item), tone(2));
    // The trigger aborts updates while inserts and reads go on working. The finish can thus mix
    // and look the row up, yet fails at the write, which separates a refused write from a row that
    // has moved on.
    execOnMeetingsFile(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON meet_items "
                                      "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    LogCapture logs;

    auto finishing = finisher_.finish(item, QStringLiteral("stop"));
    const QString firstRetry = QStringLiteral("MEET_PERSIST_RETRY id=%1 attempt=1 delay_s=1 source=stop").arg(idText(item));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return logs.contains(firstRetry); }));
    EXPECT_TRUE(logs.contains(QStringLiteral("MEET_PERSIST_FAIL id=%1 status=queued").arg(idText(item))));
    EXPECT_FALSE(logLines(logs, QStringLiteral("meet.finish"))
                     .filter(QStringLiteral("meet finish persist failed: "))
                     .isEmpty());
    EXPECT_TRUE(QFile::exists(micOf(item)));
    EXPECT_TRUE(QFile::exists(systemOf(item)));
    EXPECT_TRUE(QFile::exists(MeetPaths::merged(item.id)));

    // The trigger is dropped before the clock moves, so the write after the first delay succeeds.
    // Dropping it also lets the second round create a trigger of the same name again.
    if (recovers) execOnMeetingsFile(QStringLiteral("DROP TRIGGER refuse;"));
    int attempt = 0;
    // Each pass waits for the log line of its attempt and then moves the clock by that attempt's
    // delay. In the recovering case one delay is enough; otherwise the loop walks through the
    // whole list, after which the finisher gives up. The space after the attempt number keeps
    // attempt 1 from matching a number such as 10.
    for (const std::chrono::milliseconds delay : MeetItemFinisher::rowRetryDelays) {
      const QString retry = QStringLiteral("MEET_PERSIST_RETRY id=%1 attempt=%2 ").arg(idText(item)).arg(++attempt);
      ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !diagnostics(logs, retry).isEmpty(); }));
      clock.advance(delay);
      if (recovers) break;
    }
    const auto outcome = runTask(std::move(finishing), std::chrono::seconds(30));

    // A refused write must not be reported as a row that moved: the one means the result still has
    // to be stored, the other that nobody is waiting for it.
    EXPECT_TRUE(diagnostics(logs, QStringLiteral("MEET_FINISH_SKIP id=%1 reason=moved").arg(idText(item))).isEmpty());
    EXPECT_TRUE(QFile::exists(MeetPaths::merged(item.id)));
    if (recovers) {
      EXPECT_EQ(outcome, MeetFinishOutcome::queued());
      EXPECT_EQ(row(item.id)->audioPath, MeetPaths::merged(item.id));
      EXPECT_FALSE(QFile::exists(micOf(item)));
      EXPECT_FALSE(QFile::exists(systemOf(item)));
    } else {
      execOnMeetingsFile(QStringLiteral("DROP TRIGGER refuse;"));
      EXPECT_EQ(outcome, MeetFinishOutcome::skipped(QStringLiteral("db_error")));
      EXPECT_TRUE(logs.contains(QStringLiteral("MEET_FINISH_SKIP id=%1 reason=db_error source=stop").arg(idText(item))));
      // The row stays in mixing with its tracks beside it, a state that recovery can pick up at
      // the next start. A failed status would claim that the mix went wrong, while the finished
      // mix is on disk.
      EXPECT_EQ(row(item.id)->status, MeetItemStatus::mixing);
      EXPECT_TRUE(QFile::exists(micOf(item)));
      EXPECT_TRUE(QFile::exists(systemOf(item)));
      EXPECT_TRUE(queue_->isIdle());
    }
    EXPECT_FALSE(finisher_.isInFlight(item.id));
  }
}

// When the tracks go, the meetings file alone (without its write-ahead
// log, which a power cut may take) already holds the finished row.
TEST_F(MeetItemFinisherTest, TheFinishedRowIsOnTheDiskBeforeTheTracksGo) {
  const MeetItem item = recordedItem(2.0);
  writeTrack(micOf(item), tone(2));
  writeTrack(systemOf(item), tone(2));
  const QTemporaryDir copies;
  std::optional<MeetItem> onDisk;
  bool tracksThere = false;
  // The hook runs at the last moment at which both tracks still exist. Copying the main database
  // file alone and opening the copy shows what it holds without the log: a row that was committed
  // but still sat in the write-ahead log would be missing from the copy. An assertion that fails
  // inside the lambda leaves just the lambda, so the check that onDisk is set catches that case
  // too.
  MeetItemFinisher::beforeRemovingTracksForTesting = [&](QUuid) {
    tracksThere = QFile::exists(micOf(item)) && QFile::exists(systemOf(item));
    const QString copy = copies.filePath(QStringLiteral("meetings.sqlite"));
    ASSERT_TRUE(QFile::copy(MeetingDatabase::shared().filePath(), copy));
    MeetingDatabase mainFileAlone(copy);
    const auto fetched = finished(mainFileAlone.fetchItem(item.id));
    if (fetched) onDisk = *fetched;
  };

  const auto outcome = runTask(finisher_.finish(item, QStringLiteral("stop")), std::chrono::seconds(30));
  // The hook is static and refers to local variables of this test, so it must be cleared before
  // they go out of scope; a later finish would otherwise call into dead references.
  MeetItemFinisher::beforeRemovingTracksForTesting = nullptr;

  EXPECT_EQ(outcome, MeetFinishOutcome::queued());
  EXPECT_TRUE(tracksThere);
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(onDisk->status, MeetItemStatus::queued);
  EXPECT_EQ(onDisk->audioPath, MeetPaths::merged(item.id));
  EXPECT_FALSE(QFile::exists(micOf(item)));
  EXPECT_FALSE(QFile::exists(systemOf(item)));
}

// The wall clock was stepped back 62 s during a 65 s meeting: the files'
// last write lies 3 s after the start. The stop's frame counts bound the
// mix; a row that does not know them (recovery) may mix short, but then the
// tracks, which hold more, stay.
TEST_F(MeetItemFinisherTest, AClockSteppedBackDuringTheMeetingNeverCostsItsAudio) {
  struct Case {
    const char* name;
    std::optional<double> recordedSeconds;
  };
  for (const Case& c : {Case{"stopped in this process", 65.0}, Case{"recovered", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    MeetItem item = recordedItem(c.recordedSeconds);
    writeTrack(micOf(item), tone(65, 0.3, 440));
    writeTrack(systemOf(item), tone(2, 0.3, 1000));
    // The time is read after the tracks are written, because writing changes it. Giving the system
    // track the same time leaves both files with one last write. The start is then moved to 3 s
    // before it in the copy handed to the finisher, while the stored row keeps its original start.
    const QDateTime lastWrite = QFileInfo(micOf(item)).lastModified();
    setLastWrite(systemOf(item), lastWrite);
    item.createdAt = lastWrite.addSecs(-3);
    LogCapture logs;

    const auto outcome = runTask(finisher_.finish(item, QStringLiteral("stop")), std::chrono::seconds(60));

    EXPECT_EQ(outcome, MeetFinishOutcome::queued());
    const double merged = MeetingAudioMixer::measuredSeconds(MeetPaths::merged(item.id)).value_or(0);
    // With 65 s known from the stop, that length bounds the mix and the whole microphone track
    // fits, so the tracks may go. Without it only start and last write are left, which lie 3 s
    // apart, and the mix comes out under 64 s. A mix shorter than its tracks must not cost them,
    // hence the single line about a short mix and the files that stay.
    if (c.recordedSeconds) {
      EXPECT_NEAR(merged, 65.0, 0.1);
      EXPECT_FALSE(QFile::exists(micOf(item)));
    } else {
      EXPECT_LT(merged, 64.0) << "bounded by the clock alone";
      EXPECT_TRUE(QFile::exists(micOf(item)));
      EXPECT_TRUE(QFile::exists(systemOf(item)));
      EXPECT_EQ(diagnostics(logs, QStringLiteral("MEET_MIX_SHORT id=%1").arg(idText(item))).size(), 1);
    }
  }
}

// ---- A volume without room for the mix

// The mix takes at most what the two tracks take: with less free than that
// above the stop floor (200 MB here) it is not tried, and the item waits in
// status mixing with its tracks until a check finds the room.
TEST_F(MeetItemFinisherTest, AMixTheVolumeHasNoRoomForWaitsWithItsTracksAndRunsOnceThereIsRoom) {
  ManualClock& clock = installManualClock();
  auto free = std::make_shared<qint64>(0);
  // The reader shares the number with the test, so changing it later changes what the next check
  // sees. It starts at 0, which makes the very first reading refuse the mix.
  MeetFreeSpace::setReaderForTesting([free](const QString&) { return std::optional<qint64>(*free); });
  const MeetItem item = recordedItem(2.0);
  writeTrack(micOf(item), tone(2, 0.3, 440));
  writeTrack(systemOf(item), tone(2, 0.3, 1000));
  // The need is the floor plus the sizes of both track files, taken once they are complete. The
  // log shows it in whole megabytes rounded down, so a need of 200,050,000 bytes would read as
  // 200.
  const qint64 needed = 200'000'000 + QFileInfo(micOf(item)).size() + QFileInfo(systemOf(item)).size();
  LogCapture logs;

  const auto outcome = runTask(finisher_.finish(item, QStringLiteral("stop")), std::chrono::seconds(30));

  EXPECT_EQ(outcome, MeetFinishOutcome::waiting());
  auto stored = row(item.id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, MeetItemStatus::mixing);
  EXPECT_EQ(stored->failureReason, MeetItem::waitingForSpaceReason);
  EXPECT_TRUE(stored->waitsForSpace());
  EXPECT_FALSE(stored->canRetry()) << "nothing failed";
  EXPECT_TRUE(QFile::exists(micOf(item)));
  EXPECT_TRUE(QFile::exists(systemOf(item)));
  EXPECT_FALSE(QFile::exists(MeetPaths::merged(item.id)));
  EXPECT_FALSE(QFile::exists(MeetPaths::mergedTemp(item.id)));
  EXPECT_EQ(diagnostics(logs, QStringLiteral("MEET_FINISH_WAIT")),
            QStringList{QStringLiteral("MEET_FINISH_WAIT id=%1 reason=meet_waiting_for_space source=stop free_mb=0 "
                                       "need_mb=%2")
                            .arg(idText(item))
                            .arg(needed / 1'000'000)});
  EXPECT_TRUE(diagnostics(logs, QStringLiteral("MEET_MIX")).isEmpty());
  EXPECT_TRUE(diagnostics(logs, QStringLiteral("MEET_FAIL")).isEmpty());
  // Waiting and being in flight are separate states: the finish has returned and its guard is open
  // again, while the finisher still remembers the item for later checks.
  EXPECT_TRUE(finisher_.isWaitingForSpace(item.id));
  EXPECT_FALSE(finisher_.isInFlight(item.id));
  EXPECT_TRUE(queue_->isIdle());

  // Checked every 30 s (the configured interval); a byte short is no room.
  *free = needed - 1;
  clock.advance(std::chrono::seconds(30));
  TestEnvironment::processEvents();
  EXPECT_TRUE(finisher_.isWaitingForSpace(item.id));
  EXPECT_TRUE(diagnostics(logs, QStringLiteral("MEET_MIX")).isEmpty());

  *free = needed;
  // Free space equal to the need is enough, as the refusal at one byte less showed, so the
  // comparison includes the limit. The mix now starts from the finisher's own check rather than
  // from a call by the test, and its line names space as the source.
  clock.advance(std::chrono::seconds(30));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !diagnostics(logs, QStringLiteral("MEET_MIX ")).isEmpty(); },
                                         std::chrono::seconds(30)));
  EXPECT_EQ(diagnostics(logs, QStringLiteral("MEET_SPACE_ROOM")),
            QStringList{QStringLiteral("MEET_SPACE_ROOM id=%1 free_mb=%2 need_mb=%2")
                            .arg(idText(item))
                            .arg(needed / 1'000'000)});
  EXPECT_TRUE(diagnostics(logs, QStringLiteral("MEET_MIX "))[0].contains(QStringLiteral(" source=space ")));
  EXPECT_TRUE(uploaded());
  stored = row(item.id);
  // The queue may have moved the row on by now, so the test does not name a status. The waiting
  // reason has to be gone, or the item would still look as if it waited.
  EXPECT_NE(stored->status, MeetItemStatus::mixing);
  EXPECT_FALSE(stored->failureReason.has_value());
  EXPECT_EQ(stored->audioPath, MeetPaths::merged(item.id));
  EXPECT_FALSE(finisher_.isWaitingForSpace(item.id));
}

// The check found room, but the volume filled while the mix was written
// (another program took it): the same wait, not a failed item.
TEST_F(MeetItemFinisherTest, AVolumeThatFillsDuringTheMixMakesTheItemWaitNotFail) {
  SmallVolume volume(MeetPaths::audioRoot(), 4096);
  if (!volume.isMounted()) GTEST_SKIP() << "cannot mount a small file system here";
  useMeetConfig(*service_, R"({"feature":{"enabled":true},"disk":{"startFloorMb":1,"stopFloorMb":1,)"
                           R"("checkIntervalSeconds":1}})");
  // The first reading is from before the volume filled; then the volume's own.
  auto readings = std::make_shared<int>(0);
  // The first reading reports 100 MB, far above the 1 MB floor, so the mix is attempted although
  // the volume is full. Later readings ask the volume itself, which lets the finisher see after
  // the failed write that missing room was the cause.
  MeetFreeSpace::setReaderForTesting([readings](const QString&) -> std::optional<qint64> {
    if ((*readings)++ == 0) return 100'000'000;
    return QStorageInfo(MeetPaths::audioRoot()).bytesAvailable();
  });
  const MeetItem item = recordedItem(4.0);
  writeTrack(micOf(item), tone(4, 0.3, 440));
  writeTrack(systemOf(item), tone(4, 0.3, 1000));
  QFile filler(MeetPaths::audioRoot() + QStringLiteral("/filler"));
  ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
  const QByteArray block(4096, 'x');
  // The tracks are written before the filler, so they are complete and the filler takes what is
  // left. The flush is part of the condition because a write may merely land in the file object's
  // buffer and succeed there; the flush is what meets the full volume.
  while (filler.write(block) == block.size() && filler.flush()) {
  }
  filler.close();
  LogCapture logs;

  const auto outcome = runTask(finisher_.finish(item, QStringLiteral("stop")), std::chrono::seconds(30));

  EXPECT_EQ(outcome, MeetFinishOutcome::waiting());
  EXPECT_TRUE(row(item.id)->waitsForSpace());
  EXPECT_TRUE(diagnostics(logs, QStringLiteral("MEET_FAIL")).isEmpty());
  EXPECT_FALSE(QFile::exists(MeetPaths::mergedTemp(item.id)));
  EXPECT_TRUE(QFile::exists(micOf(item)));

  // Room again: the next check (a second here) finishes it.
  ASSERT_TRUE(QFile::remove(filler.fileName()));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return row(item.id)->status != MeetItemStatus::mixing; },
                                         std::chrono::seconds(30)));
  EXPECT_TRUE(uploaded());
  EXPECT_NEAR(MeetingAudioMixer::measuredSeconds(MeetPaths::merged(item.id)).value_or(0), 4.0, 0.1);
}

// A power cut seconds after the mix: the disk holds the whole mix (or the
// tracks), never an empty mix without them.
TEST_F(MeetItemFinisherTest, APowerCutRightAfterTheMixLeavesTheWholeMixOnTheDisk) {
  LoopVolume volume(MeetPaths::audioRoot(), 32);
  if (!volume.isMounted()) GTEST_SKIP() << "cannot mount a loop file system here";
  const MeetItem item = recordedItem(4.0);
  writeTrack(micOf(item), tone(4, 0.3, 440));
  writeTrack(systemOf(item), tone(4, 0.3, 1000));
  ::sync();  // what the recording wrote reached the disk long ago

  ASSERT_EQ(runTask(finisher_.finish(item, QStringLiteral("stop")), std::chrono::seconds(30)),
            MeetFinishOutcome::queued());
  // With the tracks gone, the mix is the one copy of the audio left, which is what makes the power
  // cut below a real test of it.
  ASSERT_FALSE(QFile::exists(micOf(item)));
  ASSERT_TRUE(uploaded());
  // The journal commits the finisher's renames and removals, as it does on
  // its own every few seconds (here another file's sync), and the power goes.
  {
    QFile other(MeetPaths::audioRoot() + QStringLiteral("/other"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("x");
    other.flush();
    // Syncing an unrelated file makes the file system commit its pending changes of names along
    // with it, while the data of other files need not follow. A mix renamed into place without
    // having been synced itself could then come back under its final name with no content.
    ASSERT_EQ(::fsync(other.handle()), 0);
  }
  ASSERT_TRUE(volume.shutDown(false));
  // The upload may still hold the mix open for a moment.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return volume.remount(); }, std::chrono::seconds(30)));

  // The size is checked apart from the length: 0 bytes would point to a name that reached the disk
  // before its data, whereas a size above 0 with a wrong length would point to a mix that was cut.
  const qint64 mergedBytes = QFileInfo(MeetPaths::merged(item.id)).size();
  EXPECT_GT(mergedBytes, 0);
  EXPECT_NEAR(MeetingAudioMixer::measuredSeconds(MeetPaths::merged(item.id)).value_or(0), 4.0, 0.1)
      << mergedBytes << " bytes; tracks there: " << QFile::exists(micOf(item));
}

// ---- What the mix keeps and what it says

TEST_F(MeetItemFinisherTest, AMixOfOneTrackKeepsTheTracksAndSaysSo) {
  // The system track is missing, so the mix has the microphone's 3 s alone. It is still good
  // enough to be queued, but the track stays, unlike after a mix of both.
  const MeetItem item = recordedItem();
  writeTrack(micOf(item), tone(3));
  LogCapture logs;

  const auto outcome = runTask(finisher_.finish(item, QStringLiteral("stop")), std::chrono::seconds(30));

  EXPECT_EQ(outcome, MeetFinishOutcome::queued());
  EXPECT_TRUE(QFile::exists(micOf(item)));
  EXPECT_TRUE(QFile::exists(MeetPaths::merged(item.id)));
  EXPECT_TRUE(logs.contains(
      QStringLiteral("MEET_MIX_PARTIAL id=%1 mic=1 sys=0 merged_s=3 mic_s=3 sys_s=0").arg(idText(item))));
}

TEST_F(MeetItemFinisherTest, TenMinuteTracksThatDriftApartAreReportedWithTheirSkew) {
  const MeetItem item = recordedItem();
  // The tracks differ by 600.0 - 598.5 = 1.5 s. The mix keeps the full 600 s of the longer one, so
  // the drift is reported but does not shorten the result.
  writeTrack(micOf(item), tone(600.0, 0.05));
  writeTrack(systemOf(item), tone(598.5, 0.05, 900));
  LogCapture logs;

  const auto outcome = runTask(finisher_.finish(item, QStringLiteral("stop")), std::chrono::seconds(240));

  EXPECT_EQ(outcome, MeetFinishOutcome::queued());
  const QStringList mixLines = diagnostics(logs, QStringLiteral("MEET_MIX "));
  ASSERT_EQ(mixLines.size(), 1);
  EXPECT_TRUE(mixLines[0].endsWith(QStringLiteral(" mic=1 sys=1 mic_s=600.0 sys_s=598.5 merged_s=600.0 skew_s=1.5")))
      << mixLines[0].toStdString();
}

TEST(MeetItemFinisherMixLine, WarnsOnlyWhenBothTracksDifferByMoreThanASecond) {
  struct Case {
    bool mic;
    bool system;
    double micSeconds;
    double systemSeconds;
    DiagnosticsLog::Level level;
  };
  using enum DiagnosticsLog::Level;
  // The limit is strict and works in both directions: 1.5 s apart warns whichever track is longer,
  // while exactly 1.0 s, as in 600.0 against 599.0, stays at info. With one track unused the
  // difference would be 600 s, yet it means nothing there, so the flags decide before the seconds
  // do.
  const Case cases[] = {
      {true, true, 600.0, 598.5, warn},  {true, true, 598.5, 600.0, warn}, {true, true, 600.0, 599.5, info},
      {true, true, 600.0, 599.0, info},  {true, false, 600.0, 0, info},    {false, true, 0, 600.0, info},
  };
  for (const Case& c : cases) {
    MixResult mix;
    mix.usedMicTrack = c.mic;
    mix.usedSystemTrack = c.system;
    mix.micSeconds = c.micSeconds;
    mix.systemSeconds = c.systemSeconds;
    EXPECT_EQ(MeetItemFinisher::mixLineLevel(mix), c.level) << c.micSeconds << " / " << c.systemSeconds;
  }
}

// ---- Mixing for an item whose transcript came another way

TEST_F(MeetItemFinisherTest, MixForKeepingStoresTheMixOnceAndLeavesAKeptOneAlone) {
  // The status processing shows that the item is already being handled another way, so the call
  // may store the path and the longer duration, 2 s over the row's 1 s, but must leave the status
  // alone and give the queue nothing.
  MeetItem item = recordedItem(1.0, MeetItemStatus::processing);
  writeTrack(micOf(item), tone(2));
  writeTrack(systemOf(item), tone(2));

  ASSERT_TRUE(runTask(finisher_.mixForKeeping(item.id, QStringLiteral("live")), std::chrono::seconds(30)));

  auto stored = row(item.id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, MeetItemStatus::processing);
  EXPECT_EQ(stored->audioPath, MeetPaths::merged(item.id));
  EXPECT_NEAR(stored->durationSeconds.value_or(0), 2.0, 0.1);
  EXPECT_TRUE(queue_->isIdle());

  // A second call finds the kept mix: neither the file nor the row changes,
  // and fresh tracks are not mixed.
  writeTrack(micOf(item), tone(4));
  // Taking the path out of the row makes a write by the second call visible: had it stored the
  // kept mix again, the path would be back. The file's modification time does the same for the mix
  // itself.
  MeetItem cleared = *stored;
  cleared.audioPath.reset();
  ASSERT_TRUE(finished(MeetingDatabase::shared().update(cleared)).value_or(false));
  const QDateTime modified = QFileInfo(MeetPaths::merged(item.id)).lastModified();
  LogCapture logs;

  ASSERT_TRUE(runTask(finisher_.mixForKeeping(item.id, QStringLiteral("live"))));

  EXPECT_TRUE(diagnostics(logs, QStringLiteral("MEET_MIX")).isEmpty());
  EXPECT_TRUE(QFile::exists(micOf(item)));
  EXPECT_EQ(QFileInfo(MeetPaths::merged(item.id)).lastModified(), modified);
  EXPECT_FALSE(row(item.id)->audioPath.has_value());
}

TEST_F(MeetItemFinisherTest, MixForKeepingWithoutTracksOnlyLogs) {
  // Here a mix that cannot be made is not a failure of the meeting, which is already ready. The
  // row keeps its status and its 7 s, the problem goes to the log alone, and the guard is released
  // as after a mix that worked.
  const MeetItem item = recordedItem(7.0, MeetItemStatus::ready);
  LogCapture logs;

  ASSERT_TRUE(runTask(finisher_.mixForKeeping(item.id, QStringLiteral("live"))));

  EXPECT_TRUE(logs.contains(QStringLiteral("MEET_MIX_KEEP_FAIL id=%1 source=live").arg(idText(item))));
  const auto stored = row(item.id);
  EXPECT_EQ(stored->status, MeetItemStatus::ready);
  EXPECT_FALSE(stored->audioPath.has_value());
  EXPECT_EQ(stored->durationSeconds, 7.0);
  EXPECT_FALSE(finisher_.isInFlight(item.id));
}
