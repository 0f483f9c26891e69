/*
 * Runs a live-meeting coordinator against a test service, the real meeting database and the
 * process's upload queue, and checks what its requests leave behind. Tests put a row, a live
 * record and track files in place, call the coordinator, then read the session it holds, the
 * stored row, the log lines, the service's requests and the posted notices. The tests begin with
 * starting, parking, cancelling and dropping a session, go on to the reports sessions make and to
 * summary retry and resend, and end with falling back to a whole-file upload and resuming at
 * launch. Much of this work is asynchronous, so tests wait for a visible sign before they check
 * that something is absent.
 */
#include "meetings/live/meet_live_coordinator.h"

#include "core/notification_names.h"
#include "meetings/chat/meet_live_summary_store.h"
#include "meetings/record/meet_item_finisher.h"
#include "meetings/service/meet_upload_queue.h"
#include "meetings/store/meet_paths.h"
#include "platform/base/notification_center.h"
#include "tests/meetings/live/meet_live_session_fixture.h"
#include "tests/meetings/service/meet_queue_install.h"
#include "tests/meetings/record/track_test_support.h"
#include "tests/meetings/store/meet_store_test_support.h"

#include <QFile>
#include <QFileInfo>

using namespace std::chrono_literals;
using namespace live_session_test;

namespace {

// The coordinator over the test service, with the process's upload queue
// and a real finisher, and the meeting row's session folder.
class MeetLiveCoordinatorTest : public MeetLiveSessionFixture {
 protected:
  void SetUp() override {
    MeetLiveSessionFixture::SetUp();
    // Live upload is on for the tests by default, because begin makes no session while it is off.
    // A test that wants it off replaces the cached config again.
    useLiveUpload(true);
    // Captures nothing of the test: the queue and sessions may outlive it.
    MeetTokenSource tokens = [] { return std::optional<QString>(QStringLiteral("access-1")); };
    // Kept as a plain pointer: the fixture uses the queue but does not delete it.
    queue = installUploadQueue(QStringLiteral("access-1")).queue;
    ASSERT_TRUE(MeetPaths::createSessionDirectory(itemID).has_value());
    coordinator = std::make_shared<MeetLiveCoordinator>(
        std::make_shared<LiveMeetLiveMeetingAPI>(),
        std::make_shared<ZovedTicketProvider>(nullptr, tokens), finisher);
    // The callback touches the fixture through this, so the token is a member and the subscription
    // lasts no longer than the fixture. Tests set the counter back to 0 just before the call they
    // measure.
    historyObserver = ObserverToken(
        NotificationCenter::defaultCenter(),
        NotificationCenter::defaultCenter().addObserver(NotificationName::meetingHistoryDidChange,
                                                        NotificationCenter::Delivery::PostingThread,
                                                        [this](const Notification&) { ++historyNotices; }));
  }

  // Reaches sessions through the coordinator, so it finds those it still holds. A test that makes
  // the coordinator let go of a session without abandoning it has to abandon that session itself.
  void TearDown() override {
    // Sessions still at work stop with the test.
    for (const QUuid& id : madeIDs) {
      if (auto session = coordinator->session(id)) session->abandon(QStringLiteral("test_over"));
    }
    if (auto session = coordinator->session(itemID)) session->abandon(QStringLiteral("test_over"));
  }

  // Builds the whole config document from adjacent raw literals, which join into one string before
  // %1 is filled in. With false, the last part reads
  // "liveUpload":{"enabled":false,"ticketRenewMarginSeconds":30}, while the feature itself stays
  // enabled. Live upload can thus be off while meetings still work.
  static void useLiveUpload(bool enabled) {
    MeetConfigDocuments::useCached(QStringLiteral(R"({"feature":{"enabled":true},)"
                                                  R"("retry":{"maxAutomaticAttempts":3,"delaySeconds":5},)"
                                                  R"("liveUpload":{"enabled":%1,"ticketRenewMarginSeconds":30}})")
                                       .arg(enabled ? QStringLiteral("true") : QStringLiteral("false"))
                                       .toUtf8());
  }

  // A failed fetch and a row that does not exist both come back as nullopt, so a test cannot tell
  // them apart here. Code that dereferences the result relies on the row being there.
  static std::optional<MeetItem> rowOf(const QUuid& id) {
    const auto fetched = awaitFuture(MeetingDatabase::shared().fetchItem(id));
    return fetched ? *fetched : std::nullopt;
  }
  std::optional<MeetItem> row() const { return rowOf(itemID); }

  // Rewrites the test row (live record included).
  void setRow(const std::function<void(MeetItem&)>& change) { setRowOf(itemID, change); }
  // Reads the row, lets the caller change a copy, and writes it back in two steps, the live record
  // through its own call. The ASSERTs return from this helper alone: after a failed write the test
  // records the failure but runs on.
  static void setRowOf(const QUuid& id, const std::function<void(MeetItem&)>& change) {
    std::optional<MeetItem> item = rowOf(id);
    ASSERT_TRUE(item);
    change(*item);
    ASSERT_TRUE(awaitFuture(MeetingDatabase::shared().upsert(*item)).has_value());
    ASSERT_TRUE(awaitFuture(MeetingDatabase::shared().setLive(id, item->live)).has_value());
  }

  // Another meeting row in `status` with `record`, and its folder.
  QUuid addItem(MeetItemStatus status, std::optional<MeetLiveRecord> record, int createdSeconds = 0) {
    // Uses EXPECT throughout, since a fatal assertion cannot be used in a function that returns a
    // value. The id goes into madeIDs so that TearDown can stop a session made for this row.
    MeetItem item;
    item.id = QUuid::createUuid();
    item.kind = MeetJobKind::meeting;
    item.createdAt = clock.now().addSecs(createdSeconds);
    item.status = status;
    item.title = QStringLiteral("Other");
    EXPECT_TRUE(awaitFuture(MeetingDatabase::shared().upsert(item)).has_value());
    EXPECT_TRUE(awaitFuture(MeetingDatabase::shared().setLive(item.id, record)).has_value());
    EXPECT_TRUE(MeetPaths::createSessionDirectory(item.id).has_value());
    madeIDs << item.id;
    return item.id;
  }

