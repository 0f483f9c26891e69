/*
 * Plays scripted service answers to a live meeting that has stopped, and checks how its session
 * collects the result or asks again for a missing summary. A test builds a record, scripts the
 * answers for that meeting ID, makes a session and then runs collect or retrySummary, which read
 * the meeting repeatedly until an answer, a deadline or an abandon ends them. The outcome is
 * checked in the stored item and record, the log lines, the account events, the calls to the owner
 * and the shared summary store. Waits run on the fixture's clock, so a test decides when they may
 * pass.
 */
#include "core/notification_names.h"
#include "tests/meetings/live/meet_live_ending_fixture.h"

using namespace std::chrono_literals;
using namespace live_session_test;

namespace {

// A meeting the service is closing: two pieces sent, the second the last
// (7.6 s), stopped at `stopAt` after 60 s.
MeetLiveRecord collectingRecord(const QString& meetingID, const QDateTime& stopAt) {
  MeetLiveRecord record = openedRecord(meetingID, 2);
  record.phase = MeetLiveRecord::Phase::closing;
  record.callEndedAt = stopAt;
  // The total of 37.6 s leaves 30 s for the first piece once the 7.6 s of the last one are taken
  // off.
  record.recordingSeconds = 37.6;
  record.chunks[1].isLast = true;
  record.chunks[1].durationSeconds = 7.6;
  return record;
}

ScriptedAnswer collectingRead(const QByteArray& body, int status = 200) { return ScriptedAnswer::json(status, body); }

class MeetLiveCollectingTest : public MeetLiveEndingFixture {
 protected:
  // Answers are tied to the path of one meeting, so they have to be in place before its session
  // starts to read. They are given out in order, and the last one goes on serving later reads.
  void scriptReads(const QString& meetingID, std::vector<ScriptedAnswer> answers) {
    service.script(QStringLiteral("GET"), TestService::liveMeetingPath(meetingID), std::move(answers));
  }
};

}  // namespace

