/*
 * Puts the upload queue through retries, time limits, lost connections, restarts and deletions.
 * Work enters by an import, which the seams hand on, or by a stored row and a direct call such as
 * `enqueue()` or `resumePendingAtLaunch()`. Answers that differ from the test service's own are
 * scripted beforehand, since the queue may send its first request as soon as it has an item. A
 * test then waits or moves the clock, and judges by rows, log lines, telemetry and request counts.
 */
#include "meetings/service/meet_upload_queue.h"

#include "core/notification_names.h"
#include "tests/meetings/service/meet_upload_queue_support.h"

#include <gtest/gtest.h>

#include <future>

using namespace std::chrono_literals;

namespace {

// Gives each test a queue with the default account token and both seams linked, so that
// `importFile()` and `MeetingStore::retryItem()` reach it without a launch.
class MeetUploadQueueTest : public MeetUploadQueueFixture {
 protected:
  void SetUp() override {
    MeetUploadQueueFixture::SetUp();
    makeQueue();
    MeetingUploads::connectSeams();
    // A user's retry reaches the queue through the meeting session.
    MeetingSessions::connectSeams();
  }
};

ScriptedAnswer working() { return ScriptedAnswer::json(200, R"({"status":"PROCESSING"})"); }
ScriptedAnswer done() { return ScriptedAnswer::json(200, TestService::doneResultJson()); }
// Makes the queue fetch a new ticket and poll again, as long as the allowed refreshes last.
ScriptedAnswer expiredTicket() { return ScriptedAnswer::json(401, R"({"code":"ticket_expired"})"); }

// A row the queue finds at launch, as an earlier run left it.
MeetItem leftover(MeetItemStatus status, int seconds = 0) {
  // Only builds the item; a test calls `insert()` to store it. Being a meeting, it doesn't show up
  // in `transcriberIDs()`.
  MeetItem item = storedItem(MeetJobKind::meeting, seconds, status, QStringLiteral("Left over"));
  return item;
}

}  // namespace

// ---- Retries, time limits and ticket renewals, on the test's clock

TEST_F(MeetUploadQueueTest, AJobCreationThatKeepsFailingIsRetriedThreeTimesThenFails) {
  // This single answer serves all four requests. Between them the clock passes three pauses of 7
  // seconds, 21 seconds in all.
  service_->script("POST", TestService::createJobPath, ScriptedAnswer::json(503, R"({"code":"busy"})"));
  LogCapture log;

  const QUuid id = importFile();

  ASSERT_TRUE(driveUntilStatus(id, MeetItemStatus::failed));
  EXPECT_TRUE(settle());
  EXPECT_EQ(requestsTo(TestService::createJobPath), 4u);
  const MeetItem item = *row(id);
  EXPECT_EQ(item.failureReason, QStringLiteral("meet_upload_failed"));
  EXPECT_EQ(item.lastError, QStringLiteral("transient"));
  // `attempts` counts the automatic retries, not the first try: four requests, three attempts.
  EXPECT_EQ(item.attempts, 3);
  EXPECT_TRUE(item.finishedAt.has_value());
  const QString exhausted = QStringLiteral("MEET_RETRY_EXHAUSTED id=%1 reason=meet_upload_failed attempts=3 persisted=1")
                                .arg(idText(id));
  EXPECT_EQ(log.allText().count(exhausted), 1);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    EXPECT_TRUE(log.contains(QStringLiteral("MEET_RETRY_AUTO id=%1 attempt=%2 of=3 delay_s=7 stage=upload error=transient")
                                 .arg(idText(id))
                                 .arg(attempt)));
  }
  // The callback and the telemetry event belong to the final failure; the three failures before it
  // raise neither.
  ASSERT_EQ(finishedItems_.size(), 1u);
  EXPECT_EQ(finishedItems_[0].status, MeetItemStatus::failed);
  const auto failures = telemetry_.of(EventType::meetingUploadFailed);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].value(QStringLiteral("reason")), QStringLiteral("meet_upload_failed"));
  EXPECT_EQ(failures[0].value(QStringLiteral("attempts")).toLongLong(), 3);
  EXPECT_EQ(failures[0].value(QStringLiteral("stage")), QStringLiteral("upload"));
  EXPECT_EQ(failures[0].value(QStringLiteral("kind")), QStringLiteral("transcriber"));
}