  static MeetLiveRecord liveRecord(MeetLiveRecord::Phase phase, std::optional<QString> meetingID) {
    MeetLiveRecord record;
    record.phase = phase;
    record.meetingID = std::move(meetingID);
    // Settings come with a meeting id. A record built with nullopt therefore has neither, like one
    // whose meeting was not opened.
    if (record.meetingID) record.settings = MeetLiveSettings{.chunkSeconds = 60, .overlapSeconds = 2};
    return record;
  }

  // Starts a live session for the test row and waits until the service
  // has opened its meeting.
  std::shared_ptr<MeetLiveSession> beginOpened() {
    const std::optional<MeetItem> item = row();
    EXPECT_TRUE(item);
    bool accepted = false;
    // begin reports acceptance through its first callback, not a return value. The callback writes
    // to a local variable, so the wait comes before this function returns.
    coordinator->begin(*item, clock.monotonicNow(), [&accepted] { accepted = true; }, [] {});
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return accepted; }));
    // Let the opened record reach the row.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] {
      const auto stored = storedRecord();
      return stored && stored->phase == MeetLiveRecord::Phase::open;
    }));
    return coordinator->session(itemID);
  }

  // The search text ends in a blank after the id, so it matches lines that carry a further field,
  // such as "MEET_V2_ABANDON id=<id> reason=deleted".
  QStringList linesFor(const QString& tag, const QUuid& id) const {
    return linesOf(tag + QStringLiteral(" id=") + upperUuidText(id) + QLatin1Char(' '));
  }

  // Polls the recorded requests until one goes to an upload path, for up to 30 s, because the
  // queue sends on its own after the coordinator's task has ended. It does not look at which item
  // the upload belongs to.
  bool uploadedToService() {
    return TestEnvironment::waitUntil([&] {
      for (const RecordedRequest& request : service.requests()) {
        if (request.path.startsWith(QStringLiteral("/upload/"))) return true;
      }
      return false;
    }, 30s);
  }

  // Both ends of the path are tested: opening a meeting also uses the live meetings path, and
  // without the "/cancel" ending that request would be counted too.
  std::size_t cancelRequests() const {
    std::size_t count = 0;
    for (const RecordedRequest& request : service.requests()) {
      if (request.path.startsWith(TestService::liveMeetingsPath) && request.path.endsWith(QStringLiteral("/cancel"))) {
        ++count;
      }
    }
    return count;
  }

  // Declared before the coordinator that is built with it, so it is destroyed after the fixture
  // has let go of the coordinator.
  MeetItemFinisher finisher;
  MeetUploadQueue* queue = nullptr;
  std::shared_ptr<MeetLiveCoordinator> coordinator;
  ObserverToken historyObserver;
  int historyNotices = 0;
  QList<QUuid> madeIDs;
};

// The queue goes on working while a test reads the row, so an item just queued may already have
// moved on. Tests accept these statuses instead of queued alone, which would depend on timing.
const QSet<MeetItemStatus>& coordQueueStatuses() {
  static const QSet<MeetItemStatus> statuses{MeetItemStatus::queued, MeetItemStatus::uploading,
                                             MeetItemStatus::processing, MeetItemStatus::ready};
  return statuses;
}

}  // namespace

// ---- Beginning and the controller's requests

TEST_F(MeetLiveCoordinatorTest, OnlyAMeetingWithLiveUploadOnGetsASession) {
  struct Case {
    const char* name;
    bool liveUpload;
    MeetJobKind kind;
  };
  // Each case takes away one condition and keeps the other: a meeting with live upload off, then a
  // transcriber item with it on. The kind is changed in a copy passed to begin; the stored row
  // stays as it was.
  for (const Case& c : {Case{"live upload off", false, MeetJobKind::meeting},
                        Case{"transcriber item", true, MeetJobKind::transcriber}}) {
    SCOPED_TRACE(c.name);
    useLiveUpload(c.liveUpload);
    MeetItem item = *row();
    item.kind = c.kind;
    coordinator->begin(item, clock.monotonicNow(), [] {}, [] {});
    // Gives work queued by begin a chance to run, so that the checks for no session and no record
    // do not pass just because nothing has happened yet.
    TestEnvironment::processEvents();
    EXPECT_FALSE(coordinator->session(itemID));
    EXPECT_FALSE(coordinator->willFinishLive(itemID));
    EXPECT_FALSE(storedRecord()) << "no live record is written";
  }
  EXPECT_EQ(service.requestCount(TestService::liveMeetingsPath), 0u);

  useLiveUpload(true);
  // Must come before beginOpened, which reads the stored row and passes it to begin; that is how
  // these values reach the session.
  setRow([](MeetItem& item) {
    item.diarize = true;
    item.promptText = QStringLiteral("Action items");
  });
  const auto session = beginOpened();
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->isRecording);
  // An exact comparison works because the test clock has not been moved since begin was called.
  EXPECT_EQ(session->sessionStart, clock.monotonicNow());
  EXPECT_TRUE(session->diarize);
  EXPECT_EQ(session->prompt, QStringLiteral("Action items"));
  EXPECT_EQ(session->api, coordinator->api());
  EXPECT_EQ(session->keeper, coordinator->keeper());
  // The session refers back to its owner through a weak pointer, which has to be locked first. The
  // cast turns the coordinator into the owner type, so that both sides compare as the same kind of
  // pointer.
  EXPECT_EQ(session->coordinator.lock().get(), static_cast<MeetLiveSessionOwner*>(coordinator.get()));
  EXPECT_TRUE(coordinator->willFinishLive(itemID));
  EXPECT_EQ(service.requestCount(TestService::liveMeetingsPath), 1u);

  // A second begin for the same item keeps the one session.
  coordinator->begin(*row(), clock.monotonicNow(), [] {}, [] {});
  EXPECT_EQ(coordinator->session(itemID), session);
  EXPECT_EQ(service.requestCount(TestService::liveMeetingsPath), 1u);
}

