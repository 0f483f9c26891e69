// A meeting on the live road from end to end: the coordinator, its sessions,
// the real mixer over real growing tracks, the test service and the upload
// queue, all on the manual clock.

#include "meetings/live/meet_live_coordinator.h"

#include "meetings/config/meet_config_store.h"
#include "meetings/record/meeting_audio_mixer.h"
#include "meetings/store/meet_free_space.h"
#include "tests/meetings/config/shipped_defaults.h"
#include "tests/meetings/live/meet_live_ending_fixture.h"
#include "tests/meetings/record/track_test_support.h"
#include "tests/meetings/service/meet_queue_install.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QStorageInfo>

using namespace std::chrono_literals;
using namespace live_session_test;

namespace {

const QString roadMeeting = QStringLiteral("meeting-1");  // the test service's first meeting

// The database row, the service's record of requests and the log lines are the three places where
// these tests look for the outcome. A test either starts a recording through beginRecording or
// stores a row as an earlier run would have left it and calls resumeAtLaunch.
class MeetLiveRoadTest : public MeetLiveEndingFixture {
 protected:
  void SetUp() override {
    MeetLiveEndingFixture::SetUp();
    // The configuration is cached before the coordinator and its sessions exist, so they start out
    // with the intervals used here.
    useRoadConfig({});
    ASSERT_TRUE(MeetPaths::createSessionDirectory(itemID).has_value());
    std::tie(micPath, systemPath) = MeetPaths::trackURLs(itemID);
    // The upload queue and the ticket provider below are given the same token, so a meeting that
    // moves from one road to the other keeps its sign-in.
    installUploadQueue(QStringLiteral("access-1"));
    MeetTokenSource tokens = [] { return std::optional<QString>(QStringLiteral("access-1")); };
    coordinator = std::make_shared<MeetLiveCoordinator>(std::make_shared<LiveMeetLiveMeetingAPI>(),
                                                        std::make_shared<ZovedTicketProvider>(nullptr, tokens),
                                                        finisher);
    // Items are collected rather than counted, so that a test can check both which item was
    // reported and that it was reported once.
    coordinator->onItemFinished = [this](const MeetItem& item) { finishedItems.push_back(item); };
  }

  void TearDown() override {
    // A test that fails early can leave a session running. It is abandoned before the base fixture
    // is torn down; after a normal end the coordinator no longer has a session, hence the check.
    if (auto session = coordinator->session(itemID)) session->abandon(QStringLiteral("test_over"));
    MeetLiveEndingFixture::TearDown();
  }

  // The road's configuration, with `more` members added.
  static void useRoadConfig(const QByteArray& more) {
    // The added members are spliced in just before liveUpload, so text that is not empty must end
    // with a comma, as the disk section of the full-volume test does.
    MeetConfigDocuments::useCached(
        R"({"feature":{"enabled":true},"retry":{"maxAutomaticAttempts":3,"delaySeconds":1},)"
        R"("upload":{"pollTimeoutMinutes":2,"pollIntervalSeconds":1,"requestTimeoutSeconds":37},)" +
        more +
        R"("liveUpload":{"enabled":true,"ticketRenewMarginSeconds":30,"finishMaxMinutes":2,"cutGraceSeconds":3,)"
        R"("endRetries":2,"requestTimeoutSeconds":37,"pieceUploadTimeoutSeconds":37}})");
  }

  // The live road taking the stored item, as a recording's start hands it
  // over; its session once the road accepted it.
  std::shared_ptr<MeetLiveSession> beginRecording() {
    const auto item = storedItem();
    if (!item) {
      ADD_FAILURE() << "no stored item";
      return nullptr;
    }
    // The flag is shared with the callback, which may still be held by the coordinator after a
    // wait that ran out has ended this function.
    auto accepted = std::make_shared<bool>(false);
    coordinator->begin(*item, clock.monotonicNow(), [accepted] { *accepted = true; }, [] {});
    // Acceptance arrives through the callback, so asking for the session straight after begin
    // would be too early. If it does not come, the caller gets null and fails its own assertion.
    if (!TestEnvironment::waitUntil([&] { return *accepted; })) return nullptr;
    return coordinator->session(itemID);
  }

  // The path of a link request is this one plus "/link", so notices and link requests for the same
  // piece are counted apart.
  static QString noticePath(qint64 n) {
    return TestService::liveMeetingPath(roadMeeting) + "/chunks/" + QString::number(n);
  }

