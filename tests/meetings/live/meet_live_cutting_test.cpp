/*
 * Checks when a live session cuts its recording into overlapping pieces, what audio each piece
 * holds, and what the session records, logs and sends for it. Time comes from the fixture's manual
 * clock, so a test puts audio into the tracks first, then advances the clock and waits for the
 * session's asynchronous work to settle. Pieces run 30 s with 2 s of overlap and fall due 3 s
 * after their window ends. One test calls the cut directly to count its retries; the others let
 * the session's timer or a scheduling pass decide.
 */
#include "tests/meetings/live/meet_live_session_fixture.h"

#include "meetings/record/meeting_audio_mixer.h"
#include "meetings/store/meet_paths.h"
#include "tests/meetings/record/track_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace std::chrono_literals;
using namespace live_session_test;

namespace {

// Shared by the scripted answers and the prepared records, so the paths asked of the service match
// the meeting the session holds.
const QString cutMeeting = QStringLiteral("m-cut");

// Holds the two track paths of the fixture's item. The tests fill the tracks themselves, so a test
// that writes none exercises a mix that fails.
class MeetLiveCuttingTest : public MeetLiveSessionFixture {
 protected:
  void SetUp() override {
    MeetLiveSessionFixture::SetUp();
    // The grace moves a due time past its window's end: piece n ends at 30(n+1) s, so piece 0 is
    // due at 33 s and piece 3 at 123 s. The renew margin of 30 s makes a link with 5 s left count
    // as stale, while one given for 600 s is still good when the next piece is cut 30 s later.
    MeetConfigDocuments::useCached(R"({"retry":{"maxAutomaticAttempts":3,"delaySeconds":5},)"
                                   R"("liveUpload":{"ticketRenewMarginSeconds":30,"endRetries":2,)"
                                   R"("cutGraceSeconds":3}})");
    ASSERT_TRUE(MeetPaths::createSessionDirectory(itemID));
    std::tie(micPath, systemPath) = MeetPaths::trackURLs(itemID);
  }

  // Starts from the test service's standard settings and replaces one key, so a test sets the
  // limit without restating the rest.
  static QByteArray settingsJson(qint64 maxChunks) {
    QJsonObject settings = QJsonDocument::fromJson(TestService::liveSettingsJson()).object();
    settings["max_chunks"] = maxChunks;
    return QJsonDocument(settings).toJson(QJsonDocument::Compact);
  }

  // Takes the lifetime as a parameter so that a test can hand out a link already too close to its
  // end. Callers splice the object in as the `next` value of an open or notice answer.
  QByteArray nextLinkJson(qint64 n, int expiresIn) const {
    return R"({"chunk":)" + QByteArray::number(n) + R"(,"upload":)" + service.pieceUploadJson(cutMeeting, n) +
           R"(,"expires_in":)" + QByteArray::number(expiresIn) + "}";
  }

  static QString noticePath(qint64 n) {
    return TestService::liveMeetingPath(cutMeeting) + "/chunks/" + QString::number(n);
  }

  // An open meeting, as the open answer leaves it, that nobody has started.
  std::shared_ptr<MeetLiveSession> openSession(qint64 maxChunks = 0) {
    MeetLiveRecord record;
    record.phase = MeetLiveRecord::Phase::open;
    record.meetingID = cutMeeting;
    // Filled by position, so the values must keep the struct's order: 30 s pieces, 2 s overlap,
    // lengths from 1 to 120 s, 25 MB, the piece limit, 4 hours, 600 s links and a 1000 ms poll. A
    // limit of 0 means no limit.
    record.settings = MeetLiveSettings{30, 2, 1, 120, 25, maxChunks, 4, 600, 1000};
    return makeSession(record);
  }

  // Runs one cut, letting each of its one-second waits pass; how many waits
  // it made.
  int runCut(const std::shared_ptr<MeetLiveSession>& session, qint64 n, MeetLiveChunkPlan::Window window, bool last,
             bool live) {
    // Shared with the task instead of living on the stack: after the failure branch below, this
    // method returns while the cut may still run and set the flag later.
    auto done = std::make_shared<bool>(false);
    MeetLiveTask::start([=](std::shared_ptr<MeetWorkCancellation>) -> QCoro::Task<> {
      auto cutting = session->cut(n, window, last, live);
      co_await cutting;
      *done = true;
    });
    int waits = 0;
    while (!*done) {
      // Waits until the cut has ended or is parked on a one-second timer. Advancing before that
      // timer is armed would release nothing and make the count wrong.
      if (!TestEnvironment::waitUntil([&] { return *done || clock.activeTimerCount(1s, false) > 0; }, 60s)) {
        ADD_FAILURE() << "the cut neither ended nor waited";
        break;
      }
      // The condition above also holds when the cut has ended; advancing then would count a wait
      // that never happened.
      if (*done) break;
      clock.advance(1s);
      ++waits;
    }
    return waits;
  }