TEST_F(MeetLiveCoordinatorTest, RequestsForAnItemWithoutASessionDoNothing) {
  // A copy of the whole row, so the comparison after the calls covers the item's fields together
  // rather than a chosen few.
  const MeetItem before = *row();
  EXPECT_FALSE(coordinator->willFinishLive(itemID));
  EXPECT_TRUE(runTask(coordinator->end(itemID, 12.5, clock.now())));
  coordinator->park(itemID);
  coordinator->cancel(itemID);
  coordinator->dropForClassic(itemID);
  TestEnvironment::processEvents();
  EXPECT_EQ(row(), before);
  // Looks at the paths instead of expecting no requests at all, so traffic that has nothing to do
  // with live meetings or tickets does not fail the test.
  for (const RecordedRequest& request : service.requests()) {
    EXPECT_FALSE(request.path.startsWith(TestService::liveMeetingsPath)) << request.path.toStdString();
    EXPECT_NE(request.path, TestService::ticketPath);
  }
  EXPECT_EQ(historyNotices, 0);
}

TEST_F(MeetLiveCoordinatorTest, ParkPausesTheSessionAndKeepsIt) {
  const auto session = beginOpened();
  ASSERT_TRUE(session);
  coordinator->park(itemID);
  // Parking stops the recording state but, unlike cancel and drop, leaves the session in the
  // coordinator, where later requests for the item still find it.
  EXPECT_FALSE(session->isRecording);
  EXPECT_FALSE(session->isAbandoned);
  EXPECT_EQ(coordinator->session(itemID), session);
}

TEST_F(MeetLiveCoordinatorTest, CancelTakesTheSessionOutOnceAndDropAfterItDoesNothing) {
  const auto session = beginOpened();
  ASSERT_TRUE(session);
  coordinator->cancel(itemID);
  EXPECT_FALSE(coordinator->session(itemID));
  TestEnvironment::processEvents();
  // The first cancel may show up as no request or as one. The second round is therefore compared
  // with this count and not with a fixed number.
  const std::size_t cancels = cancelRequests();
  EXPECT_LE(cancels, 1u);

  coordinator->cancel(itemID);
  coordinator->dropForClassic(itemID);
  TestEnvironment::processEvents();
  EXPECT_EQ(cancelRequests(), cancels) << "the second cancel finds no session";
  // dropForClassic logs the reason classic_at_stop when it abandons a session, so the absence of
  // that line shows it found none.
  EXPECT_TRUE(linesFor(QStringLiteral("MEET_V2_ABANDON"), itemID).filter("classic_at_stop").isEmpty());
  // cancel has already taken the session out of the coordinator, so TearDown can no longer reach
  // it and the test stops it here.
  session->abandon(QStringLiteral("test_over"));
}

TEST_F(MeetLiveCoordinatorTest, DropAbandonsForTheWholeFileRoadAndLeavesRowAndRecord) {
  const auto session = beginOpened();
  ASSERT_TRUE(session);
  const MeetItem before = *row();
  coordinator->dropForClassic(itemID);
  EXPECT_FALSE(coordinator->session(itemID));
  EXPECT_TRUE(session->isAbandoned);
  EXPECT_FALSE(coordinator->willFinishLive(itemID));
  // Comparing the full list checks the reason and also that the session was abandoned once, with
  // no second line for the item.
  EXPECT_EQ(linesFor(QStringLiteral("MEET_V2_ABANDON"), itemID),
            QStringList{QStringLiteral("MEET_V2_ABANDON id=") + idText() + " reason=classic_at_stop"});
  TestEnvironment::processEvents();
  EXPECT_EQ(row(), before);
}

TEST_F(MeetLiveCoordinatorTest, ForgetAbandonsTheSessionAndAlwaysEndsTheLiveSummary) {
  // The store is shared by the process, so a summary left open here would still be there for later
  // tests. Entries are looked up by item id.
  MeetLiveSummaryStore& summaries = MeetLiveSummaryStore::shared();
  const QUuid lone = addItem(MeetItemStatus::ready, std::nullopt);
  summaries.begin(lone, clock.now(), false);
  coordinator->forget(lone);
  EXPECT_FALSE(summaries.entry(lone)) << "without a session only the summary ends";
  EXPECT_TRUE(linesFor(QStringLiteral("MEET_V2_ABANDON"), lone).isEmpty());

  const auto session = beginOpened();
  ASSERT_TRUE(session);
  summaries.begin(itemID, clock.now(), false);
  coordinator->forget(itemID);
  EXPECT_FALSE(coordinator->session(itemID));
  EXPECT_TRUE(session->isAbandoned);
  EXPECT_FALSE(summaries.entry(itemID));
  EXPECT_EQ(linesFor(QStringLiteral("MEET_V2_ABANDON"), itemID),
            QStringList{QStringLiteral("MEET_V2_ABANDON id=") + idText() + " reason=deleted"});
}

// ---- The sessions' reports