TEST_F(MeetLiveCollectingTest, ClosingReadsGrowTheSummaryAndTakeTheTranscriptOncePerTry) {
  // The first answer says a transcript is ready, so the second read asks for it and the third,
  // which holds it for try 1, does not. The fourth answer starts try 2 and brings its transcript
  // unasked, so the fifth read has no need to ask either.
  scriptReads("m-grow",
              {collectingRead(R"({"state":"CLOSING","summary_so_far":"First","summary_try":1,"poll_ms":50,)"
                              R"("transcript_ready":true})"),
               collectingRead(R"({"state":"CLOSING","summary_so_far":"First words","summary_try":1,)"
                              R"("transcript_ready":true,"transcript":[{"speaker":"A","text":"Hi","start":0,"end":1},)"
                              R"({"speaker":"B","text":"Hello","start":1,"end":2}]})"),
               collectingRead(R"({"state":"CLOSING","summary_so_far":"First words","summary_try":1,)"
                              R"("transcript_ready":true})"),
               collectingRead(R"({"state":"CLOSING","summary_so_far":"Again","summary_try":2,)"
                              R"("transcript":[{"speaker":"A","text":"Hi","start":0,"end":1}]})"),
               collectingRead(TestService::liveDoneJson())});
  followSummaries();
  auto session = stoppedSession(collectingRecord("m-grow", stopAt));
  // Started without waiting for the end, so that the pace can be checked between the first read
  // and the second.
  const auto done = launch(session->collect());

  // A pace below 100 ms is raised to 100 ms.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return clock.activeTimerCount(100ms, false) == 1; }));
  ASSERT_TRUE(driveUntil([&] { return *done; }));

  const auto reads = readRequests("m-grow");
  ASSERT_EQ(reads.size(), 5u);
  QList<bool> askedForTranscript;
  for (const RecordedRequest& read : reads) askedForTranscript << read.target.contains("transcript=1");
  EXPECT_EQ(askedForTranscript, (QList<bool>{false, true, false, false, false}))
      << "asked while ready and not yet held for the try";

  // The third answer repeats "First words" and adds no entry. With try 2 the text starts over as
  // "Again" instead of growing from the old one.
  EXPECT_EQ(*seenSummaries, (QStringList{"First", "First words", "Again"}));
  const QStringList early = linesOf("MEET_V2_TRANSCRIPT_EARLY ");
  ASSERT_EQ(early.size(), 2) << "a new try needs its transcript again";
  EXPECT_TRUE(early[0].startsWith(QStringLiteral("MEET_V2_TRANSCRIPT_EARLY id=") + idText() + " ms_from_stop="));
  // Here polls counts the reads made so far: the transcript of try 1 came with the second read,
  // and that of try 2 with the fourth.
  EXPECT_TRUE(early[0].endsWith(" polls=2 lines=2 try=1")) << early[0].toStdString();
  EXPECT_TRUE(early[1].endsWith(" polls=4 lines=1 try=2")) << early[1].toStdString();
  ASSERT_TRUE(session->transcriptMsFromStop);
  EXPECT_TRUE(early[0].contains(QStringLiteral(" ms_from_stop=%1 ").arg(*session->transcriptMsFromStop)))
      << "the first transcript's age is kept";
  EXPECT_GE(*session->transcriptMsFromStop, 60000) << "counted from the stop a minute before";

  const QStringList firstWords = linesOf("MEET_V2_FIRST_WORDS ");
  // Logged and reported once for the meeting, on the first read that carried summary text; the new
  // text of try 2 does not repeat it.
  ASSERT_EQ(firstWords.size(), 1);
  EXPECT_TRUE(firstWords[0].endsWith(" polls=1 try=1")) << firstWords[0].toStdString();
  const auto firstEvents = account.eventsOf(EventType::meetingLiveFirstWords);
  ASSERT_EQ(firstEvents.size(), 1u);
  EXPECT_EQ(firstEvents[0].value("chunks").toInt(), 2);
  // The 7.6 s of the last piece lose their fraction; rounding would give 8.
  EXPECT_EQ(firstEvents[0].value("leftover_s").toInt(), 7);
  const auto doneEvents = account.eventsOf(EventType::meetingLiveDone);
  ASSERT_EQ(doneEvents.size(), 1u);
  // The final event repeats the age of the first transcript, not that of the second try's.
  EXPECT_EQ(doneEvents[0].value("transcript_ms_from_stop").toLongLong(), *session->transcriptMsFromStop);
  EXPECT_EQ(storedItem()->status, MeetItemStatus::ready);
}