  QString micPath;
  QString systemPath;
};

// The answers form a chain: the open answer carries piece 0's link and each notice answer the link
// of the piece after it. With a limit of three pieces, 95 s of audio reach the last due time, 93
// s.
TEST_F(MeetLiveCuttingTest, PiecesAreCutFromTheGrowingTracksAsTheyFallDueAndSent) {
  service.script("POST", TestService::liveMeetingsPath,
                 ScriptedAnswer::json(200, R"({"meeting_id":")" + cutMeeting.toUtf8() + R"(","settings":)" +
                                               settingsJson(3) + R"(,"next":)" + nextLinkJson(0, 600) + "}"));
  // Piece 1's link comes with piece 0's answer; piece 2's is stale by the
  // time piece 2 is cut, so piece 2 asks for its own.
  service.script("POST", noticePath(0), ScriptedAnswer::json(200, R"({"status":"ok","next":)" + nextLinkJson(1, 600) + "}"));
  service.script("POST", noticePath(1), ScriptedAnswer::json(200, R"({"status":"ok","next":)" + nextLinkJson(2, 5) + "}"));
  service.script("POST", noticePath(2), ScriptedAnswer::json(200, R"({"status":"ok","next":)" + nextLinkJson(3, 600) + "}"));

  auto mic = TrackFileWriter::open(track_test::parameters(micPath, "mic"));
  auto system = TrackFileWriter::open(track_test::parameters(systemPath, "system"));
  ASSERT_TRUE(mic && system);
  auto session = makeSession();
  int limits = 0;
  session->onLimitReached = [&] { ++limits; };
  session->start();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return session->record.phase == MeetLiveRecord::Phase::open; }));
  ASSERT_EQ(session->record.settings->maxChunks, 3);

  // Clicks on the microphone at 29.5 s and 60.5 s mark where each piece's
  // audio comes from; the system track is silence.
  const std::vector<float> quiet = track_test::silence(1);
  std::vector<float> click = track_test::silence(1);
  // Sample 8000 at 16 kHz is half a second in. Appended as the 30th second, the click lies in the
  // overlap of piece 0 (0 to 30 s) and piece 1 (28 to 60 s); as the 61st, only in piece 2 (58 to
  // 90 s).
  click[8000] = 0.9f;
  const std::map<int, int> dueSeconds{{33, 0}, {63, 1}, {93, 2}};
  std::map<qint64, int> cutAt;
  // Audio leads the clock by a second: in round 33 the tracks get their 33rd second while the
  // clock stands at 32 s, and the advance further down reaches the due time.
  for (int second = 1; second <= 95; ++second) {
    (*mic)->append(second == 30 || second == 61 ? click : quiet);
    (*system)->append(quiet);
    const auto due = dueSeconds.find(second);
    if (due != dueSeconds.end()) {
      // The recorder has written the piece's window before it falls due.
      const double windowEnd = (due->second + 1) * 30.0;
      // Appended audio may not be measurable at once, so the clock stands still until both tracks
      // reach the window's end. Advancing sooner could let the cut meet a short track and retry,
      // which would break the tries=1 expected below.
      ASSERT_TRUE(TestEnvironment::waitUntil([&] {
        return MeetingAudioMixer::measuredSeconds(micPath).value_or(0) >= windowEnd &&
               MeetingAudioMixer::measuredSeconds(systemPath).value_or(0) >= windowEnd;
      }));
      // Before piece n is cut there must be exactly n pieces, so this catches an early cut and a
      // skipped piece alike.
      EXPECT_EQ(session->record.chunks.size(), due->second) << "nothing cut before " << second << " s";
    }
    clock.advance(1s);
    TestEnvironment::processEvents();
    if (due != dueSeconds.end()) {
      const qint64 n = due->second;
      // The next round needs the notice to be answered, not just the piece to be cut, because that
      // answer brings the following piece's link.
      ASSERT_TRUE(TestEnvironment::waitUntil([&] {
        const auto piece = session->record.chunk(n);
        return piece && piece->uploaded && piece->noticed;
      })) << "piece " << n;
      cutAt[n] = second;
    }
  }
  EXPECT_EQ(cutAt, (std::map<qint64, int>{{0, 33}, {1, 63}, {2, 93}}));

  ASSERT_EQ(session->record.chunks.size(), 3);
  const double starts[] = {0, 28, 58};
  const double durations[] = {30, 32, 32};
  // Offsets of the click within each piece, in samples: 29.5 - 0 = 29.5 s, 29.5 - 28 = 1.5 s and
  // 60.5 - 58 = 2.5 s. A piece cut from the wrong start would have its click elsewhere.
  const int64_t clickAt[] = {29 * 16000 + 8000, 1 * 16000 + 8000, 2 * 16000 + 8000};
  const auto notices = [&] {
    std::vector<QJsonObject> bodies;
    for (qint64 n = 0; n < 3; ++n) {
      const auto sent = service.requests(noticePath(n));
      EXPECT_EQ(sent.size(), 1u) << "piece " << n;
      // An empty object takes the place of a notice that was not sent, so the loop below reports
      // mismatches instead of reading past the end.
      bodies.push_back(sent.empty() ? QJsonObject() : QJsonDocument::fromJson(sent.front().body).object());
    }
    return bodies;
  }();
  for (qint64 n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    const MeetLiveChunk piece = session->record.chunks[n];
    EXPECT_EQ(piece.number, n);
    EXPECT_EQ(piece.startSeconds, starts[n]);
    EXPECT_NEAR(piece.durationSeconds, durations[n], 0.001);
    EXPECT_FALSE(piece.isLast || piece.refusedReason);
    const QString file = MeetPaths::liveChunk(itemID, int(n));
    EXPECT_EQ(piece.bytes, QFileInfo(file).size());
    EXPECT_GT(piece.bytes, 0);
    const std::vector<float> audio = track_test::decode(file);
    EXPECT_NEAR(double(audio.size()), durations[n] * 16000, 2);
    EXPECT_NEAR(double(track_test::loudestSample(audio)), double(clickAt[n]), 2.0) << "the window's own audio";
    EXPECT_EQ(notices[n].value("start_s").toDouble(), starts[n]);
    EXPECT_EQ(notices[n].value("size").toInteger(), piece.bytes);
    EXPECT_EQ(notices[n].value("last"), QJsonValue(false));
  }
  EXPECT_EQ(storedRecord(), session->record);

  const QString linkBase = TestService::liveMeetingPath(cutMeeting) + "/chunks/";
  EXPECT_EQ(service.requestCount(linkBase + "0/link"), 0u) << "the open answer's link";
  EXPECT_EQ(service.requestCount(linkBase + "1/link"), 0u) << "the link from piece 0's answer";
  EXPECT_EQ(service.requestCount(linkBase + "2/link"), 1u) << "a stale link is not used";
  for (qint64 n = 0; n < 3; ++n) EXPECT_EQ(service.requestCount(TestService::piecePath(cutMeeting, n)), 1u);

  const QStringList cuts = linesOf("MEET_V2_CUT ");
  ASSERT_EQ(cuts.size(), 3);
  // The match stops at cut_ms= because the time taken varies between runs. want_s=32.0 is piece
  // 1's window from 28 to 60 s.
  EXPECT_TRUE(cuts[1].startsWith(QStringLiteral("MEET_V2_CUT id=%1 n=1 start_s=28.0 dur_s=32.0 want_s=32.0 bytes=%2 "
                                                "mic_s=32.000 sys_s=32.000 last=0 tries=1 cut_ms=")
                                     .arg(idText())
                                     .arg(session->record.chunks[1].bytes)))
      << cuts[1].toStdString();

  // The limit stops cutting after piece 2, once, and sending still ran.
  EXPECT_EQ(linesOf("MEET_V2_LIMIT "), QStringList{"MEET_V2_LIMIT id=" + idText() + " chunks=3"});
  EXPECT_EQ(limits, 1);

  session->abandon(QStringLiteral("test_over"));
  runTask((*mic)->finish(), 60s);
  runTask((*system)->finish(), 60s);
}