TEST_F(MeetLiveCoordinatorTest, MarkProcessingMovesOnlyARecordingOrMixingRow) {
  // A notice is expected exactly where the status changes. A row already in processing ends in the
  // expected status too, yet gives 0 notices, because nothing about it moved.
  struct Case {
    MeetItemStatus from;
    MeetItemStatus to;
    int notices;
  };
  for (const Case& c : {Case{MeetItemStatus::recording, MeetItemStatus::processing, 1},
                        Case{MeetItemStatus::mixing, MeetItemStatus::processing, 1},
                        Case{MeetItemStatus::processing, MeetItemStatus::processing, 0},
                        Case{MeetItemStatus::waitingForNetwork, MeetItemStatus::waitingForNetwork, 0},
                        Case{MeetItemStatus::ready, MeetItemStatus::ready, 0}}) {
    SCOPED_TRACE(rawValue(c.from).toStdString());
    setRow([&](MeetItem& item) { item.status = c.from; });
    // Cleared after the row is prepared and before the call, so each case counts its own notices
    // and none from the case before.
    historyNotices = 0;
    ASSERT_TRUE(runTask(coordinator->markProcessing(itemID)));
    EXPECT_EQ(row()->status, c.to);
    EXPECT_EQ(historyNotices, c.notices);
  }

  // A deleted row: nothing to move, nobody told.
  ASSERT_TRUE(awaitFuture(MeetingDatabase::shared().deleteItem(itemID)).has_value());
  historyNotices = 0;
  ASSERT_TRUE(runTask(coordinator->markProcessing(itemID)));
  EXPECT_EQ(historyNotices, 0);
}

TEST_F(MeetLiveCoordinatorTest, FailItemWritesTheFailureTakesTheSessionOutAndReportsTheItem) {
  const auto session = beginOpened();
  ASSERT_TRUE(session);
  // The old lastError is a marker: failing the item writes failureReason and must leave this other
  // field alone, which is checked below.
  setRow([](MeetItem& item) {
    item.status = MeetItemStatus::processing;
    item.lastError = QStringLiteral("earlier");
  });
  // Taken after the meeting was opened, so that the later comparison shows the failure keeps the
  // live record, meeting included.
  const std::optional<MeetLiveRecord> recordBefore = storedRecord();
  std::vector<MeetItem> finishedItems;
  coordinator->onItemFinished = [&](const MeetItem& item) { finishedItems.push_back(item); };
  historyNotices = 0;
  // Moves the wall clock to a known time, so finishedAt has to come from this clock at the moment
  // of failure and can be compared exactly.
  clock.setWallClock(QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC));

  ASSERT_TRUE(runTask(coordinator->failItem(itemID, QStringLiteral("meet_poll_timeout"))));

  EXPECT_FALSE(coordinator->session(itemID));
  EXPECT_FALSE(session->isAbandoned) << "the caller is the session itself";
  const MeetItem stored = *row();
  EXPECT_EQ(stored.status, MeetItemStatus::failed);
  EXPECT_EQ(stored.failureReason, QStringLiteral("meet_poll_timeout"));
  EXPECT_EQ(stored.finishedAt, clock.now());
  EXPECT_EQ(stored.lastError, QStringLiteral("earlier"));
  EXPECT_EQ(stored.live, recordBefore);
  EXPECT_EQ(historyNotices, 1);
  ASSERT_EQ(finishedItems.size(), 1u);
  EXPECT_EQ(finishedItems.front().status, MeetItemStatus::failed);
  EXPECT_EQ(finishedItems.front().id, itemID);
  const QString line = QStringLiteral("MEET_V2_FAIL id=") + idText() + " reason=meet_poll_timeout";
  EXPECT_EQ(linesOf(QStringLiteral("MEET_V2_FAIL ")), QStringList{line});
  // Stays false when no record has the expected text, so a missing line fails the check just as a
  // line at a lower level does.
  bool atError = false;
  for (const Log::Record& record : log.records()) {
    if (record.message == line) atError = record.level == Log::Level::Error;
  }
  EXPECT_TRUE(atError);
  // failItem removed the session without abandoning it, so neither the coordinator nor TearDown
  // will stop it.
  session->abandon(QStringLiteral("test_over"));

  // A row deleted meanwhile: no line, no callback.
  ASSERT_TRUE(awaitFuture(MeetingDatabase::shared().deleteItem(itemID)).has_value());
  ASSERT_TRUE(runTask(coordinator->failItem(itemID, QStringLiteral("meet_result_expired"))));
  // The one line and the one callback are those of the first failure; the call for the deleted row
  // adds nothing to either.
  EXPECT_EQ(linesOf(QStringLiteral("MEET_V2_FAIL ")).size(), 1);
  EXPECT_EQ(finishedItems.size(), 1u);
}

TEST_F(MeetLiveCoordinatorTest, AnEndedSessionIsForgottenAndAFinishedItemReportedWhenSomeoneListens) {
  const auto session = beginOpened();
  ASSERT_TRUE(session);
  // Called here directly, in place of a session reporting its own end. The coordinator lets go of
  // the session but does not abandon it, so the test does that next.
  coordinator->sessionEnded(itemID);
  EXPECT_FALSE(coordinator->session(itemID));
  EXPECT_FALSE(session->isAbandoned);
  session->abandon(QStringLiteral("test_over"));

  const MeetItem item = *row();
  coordinator->itemFinished(item);  // nobody listens: nothing happens
  std::vector<QUuid> told;
  coordinator->onItemFinished = [&](const MeetItem& finished) { told.push_back(finished.id); };
  coordinator->itemFinished(item);
  EXPECT_EQ(told, std::vector<QUuid>{itemID});
}

// ---- The item page's requests