TEST_F(MeetLiveCollectingTest, DoneAnswersAreWrittenIntoTheItemAndTheRecord) {
  struct Case {
    const char* name;
    QByteArray done;
    MeetItemStatus status;
    std::optional<QString> summary;
    std::optional<QString> failure;
    bool empty;
    QString doneFields;  // of the "MEET_V2_DONE" line
  };
  // A DONE answer does not have to mean a ready item with a summary. Half-written text is dropped
  // when the service marks the summary as missing, an empty summary is stored as none, and expired
  // content fails the item although the record still reaches done.
  const Case cases[] = {
      {"complete", TestService::liveDoneJson(), MeetItemStatus::ready, QStringLiteral("Decisions were made."),
       std::nullopt, false, "complete=1 missing=0 summary_missing=0"},
      {"summary missing", R"({"state":"DONE","transcript_text":"A: hi","summary":"Half written","summary_missing":true})",
       MeetItemStatus::ready, std::nullopt, std::nullopt, false, "complete=1 missing=0 summary_missing=1"},
      {"with gaps", R"({"state":"DONE","transcript_text":"A: hi","summary":"S","complete":false,)"
                    R"("missing":[{"from_s":28,"to_s":60,"reason":"lost"}]})",
       MeetItemStatus::ready, QStringLiteral("S"), std::nullopt, false, "complete=0 missing=1 summary_missing=0"},
      {"nothing said", R"({"state":"DONE","transcript":[],"transcript_text":"","summary":""})", MeetItemStatus::ready,
       std::nullopt, std::nullopt, true, "complete=1 missing=0 summary_missing=0"},
      {"content expired", R"({"state":"DONE","content_expired":true})", MeetItemStatus::failed, std::nullopt,
       QStringLiteral("meet_result_expired"), false, "complete=1 missing=0 summary_missing=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshItem(MeetItemStatus::processing);
    // The owner and the account belong to the fixture and outlive a case, so what the previous
    // case left there is cleared before the exact comparisons below.
    owner->calls.clear();
    owner->finished.clear();
    account.events.clear();
    LogCapture caseLog;
    PostCounter historyPosts(NotificationName::meetingHistoryDidChange);
    // The index of the case makes the meeting ID unique, so no case is served answers scripted for
    // another.
    const QString meetingID = QStringLiteral("m-done-") + QString::number(&c - cases);
    scriptReads(meetingID, {collectingRead(c.done)});

    auto session = stoppedSession(collectingRecord(meetingID, stopAt));
    ASSERT_TRUE(drive(session->collect()));

    const auto item = storedItem();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->status, c.status);
    EXPECT_EQ(item->summary, c.summary);
    EXPECT_EQ(item->failureReason, c.failure);
    const auto record = storedRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->phase, MeetLiveRecord::Phase::done);
    // The expected log fields also give the expected record, so the two cannot drift apart. For
    // "complete=0 missing=1 summary_missing=0" the record must be incomplete, have one gap and
    // lack no summary.
    EXPECT_EQ(record->summaryMissing, c.doneFields.endsWith("summary_missing=1"));
    EXPECT_EQ(record->complete, !c.doneFields.startsWith("complete=0"));
    // The space after "missing=1" matters: without it the text would also match
    // "summary_missing=1" at the end of the fields and expect a gap where there is none.
    EXPECT_EQ(record->missing.size(), c.doneFields.contains("missing=1 ") ? 1 : 0);

    EXPECT_EQ(caseLog.contains(QStringLiteral("MEET_RESULT_EMPTY id=") + idText()), c.empty);
    const QStringList dones = linesOf("MEET_V2_DONE ");
    ASSERT_FALSE(dones.isEmpty());
    // The last line is taken because earlier cases have written theirs as well.
    EXPECT_TRUE(dones.last().startsWith(QStringLiteral("MEET_V2_DONE id=") + idText() + " " + c.doneFields +
                                        " ms_from_stop="))
        << dones.last().toStdString();
    EXPECT_TRUE(dones.last().endsWith(" saved=1")) << dones.last().toStdString();
    const auto events = account.eventsOf(EventType::meetingLiveDone);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].value("summary_missing").toBool(), c.doneFields.endsWith("summary_missing=1"));
    EXPECT_EQ(events[0].value("transcript_ms_from_stop").toLongLong(), -1) << "no transcript came early";
    EXPECT_GE(events[0].value("ms_from_stop").toLongLong(), 60000);

    // The order is part of the check: the owner hears of the finished item before it hears that
    // the session is over.
    EXPECT_EQ(owner->calls, (QStringList{"itemFinished", "sessionEnded"}));
    ASSERT_EQ(owner->finished.size(), 1u);
    EXPECT_EQ(owner->finished[0].status, item->status) << "the owner gets the item as written";
    EXPECT_EQ(owner->finished[0].summary, item->summary);
    EXPECT_GE(historyPosts.count, 1);
    EXPECT_FALSE(MeetLiveSummaryStore::shared().entry(itemID));
  }
}