// While live, a failed or short mix is tried again after a one-second wait, three waits at most;
// at stop the first result stands. Once the tries are used up, a short mix is kept with its real
// length, while a failed one is recorded as refused, with no bytes and the window's full length.
TEST_F(MeetLiveCuttingTest, AMixThatFailsOrComesOutShortIsRetriedOnlyWhileRecording) {
  struct Case {
    const char* name;
    std::optional<double> micSeconds;  // none: no tracks at all
    bool live;
    int waits;
    bool failed;
  };
  const Case cases[] = {
      {"missing tracks, live", std::nullopt, true, 3, true},
      {"missing tracks, at stop", std::nullopt, false, 0, true},
      {"short track, live", 10, true, 3, false},
      {"short track, at stop", 10, false, 0, false},
      {"track within the slack", 29.96, true, 0, false},
  };
  auto session = openSession();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One capture per case: all cases cut number 5 of the same item, so their lines could not be
    // told apart in a shared log.
    LogCapture caseLog;
    // Each case starts without tracks. Only the microphone is written afterwards, which is why the
    // log line has sys_s=0.000.
    QFile::remove(micPath);
    QFile::remove(systemPath);
    if (c.micSeconds) track_test::writeTrack(micPath, track_test::tone(*c.micSeconds));

    const int waits = runCut(session, 5, {0, 30}, true, c.live);
    EXPECT_EQ(waits, c.waits) << "attempts are one more than the waits";

    ASSERT_EQ(session->record.chunks.size(), 1) << "the same number replaces the piece";
    const MeetLiveChunk piece = session->record.chunks.front();
    EXPECT_EQ(piece.number, 5);
    EXPECT_TRUE(piece.isLast);
    EXPECT_FALSE(piece.uploaded || piece.noticed);
    EXPECT_EQ(storedRecord()->chunk(5), piece);
    QStringList lines;
    QList<Log::Level> levels;
    for (const Log::Record& record : caseLog.records()) {
      if (record.message.startsWith("MEET_V2_CUT ")) {
        lines << record.message;
        levels << record.level;
      }
    }
    ASSERT_EQ(lines.size(), 1);
    if (c.failed) {
      EXPECT_EQ(piece.refusedReason, QStringLiteral("cut_failed"));
      EXPECT_EQ(piece.bytes, 0);
      EXPECT_EQ(piece.durationSeconds, 30);
      EXPECT_EQ(lines.front(), "MEET_V2_CUT id=" + idText() + " n=5 ok=0 last=1");
      EXPECT_EQ(levels.front(), Log::Level::Error);
    } else {
      EXPECT_FALSE(piece.refusedReason);
      EXPECT_EQ(piece.bytes, QFileInfo(MeetPaths::liveChunk(itemID, 5)).size());
      EXPECT_NEAR(piece.durationSeconds, *c.micSeconds, 0.001);
      // Three waits give tries=4, no wait gives tries=1. want_s stays at 30.0 even when the
      // microphone held only 10 s.
      EXPECT_TRUE(lines.front().contains(QStringLiteral(" want_s=30.0 bytes=%1 mic_s=%2 sys_s=0.000 last=1 tries=%3 ")
                                             .arg(piece.bytes)
                                             .arg(*c.micSeconds, 0, 'f', 3)
                                             .arg(c.waits + 1)))
          << lines.front().toStdString();
      EXPECT_NE(levels.front(), Log::Level::Error);
    }
  }
  EXPECT_TRUE(MeetPaths::liveChunk(itemID, 5).endsWith("/chunks/chunk_005.m4a"));
}