TEST_F(MeetLiveCoordinatorTest, ASummaryRetryRebuildsASessionOnlyForAnUnblockedMissingSummary) {
  // The base case: a finished meeting whose summary is missing, with the retry block left at its
  // default. The variants each change one field of it, so a different outcome can be put down to
  // that field.
  MeetLiveRecord missing = liveRecord(MeetLiveRecord::Phase::done, QStringLiteral("m-1"));
  missing.summaryMissing = true;
  MeetLiveRecord blocked = missing;
  blocked.summaryRetryBlocked = true;
  MeetLiveRecord unblocked = missing;
  unblocked.summaryRetryBlocked = false;
  MeetLiveRecord present = missing;
  present.summaryMissing = false;

  const QUuid blockedID = addItem(MeetItemStatus::ready, blocked);
  const QUuid presentID = addItem(MeetItemStatus::ready, present);
  const QUuid noRecordID = addItem(MeetItemStatus::ready, std::nullopt);
  const QUuid unblockedID = addItem(MeetItemStatus::ready, unblocked);
  setRow([&](MeetItem& item) {
    item.status = MeetItemStatus::ready;
    item.diarize = true;
    item.promptText = QStringLiteral("Risks");
    item.live = missing;
  });
  // The test's own row is asked for last. The checks below, for sessions made and for sessions
  // refused, rest on the earlier requests having been handled by the time its session appears.
  for (const QUuid& id : {blockedID, presentID, noRecordID, unblockedID, itemID}) coordinator->retrySummary(id);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return coordinator->session(itemID) != nullptr; }));

  const auto session = coordinator->session(itemID);
  // The rebuilt session gets its record, diarize flag and prompt from the stored row. It has no
  // start time and is not recording, since the meeting is long over.
  EXPECT_EQ(session->record, missing);
  EXPECT_FALSE(session->isRecording);
  EXPECT_FALSE(session->sessionStart);
  EXPECT_TRUE(session->diarize);
  EXPECT_EQ(session->prompt, QStringLiteral("Risks"));
  EXPECT_TRUE(coordinator->session(unblockedID)) << "a retry block set to false does not block";
  EXPECT_FALSE(coordinator->session(blockedID));
  EXPECT_FALSE(coordinator->session(presentID));
  EXPECT_FALSE(coordinator->session(noRecordID));

  // A stored session is used, not replaced.
  coordinator->retrySummary(itemID);
  coordinator->retrySummary(unblockedID);
  TestEnvironment::processEvents();
  EXPECT_EQ(coordinator->session(itemID), session);
}

TEST_F(MeetLiveCoordinatorTest, APartialMeetingIsSentAgainOnTheWholeFileRoad) {
  // A resend needs a record that is done and whose complete flag is explicitly false. The variants
  // break one condition each: the flag unset, the flag true, or the phase still closing. An unset
  // flag is not read as false.
  MeetLiveRecord partial = liveRecord(MeetLiveRecord::Phase::done, QStringLiteral("m-2"));
  partial.complete = false;
  partial.missing = {MeetLiveGap{0, 10, QStringLiteral("a")}, MeetLiveGap{20, 30, QStringLiteral("b")},
                     MeetLiveGap{40, 50, QStringLiteral("c")}};
  MeetLiveRecord unknown = partial;
  unknown.complete.reset();
  MeetLiveRecord whole = partial;
  whole.complete = true;
  MeetLiveRecord closing = partial;
  closing.phase = MeetLiveRecord::Phase::closing;
  // These requests must be refused and are made before the valid one. The single event and single
  // fallback line expected below would show if one of them had gone through.
  for (const MeetLiveRecord& record : {unknown, whole, closing}) {
    coordinator->resendPartial(addItem(MeetItemStatus::ready, record));
  }
  coordinator->resendPartial(addItem(MeetItemStatus::ready, std::nullopt));
  setRow([&](MeetItem& item) {
    item.status = MeetItemStatus::ready;
    item.live = partial;
  });
  coordinator->resendPartial(itemID);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !linesOf(QStringLiteral("MEET_V2_FALLBACK ")).isEmpty(); }));
  // No audio is left, so the item fails; let that finish.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return row()->status == MeetItemStatus::failed; }));

  const auto events = account.eventsOf(EventType::meetingPartialResend);
  ASSERT_EQ(events.size(), 1u);
  // The event counts the entries in the missing list, so the three gaps above give 3, whatever
  // span each covers.
  EXPECT_EQ(events.front().value(QStringLiteral("missing_count")).toInt(), 3);
  EXPECT_EQ(linesOf(QStringLiteral("MEET_V2_FALLBACK ")),
            QStringList{QStringLiteral("MEET_V2_FALLBACK id=") + idText() + " reason=resend_partial where=partial"});
  ASSERT_TRUE(storedRecord());
  // The record started in phase done; resending moves it to fellBack, which hands the item over to
  // the whole-file upload.
  EXPECT_EQ(storedRecord()->phase, MeetLiveRecord::Phase::fellBack);
  EXPECT_EQ(storedRecord()->fallbackReason, QStringLiteral("resend_partial"));
}

// ---- Falling back