TEST_F(MeetUploadQueueTest, AJobThatStaysWorkingEndsItsRunAtTheTimeLimitAndFails) {
  service_->script("GET", TestService::jobResultPath(QStringLiteral("job-1")), working());
  LogCapture log;

  const QUuid id = importFile();

  ASSERT_TRUE(driveUntilStatus(id, MeetItemStatus::failed));
  // A minute of polls five seconds apart.
  EXPECT_TRUE(log.contains(QStringLiteral("MEET_POLL id=%1 state=timeout polls=12").arg(idText(id))));
  const MeetItem item = *row(id);
  EXPECT_EQ(item.failureReason, QStringLiteral("meet_poll_timeout"));
  // The audio is with the service; the job is kept for a user retry.
  EXPECT_EQ(item.remoteJobID, QStringLiteral("job-1"));
  EXPECT_TRUE(item.audioUploaded);
  // Still 12 with the queue idle: a poll run that times out is not repeated automatically.
  EXPECT_EQ(requestsTo(TestService::jobResultPath(QStringLiteral("job-1"))), 12u);
}

TEST_F(MeetUploadQueueTest, TicketExpiriesInARowPastTheAllowedRefreshesEndInATicketLoop) {
  // Two refreshes are allowed. The first two expired polls each bring a new ticket; the third
  // raises the count to 3, past the limit, and ends the run without fetching another. So the log
  // says `refreshes=3` though only two took place.
  service_->script("GET", TestService::jobResultPath(QStringLiteral("job-1")), expiredTicket());
  LogCapture log;

  const QUuid id = importFile();

  ASSERT_TRUE(driveUntilStatus(id, MeetItemStatus::failed));
  EXPECT_TRUE(log.contains(QStringLiteral("MEET_POLL id=%1 state=ticket_loop polls=3 refreshes=3").arg(idText(id))));
  EXPECT_EQ(row(id)->failureReason, QStringLiteral("meet_auth"));
  // One for the upload, one for the poll run, two refreshes.
  EXPECT_EQ(requestsTo(TestService::ticketPath), 4u);
}

TEST_F(MeetUploadQueueTest, AWorkingAnswerBetweenTicketExpiriesStartsTheCountAgain) {
  // Four expiries in total exceed the limit of 2, but the working answer sets the count back: it
  // goes 1, 2, 0, 1, 2, and then the result comes. Without that, the fourth expired or working
  // answer could not be followed by more polls, as the third expiry would end the run.
  service_->script("GET", TestService::jobResultPath(QStringLiteral("job-1")),
                   {expiredTicket(), expiredTicket(), working(), expiredTicket(), expiredTicket(), done()});

  const QUuid id = importFile();

  ASSERT_TRUE(driveUntilStatus(id, MeetItemStatus::ready));
  EXPECT_EQ(requestsTo(TestService::jobResultPath(QStringLiteral("job-1"))), 6u);
}

// ---- Offline: parked until the network is back

