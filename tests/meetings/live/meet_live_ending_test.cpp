/*
 * Checks what a live session does once its recording has stopped: it cuts what is left, asks the
 * service to finish, deals with missing pieces, then collects the result into the item or hands
 * the item to its owner for the classic route. A typical test builds a record of pieces already
 * sent, scripts the service's answers, runs end() on the manual clock and reads the outcome from
 * the owner's calls, the requests, the log lines and the stored record. Clock time moves only when
 * a test advances it, so pacing is checked through armed timers. The last tests cover cancelling
 * and waiting for the kept audio.
 */
#include "tests/meetings/live/meet_live_ending_fixture.h"

using namespace std::chrono_literals;
using namespace live_session_test;

namespace {

class MeetLiveEndingTest : public MeetLiveEndingFixture {};

const QString endingPost = QStringLiteral("POST");

// The status defaults to 200 because outcomes such as missing, processing and closing travel in
// the body; refusals pass their own HTTP code.
ScriptedAnswer endingFinish(const QByteArray& body, int status = 200) { return ScriptedAnswer::json(status, body); }

}  // namespace

TEST_F(MeetLiveEndingTest, FinishResendsWaitsAtLeast100msThenClosesAndCollectsIntoTheItem) {
  // Pieces 0 to 2 were sent, piece 2 as the last; piece 1's file is gone.
  MeetLiveRecord record = openedRecord(QStringLiteral("m-end"), 3);
  // Piece 2 starts at 58 s, so a length of 7 s ends it at 65 s, exactly the length given to end().
  // Nothing is left to cut, hence leftover_s=0.0 in the log.
  record.chunks[2].isLast = true;
  record.chunks[2].durationSeconds = 7;
  writePieceFile(0);
  writePieceFile(2);
  const QString finishPath = TestService::liveMeetingPath("m-end") + "/finish";
  // The answers are used in order, one per request: missing brings a second finish without any
  // clock time, processing brings a paced wait, and closing leads on to the reads scripted below.
  service.script(endingPost, finishPath,
                 {endingFinish(R"({"status":"missing","missing_chunks":[1]})"),
                  endingFinish(R"({"status":"processing","poll_ms":20})"), endingFinish(R"({"status":"closing"})")});
  service.script(QStringLiteral("GET"), TestService::liveMeetingPath("m-end"),
                 {ScriptedAnswer::json(200, R"({"state":"CLOSING","summary_so_far":"Deci","summary_try":1})"),
                  ScriptedAnswer::json(200, R"({"state":"CLOSING","summary_so_far":"Decisions so far","summary_try":1})"),
                  ScriptedAnswer::json(200, TestService::liveDoneJson())});
  // Has to be connected before end() runs: it notes the texts as the store changes, and the entry
  // is gone once the result is in.
  followSummaries();

  auto session = stoppedSession(record);
  const auto done = launch(session->end(65, stopAt, finisher));

  // The missing piece cannot be sent again: the next finish gives it up.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return finishRequests("m-end").size() == 2; }));
  // The timer must be seen armed before the clock moves. Otherwise the wait would start after the
  // advance, and the 99 ms and 1 ms steps would no longer meet its end.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return clock.activeTimerCount(100ms, false) == 1; }))
      << "a 20 ms pace is raised to 100 ms";
  clock.advance(99ms);
  TestEnvironment::processEvents();
  EXPECT_EQ(finishRequests("m-end").size(), 2u);
  clock.advance(1ms);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return finishRequests("m-end").size() == 3; }));
  ASSERT_TRUE(driveUntil([&] { return *done; }));

  const auto finishes = finishRequests("m-end");
  EXPECT_FALSE(jsonBody(finishes[0]).contains("give_up_missing"));
  EXPECT_EQ(jsonBody(finishes[1]).value("give_up_missing"), QJsonValue(true));
  EXPECT_EQ(jsonBody(finishes[2]).value("give_up_missing"), QJsonValue(true)) << "once given up, always";
  EXPECT_EQ(jsonBody(finishes[0]).value("chunks").toInt(), 3);
  EXPECT_EQ(jsonBody(finishes[0]).value("recording_seconds").toDouble(), 65.0);
  EXPECT_EQ(jsonBody(finishes[0]).value("call_ended_at"), QJsonValue("2026-01-05T09:59:00Z"));

  // There is one line because only the first answer said missing, and it has give_up=0 because the
  // finish it answered had not given anything up yet.
  EXPECT_EQ(linesOf("MEET_V2_MISSING "),
            QStringList{QStringLiteral("MEET_V2_MISSING id=") + idText() + " chunks=1 notices=0 give_up=0"});
  const QStringList ends = linesOf("MEET_V2_END ");
  ASSERT_EQ(ends.size(), 1);
  // Start and end are matched separately because the measured times between them vary.
  EXPECT_TRUE(ends[0].startsWith(QStringLiteral("MEET_V2_END id=") + idText() + " leftover_s=0.0 cut_ms="))
      << ends[0].toStdString();
  EXPECT_TRUE(ends[0].endsWith(" chunks=3 status=closing")) << ends[0].toStdString();
  const QStringList dones = linesOf("MEET_V2_DONE ");
  ASSERT_EQ(dones.size(), 1);
  EXPECT_TRUE(dones[0].startsWith(QStringLiteral("MEET_V2_DONE id=") + idText() +
                                  " complete=1 missing=0 summary_missing=0 ms_from_stop="))
      << dones[0].toStdString();
  EXPECT_TRUE(dones[0].endsWith(" saved=1")) << dones[0].toStdString();
  EXPECT_EQ(account.eventsOf(EventType::meetingLiveDone).size(), 1u);

  EXPECT_EQ(*seenSummaries, (QStringList{"Deci", "Decisions so far"}));
  EXPECT_FALSE(MeetLiveSummaryStore::shared().entry(itemID)) << "the card ends with the result";
  const auto item = storedItem();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->status, MeetItemStatus::ready);
  EXPECT_EQ(item->title, QStringLiteral("Weekly sync"));
  EXPECT_EQ(item->summary, QStringLiteral("Decisions were made."));
  // The stop time and length given to end() must reach the stored record, since an ending resumed
  // later takes them from there and not from its arguments.
  const auto stored = storedRecord();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->phase, MeetLiveRecord::Phase::done);
  EXPECT_EQ(stored->callEndedAt, stopAt);
  EXPECT_EQ(stored->recordingSeconds, 65.0);
  EXPECT_EQ(stored->complete, true);
  EXPECT_EQ(owner->calls, (QStringList{"markProcessing", "itemFinished", "sessionEnded"}));
  // The kept-audio mix ran alongside (no tracks here, so it only logs).
  ASSERT_TRUE(session->keepAudio);
  EXPECT_TRUE(session->keepAudio->isFinished());
}