TEST_F(MeetLiveCoordinatorTest, AFallbackWithAMergedFileQueuesItAsItIs) {
  const auto session = beginOpened();
  ASSERT_TRUE(session);
  // Two seconds of real audio. A merged file that can be measured is sent as it stands; the next
  // test shows that an empty one is not accepted.
  ASSERT_TRUE(track_test::writeTrack(MeetPaths::merged(itemID), track_test::tone(2)).finishedCleanly);
  // Traces of an earlier send, put there to be cleared: attempts must go from 2 back to 0, and the
  // job id, uploaded flag, failure reason and finish time must disappear. lastError is the
  // exception and has to survive.
  setRow([](MeetItem& item) {
    item.status = MeetItemStatus::processing;
    item.remoteJobID = QStringLiteral("job-old");
    item.audioUploaded = true;
    item.failureReason = QStringLiteral("earlier");
    item.finishedAt = QDateTime(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC);
    item.attempts = 2;
    item.lastError = QStringLiteral("kept");
  });
  MeetLiveSummaryStore::shared().begin(itemID, clock.now(), false);
  historyNotices = 0;

  ASSERT_TRUE(runTask(coordinator->fallBackToClassic(itemID, QStringLiteral("finish_timeout"),
                                                     QStringLiteral("finish"))));

  EXPECT_FALSE(coordinator->session(itemID));
  EXPECT_TRUE(session->isAbandoned);
  EXPECT_FALSE(MeetLiveSummaryStore::shared().entry(itemID));
  const MeetItem stored = *row();
  EXPECT_TRUE(coordQueueStatuses().contains(stored.status)) << rawValue(stored.status).toStdString();
  EXPECT_EQ(stored.attempts, 0);
  EXPECT_EQ(stored.audioPath, MeetPaths::merged(itemID));
  EXPECT_FALSE(stored.remoteJobID);
  EXPECT_FALSE(stored.audioUploaded);
  EXPECT_FALSE(stored.failureReason);
  EXPECT_FALSE(stored.finishedAt);
  EXPECT_EQ(stored.lastError, QStringLiteral("kept"));
  ASSERT_TRUE(stored.live);
  EXPECT_EQ(stored.live->phase, MeetLiveRecord::Phase::fellBack);
  EXPECT_EQ(stored.live->fallbackReason, QStringLiteral("finish_timeout"));
  // The local pointer keeps the abandoned session alive after the coordinator has dropped it, so
  // its meeting id can still be compared with the stored one.
  EXPECT_EQ(stored.live->meetingID, session->record.meetingID);
  EXPECT_GE(historyNotices, 1) << "the queue may have posted its own since";
  EXPECT_EQ(linesOf(QStringLiteral("MEET_V2_FALLBACK ")),
            QStringList{QStringLiteral("MEET_V2_FALLBACK id=") + idText() + " reason=finish_timeout where=finish"});
  EXPECT_EQ(linesOf(QStringLiteral("MEET_V2_ABANDON ")),
            QStringList{QStringLiteral("MEET_V2_ABANDON id=") + idText() + " reason=fallback"});
  const auto events = account.eventsOf(EventType::meetingLiveFallback);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events.front().value(QStringLiteral("reason")), QVariant(QStringLiteral("finish_timeout")));
  EXPECT_EQ(events.front().value(QStringLiteral("where")), QVariant(QStringLiteral("finish")));
  EXPECT_TRUE(uploadedToService()) << "the queue took the merged file";
  // A fallback stores phase fellBack so that the queue may take the item; a skip line here would
  // mean the queue had passed over it as live.
  EXPECT_TRUE(linesOf(QStringLiteral("MEET_SKIP_LIVE ")).isEmpty());
  // Moves the test clock on until the upload and processing are through. The check after it
  // reports the case where the item did not get there.
  advanceUntil([&] { return row()->status == MeetItemStatus::ready; });
  EXPECT_EQ(row()->status, MeetItemStatus::ready);
}

TEST_F(MeetLiveCoordinatorTest, AFallbackWithOnlyTracksMixesThemThroughTheFinisher) {
  // No session is begun here: the fallback has to work from the stored row and the files alone.
  setRow([](MeetItem& item) { item.live = liveRecord(MeetLiveRecord::Phase::ending, QStringLiteral("m-3")); });
  const auto [mic, system] = MeetPaths::trackURLs(itemID);
  ASSERT_TRUE(track_test::writeTrack(mic, track_test::tone(2, 0.3, 440)).finishedCleanly);
  ASSERT_TRUE(track_test::writeTrack(system, track_test::tone(2, 0.3, 1000)).finishedCleanly);
  {
    // A merged file that holds no audio does not count.
    QFile empty(MeetPaths::merged(itemID));
    // Opening for writing creates a file of zero bytes. The end of the block closes it before the
    // coordinator looks at it, so an existence check alone would wrongly take it for usable audio.
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
  }

  // Given 30 s because mixing the two tracks is part of the awaited task, not something left for
  // later.
  ASSERT_TRUE(runTask(coordinator->fallBackToClassic(itemID, QStringLiteral("send_failed"), QStringLiteral("end")),
                      30s));

  const QStringList mixes = linesOf(QStringLiteral("MEET_MIX "));
  ASSERT_EQ(mixes.size(), 1);
  EXPECT_TRUE(mixes.front().startsWith(QStringLiteral("MEET_MIX id=") + idText() + " source=live_fallback "))
      << mixes.front().toStdString();
  // Two tracks of 2 s mixed together should give about 2 s, so more than 1.5 s shows that the
  // empty file was replaced. A file that cannot be measured counts as 0 and fails.
  EXPECT_GT(MeetingAudioMixer::measuredSeconds(MeetPaths::merged(itemID)).value_or(0), 1.5);
  const MeetItem stored = *row();
  EXPECT_TRUE(coordQueueStatuses().contains(stored.status)) << rawValue(stored.status).toStdString();
  EXPECT_EQ(stored.live->phase, MeetLiveRecord::Phase::fellBack);
  EXPECT_TRUE(uploadedToService());
  advanceUntil([&] { return row()->status == MeetItemStatus::ready; });
  EXPECT_EQ(row()->status, MeetItemStatus::ready);
}

TEST_F(MeetLiveCoordinatorTest, AFallbackWithoutAudioFailsTheItemAndWorksWithoutARecord) {
  std::vector<MeetItem> finishedItems;
  coordinator->onItemFinished = [&](const MeetItem& item) { finishedItems.push_back(item); };

  // The row has no live record and its folder holds no tracks or merged file, so there is nothing
  // to send.
  ASSERT_TRUE(runTask(coordinator->fallBackToClassic(itemID, QStringLiteral("read_gone"), QStringLiteral("read"))));

  const MeetItem stored = *row();
  EXPECT_EQ(stored.status, MeetItemStatus::failed);
  // The two reasons stay apart: read_gone says why the live road was left and goes to the fallback
  // line, while the item fails with the reason it cannot be sent on the other road either.
  EXPECT_EQ(stored.failureReason, QStringLiteral("meet_missing_audio"));
  EXPECT_EQ(stored.finishedAt, clock.now());
  EXPECT_FALSE(stored.live) << "no record is made for an item without one";
  EXPECT_EQ(linesOf(QStringLiteral("MEET_V2_FALLBACK ")),
            QStringList{QStringLiteral("MEET_V2_FALLBACK id=") + idText() + " reason=read_gone where=read"});
  EXPECT_EQ(linesOf(QStringLiteral("MEET_V2_FAIL ")),
            QStringList{QStringLiteral("MEET_V2_FAIL id=") + idText() + " reason=meet_missing_audio"});
  EXPECT_EQ(account.eventsOf(EventType::meetingLiveFallback).size(), 1u);
  ASSERT_EQ(finishedItems.size(), 1u);
  EXPECT_EQ(finishedItems.front().failureReason, QStringLiteral("meet_missing_audio"));
}