  // The notice bodies the service received for piece n.
  std::vector<QJsonObject> notices(qint64 n) const {
    std::vector<QJsonObject> bodies;
    for (const RecordedRequest& request : service.requests(noticePath(n))) bodies.push_back(jsonBody(request));
    return bodies;
  }

  // The item and its live record are written separately, and both writes are awaited so that the
  // coordinator finds them together. A failed assertion leaves this helper but not the test that
  // called it.
  void setStoredRow(MeetItemStatus status, const MeetLiveRecord& record) {
    auto item = storedItem();
    ASSERT_TRUE(item);
    item->status = status;
    ASSERT_TRUE(awaitFuture(MeetingDatabase::shared().upsert(*item)).has_value());
    ASSERT_TRUE(awaitFuture(MeetingDatabase::shared().setLive(itemID, record)).has_value());
  }

  std::shared_ptr<MeetLiveCoordinator> coordinator;
  std::vector<MeetItem> finishedItems;
  QString micPath;
  QString systemPath;
};

}  // namespace

TEST_F(MeetLiveRoadTest, AMeetingIsSentInPiecesWhileItRecordsAndItsResultArrivesAfterStop) {
  const QString finishPath = TestService::liveMeetingPath(roadMeeting) + "/finish";
  // The three answers take the ending through its loop: piece 1 is asked for again, then the
  // service is still busy, then it accepts. That is why exactly three finish requests are expected
  // below.
  service.script("POST", finishPath,
                 {ScriptedAnswer::json(200, R"({"status":"missing","missing_chunks":[1]})"),
                  ScriptedAnswer::json(200, R"({"status":"processing","poll_ms":20})"),
                  ScriptedAnswer::json(200, R"({"status":"closing"})")});
  // The partial summary grows between the first two reads, and the third read ends the meeting.
  // The two partial texts must both reach the follower, in this order.
  service.script("GET", TestService::liveMeetingPath(roadMeeting),
                 {ScriptedAnswer::json(200, R"({"state":"CLOSING","summary_so_far":"Deci","summary_try":1})"),
                  ScriptedAnswer::json(200, R"({"state":"CLOSING","summary_so_far":"Decisions so far","summary_try":1})"),
                  ScriptedAnswer::json(200, TestService::liveDoneJson())});
  followSummaries();

  auto mic = TrackFileWriter::open(track_test::parameters(micPath, "mic"));
  auto system = TrackFileWriter::open(track_test::parameters(systemPath, "system"));
  ASSERT_TRUE(mic && system);
  auto session = beginRecording();
  ASSERT_TRUE(session);

  const std::vector<float> tone = track_test::tone(1, 0.3);
  // Piece n is due at the end of its 30-second window plus the 3 seconds of cutGraceSeconds: 30 +
  // 3 = 33 for piece 0, then 63 and 93. The keys are seconds of the recording, the values piece
  // numbers.
  const std::map<int, qint64> due{{33, 0}, {63, 1}, {93, 2}};
  for (int second = 1; second <= 95; ++second) {
    (*mic)->append(tone);
    (*system)->append(tone);
    if (const auto piece = due.find(second); piece != due.end()) {
      // The recorder has written the piece's window by the time it is due.
      const double windowEnd = double(piece->second + 1) * 30;
      // The writers put audio on disk in real time, while the clock moves only when told to.
      // Without this wait the cut at 33 s could find less than 30 seconds in the files and fall
      // back on a retry, which would upset the schedule.
      ASSERT_TRUE(TestEnvironment::waitUntil([&] {
        return MeetingAudioMixer::measuredSeconds(micPath).value_or(0) >= windowEnd &&
               MeetingAudioMixer::measuredSeconds(systemPath).value_or(0) >= windowEnd;
      }));
      // This is checked before the clock moves on. At second 63, for example, only piece 0 may
      // exist, so the count must be 1.
      EXPECT_EQ(session->record.chunks.size(), piece->second) << "nothing is cut before " << second << " s";
    }
    clock.advance(1s);
    TestEnvironment::processEvents();
    if (const auto piece = due.find(second); piece != due.end()) {
      // The piece must be both uploaded and announced before the next second begins. Otherwise a
      // slow machine could let the clock run ahead of the requests and change their order.
      ASSERT_TRUE(TestEnvironment::waitUntil([&] {
        const auto sent = session->record.chunk(piece->second);
        return sent && sent->uploaded && sent->noticed;
      })) << "piece " << piece->second;
    }
  }
  // Both tracks are closed before the end is asked for, so that the tail and the kept audio are
  // taken from complete files.
  runTask((*mic)->finish(), 60s);
  runTask((*system)->finish(), 60s);

  ASSERT_TRUE(drive(coordinator->end(itemID, 95, clock.now())));

  // Piece 3 is the tail [88, 95], the only one marked last.
  ASSERT_EQ(session->record.chunks.size(), 4);
  const MeetLiveChunk& last = session->record.chunks[3];
  // The fourth window begins 2 seconds before 90 because of the overlap, so the tail runs from 88
  // to 95 and lasts 7 seconds. The END line below reports the same 7.0 as its leftover.
  EXPECT_EQ(last.startSeconds, 88);
  EXPECT_NEAR(last.durationSeconds, 7, 0.1);
  EXPECT_TRUE(last.isLast);
  // Apart from piece 0, piece n starts at n * 30 - 2, which repeats the last 2 seconds of the
  // piece before it.
  const double starts[] = {0, 28, 58, 88};
  for (qint64 n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    const auto bodies = notices(n);
    ASSERT_EQ(bodies.size(), 1u) << "a resent upload needs no second notice";
    EXPECT_EQ(bodies[0].value("start_s").toDouble(), starts[n]);
    EXPECT_EQ(bodies[0].value("last").toBool(), n == 3);
  }
  // The piece the service missed went up again, with a link of its own.
  EXPECT_EQ(service.requestCount(TestService::piecePath(roadMeeting, 1)), 2u);
  EXPECT_EQ(service.requestCount(noticePath(1) + "/link"), 2u);
  // The facts about the recording must be the same in each repeat: 4 pieces and 95 seconds, also
  // after piece 1 was sent again.
  const auto finishes = finishRequests(roadMeeting);
  ASSERT_EQ(finishes.size(), 3u);
  for (const RecordedRequest& finish : finishes) {
    EXPECT_FALSE(jsonBody(finish).contains("give_up_missing")) << "nothing had to be given up";
    EXPECT_EQ(jsonBody(finish).value("chunks").toInt(), 4);
    EXPECT_EQ(jsonBody(finish).value("recording_seconds").toDouble(), 95.0);
  }
  EXPECT_EQ(linesOf("MEET_V2_MISSING "),
            QStringList{QStringLiteral("MEET_V2_MISSING id=") + idText() + " chunks=1 notices=0 give_up=0"});
  // The end is logged once, with the last status, although the service was asked to finish three
  // times.
  const QStringList ends = linesOf("MEET_V2_END ");
  ASSERT_EQ(ends.size(), 1);
  EXPECT_TRUE(ends[0].contains(" leftover_s=7.0 ")) << ends[0].toStdString();
  EXPECT_TRUE(ends[0].endsWith(" chunks=4 status=closing")) << ends[0].toStdString();
  const QStringList dones = linesOf("MEET_V2_DONE ");
  ASSERT_EQ(dones.size(), 1);
  EXPECT_TRUE(dones[0].endsWith(" saved=1")) << dones[0].toStdString();
  EXPECT_EQ(account.eventsOf(EventType::meetingLiveDone).size(), 1u);
  EXPECT_EQ(*seenSummaries, (QStringList{"Deci", "Decisions so far"}));

  // The row is read back from the database, so this checks what was saved and not just what the
  // session holds in memory.
  const auto stored = storedItem();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, MeetItemStatus::ready);
  EXPECT_EQ(stored->summary, QStringLiteral("Decisions were made."));
  ASSERT_TRUE(stored->live);
  EXPECT_EQ(stored->live->phase, MeetLiveRecord::Phase::done);
  ASSERT_EQ(finishedItems.size(), 1u);
  EXPECT_EQ(finishedItems[0].id, itemID);
  EXPECT_FALSE(coordinator->session(itemID)) << "the session reported its end";
  // The kept audio was mixed from the tracks beside the collecting.
  EXPECT_GT(MeetingAudioMixer::measuredSeconds(MeetPaths::merged(itemID)).value_or(0), 94);
}