TEST_F(MeetLiveCuttingTest, ALatePassCatchesUpOnEveryDuePieceInOrder) {
  track_test::writeTrack(micPath, track_test::tone(95, 0.3));
  track_test::writeTrack(systemPath, track_test::tone(95, 0.2, 220));
  auto session = openSession(0);
  // At 100 s the due times 33, 63 and 93 s have all passed, and the 95 s tracks cover the last
  // window, which ends at 90 s. One scheduling pass has to lead to all three cuts.
  clock.advance(100s);
  session->scheduleCuts();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] {
    return session->record.chunks.size() == 3 && session->record.unsentChunks().isEmpty();
  }, 60s));
  const QStringList cuts = linesOf("MEET_V2_CUT ");
  ASSERT_EQ(cuts.size(), 3);
  for (int n = 0; n < 3; ++n) EXPECT_TRUE(cuts[n].contains(QStringLiteral(" n=%1 ").arg(n))) << cuts[n].toStdString();
  EXPECT_TRUE(linesOf("MEET_V2_LIMIT id=" + idText() + " chunks=").isEmpty()) << "no piece limit";
  // The next timer waits for piece 3, due at 123 s.
  EXPECT_EQ(clock.activeTimerCount(23s, false), 1u);
  session->abandon(QStringLiteral("test_over"));
}

TEST_F(MeetLiveCuttingTest, NothingIsCutUnlessAnOpenMeetingRecords) {
  struct Case {
    const char* name;
    std::function<void(MeetLiveSession&)> change;
  };
  const Case cases[] = {
      {"recording stopped", [](MeetLiveSession& s) { s.isRecording = false; }},
      {"fallen back", [](MeetLiveSession& s) { s.record.phase = MeetLiveRecord::Phase::fellBack; }},
      {"no settings", [](MeetLiveSession& s) { s.record.settings.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = openSession();
    c.change(*session);
    session->scheduleCuts();
    EXPECT_FALSE(session->cutTimer);
    // 40 s is past piece 0's due time of 33 s, so a timer armed in spite of the change would have
    // fired.
    clock.advance(40s);
    TestEnvironment::processEvents();
    EXPECT_TRUE(session->record.chunks.isEmpty());
  }

  // A timer already armed stops when recording stops.
  auto session = openSession();
  session->scheduleCuts();
  ASSERT_TRUE(session->cutTimer);
  // The timer is armed before recording stops, so the advance past 33 s would start a cut if the
  // pause left it running.
  session->pauseForPark();
  clock.advance(40s);
  TestEnvironment::processEvents();
  EXPECT_FALSE(session->cutting);
  EXPECT_TRUE(session->record.chunks.isEmpty());
}

}  // namespace