TEST_F(MeetLiveCoordinatorTest, ASecondFallbackFindsNoSessionAndGoesOnWithTheItem) {
  const auto session = beginOpened();
  ASSERT_TRUE(session);
  ASSERT_TRUE(runTask(coordinator->fallBackToClassic(itemID, QStringLiteral("first"), QStringLiteral("finish"))));
  // By now the session is gone and the item has failed for lack of audio. The call still runs
  // through, logs a second fallback line and replaces the stored reason, but has no session left
  // to abandon.
  ASSERT_TRUE(runTask(coordinator->fallBackToClassic(itemID, QStringLiteral("second"), QStringLiteral("read"))));

  EXPECT_EQ(linesOf(QStringLiteral("MEET_V2_ABANDON ")),
            QStringList{QStringLiteral("MEET_V2_ABANDON id=") + idText() + " reason=fallback"});
  EXPECT_EQ(linesOf(QStringLiteral("MEET_V2_FALLBACK ")).size(), 2);
  EXPECT_EQ(storedRecord()->fallbackReason, QStringLiteral("second"));
  EXPECT_EQ(row()->failureReason, QStringLiteral("meet_missing_audio"));
}

TEST_F(MeetLiveCoordinatorTest, AFallbackForADeletedRowOnlyStopsTheSessionAndTheSummary) {
  const auto session = beginOpened();
  ASSERT_TRUE(session);
  MeetLiveSummaryStore::shared().begin(itemID, clock.now(), false);
  // Deleted while the session is still held. Stopping the session and ending the summary must not
  // depend on the row, whereas the fallback line and the event do.
  ASSERT_TRUE(awaitFuture(MeetingDatabase::shared().deleteItem(itemID)).has_value());

  ASSERT_TRUE(runTask(coordinator->fallBackToClassic(itemID, QStringLiteral("x"), QStringLiteral("stop"))));

  EXPECT_TRUE(session->isAbandoned);
  EXPECT_FALSE(coordinator->session(itemID));
  EXPECT_FALSE(MeetLiveSummaryStore::shared().entry(itemID));
  EXPECT_TRUE(linesOf(QStringLiteral("MEET_V2_FALLBACK ")).isEmpty());
  EXPECT_TRUE(account.eventsOf(EventType::meetingLiveFallback).empty());
}

TEST_F(MeetLiveCoordinatorTest, AFallbackWhoseRecordCannotBeStoredLeavesTheItemForTheNextLaunch) {
  setRow([](MeetItem& item) {
    item.status = MeetItemStatus::processing;
    item.live = liveRecord(MeetLiveRecord::Phase::closing, QStringLiteral("m-4"));
  });
  ASSERT_TRUE(track_test::writeTrack(MeetPaths::merged(itemID), track_test::tone(2)).finishedCleanly);
  // The trigger aborts updates that set live_json, so storing the fellBack record fails while
  // reads still work. It has to be created after setRow, which writes the live record itself and
  // would be refused as well.
  execOnMeetingsFile(QStringLiteral("CREATE TRIGGER refuse_live BEFORE UPDATE OF live_json ON meet_items "
                                    "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  const MeetItem before = *row();

  ASSERT_TRUE(runTask(coordinator->fallBackToClassic(itemID, QStringLiteral("finish_timeout"),
                                                     QStringLiteral("finish"))));
  TestEnvironment::processEvents();

  EXPECT_EQ(row(), before) << "the row stays live-owned and untouched";
  EXPECT_TRUE(MeetLiveOwnership::isLiveOwned(row()->live));
  EXPECT_EQ(linesOf(QStringLiteral("MEET_PERSIST_FAIL ")),
            QStringList{QStringLiteral("MEET_PERSIST_FAIL id=") + idText() +
                        " stage=fallback reason=finish_timeout where=finish"});
  EXPECT_TRUE(linesOf(QStringLiteral("MEET_V2_FALLBACK ")).isEmpty());
  // A usable merged file is in place, so an idle queue shows that the refused write stopped the
  // fallback before it queued the item.
  EXPECT_TRUE(queue->isIdle());
  EXPECT_TRUE(linesOf(QStringLiteral("MEET_SKIP_LIVE ")).isEmpty());
  EXPECT_EQ(historyNotices, 0);
}

// ---- Resuming at launch

TEST_F(MeetLiveCoordinatorTest, ResumeGivesSessionsOnlyToLiveOwnedItemsAndOnlyOnce) {
  struct Case {
    const char* name;
    MeetItemStatus status;
    MeetLiveRecord::Phase phase;
    std::optional<QString> meetingID;
    bool resumed;
  };
  // A session is resumed when the phase is open, ending or closing and a meeting id is stored. The
  // fourth case has the right phase but no id and is refused, since there is no meeting to go back
  // to.
  const std::vector<Case> cases = {
      {"opening", MeetItemStatus::recording, MeetLiveRecord::Phase::opening, std::nullopt, false},
      {"fell back", MeetItemStatus::mixing, MeetLiveRecord::Phase::fellBack, QStringLiteral("m-a"), false},
      {"done", MeetItemStatus::processing, MeetLiveRecord::Phase::done, QStringLiteral("m-b"), false},
      {"open without meeting", MeetItemStatus::recording, MeetLiveRecord::Phase::open, std::nullopt, false},
      {"open", MeetItemStatus::recording, MeetLiveRecord::Phase::open, QStringLiteral("m-c"), true},
      {"ending", MeetItemStatus::processing, MeetLiveRecord::Phase::ending, QStringLiteral("m-d"), true},
      {"closing", MeetItemStatus::waitingForNetwork, MeetLiveRecord::Phase::closing, QStringLiteral("m-e"), true},
  };
  std::vector<QUuid> ids;
  int seconds = 0;
  // The counter gives the rows creation times 1 to 7 s after the clock's present time, so no two
  // of them share one.
  for (const Case& c : cases) ids.push_back(addItem(c.status, liveRecord(c.phase, c.meetingID), ++seconds));
  // A finished live row is not resumable at all.
  const QUuid readyID = addItem(MeetItemStatus::ready, liveRecord(MeetLiveRecord::Phase::closing, "m-f"), 100);

  coordinator->resumeAtLaunch();
  // Three of the seven cases are to be resumed. Waiting for at least three, not exactly three,
  // lets an unexpected fourth line through to the checks below, which then name the case.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return linesOf(QStringLiteral("MEET_V2_RESUME ")).size() >= 3; }));

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto session = coordinator->session(ids[i]);
    const QStringList lines = linesFor(QStringLiteral("MEET_V2_RESUME"), ids[i]);
    if (!c.resumed) {
      EXPECT_FALSE(session);
      EXPECT_TRUE(lines.isEmpty());
      continue;
    }
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->isRecording);
    EXPECT_FALSE(session->sessionStart);
    // The stored record, taken up by its session (an open one is ending by now).
    EXPECT_EQ(session->record.meetingID, c.meetingID);
    EXPECT_EQ(lines, QStringList{QStringLiteral("MEET_V2_RESUME id=") + upperUuidText(ids[i]) + " phase=" +
                                 rawValue(c.phase) + " status=" + rawValue(c.status)});
  }
  EXPECT_FALSE(coordinator->session(readyID));

  // A second run skips what the first covers; a row added meanwhile shows it ran.
  const QUuid laterID = addItem(MeetItemStatus::processing, liveRecord(MeetLiveRecord::Phase::ending, "m-g"), 200);
  coordinator->resumeAtLaunch();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return coordinator->session(laterID) != nullptr; }));
  // Three lines from the first run and one for the added row. Resuming the earlier items again
  // would bring the count to 7.
  EXPECT_EQ(linesOf(QStringLiteral("MEET_V2_RESUME ")).size(), 4);
}