TEST_F(MeetLiveRoadTest, WithTheShippedSettingsEveryPieceIsCutWholeAndThePiecesCoverTheRecording) {
  // The tracks are written as in real time (each second's audio is in the
  // writer before the clock moves on) with the shipped fragment interval,
  // and the cutter runs on its own timers: nothing waits for the files.
  const MeetConfigSnapshot shipped = shippedDefaultsSnapshot();
  // The road's configuration is written by hand, so its grace time could drift from the shipped
  // one. The test stops here if they differ, since its result would then say nothing about the
  // shipped settings.
  ASSERT_EQ(MeetConfigStore::shared().current().liveUpload.cutGraceSeconds, shipped.liveUpload.cutGraceSeconds);
  service.script("POST", TestService::liveMeetingPath(roadMeeting) + "/finish",
                 ScriptedAnswer::json(200, R"({"status":"closing"})"));
  service.script("GET", TestService::liveMeetingPath(roadMeeting), ScriptedAnswer::json(200, TestService::liveDoneJson()));
  // The mic and system tracks must share the shipped fragment and padding values. The system
  // parameters are therefore copied from the finished mic ones, and just the path and label are
  // replaced.
  TrackFileWriter::Parameters micParameters = track_test::parameters(micPath, "mic");
  micParameters.fragmentSeconds = shipped.recording.fragmentSeconds;
  micParameters.padThresholdMs = shipped.recording.padThresholdMs;
  TrackFileWriter::Parameters systemParameters = micParameters;
  systemParameters.path = systemPath;
  systemParameters.label = QStringLiteral("system");
  auto mic = TrackFileWriter::open(micParameters);
  auto system = TrackFileWriter::open(systemParameters);
  ASSERT_TRUE(mic && system);
  auto session = beginRecording();
  ASSERT_TRUE(session);

  constexpr int recordedSeconds = 100;
  const std::vector<float> tone = track_test::tone(1, 0.3);
  for (int second = 1; second <= recordedSeconds; ++second) {
    (*mic)->append(tone);
    (*system)->append(tone);
    (*mic)->settleForTesting();
    (*system)->settleForTesting();
    clock.advance(1s);
    TestEnvironment::processEvents();
    // A cut's own work takes a moment of real time, not seconds of the
    // recording: the clock waits for it, though not for a retry's sleep,
    // which only the clock ends.
    TestEnvironment::waitUntil([&] { return !session->cutting || session->cutting->isFinished(); }, 2s);
  }
  // Pieces 0 to 2 were due by 93 s.
  ASSERT_EQ(session->record.chunks.size(), 3);
  runTask((*mic)->finish(), 60s);
  runTask((*system)->finish(), 60s);
  // The whole mix of what is kept runs in real time while this moves the clock.
  ASSERT_TRUE(drive(coordinator->end(itemID, recordedSeconds, clock.now()), 900s));

  // [0, 30], [28, 60], [58, 90] while recording, then the tail [88, 100].
  const QStringList cuts = linesOf("MEET_V2_CUT ");
  ASSERT_EQ(cuts.size(), 4);
  // This is the end of the audio covered so far. It goes 30, 60, 90, 100, and a piece may start no
  // later than the value left by the piece before it: 28 against 30, 58 against 60, 88 against 90.
  double covered = 0;
  for (const QString& line : cuts) {
    SCOPED_TRACE(line.toStdString());
    // The log line is split at spaces and the first field containing the key and an equals sign is
    // taken, so start_s=28 gives 28. A field that is absent gives 0, not an error.
    const auto value = [&](const QString& key) {
      const QString field = line.split(' ').filter(key + "=").value(0);
      return field.mid(key.size() + 1).toDouble();
    };
    EXPECT_TRUE(line.contains(" tries=1 ")) << "whole on the first try";
    // Both tracks must have held the wanted length when the piece was cut, give or take 0.05 s. A
    // shorter track would mean that the piece was cut before its audio was on disk.
    EXPECT_GE(value("mic_s") + 0.05, value("want_s"));
    EXPECT_GE(value("sys_s") + 0.05, value("want_s"));
    EXPECT_NEAR(value("dur_s"), value("want_s"), 0.1);
    EXPECT_LE(value("start_s"), covered) << "no gap before the piece";
    // Taking the larger value keeps the covered end from moving back if a piece ends before an
    // earlier one.
    covered = std::max(covered, value("start_s") + value("dur_s"));
  }
  EXPECT_NEAR(covered, recordedSeconds, 0.1);
  ASSERT_EQ(session->record.chunks.size(), 4);
  EXPECT_TRUE(session->record.chunks[3].isLast);
  for (const MeetLiveChunk& piece : session->record.chunks) {
    EXPECT_TRUE(piece.uploaded && piece.noticed) << "piece " << piece.number;
  }
  EXPECT_EQ(storedItem()->status, MeetItemStatus::ready);
}