TEST_F(MeetUploadQueueTest, WithoutServiceAndPathTheItemWaitsForTheNetworkAndGoesOnWhenItIsBack) {
  path_->deliver(false, 0);
  stopService();
  LogCapture log;

  const QUuid id = importFile();

  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return hasStatus(id, MeetItemStatus::waitingForNetwork); }));
  EXPECT_TRUE(settle());
  EXPECT_TRUE(log.contains(
      QStringLiteral("MEET_PARK_OFFLINE id=%1 stage=upload error=offline path=down").arg(idText(id))));
  EXPECT_TRUE(log.contains(QStringLiteral("meet item waiting for a connection")));
  EXPECT_TRUE(queue_->network().hasParkedWork());
  EXPECT_EQ(telemetry_.of(EventType::meetingParkedOffline).size(), 1u);
  // Parked, not counted as an attempt.
  EXPECT_EQ(row(id)->attempts, 0);

  // The service has to be back first: the path report puts the item to work again, and it would
  // otherwise meet a closed port.
  restartService();
  path_->deliver(true, 1);

  ASSERT_TRUE(driveUntilStatus(id, MeetItemStatus::ready));
  EXPECT_TRUE(log.contains(QStringLiteral("MEET_NETWORK trigger=network_back parked=1 requeued=1 path=up")));
  EXPECT_FALSE(queue_->network().hasParkedWork());
  // `restartService()` makes a new `TestService`, so this count covers just the time after the
  // outage.
  EXPECT_EQ(requestsTo(TestService::uploadPath(QStringLiteral("job-1"))), 1u);
}

TEST_F(MeetUploadQueueTest, AParkedRowThatMovedOnMeanwhileIsNotTakenBack) {
  MeetItem parked = insert(leftover(MeetItemStatus::waitingForNetwork));
  LogCapture log;
  // The database answers the queue's look for parked rows, then the other
  // write, then the queue's conditional one.
  std::promise<void> release;
  // Holds up the database so that the order of its work is fixed. The queue's look is asked for
  // first and the other write second; the queue's own write can only follow once the look is
  // answered. Hence the queue finds one parked row, but that row has failed by the time it is to
  // be requeued.
  MeetingDatabase::shared().enqueueForTesting([held = release.get_future().share()] { held.wait(); });
  queue_->resumeWaitingForNetwork(QStringLiteral("wake"));
  MeetItem moved = parked;
  moved.status = MeetItemStatus::failed;
  auto otherWrite = MeetingDatabase::shared().update(moved);
  release.set_value();

  ASSERT_TRUE(TestEnvironment::waitUntil(
      [&] { return log.contains(QStringLiteral("MEET_NETWORK trigger=wake parked=1 requeued=0")); }));
  EXPECT_TRUE(log.contains(QStringLiteral("MEET_SKIP_STALE id=%1 reason=not_parked").arg(idText(parked.id))));
  EXPECT_EQ(row(parked.id)->status, MeetItemStatus::failed);
  // Still one parked as far as the queue knows: the triggers stay on.
  EXPECT_TRUE(queue_->network().hasParkedWork());
  EXPECT_EQ(requestsTo(TestService::ticketPath), 0u);
}

// ---- Restart and ownership

TEST_F(MeetUploadQueueTest, AtLaunchAnUploadedJobIsCollectedWithoutASecondUpload) {
  // The row has both a job and the uploaded mark, which together let the queue go straight to
  // polling.
  MeetItem item = leftover(MeetItemStatus::processing);
  item.remoteJobID = QStringLiteral("job-7");
  item.audioUploaded = true;
  insert(item);

  queue_->resumePendingAtLaunch();

  ASSERT_TRUE(driveUntilStatus(item.id, MeetItemStatus::ready));
  EXPECT_EQ(requestsTo(TestService::jobResultPath(QStringLiteral("job-7"))), 1u);
  EXPECT_EQ(requestsTo(TestService::createJobPath), 0u);
  EXPECT_EQ(requestsTo(TestService::uploadPath(QStringLiteral("job-7"))), 0u);
  EXPECT_EQ(row(item.id)->title, QStringLiteral("Weekly sync"));
}