// SQLite fires an UPDATE OF trigger when a statement sets the named column, and RAISE(ABORT)
// undoes that statement. Writes of the record that leave the status alone therefore still pass.
TEST_F(MeetLiveCollectingTest, AResultTheRowRefusesLeavesTheRecordClosingForTheNextLaunch) {
  // The row takes the live record but not the result.
  execOnMeetingsFile(QStringLiteral("CREATE TRIGGER refuse_live_result BEFORE UPDATE OF status ON meet_items "
                                    "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  scriptReads("m-refused", {collectingRead(TestService::liveDoneJson())});
  const MeetLiveRecord closing = collectingRecord("m-refused", stopAt);
  auto session = stoppedSession(closing);
  // The outcome is kept in a variable so that the trigger is dropped before the ASSERT, which
  // would leave the test at once on failure.
  const bool finished = drive(session->collect());
  execOnMeetingsFile(QStringLiteral("DROP TRIGGER refuse_live_result;"));
  ASSERT_TRUE(finished);

  const QStringList dones = linesOf("MEET_V2_DONE ");
  ASSERT_EQ(dones.size(), 1);
  EXPECT_TRUE(dones[0].endsWith(" saved=0")) << dones[0].toStdString();
  // The whole record is compared, so a partly applied result, such as changed gaps or a summary
  // mark, would fail here too.
  EXPECT_EQ(storedRecord(), closing) << "stored as closing, so it is collected again";
  EXPECT_EQ(session->record.phase, MeetLiveRecord::Phase::closing);
  EXPECT_EQ(storedItem()->status, MeetItemStatus::recording);
  EXPECT_EQ(owner->calls, QStringList{"sessionEnded"}) << "not finished, but the session is over";
}

TEST_F(MeetLiveCollectingTest, WithoutAnOwnerTheResultIsStillWritten) {
  // No answer is scripted, so the read gets the test service's own, which is that of a finished
  // meeting.
  auto session = makeSession(collectingRecord("m-alone", stopAt), false);
  ASSERT_TRUE(drive(session->collect()));
  EXPECT_EQ(storedItem()->status, MeetItemStatus::ready);
  EXPECT_EQ(storedRecord()->phase, MeetLiveRecord::Phase::done);
}

TEST_F(MeetLiveCollectingTest, ReadFailuresEndCollectingTheWayTheServiceSays) {
  struct Case {
    const char* name;
    std::vector<ScriptedAnswer> reads;
    QStringList calls;
    std::size_t readCount;
  };
  // A failed meeting goes back to the classic way with the service's reason, and an unknown or
  // closed one fails the item as expired. A 503, a 400 with an unfamiliar code and a meeting still
  // OPEN are passed over, so the last case takes four reads to finish.
  const Case cases[] = {
      {"meeting failed", {collectingRead(R"({"state":"FAILED","end_reason":"no_audio"})")},
       {"fallBackToClassic read_no_audio read"}, 1},
      {"meeting unknown", {collectingRead("{}", 404)}, {"failItem meet_result_expired"}, 1},
      {"meeting closed", {collectingRead(R"({"code":"meeting_closed"})", 409)}, {"failItem meet_result_expired"}, 1},
      {"brief failures, then done",
       {collectingRead("{}", 503), collectingRead(R"({"code":"odd"})", 400), collectingRead(R"({"state":"OPEN"})"),
        collectingRead(TestService::liveDoneJson())},
       {"itemFinished", "sessionEnded"},
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshItem(MeetItemStatus::processing);
    owner->calls.clear();
    const QString meetingID = QStringLiteral("m-fail-") + QString::number(&c - cases);
    scriptReads(meetingID, c.reads);

    auto session = stoppedSession(collectingRecord(meetingID, stopAt));
    ASSERT_TRUE(drive(session->collect()));
    // Gives a stray wait time to run out: if an ended collect still had a read planned, the exact
    // counts below would be too high.
    clock.advance(10s);
    TestEnvironment::processEvents();

    EXPECT_EQ(owner->calls, c.calls);
    EXPECT_EQ(readRequests(meetingID).size(), c.readCount);
    EXPECT_FALSE(MeetLiveSummaryStore::shared().entry(itemID)) << "the card ends";
  }
}

TEST_F(MeetLiveCollectingTest, AMeetingThatNeverClosesRunsIntoThePollDeadline) {
  configureEnding(1, 1);
  // The single OPEN answer is repeated for every read, so nothing but the deadline can end the
  // collecting.
  scriptReads("m-open", {collectingRead(R"({"state":"OPEN"})")});
  auto session = stoppedSession(collectingRecord("m-open", stopAt));
  ASSERT_TRUE(drive(session->collect()));

  EXPECT_EQ(owner->calls, QStringList{"failItem meet_poll_timeout"});
  // A minute at the meeting's 1 s pace: never faster, and on to the end (a
  // loaded machine lets the store's answers take some clock time).
  EXPECT_GE(readRequests("m-open").size(), 30u);
  // Reads at 0, 1, 2 and so on up to 60 s make 61, the most that a pace of one second allows in a
  // minute.
  EXPECT_LE(readRequests("m-open").size(), 61u);
  EXPECT_FALSE(MeetLiveSummaryStore::shared().entry(itemID));
  EXPECT_FALSE(session->isAbandoned) << "failing the item is the owner's";
}

TEST_F(MeetLiveCollectingTest, ARowDeletedWhileCollectingAbandonsWithoutAWord) {
  scriptReads("m-del", {collectingRead(R"({"state":"CLOSING","summary_so_far":"So far","summary_try":1})")});
  auto session = stoppedSession(collectingRecord("m-del", stopAt));
  const auto done = launch(session->collect());
  // Waits for the first read so that the row disappears in the middle of collecting. The missing
  // row is then noticed before a second read goes out.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return readRequests("m-del").size() == 1; }));
  ASSERT_TRUE(awaitFuture(MeetingDatabase::shared().deleteItem(itemID)).has_value());
  ASSERT_TRUE(driveUntil([&] { return *done; }));

  EXPECT_TRUE(session->isAbandoned);
  EXPECT_EQ(linesOf("MEET_V2_ABANDON "), QStringList{QStringLiteral("MEET_V2_ABANDON id=") + idText() + " reason=row_gone"});
  EXPECT_EQ(readRequests("m-del").size(), 1u);
  EXPECT_TRUE(owner->calls.isEmpty());
  EXPECT_TRUE(MeetLiveSummaryStore::shared().entry(itemID)) << "the card is left to whoever deleted the item";
}

TEST_F(MeetLiveCollectingTest, WithoutAMeetingThereIsNothingToCollect) {
  MeetLiveRecord record = collectingRecord("m-none", stopAt);
  // Without the ID there is no address to read, so collect must end at once, with no request and
  // no entry left in the summary store.
  record.meetingID.reset();
  auto session = stoppedSession(record);
  ASSERT_TRUE(runTask(session->collect()));
  EXPECT_EQ(liveRequestCount(), 0u);
  EXPECT_FALSE(MeetLiveSummaryStore::shared().entry(itemID));
}

TEST_F(MeetLiveCollectingTest, TheResultWaitsForTheKeptAudio) {
  auto session = stoppedSession(collectingRecord("m-mix", stopAt));
  // Stands in for mixing the audio: a task that ends once the clock has moved by 5 s. The session
  // must hold back the result it has already read until then.
  session->keepAudio = MeetLiveTask::start([](std::shared_ptr<MeetWorkCancellation>) {
    return MeetWorkWait::sleep(5s);
  });
  const auto done = launch(session->collect());
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return readRequests("m-mix").size() == 1; }));
  // The condition never holds, so this just runs the event loop for 50 ms and ignores the outcome.
  // It gives a result written too early the time to show up.
  TestEnvironment::waitUntil([] { return false; }, 50ms);
  EXPECT_EQ(storedItem()->status, MeetItemStatus::recording) << "nothing written while the audio is mixed";
  EXPECT_FALSE(*done);

  clock.advance(5s);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return *done; }));
  EXPECT_EQ(storedItem()->status, MeetItemStatus::ready);
}