TEST_F(MeetLiveRoadTest, AMeetingTheServiceFailsWhileClosingGoesUpWholeFromItsKeptAudio) {
  // The row is set up as if the app had quit after the service accepted the finish: the last piece
  // is marked and the end of the call is stored, so what remains is to read the result.
  MeetLiveRecord record = openedRecord(roadMeeting, 3);
  record.phase = MeetLiveRecord::Phase::closing;
  record.chunks[2].isLast = true;
  record.callEndedAt = stopAt;
  record.recordingSeconds = 65;
  setStoredRow(MeetItemStatus::processing, record);
  // The fallback sends the kept audio as one file, so the merged file must exist. Its 65 seconds
  // agree with recordingSeconds in the record.
  track_test::writeTrack(MeetPaths::merged(itemID), track_test::tone(65, 0.3));
  // The reason holds a space and looks like a field of a log line. In the FALLBACK line it must
  // therefore be quoted, so that saved=1 cannot be taken for a field of its own.
  service.script("GET", TestService::liveMeetingPath(roadMeeting),
                 ScriptedAnswer::json(200, R"({"state":"FAILED","end_reason":"x saved=1"})"));

  coordinator->resumeAtLaunch();
  ASSERT_TRUE(driveUntil([&] {
    const auto item = storedItem();
    return item && item->status == MeetItemStatus::ready;
  }));

  EXPECT_EQ(linesOf("MEET_V2_RESUME "), QStringList{QStringLiteral("MEET_V2_RESUME id=") + idText() +
                                                    " phase=closing status=processing"});
  EXPECT_EQ(linesOf("MEET_V2_FALLBACK "), QStringList{QStringLiteral("MEET_V2_FALLBACK id=") + idText() +
                                                      " reason=\"read_x saved=1\" where=read"});
  const auto item = storedItem();
  ASSERT_TRUE(item && item->live);
  // The stored reason has the same "read_" prefix as the log line but no quotes, since those
  // belong to the line's format.
  EXPECT_EQ(item->live->phase, MeetLiveRecord::Phase::fellBack);
  EXPECT_EQ(item->live->fallbackReason, QStringLiteral("read_x saved=1"));
  EXPECT_EQ(item->summary, QStringLiteral("Decisions were made.")) << "the whole-file result";
  // One job on the whole-file road shows that the fallback ran, and ran once.
  EXPECT_EQ(service.requestCount(TestService::createJobPath), 1u);
  EXPECT_FALSE(coordinator->session(itemID));
}