TEST_F(MeetUploadQueueTest, AtLaunchRowsOfTheRecorderTheLiveRoadOrTheNetworkWaitAreLeftAlone) {
  const MeetItem recording = insert(leftover(MeetItemStatus::recording, 1));
  const MeetItem mixing = insert(leftover(MeetItemStatus::mixing, 2));
  const MeetItem parked = insert(leftover(MeetItemStatus::waitingForNetwork, 3));
  const MeetItem live = insert(leftover(MeetItemStatus::queued, 4));
  // This row is queued, which alone would let the queue take it; the open live record is what
  // keeps it out. The record is set on a stored row, so this follows the insert.
  MeetLiveRecord record;
  record.phase = MeetLiveRecord::Phase::open;
  record.meetingID = QStringLiteral("meeting-1");
  ASSERT_TRUE(finished(MeetingDatabase::shared().setLive(live.id, record)).value_or(false));
  LogCapture log;

  queue_->resumePendingAtLaunch();
  // Gives a resumption the chance to start before `settle()` looks, as a queue that hasn't begun
  // is idle as well.
  TestEnvironment::processEvents();
  EXPECT_TRUE(settle());

  for (const MeetItem& item : {recording, mixing, parked, live}) {
    EXPECT_EQ(row(item.id)->status, item.status) << rawValue(item.status).toStdString();
  }
  EXPECT_EQ(requestsTo(TestService::ticketPath), 0u);
  // Handed over anyway, the live road's item is skipped with a word.
  queue_->enqueue(live.id);
  ASSERT_TRUE(TestEnvironment::waitUntil(
      [&] { return log.contains(QStringLiteral("MEET_SKIP_LIVE id=%1 status=queued").arg(idText(live.id))); }));
  EXPECT_TRUE(settle());
  EXPECT_EQ(row(live.id)->status, MeetItemStatus::queued);
}

TEST_F(MeetUploadQueueTest, AUserRetryOfAnUploadedJobKeepsTheJobAndStartsAttemptsAgain) {
  MeetItem item = leftover(MeetItemStatus::failed);
  item.remoteJobID = QStringLiteral("job-9");
  item.audioUploaded = true;
  item.attempts = 3;
  item.failureReason = QStringLiteral("meet_poll_failed");
  item.lastError = QStringLiteral("transient");
  item.finishedAt = clock_->now();
  insert(item);
  // The unfinished answer holds the row at processing while it is read; a result would carry it on
  // to ready.
  service_->script("GET", TestService::jobResultPath(QStringLiteral("job-9")), working());
  LogCapture log;

  MeetingStore::shared().retryItem(item.id);

  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return hasStatus(item.id, MeetItemStatus::processing); }));
  const MeetItem retried = *row(item.id);
  EXPECT_EQ(retried.remoteJobID, QStringLiteral("job-9"));
  // From 0 the item has its three automatic retries again. The last error stays, while the failure
  // reason and the finish time, which belong to a closed item, are cleared.
  EXPECT_EQ(retried.attempts, 0);
  EXPECT_EQ(retried.lastError, QStringLiteral("transient"));
  EXPECT_FALSE(retried.failureReason.has_value());
  EXPECT_FALSE(retried.finishedAt.has_value());
  EXPECT_TRUE(log.contains(QStringLiteral("MEET_RETRY_REQUESTED id=%1").arg(idText(item.id))));
  EXPECT_EQ(requestsTo(TestService::createJobPath), 0u);
}

TEST_F(MeetUploadQueueTest, ARetryOfAnItemThatCannotBeRetriedDoesNothing) {
  // Failed with neither a job on the service nor audio on disk.
  MeetItem item = leftover(MeetItemStatus::failed);
  // Both ways to go on are missing: no uploaded job to poll and no file to send. The second row is
  // ready, so it has nothing to retry.
  item.audioPath = QStringLiteral("/nowhere/audio.m4a");
  insert(item);
  const MeetItem ready = insert(leftover(MeetItemStatus::ready, 1));

  queue_->retry(item.id);
  queue_->retry(ready.id);
  TestEnvironment::processEvents();
  EXPECT_TRUE(settle());

  EXPECT_EQ(row(item.id)->status, MeetItemStatus::failed);
  EXPECT_EQ(row(ready.id)->status, MeetItemStatus::ready);
}