TEST_F(MeetLiveCollectingTest, SummaryRetryFollowsTheNewSummaryUntilItArrives) {
  MeetLiveRecord record = collectingRecord("m-again", stopAt);
  record.phase = MeetLiveRecord::Phase::done;
  record.summaryMissing = true;
  // A DONE answer with "summary_retry":"running" does not end the retry, even though the summary
  // is still marked as missing. The 503 between the partial texts is passed over, and the answer
  // that carries the new summary ends it.
  scriptReads("m-again",
              {collectingRead(R"({"state":"DONE","transcript_text":"A: hi","summary_missing":true,)"
                              R"("summary_retry":"running","summary_so_far":"Part","summary_try":2})"),
               collectingRead("{}", 503),
               collectingRead(R"({"state":"DONE","transcript_text":"A: hi","summary_missing":true,)"
                              R"("summary_retry":"running","summary_so_far":"Partial summary","summary_try":2})"),
               collectingRead(R"({"state":"DONE","transcript_text":"A: hi","summary":"New summary",)"
                              R"("title":"Better title"})")});
  followSummaries();
  // Holds the first entry seen, because the store has dropped it again by the time retrySummary
  // returns.
  std::optional<MeetLiveSummaryStore::Entry> begun;
  // Context object of the connection: Qt disconnects the lambda when it is destroyed. It is
  // declared after begun and so goes first, which keeps the lambda from writing to a variable that
  // no longer exists.
  QObject watcher;
  QObject::connect(&MeetLiveSummaryStore::shared(), &MeetLiveSummaryStore::entriesChanged, &watcher, [&] {
    if (!begun) begun = MeetLiveSummaryStore::shared().entry(itemID);
  });
  PostCounter historyPosts(NotificationName::meetingHistoryDidChange);

  auto session = stoppedSession(record);
  ASSERT_TRUE(drive(session->retrySummary()));

  EXPECT_EQ(service.requestCount(TestService::liveMeetingPath("m-again") + "/summary"), 1u);
  ASSERT_TRUE(begun);
  EXPECT_TRUE(begun->isRetry);
  EXPECT_EQ(*seenSummaries, (QStringList{"Part", "Partial summary"}));
  // The transcript was collected with the first result, so a retry never asks for it again.
  for (const RecordedRequest& read : readRequests("m-again")) EXPECT_FALSE(read.target.contains("transcript"));
  const auto item = storedItem();
  EXPECT_EQ(item->summary, QStringLiteral("New summary"));
  // The answer may bring a title along with the summary, and both are written into the item.
  EXPECT_EQ(item->title, QStringLiteral("Better title"));
  EXPECT_FALSE(storedRecord()->summaryMissing);
  EXPECT_EQ(linesOf("MEET_V2_SUMMARY_RETRY "), QStringList{QStringLiteral("MEET_V2_SUMMARY_RETRY id=") + idText() + " ok=1"});
  const auto events = account.eventsOf(EventType::meetingSummaryRetry);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].value("result").toString(), QStringLiteral("ok"));
  EXPECT_GE(historyPosts.count, 1);
  EXPECT_FALSE(MeetLiveSummaryStore::shared().entry(itemID));
}