TEST_F(MeetLiveRoadTest, AMeetingStoppedWhileEndingResumesAtLaunchWithoutCuttingAgain) {
  // Stopped after the last piece was cut and before it went out.
  MeetLiveRecord record = openedRecord(roadMeeting, 3);
  // In the ending phase the cutting is over but the finish is not yet accepted. The numbers fit
  // together: the third piece starts at 58 and lasts 7 seconds, which gives the 65 seconds of the
  // recording.
  record.phase = MeetLiveRecord::Phase::ending;
  record.callEndedAt = stopAt;
  record.recordingSeconds = 65;
  record.chunks[2].isLast = true;
  record.chunks[2].durationSeconds = 7;
  record.chunks[2].uploaded = false;
  record.chunks[2].noticed = false;
  setStoredRow(MeetItemStatus::processing, record);
  // The piece's own file is needed because no tracks are written in this test and the piece must
  // go out as it was cut.
  writePieceFile(2);

  coordinator->resumeAtLaunch();
  ASSERT_TRUE(driveUntil([&] { return !finishedItems.empty(); }));

  EXPECT_EQ(linesOf("MEET_V2_RESUME "), QStringList{QStringLiteral("MEET_V2_RESUME id=") + idText() +
                                                    " phase=ending status=processing"});
  // No cut may be logged, and piece 0, which the record holds as already sent, gets no second
  // notice. Piece 2 is uploaded and announced once.
  EXPECT_TRUE(linesOf("MEET_V2_CUT ").isEmpty());
  EXPECT_EQ(service.requestCount(noticePath(0)), 0u);
  EXPECT_EQ(service.requestCount(noticePath(2)), 1u);
  EXPECT_EQ(service.requestCount(TestService::piecePath(roadMeeting, 2)), 1u);
  const auto finishes = finishRequests(roadMeeting);
  ASSERT_EQ(finishes.size(), 1u);
  EXPECT_EQ(jsonBody(finishes[0]).value("recording_seconds").toDouble(), 65.0);
  // The time comes from the stored record. The launch happens later, and using its time would move
  // the end of the call.
  EXPECT_EQ(jsonBody(finishes[0]).value("call_ended_at"), QJsonValue("2026-01-05T09:59:00Z"));
  const auto item = storedItem();
  ASSERT_TRUE(item && item->live);
  EXPECT_EQ(item->live->phase, MeetLiveRecord::Phase::done);
  EXPECT_EQ(item->status, MeetItemStatus::ready);
  EXPECT_EQ(finishedItems.size(), 1u);
}