// end() hands the item over without asking the service when the record is not open, has no
// settings or its session was abandoned. The reason is the record's own fallbackReason if it has
// fallen back, and never_opened otherwise, even for an abandoned meeting that had been opened.
TEST_F(MeetLiveEndingTest, StopWithoutAUsableLiveMeetingHandsTheItemOverAtStop) {
  struct Case {
    const char* name;
    MeetLiveRecord record;
    bool abandoned;
    QString reason;
  };
  MeetLiveRecord opening;
  MeetLiveRecord fellBack = openedRecord("m-fb", 1);
  fellBack.phase = MeetLiveRecord::Phase::fellBack;
  fellBack.fallbackReason = QStringLiteral("open_transcription_no_minutes");
  MeetLiveRecord noSettings = openedRecord("m-ns", 1);
  noSettings.settings.reset();
  const Case cases[] = {
      {"never opened", opening, false, "never_opened"},
      {"fallen back while recording", fellBack, false, "open_transcription_no_minutes"},
      {"no settings", noSettings, false, "never_opened"},
      {"abandoned", openedRecord("m-ab", 1), true, "never_opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    owner->calls.clear();
    auto session = stoppedSession(c.record);
    // Puts the session back into the state of a running recording, so the checks below can show
    // that after the stop the flag is cleared and both the cut timer and the renewer are
    // cancelled.
    session->isRecording = true;
    session->cutTimer = std::make_shared<MeetWorkCancellation>();
    session->renewer = std::make_shared<MeetWorkCancellation>();
    if (c.abandoned) session->abandon(QStringLiteral("test"));
    ASSERT_TRUE(drive(session->end(40, stopAt, finisher)));

    EXPECT_EQ(owner->calls, QStringList{QStringLiteral("fallBackToClassic ") + c.reason + " stop"});
    EXPECT_FALSE(session->isRecording);
    EXPECT_TRUE(session->cutTimer->isCancelled());
    EXPECT_TRUE(session->renewer->isCancelled());
    // RecordingLiveOwner does not write to the record, so a changed phase could only come from the
    // session itself.
    EXPECT_EQ(session->record.phase, c.record.phase) << "the record is the owner's to change";
  }
  // The count spans the live routes of every meeting, so one check after the loop covers all the
  // cases.
  EXPECT_EQ(liveRequestCount(), 0u) << "nothing is asked of the service";
  EXPECT_TRUE(linesOf("MEET_V2_END ").isEmpty());
}

TEST_F(MeetLiveEndingTest, StopWaitsForTheCutUnderWayAndStopsTheSender) {
  auto session = stoppedSession(openedRecord("m-cut", 2));
  // This sleep is given no cancellation, so it ends only after 2 s of clock time and end() has to
  // wait it out.
  session->cutting = MeetLiveTask::start([](std::shared_ptr<MeetWorkCancellation>) {
    return MeetWorkWait::sleep(2s);
  });
  // Sleeps for an hour unless its token is cancelled. The final drive allows 180 s, so an ending
  // that waited for the sender without cancelling it would fail there.
  session->sender = MeetLiveTask::start([](std::shared_ptr<MeetWorkCancellation> task) {
    return MeetWorkWait::sleep(1h, task);
  });
  // end() clears session->sender, so the test keeps its own handle to see whether the task was
  // cancelled.
  const auto sending = session->sender;
  const auto done = launch(session->end(60, stopAt, finisher));
  TestEnvironment::processEvents();
  EXPECT_TRUE(owner->calls.isEmpty()) << "ending goes on only after the cut";
  EXPECT_FALSE(sending->isCancelled());

  clock.advance(2s);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !owner->calls.isEmpty(); }));
  EXPECT_TRUE(sending->isCancelled());
  EXPECT_FALSE(session->sender);
  ASSERT_TRUE(driveUntil([&] { return *done; }));
}