// ---- Deletion

TEST_F(MeetUploadQueueTest, DeletingTheItemDuringItsUploadAbortsItAndNoRowComesBack) {
  // The upload hangs until the test is over unless it is aborted.
  ScriptedAnswer slow = ScriptedAnswer::json(200, "{}");
  slow.delay = 30s;
  service_->script("PUT", TestService::uploadPath(QStringLiteral("job-1")), slow);
  LogCapture log;
  const QUuid id = importFile();
  // Deletes only once the service has the upload request, so that the cancellation meets work in
  // flight and not a waiting item.
  ASSERT_TRUE(TestEnvironment::waitUntil(
      [&] { return requestsTo(TestService::uploadPath(QStringLiteral("job-1"))) == 1; }));
  const MeetItem item = *row(id);

  EXPECT_TRUE(runTask(MeetingStore::shared().deleteItem(item)));

  // Logged by the time `deleteItem()` returns; the line with `stage=upload` is checked after
  // `settle()`, when the aborted upload has ended.
  EXPECT_TRUE(log.contains(QStringLiteral("MEET_DELETE_CANCELLED id=%1 stage=inflight").arg(idText(id))));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(log.contains(QStringLiteral("MEET_DELETE_CANCELLED id=%1 stage=upload").arg(idText(id))));
  TestEnvironment::processEvents();
  EXPECT_FALSE(row(id).has_value());
  EXPECT_TRUE(finishedItems_.empty());
  EXPECT_EQ(requestsTo(TestService::jobResultPath(QStringLiteral("job-1"))), 0u);
  EXPECT_TRUE(telemetry_.of(EventType::meetingUploadFailed).empty());
}

TEST_F(MeetUploadQueueTest, ARowDeletedWhileItsJobIsCreatedGetsNoUpload) {
  ScriptedAnswer slow = ScriptedAnswer::json(200, service_->createJobJson(QStringLiteral("job-1")));
  slow.delay = 300ms;
  service_->script("POST", TestService::createJobPath, slow);
  const QUuid id = importFile();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return requestsTo(TestService::createJobPath) == 1; }));

  // Gone behind the queue's back: no cancellation reaches it.
  ASSERT_TRUE(finished(MeetingDatabase::shared().deleteItem(id)).has_value());

  // With no cancellation, the queue has to find out by itself that the row is gone before it sends
  // the audio.
  ASSERT_TRUE(settle());
  EXPECT_EQ(requestsTo(TestService::uploadPath(QStringLiteral("job-1"))), 0u);
  EXPECT_FALSE(row(id).has_value());
  EXPECT_TRUE(finishedItems_.empty());
}

TEST_F(MeetUploadQueueTest, ARetryDelayThatEndsAfterTheItemWasDeletedDoesNothing) {
  service_->script("POST", TestService::createJobPath, ScriptedAnswer::json(503, "{}"));
  const QUuid id = importFile();
  // The pause must have begun before the row goes; otherwise the deletion would fall into the
  // failing request and not into the delay.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return waiting() == kRetryDelay; }));
  ASSERT_TRUE(finished(MeetingDatabase::shared().deleteItem(id)).has_value());

  // The timer fires for a row that no longer exists, so the count of job requests stays at 1.
  clock_->advance(kRetryDelay);
  TestEnvironment::processEvents();
  ASSERT_TRUE(settle());

  EXPECT_EQ(requestsTo(TestService::createJobPath), 1u);
  EXPECT_FALSE(row(id).has_value());
}

// ---- What the plan and the service decide