TEST_F(MeetLiveRoadTest, AnOpenMeetingResumedAtLaunchEndsAtItsLongerTrackAndTheMicrophonesTime) {
  // The recording was cut off while open, so the record has no end time and no length. Both have
  // to be worked out from the track files.
  setStoredRow(MeetItemStatus::recording, openedRecord(roadMeeting, 2));
  // The lengths differ by 0.3 s so that the check below, with its tolerance of 0.05, can tell
  // which track was used: 61.2 from the microphone, not 60.9.
  track_test::writeTrack(micPath, track_test::tone(61.2, 0.3));
  track_test::writeTrack(systemPath, track_test::tone(60.9, 0.3));
  const QDateTime micTime(QDate(2026, 1, 5), QTime(9, 41, 7), Qt::UTC);
  {
    // The time is set after the audio is written, as a later write would replace it. Qt needs the
    // file open to set it, and the block closes the file again before the coordinator looks at it.
    QFile mic(micPath);
    ASSERT_TRUE(mic.open(QIODevice::ReadWrite));
    ASSERT_TRUE(mic.setFileTime(micTime, QFileDevice::FileModificationTime));
  }

  coordinator->resumeAtLaunch();
  ASSERT_TRUE(driveUntil([&] { return !finishedItems.empty(); }));

  // The tail [58, 61.2] was cut from the tracks and sent as the last piece.
  const auto item = storedItem();
  ASSERT_TRUE(item && item->live);
  ASSERT_EQ(item->live->chunks.size(), 3);
  EXPECT_TRUE(item->live->chunks[2].isLast);
  // The two stored pieces reach to 60 s, so the tail starts 2 seconds earlier, at 58.
  EXPECT_EQ(item->live->chunks[2].startSeconds, 58);
  const auto finishes = finishRequests(roadMeeting);
  ASSERT_EQ(finishes.size(), 1u);
  EXPECT_NEAR(jsonBody(finishes[0]).value("recording_seconds").toDouble(), 61.2, 0.05);
  EXPECT_EQ(jsonBody(finishes[0]).value("call_ended_at"), QJsonValue("2026-01-05T09:41:07Z"));
  EXPECT_EQ(item->status, MeetItemStatus::ready);
}