TEST_F(MeetLiveCollectingTest, SummaryRetryReportsWhatStoppedIt) {
  struct Case {
    const char* name;
    ScriptedAnswer started;
    std::vector<ScriptedAnswer> reads;
    QString reason;
    bool blocked;
  };
  const ScriptedAnswer startedOK = collectingRead(R"({"status":"started","summary_try":2})");
  // The first three rows fail at the POST and make no read. A refusal with a code gives that code
  // as the reason and blocks later retries, and a 404 blocks them as meeting_closed; a 503 leaves
  // them open. In the last two rows the retry starts but ends without a summary, which is reported
  // as still_missing and does not block.
  const Case cases[] = {
      {"refused", collectingRead(R"({"code":"summary_limit"})", 400), {}, "summary_limit", true},
      {"meeting gone", collectingRead("{}", 404), {}, "meeting_closed", true},
      {"brief failure", collectingRead("{}", 503), {}, "transient", false},
      {"service stopped without a summary", startedOK,
       {collectingRead(R"({"state":"DONE","transcript_text":"A: hi","summary_missing":true})")}, "still_missing",
       false},
      {"result failed", startedOK, {collectingRead(R"({"state":"DONE","content_expired":true})")}, "still_missing",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshItem(MeetItemStatus::ready);
    account.events.clear();
    LogCapture caseLog;
    PostCounter historyPosts(NotificationName::meetingHistoryDidChange);
    const QString meetingID = QStringLiteral("m-again-") + QString::number(&c - cases);
    service.script(QStringLiteral("POST"), TestService::liveMeetingPath(meetingID) + "/summary", c.started);
    if (!c.reads.empty()) scriptReads(meetingID, c.reads);
    MeetLiveRecord record = collectingRecord(meetingID, stopAt);
    record.phase = MeetLiveRecord::Phase::done;
    record.summaryMissing = true;

    auto session = stoppedSession(record);
    ASSERT_TRUE(drive(session->retrySummary()));

    QStringList retryLines;
    // Read from this case's own capture, so the exact comparison below does not meet lines of
    // earlier cases.
    for (const Log::Record& line : caseLog.records()) {
      if (line.message.startsWith("MEET_V2_SUMMARY_RETRY ")) retryLines << line.message;
    }
    EXPECT_EQ(retryLines, QStringList{QStringLiteral("MEET_V2_SUMMARY_RETRY id=") + idText() + " ok=0 reason=" + c.reason});
    const auto events = account.eventsOf(EventType::meetingSummaryRetry);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].value("result").toString(), c.reason);
    // The mark is optional, and one that was never set counts as not blocked.
    EXPECT_EQ(session->record.summaryRetryBlocked.value_or(false), c.blocked);
    const auto stored = storedRecord();
    // The fresh item may have no stored record if the retry wrote none, and that too counts as not
    // blocked. Where a retry is blocked, the record must have been stored, or the mark would be
    // lost with the session.
    EXPECT_EQ(stored && stored->summaryRetryBlocked.value_or(false), c.blocked);
    EXPECT_TRUE(session->record.summaryMissing);
    EXPECT_EQ(readRequests(meetingID).size(), c.reads.size());
    if (c.reads.empty()) {
      EXPECT_GE(historyPosts.count, 1);
    }
    EXPECT_FALSE(MeetLiveSummaryStore::shared().entry(itemID));
  }
}