TEST_F(MeetLiveCoordinatorTest, AResumedMeetingEndsAtTheStoredOrMeasuredEnd) {
  const auto [mic, system] = MeetPaths::trackURLs(itemID);
  const QDateTime micTime(QDate(2026, 1, 5), QTime(9, 41, 7), Qt::UTC);
  const QDateTime storedEnd(QDate(2026, 1, 5), QTime(9, 45), Qt::UTC);
  auto writeGarbage = [](const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not audio at all");
  };
  // Has to run after the file has been written, because writing sets a new modification time. The
  // file is opened without truncating it, so its audio stays intact.
  auto setMicTime = [&] {
    QFile file(mic);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(micTime, QFileDevice::FileModificationTime));
  };

  // Leaves the recording length and the end time unset, which makes resumeEnd turn to the files on
  // disk.
  MeetLiveRecord open = liveRecord(MeetLiveRecord::Phase::open, QStringLiteral("m-r"));

  // Both tracks measurable: the longer one and the microphone file's time.
  ASSERT_TRUE(track_test::writeTrack(mic, track_test::tone(3.2)).finishedCleanly);
  ASSERT_TRUE(track_test::writeTrack(system, track_test::tone(2.9)).finishedCleanly);
  setMicTime();
  // Of 3.2 s and 2.9 s the longer length counts, so a track that stopped early does not shorten
  // the meeting.
  MeetLiveResumeEnd values = runTask(MeetLiveCoordinator::resumeEnd(itemID, open));
  EXPECT_NEAR(values.endSeconds, 3.2, 0.05);
  EXPECT_EQ(values.callEndedAt, micTime);

  // A last fragment claiming 20 hours is damage in a recording of seconds.
  ASSERT_TRUE(track_test::writeTrack(system, track_test::tone(2.9)).finishedCleanly);
  // Rewrites the time of the last fragment, at index count - 1, to 20 × 3600 × 16000 =
  // 1,152,000,000 units, or 72,000 s at 16,000 units a second. Taken at its word, it would far
  // outweigh the 3.2 s of the microphone track.
  track_test::setFragmentTime(system, track_test::fragmentCount(system) - 1, quint64(20) * 3600 * 16000);
  values = runTask(MeetLiveCoordinator::resumeEnd(itemID, open, 65.0));
  EXPECT_NEAR(values.endSeconds, 3.2, 0.05);
  // Puts an undamaged system track back, since a later step measures this file alone and expects
  // 2.9 s.
  ASSERT_TRUE(track_test::writeTrack(system, track_test::tone(2.9)).finishedCleanly);

  // Stored values win over the files.
  MeetLiveRecord ending = open;
  // Both stored values differ from what the files would give, 42.5 s against 3.2 s and 9:45:00
  // against 9:41:07, so the result shows which source was used.
  ending.recordingSeconds = 42.5;
  ending.callEndedAt = storedEnd;
  EXPECT_EQ(runTask(MeetLiveCoordinator::resumeEnd(itemID, ending)), (MeetLiveResumeEnd{42.5, storedEnd}));

  // An unreadable microphone file is left out of the length but dates the end.
  writeGarbage(mic);
  // Writing the garbage changed the file's time, so it is set again before the call.
  setMicTime();
  values = runTask(MeetLiveCoordinator::resumeEnd(itemID, open));
  EXPECT_NEAR(values.endSeconds, 2.9, 0.05);
  EXPECT_EQ(values.callEndedAt, micTime);

  // Nothing measurable and no microphone file: 0 s, now.
  ASSERT_TRUE(QFile::remove(mic));
  writeGarbage(system);
  // The system file still exists here, but its modification time is not used for the end of the
  // call: without a microphone file the clock's present time takes its place.
  EXPECT_EQ(runTask(MeetLiveCoordinator::resumeEnd(itemID, open)), (MeetLiveResumeEnd{0, clock.now()}));
}