// The volume of the meeting's audio is full when the recording stops: the
// tail is neither refused nor left behind, the service is not told to
// finish without it, and once space is freed the tail goes up, the meeting
// is finished on the one meeting the recording opened, and its result and
// kept audio are stored.
TEST_F(MeetLiveRoadTest, AVolumeFullAtTheEndHoldsTheTailUntilSpaceIsFreedThenTheMeetingIsFinishedOnce) {
  // The small file system is mounted over the audio folder, so filling it does not touch the disk
  // of the machine. Where mounting is not possible the test is skipped rather than failed.
  track_test::SmallVolume volume(MeetPaths::audioRoot(), 4096);
  if (!volume.isMounted()) GTEST_SKIP() << "cannot mount a small file system here";
  useRoadConfig(R"("disk":{"startFloorMb":1,"stopFloorMb":1,"checkIntervalSeconds":1},)");
  // The free space the finisher reads is that of the small volume.
  MeetFreeSpace::setReaderForTesting([](const QString&) {
    return std::optional<qint64>(QStorageInfo(MeetPaths::audioRoot()).bytesAvailable());
  });
  // The reader is shared by the whole process. The guard puts the real one back even when an
  // assertion leaves the test early, so that later tests do not read this volume.
  const auto realReader = qScopeGuard([] { MeetFreeSpace::setReaderForTesting({}); });
  // SetUp made the session folder before the volume was mounted, and the mount hides it. The
  // tracks need it again on the new volume.
  ASSERT_TRUE(MeetPaths::createSessionDirectory(itemID).has_value());

  auto mic = TrackFileWriter::open(track_test::parameters(micPath, "mic"));
  auto system = TrackFileWriter::open(track_test::parameters(systemPath, "system"));
  ASSERT_TRUE(mic && system);
  auto session = beginRecording();
  ASSERT_TRUE(session);
  const std::vector<float> tone = track_test::tone(1, 0.3);
  // Twenty seconds is short of the 33 at which the first piece falls due, so nothing is cut while
  // recording and the whole meeting becomes the tail.
  for (int second = 1; second <= 20; ++second) {
    (*mic)->append(tone);
    (*system)->append(tone);
    clock.advance(1s);
    TestEnvironment::processEvents();
  }
  runTask((*mic)->finish(), 60s);
  runTask((*system)->finish(), 60s);

  // Another program takes the rest of the volume.
  QFile filler(MeetPaths::audioRoot() + QStringLiteral("/filler"));
  ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
  const QByteArray block(4096, 'x');
  // Flushing after each block matters: a write can succeed into Qt's buffer while the disk is
  // already full. The loop ends at the first write or flush that fails, when no further block
  // fits.
  while (filler.write(block) == block.size() && filler.flush()) {
  }
  filler.close();

  // The ending is started without waiting for it, because it cannot complete while the volume is
  // full. The returned flag tells later whether it has.
  const auto ended = launch(coordinator->end(itemID, 20, clock.now()));
  ASSERT_TRUE(driveUntil([&] { return finisher.isWaitingForSpace(itemID); }, 30s));
  // Waiting, for some seconds more: nothing refused, nothing finished.
  EXPECT_FALSE(driveUntil([&] { return *ended; }, 5s));
  EXPECT_TRUE(finisher.isWaitingForSpace(itemID));
  for (const MeetLiveChunk& piece : session->record.chunks) EXPECT_FALSE(piece.refusedReason) << piece.number;
  EXPECT_TRUE(finishRequests(roadMeeting).empty());

  // Removing the filler is the one thing that changes here. The waiting ending has to notice the
  // free space by itself, as nothing calls the coordinator again.
  ASSERT_TRUE(QFile::remove(filler.fileName()));
  ASSERT_TRUE(driveUntil([&] { return *ended; }));

  ASSERT_EQ(session->record.chunks.size(), 1);
  // This piece is the first and the last at once. It holds the full 20 seconds, and the wait must
  // not have marked it as refused.
  const MeetLiveChunk& tail = session->record.chunks[0];
  EXPECT_TRUE(tail.isLast);
  EXPECT_FALSE(tail.refusedReason);
  EXPECT_NEAR(tail.durationSeconds, 20, 0.2);
  EXPECT_EQ(service.requestCount(TestService::piecePath(roadMeeting, 0)), 1u);
  // One meeting, finished with its tail; no job of the whole-file road.
  EXPECT_EQ(service.requestCount(TestService::liveMeetingsPath), 1u);
  const auto finishes = finishRequests(roadMeeting);
  ASSERT_FALSE(finishes.empty());
  // The number of finish requests is left open, but each of them must count the tail, so the
  // service was at no time told of a meeting with 0 pieces.
  for (const RecordedRequest& finish : finishes) EXPECT_EQ(jsonBody(finish).value("chunks").toInt(), 1);
  EXPECT_EQ(service.requestCount(TestService::createJobPath), 0u);
  const auto stored = storedItem();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, MeetItemStatus::ready);
  EXPECT_EQ(stored->summary, QStringLiteral("Decisions were made."));
  ASSERT_EQ(finishedItems.size(), 1u);
  EXPECT_FALSE(finisher.isWaitingForSpace(itemID));
  // The kept audio also needed room on the full volume. A length close to 20 seconds shows that it
  // was mixed in full once space was there, and the stored path points to it.
  EXPECT_GT(MeetingAudioMixer::measuredSeconds(MeetPaths::merged(itemID)).value_or(0), 19);
  EXPECT_EQ(stored->audioPath, MeetPaths::merged(itemID));
}