TEST_F(MeetLiveEndingTest, StopOnAPieceBoundaryLeavesNoLeftover) {
  // Two pieces cover exactly the 60 s recorded: nothing is left to cut.
  auto session = stoppedSession(openedRecord("m-edge", 2));
  ASSERT_TRUE(drive(session->end(60, stopAt, finisher)));

  EXPECT_EQ(session->record.chunks.size(), 2);
  // Piece 1 was cut as an ordinary piece and nothing follows it, so no piece has the last flag.
  // The service still learns the total from `chunks` in the finish body.
  EXPECT_FALSE(session->record.chunks.last().isLast);
  const QStringList ends = linesOf("MEET_V2_END ");
  ASSERT_EQ(ends.size(), 1);
  EXPECT_TRUE(ends[0].contains(" leftover_s=0.0 ")) << ends[0].toStdString();
  EXPECT_TRUE(ends[0].endsWith(" chunks=2 status=closing")) << ends[0].toStdString();
  ASSERT_EQ(finishRequests("m-edge").size(), 1u);
  EXPECT_EQ(jsonBody(finishRequests("m-edge")[0]).value("chunks").toInt(), 2);
}

TEST_F(MeetLiveEndingTest, TheEndCutsNoPiecePastTheMeetingsLimitWhateverLengthItIsGiven) {
  // 20 hours (a damaged track's claim) with a limit of four pieces: the two
  // that still fit go, and nothing after them.
  MeetLiveRecord record = openedRecord("m-limit", 2);
  record.settings->maxChunks = 4;
  auto session = stoppedSession(record);
  // 72,000 s in steps of 30 s would come to 2,400 pieces; the limit leaves room for numbers 2 and
  // 3 only. No tracks exist here, so those cuts fail, but a failed cut keeps its entry and counts.
  ASSERT_TRUE(drive(session->end(20 * 3600, stopAt, finisher)));

  EXPECT_EQ(session->record.chunks.size(), 4);
  // Piece 3 covers 88 to 120 s, far short of the claimed end, so it must not be flagged as the
  // last.
  EXPECT_FALSE(session->record.chunks.last().isLast);
  const QStringList limits = linesOf("MEET_V2_LIMIT ");
  ASSERT_EQ(limits.size(), 1);
  EXPECT_TRUE(limits[0].endsWith(" chunks=4")) << limits[0].toStdString();
  ASSERT_FALSE(finishRequests("m-limit").empty());
  EXPECT_EQ(jsonBody(finishRequests("m-limit")[0]).value("chunks").toInt(), 4);
}