TEST_F(MeetUploadQueueTest, AnItemWithoutAudioOrUploadedJobFailsAtOnce) {
  MeetItem item = leftover(MeetItemStatus::queued);
  item.audioPath = QStringLiteral("/nowhere/audio.m4a");
  item.remoteJobID = QStringLiteral("job-3");  // never uploaded
  insert(item);
  LogCapture log;

  queue_->enqueue(item.id);

  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return hasStatus(item.id, MeetItemStatus::failed); }));
  ASSERT_TRUE(settle());
  // The job was created but has no audio, so polling it would lead nowhere, and with `audio=0`
  // there is nothing to send. That leaves failing.
  EXPECT_TRUE(log.contains(
      QStringLiteral("MEET_UPLOAD_PLAN id=%1 next=fail job=1 uploaded=0 audio=0").arg(idText(item.id))));
  const MeetItem failed = *row(item.id);
  EXPECT_EQ(failed.failureReason, QStringLiteral("meet_missing_audio"));
  EXPECT_EQ(failed.lastError, QStringLiteral("meet_missing_audio"));
  // The plan fails the item before it sends a request, so no retry is counted and no ticket
  // fetched.
  EXPECT_EQ(failed.attempts, 0);
  EXPECT_EQ(requestsTo(TestService::ticketPath), 0u);
}

TEST_F(MeetUploadQueueTest, ItemsThatAreNotTheQueuesOrAreGoneAreSkippedWithoutAWrite) {
  const MeetItem ready = insert(leftover(MeetItemStatus::ready));
  const QUuid gone = QUuid::createUuid();
  LogCapture log;
  PostCounter changes(NotificationName::meetingHistoryDidChange);

  // The missing id goes first. Items are taken in arrival order, so once the line for the ready
  // row shows up, the missing one has been dealt with, and silently.
  queue_->enqueue(gone);
  queue_->enqueue(ready.id);

  ASSERT_TRUE(TestEnvironment::waitUntil(
      [&] { return log.contains(QStringLiteral("MEET_SKIP_STALE id=%1 status=ready").arg(idText(ready.id))); }));
  EXPECT_TRUE(settle());
  EXPECT_FALSE(log.contains(idText(gone)));
  EXPECT_EQ(changes.count, 0);
  EXPECT_EQ(*row(ready.id), ready);
}

TEST_F(MeetUploadQueueTest, ACollectedJobTheServiceLostIsUploadedAgainWhileTheAudioIsThere) {
  // The first run leaves a row with its audio on disk and uses up `job-1`, so the new upload gets
  // `job-2`.
  const QUuid id = importFile();
  ASSERT_TRUE(driveUntilStatus(id, MeetItemStatus::ready));
  // As if the earlier run had uploaded to a job the service has since lost.
  MeetItem item = *row(id);
  item.status = MeetItemStatus::queued;
  item.remoteJobID = QStringLiteral("job-lost");
  item.audioUploaded = true;
  ASSERT_TRUE(finished(MeetingDatabase::shared().update(item)).value_or(false));
  // A job lost after an earlier upload doesn't fail the item: with the audio still there, the
  // queue starts over with a new job.
  service_->script("GET", TestService::jobResultPath(QStringLiteral("job-lost")),
                   ScriptedAnswer::json(200, R"({"status":"FAILED","code":"job_lost"})"));
  LogCapture log;

  queue_->enqueue(id);

  ASSERT_TRUE(driveUntilStatus(id, MeetItemStatus::ready));
  EXPECT_TRUE(log.contains(QStringLiteral("MEET_RESUME_UNRECOVERABLE id=%1 job=job-lost reason=job_lost").arg(idText(id))));
  EXPECT_EQ(row(id)->remoteJobID, QStringLiteral("job-2"));
  EXPECT_EQ(requestsTo(TestService::uploadPath(QStringLiteral("job-2"))), 1u);
}

TEST_F(MeetUploadQueueTest, AJobTheServiceFailsOnTheUploadRoadFailsWithTheServicesReason) {
  // Unlike the lost job above, this failure is final at once: no second job is created, and the
  // service's code becomes the failure reason.
  service_->script("GET", TestService::jobResultPath(QStringLiteral("job-1")),
                   ScriptedAnswer::json(200, R"({"status":"FAILED","code":"unsupported_audio"})"));

  const QUuid id = importFile();

  ASSERT_TRUE(driveUntilStatus(id, MeetItemStatus::failed));
  EXPECT_EQ(row(id)->failureReason, QStringLiteral("unsupported_audio"));
  EXPECT_EQ(requestsTo(TestService::createJobPath), 1u);
}