TEST_F(MeetLiveCollectingTest, SummaryRetryAsksNothingUnlessASummaryIsMissing) {
  // Each record lacks one of the two conditions: the first has a meeting but no missing summary,
  // the second a missing summary but no meeting.
  MeetLiveRecord present = collectingRecord("m-has", stopAt);
  present.phase = MeetLiveRecord::Phase::done;
  MeetLiveRecord unopened;
  unopened.summaryMissing = true;
  for (const MeetLiveRecord& record : {present, unopened}) {
    auto session = stoppedSession(record);
    ASSERT_TRUE(runTask(session->retrySummary()));
  }
  EXPECT_EQ(liveRequestCount(), 0u);
  EXPECT_FALSE(MeetLiveSummaryStore::shared().entry(itemID));
}

TEST_F(MeetLiveCollectingTest, SummaryRetryGivesUpQuietlyAtItsDeadline) {
  MeetLiveRecord record = collectingRecord("m-long", stopAt);
  record.phase = MeetLiveRecord::Phase::done;
  record.summaryMissing = true;
  // Repeated for every read: the meeting neither finishes nor fails, so the retry runs until its
  // time is up.
  scriptReads("m-long", {collectingRead(R"({"state":"CLOSING","summary_try":2})")});
  auto session = stoppedSession(record);
  ASSERT_TRUE(drive(session->retrySummary()));

  // One minute at the meeting's 1 s pace, never faster.
  EXPECT_GE(readRequests("m-long").size(), 30u);
  EXPECT_LE(readRequests("m-long").size(), 61u);
  // Running out of time is not reported as a failure, unlike the reasons above: there is no log
  // line and no event, and the summary stays marked as missing.
  EXPECT_TRUE(linesOf("MEET_V2_SUMMARY_RETRY ").isEmpty());
  EXPECT_TRUE(account.eventsOf(EventType::meetingSummaryRetry).empty());
  EXPECT_FALSE(MeetLiveSummaryStore::shared().entry(itemID));
  EXPECT_TRUE(storedRecord() == std::nullopt || storedRecord()->summaryMissing);
}

TEST_F(MeetLiveCollectingTest, AbandoningEndsACollectWaitingForItsNextReadWithoutTheClockMoving) {
  scriptReads("m-wait", {collectingRead(R"({"state":"OPEN"})")});
  auto session = stoppedSession(collectingRecord("m-wait", stopAt));
  const auto done = launch(session->collect());
  // One read made, the pace's wait armed.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] {
    // Both conditions are needed: the read has been made and the 1 s timer is running, so abandon
    // meets the session in its wait and not in a request.
    return readRequests("m-wait").size() == 1 && clock.activeTimerCount(1000ms, false) == 1;
  }));

  session->abandon(QStringLiteral("deleted"));
  // The clock is not advanced here, so the timer cannot fire and the abandon alone must end the
  // wait. No second read follows, and the owner is not called.
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return *done; }));
  EXPECT_EQ(readRequests("m-wait").size(), 1u);
  EXPECT_TRUE(owner->calls.isEmpty());
}