TEST_F(MeetLiveEndingTest, AResumedEndingKeepsItsStoredStopAndCutsNothing) {
  const QDateTime storedStop = stopAt.addSecs(-3600);
  MeetLiveRecord record = openedRecord("m-resume", 3);
  // The ending phase with a stored stop and length makes this a resumed ending. end() then keeps
  // these values over the 999 s and stopAt it is given; going by 999 s, it would have to cut many
  // more pieces.
  record.phase = MeetLiveRecord::Phase::ending;
  record.callEndedAt = storedStop;
  record.recordingSeconds = 65;
  record.chunks[2].isLast = true;
  record.chunks[2].durationSeconds = 7;
  std::optional<MeetLiveSummaryStore::Entry> begun;
  QObject watcher;
  // The card's entry is dropped when the result arrives, so it is caught while the ending runs.
  // Assigning only while `begun` is empty keeps the first entry and ignores later changes.
  QObject::connect(&MeetLiveSummaryStore::shared(), &MeetLiveSummaryStore::entriesChanged, &watcher, [&] {
    if (!begun) begun = MeetLiveSummaryStore::shared().entry(itemID);
  });

  auto session = stoppedSession(record);
  ASSERT_TRUE(drive(session->end(999, stopAt, finisher)));

  ASSERT_EQ(finishRequests("m-resume").size(), 1u);
  const QJsonObject body = jsonBody(finishRequests("m-resume")[0]);
  EXPECT_EQ(body.value("recording_seconds").toDouble(), 65.0);
  EXPECT_EQ(body.value("call_ended_at"), QJsonValue("2026-01-05T08:59:00Z"));
  EXPECT_EQ(body.value("chunks").toInt(), 3);
  ASSERT_TRUE(begun);
  EXPECT_EQ(begun->startedAt, storedStop) << "the card counts from the real stop";
  EXPECT_EQ(session->record.recordingSeconds, 65.0);
  EXPECT_EQ(session->record.callEndedAt, storedStop);
  // 61 minutes are 3,660,000 ms. Matching only the leading digits 366 leaves the ending itself
  // just under 10 s of clock time.
  const QStringList ends = linesOf("MEET_V2_END ");
  ASSERT_EQ(ends.size(), 1);
  // The stop was an hour and a minute before now.
  EXPECT_TRUE(ends[0].contains(" since_stop_ms=366")) << ends[0].toStdString();
  EXPECT_EQ(storedRecord()->phase, MeetLiveRecord::Phase::done);
}