TEST_F(MeetUploadQueueTest, AResultTheDatabaseRefusesToStoreFailsTheItem) {
  // The SQLite trigger refuses only updates that set `ready`. Other status changes still go
  // through, which is how the item can be stored as failed after its result was turned away.
  execOnMeetingsFile(QStringLiteral(
      "CREATE TRIGGER refuse_ready BEFORE UPDATE ON meet_items WHEN NEW.status = 'ready' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  LogCapture log;

  const QUuid id = importFile();

  ASSERT_TRUE(driveUntilStatus(id, MeetItemStatus::failed));
  EXPECT_TRUE(log.contains(QStringLiteral("MEET_PERSIST_FAIL id=%1 stage=result").arg(idText(id))));
  EXPECT_EQ(row(id)->failureReason, QStringLiteral("meet_upload_failed"));
  ASSERT_EQ(finishedItems_.size(), 1u);
  EXPECT_EQ(finishedItems_[0].status, MeetItemStatus::failed);
}

TEST_F(MeetUploadQueueTest, OneItemAtATimeInArrivalOrderAndNoneTwice) {
  ScriptedAnswer slow = ScriptedAnswer::json(200, service_->createJobJson(QStringLiteral("job-1")));
  // The 200 ms keep the first item in work while the second arrives and both are handed over
  // again.
  slow.delay = 200ms;
  service_->script("POST", TestService::createJobPath,
                   {slow, ScriptedAnswer::json(200, service_->createJobJson(QStringLiteral("job-2")))});
  const QUuid first = importFile();
  const QUuid second = importFile(QByteArray("second"));
  // Again while the first is in work and the second waits: nothing changes.
  queue_->enqueue(first);
  queue_->enqueue(second);

  ASSERT_TRUE(driveUntil([&] { return hasStatus(first, MeetItemStatus::ready) && hasStatus(second, MeetItemStatus::ready); }));
  ASSERT_TRUE(settle());
  // Each id reached the queue twice, by its import and by `enqueue()`: four handovers, but two
  // jobs.
  EXPECT_EQ(requestsTo(TestService::createJobPath), 2u);
  EXPECT_EQ(row(first)->remoteJobID, QStringLiteral("job-1"));
  EXPECT_EQ(row(second)->remoteJobID, QStringLiteral("job-2"));
  ASSERT_EQ(finishedItems_.size(), 2u);
  EXPECT_EQ(finishedItems_[0].id, first);
  EXPECT_EQ(finishedItems_[1].id, second);
}

TEST_F(MeetUploadQueueTest, CancellingAWaitingItemDropsItQuietly) {
  ScriptedAnswer slow = ScriptedAnswer::json(200, service_->createJobJson(QStringLiteral("job-1")));
  // The first item has to stay in work during the cancellation, or the second would no longer be
  // waiting.
  slow.delay = 1500ms;
  service_->script("POST", TestService::createJobPath, slow);
  const QUuid first = importFile();
  const QUuid second = importFile(QByteArray("second"));
  LogCapture log;

  queue_->cancel(second);
  queue_->cancel(QUuid::createUuid());

  ASSERT_TRUE(driveUntilStatus(first, MeetItemStatus::ready));
  EXPECT_TRUE(settle());
  // Cancelling takes the item off the queue but doesn't write the row, so it stays queued in the
  // database. Nor is a cancellation logged, unlike for an item in flight.
  EXPECT_EQ(row(second)->status, MeetItemStatus::queued);
  EXPECT_FALSE(log.contains(QStringLiteral("MEET_DELETE_CANCELLED")));
}