// A piece is given up when the session has no means to send it: its file is gone, it has no entry
// in the record, or it was refused earlier. The same goes for the notice of a piece that was
// refused or never cut. An answer that names nothing gives no ground for giving up, so the flag
// stays off.
TEST_F(MeetLiveEndingTest, MissingPiecesTheDeviceCannotSendAreGivenUpOnTheNextFinish) {
  struct Case {
    const char* name;
    QByteArray missing;
    bool givenUp;
  };
  const Case cases[] = {
      {"piece file gone", R"({"status":"missing","missing_chunks":[1]})", true},
      {"piece never cut", R"({"status":"missing","missing_chunks":[7]})", true},
      {"piece refused earlier", R"({"status":"missing","missing_chunks":[2]})", true},
      {"notice of a piece never cut", R"({"status":"missing","missing_notice":[9]})", true},
      {"notice of a refused piece", R"({"status":"missing","missing_notice":[2]})", true},
      {"nothing named", R"({"status":"missing"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before has ended its item, so each case gets a new row. The meeting ID changes as
    // well, which keeps scripts and requests apart.
    freshItem();
    owner->calls.clear();
    LogCapture caseLog;
    // The case number comes from the element's address, which works only while `c` is a reference
    // into `cases`.
    const QString meetingID = QStringLiteral("m-miss-") + QString::number(&c - cases);
    MeetLiveRecord record = openedRecord(meetingID, 3);
    record.chunks[2].refusedReason = QStringLiteral("cut_failed");
    record.chunks[2].uploaded = false;
    record.chunks[2].noticed = false;
    writePieceFile(0);
    // Three answers make three finishes: the first names what is missing, the second names nothing
    // and so shows whether the decision lasts, and the failed one ends the run through the
    // fallback.
    service.script(endingPost, TestService::liveMeetingPath(meetingID) + "/finish",
                   {endingFinish(c.missing), endingFinish(R"({"status":"missing"})"),
                    endingFinish(R"({"status":"failed","end_reason":"stop_here"})")});

    auto session = stoppedSession(record);
    ASSERT_TRUE(drive(session->end(90, stopAt, finisher)));

    const auto finishes = finishRequests(meetingID);
    ASSERT_EQ(finishes.size(), 3u);
    // toBool() reads an absent key as false, so a body that leaves the flag out passes where
    // nothing was given up.
    EXPECT_EQ(jsonBody(finishes[1]).value("give_up_missing").toBool(), c.givenUp);
    EXPECT_EQ(jsonBody(finishes[2]).value("give_up_missing").toBool(), c.givenUp);
    QStringList missingLines;
    for (const Log::Record& line : caseLog.records()) {
      if (line.message.startsWith("MEET_V2_MISSING ")) missingLines << line.message;
    }
    ASSERT_EQ(missingLines.size(), 2);
    // A line shows the flag of the finish that was answered, not the decision that follows from
    // the answer. The first therefore has 0 in every case, and the second has 1 only after a
    // give-up.
    EXPECT_TRUE(missingLines[0].endsWith(" give_up=0")) << missingLines[0].toStdString();
    EXPECT_TRUE(missingLines[1].endsWith(c.givenUp ? " give_up=1" : " give_up=0")) << missingLines[1].toStdString();
    EXPECT_EQ(session->record.chunk(1), record.chunk(1)) << "a piece that cannot be sent is left as it was";
    EXPECT_EQ(session->record.chunk(2), record.chunk(2));
    EXPECT_EQ(owner->calls, (QStringList{"markProcessing", "fallBackToClassic finish_stop_here finish"}));
    const QStringList ends = linesOf("MEET_V2_END ");
    ASSERT_FALSE(ends.isEmpty());
    EXPECT_TRUE(ends.last().endsWith(" status=fallback_finish_stop_here")) << ends.last().toStdString();
  }
}

// These refusals are final whatever HTTP code carries them; only already_closing goes on to
// collecting. The reason is the answer's code or end_reason with finish_ in front. A failed answer
// without a reason becomes finish_nothing_usable, and a 404 counts as meeting_closed even with an
// empty body.
TEST_F(MeetLiveEndingTest, FinishRefusalsFallBackAtOnceAndAnAlreadyClosingMeetingIsCollected) {
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    QString outcome;  // the owner's call after markProcessing
  };
  const Case cases[] = {
      {"service gave up", endingFinish(R"({"status":"failed","end_reason":"too_short"})"),
       "fallBackToClassic finish_too_short finish"},
      {"failed without a reason", endingFinish(R"({"status":"failed"})"),
       "fallBackToClassic finish_nothing_usable finish"},
      {"rate limited", endingFinish(R"({"code":"rate_limited"})", 400),
       "fallBackToClassic finish_rate_limited finish"},
      {"meeting closed", endingFinish(R"({"code":"meeting_closed"})", 409),
       "fallBackToClassic finish_meeting_closed finish"},
      {"meeting unknown", endingFinish("{}", 404), "fallBackToClassic finish_meeting_closed finish"},
      {"piece refused", endingFinish(R"({"code":"chunk_refused"})", 409),
       "fallBackToClassic finish_chunk_refused finish"},
      {"refused", endingFinish(R"({"code":"transcription_no_minutes"})", 402),
       "fallBackToClassic finish_transcription_no_minutes finish"},
      {"already closing", endingFinish(R"({"code":"already_closing"})", 409), "itemFinished"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshItem();
    owner->calls.clear();
    const QString meetingID = QStringLiteral("m-refuse-") + QString::number(&c - cases);
    service.script(endingPost, TestService::liveMeetingPath(meetingID) + "/finish", c.answer);

    auto session = stoppedSession(openedRecord(meetingID, 2));
    ASSERT_TRUE(drive(session->end(60, stopAt, finisher)));
    // Later clock time brings no further finish.
    clock.advance(10s);
    TestEnvironment::processEvents();

    EXPECT_EQ(finishRequests(meetingID).size(), 1u);
    ASSERT_GE(owner->calls.size(), 2);
    EXPECT_EQ(owner->calls[1], c.outcome);
    if (c.outcome == "itemFinished") {
      EXPECT_EQ(storedItem()->status, MeetItemStatus::ready);
      // The read is not scripted here, and the service's own answer is already the finished
      // result, so collecting takes a single request.
      EXPECT_EQ(readRequests(meetingID).size(), 1u);
    } else {
      EXPECT_EQ(owner->calls.size(), 2);
      EXPECT_TRUE(readRequests(meetingID).empty());
    }
  }
}

TEST_F(MeetLiveEndingTest, BriefFailuresAreRetriedAtThePollPace) {
  // A server error and a 200 whose body is not JSON both count as passing failures, unlike the
  // refusals in the test above: the finish is sent again until the third answer says closing.
  service.script(endingPost, TestService::liveMeetingPath("m-retry") + "/finish",
                 {endingFinish("{}", 503), endingFinish("not json"), endingFinish(R"({"status":"closing"})")});
  auto session = stoppedSession(openedRecord("m-retry", 2));
  const auto done = launch(session->end(60, stopAt, finisher));
  for (std::size_t asked = 1; asked <= 2; ++asked) {
    // A request that has arrived may not have been answered and handled yet; only the armed timer
    // shows that the retry is waiting. An advance made before that would be lost, and the next
    // round would wait for a request that never comes.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return finishRequests("m-retry").size() == asked; }));
    // After stop the retry follows the meeting's 1 s pace.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return clock.activeTimerCount(1s, false) == 1; }));
    clock.advance(1s);
  }
  ASSERT_TRUE(driveUntil([&] { return *done; }));
  EXPECT_EQ(finishRequests("m-retry").size(), 3u);
  EXPECT_EQ(storedRecord()->phase, MeetLiveRecord::Phase::done);
}

TEST_F(MeetLiveEndingTest, AServiceThatKeepsProcessingRunsIntoTheFinishDeadline) {
  // This one answer serves every finish, so only the session's own limit can end the loop.
  // configureEnding(1, 60) sets that limit to one minute, well inside the 180 s that drive()
  // allows.
  service.script(endingPost, TestService::liveMeetingPath("m-slow") + "/finish",
                 endingFinish(R"({"status":"processing","poll_ms":5000})"));
  auto session = stoppedSession(openedRecord("m-slow", 2));
  ASSERT_TRUE(drive(session->end(60, stopAt, finisher)));

  EXPECT_EQ(owner->calls, (QStringList{"markProcessing", "fallBackToClassic finish_timeout finish"}));
  // One minute allowed, one try every 5 s, never faster.
  EXPECT_GE(finishRequests("m-slow").size(), 8u);
  // Tries at 0, 5, 10 and so on up to 60 s make 13 at most. The lower bound leaves room for waits
  // that start late because the clock moves in 100 ms steps.
  EXPECT_LE(finishRequests("m-slow").size(), 13u);
  const QStringList ends = linesOf("MEET_V2_END ");
  ASSERT_EQ(ends.size(), 1);
  EXPECT_TRUE(ends[0].endsWith(" status=fallback_finish_timeout")) << ends[0].toStdString();

  // Another minute would hold twelve waits of 5 s, so a loop still running would show up in the
  // count.
  const auto asked = liveRequestCount();
  clock.advance(60s);
  TestEnvironment::processEvents();
  EXPECT_EQ(liveRequestCount(), asked) << "nothing after giving up";
}

TEST_F(MeetLiveEndingTest, ARowDeletedAtStopEndsAsGone) {
  // RecordingLiveOwner::markProcessing only notes the call and reports no missing row, so the
  // session has to find out by itself that the item is gone.
  ASSERT_TRUE(awaitFuture(MeetingDatabase::shared().deleteItem(itemID)).has_value());
  auto session = stoppedSession(openedRecord("m-gone", 2));
  ASSERT_TRUE(drive(session->end(60, stopAt, finisher)));

  EXPECT_TRUE(session->isAbandoned);
  EXPECT_EQ(linesOf("MEET_V2_ABANDON "), QStringList{QStringLiteral("MEET_V2_ABANDON id=") + idText() + " reason=row_gone"});
  EXPECT_TRUE(finishRequests("m-gone").empty());
  const QStringList ends = linesOf("MEET_V2_END ");
  ASSERT_EQ(ends.size(), 1);
  EXPECT_TRUE(ends[0].endsWith(" status=gone")) << ends[0].toStdString();
  // With no item left there is nothing to hand over or finish, so no fallback and no itemFinished
  // follows.
  EXPECT_EQ(owner->calls, QStringList{"markProcessing"});
}

TEST_F(MeetLiveEndingTest, CancelAbandonsOnceAndCancelsAnOpenedMeeting) {
  auto unopened = stoppedSession(MeetLiveRecord{});
  ASSERT_TRUE(runTask(unopened->cancel()));
  EXPECT_TRUE(unopened->isAbandoned);
  EXPECT_EQ(liveRequestCount(), 0u) << "no meeting, nothing to cancel";

  auto opened = stoppedSession(openedRecord("m-cancel", 1));
  opened->renewer = std::make_shared<MeetWorkCancellation>();
  // Cancelling an opened meeting works on both sides: the session is abandoned, with its link
  // renewer stopped, and the service gets one cancel request.
  ASSERT_TRUE(runTask(opened->cancel()));
  EXPECT_TRUE(opened->renewer->isCancelled());
  EXPECT_EQ(service.requestCount(TestService::liveMeetingPath("m-cancel") + "/cancel"), 1u);
  EXPECT_EQ(linesOf("MEET_V2_CANCEL "), QStringList{QStringLiteral("MEET_V2_CANCEL id=") + idText() + " ok=1"});

  opened->abandon(QStringLiteral("again"));
  // Both sessions belong to the same item, so their lines read the same: the first comes from
  // `unopened`, the second from `opened`.
  EXPECT_EQ(linesOf("MEET_V2_ABANDON "),
            (QStringList{QStringLiteral("MEET_V2_ABANDON id=") + idText() + " reason=cancelled",
                         QStringLiteral("MEET_V2_ABANDON id=") + idText() + " reason=cancelled"}))
      << "one line per session; a second abandon says nothing";
  EXPECT_EQ(storedRecord(), std::nullopt) << "cancelling stores nothing";
}

TEST_F(MeetLiveEndingTest, WaitingForKeptAudioFollowsTheMix) {
  auto session = stoppedSession(openedRecord("m-keep", 1));
  ASSERT_TRUE(runTask(session->waitForKeptAudio())) << "no mix, no wait";

  // Takes the place of the mix with a wait of known length: after 2 s the waiter must still be
  // held, after 3 s it must be released.
  session->keepAudio = MeetLiveTask::start([](std::shared_ptr<MeetWorkCancellation>) {
    return MeetWorkWait::sleep(3s);
  });
  // Launched instead of run to its end, because the clock has to move while the wait is under way.
  const auto waited = launch(session->waitForKeptAudio());
  clock.advance(2s);
  TestEnvironment::processEvents();
  EXPECT_FALSE(*waited);
  clock.advance(1s);
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return *waited; }));
}
